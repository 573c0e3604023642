// The symbol server: owns a PLC's symbol data, answers the ZEM symbol index groups and keeps the
// table of answers to requests it sends to itself. Its virtual operations follow the ZEM port's in a
// fixed order; hooks have trivial bodies for a host class to replace.
#pragma once
#include <atomic>
#include <cstdint>
#include "framework/ZemPort.h"
#include "platform/QvOsSys.h"
#include "platform/ResultCodes.h"
#include "platform/Unknown.h"
#include "symbols/ZemClientTimeBaseTable.h"
#include "symbols/ZemPendingResponseTable.h"
#include "symbols/ZemSymbolData.h"
#include "symbols/ZemSymbolRecords.h"

class CLogSource;
class IDataArchive;
class CZemWatchClientArray;
class IJsonWriter;
class CJsonLibWriter;
class CStateStream;
class ITimeStampConverter;
class CZemWatchClient;
struct VariantReader;
struct CJsonReplyText;

// Requester net id of requests the server addresses to itself; only the net id is compared.
constexpr HuxNetId kZemInternalNetId = {{255, 255, 0, 0, 0, 0}};
bool IsZemInternalRequester(const HuxAddr& addr);
bool IsZemInternalNetId(const HuxNetId& netId);

// The runtime's memory service, which lends dynamic-symbol pools 1-7.
constexpr HuxAddr kZemMemoryServiceAddr = {{{127, 0, 0, 1, 1, 1}}, 1};
constexpr uint32_t kZemMemoryServiceGroup = 4;
constexpr uint32_t kZemPoolInvokeId = 0xFE0000;

// A response block: room for the HUX header, then u32 result, u32 length and the data.
constexpr uint32_t kZemResponseBlockHead = 40;

// The group of symbols that hold a handle to another symbol.
constexpr uint32_t kGroupHoldsHandle = 0xF01D;

// Symbol index groups served by the server.
enum ZemSymbolIndexGroup : uint32_t {
    ZemIgHandleByName = 0xF003,
    ZemIgValueByName = 0xF004,
    ZemIgValueByHandle = 0xF005,
    ZemIgReleaseHandle = 0xF006,
    ZemIgSymbolInfoByName = 0xF007,
    ZemIgSymbolVersion = 0xF008,
    ZemIgSymbolUpload = 0xF00B,
    ZemIgSymbolTableInfo = 0xF00C,
    ZemIgSymbolDownload = 0xF00D,
    ZemIgDataTypeUpload = 0xF00E,
    ZemIgUploadInfo = 0xF00F,
    ZemIgDataTypeByName = 0xF011,
    ZemIgTypedValueByHandle = 0xF018,
    ZemIgSymbolEntryByName = 0xF009,
    ZemIgDataPointerByHandle = 0xF012,
    ZemIgSymbolDownloadImage = 0xF01C,
    ZemIgAssignHandle = 0xF01E,
    ZemIgSymbolEntryByHandle = 0xF024,
    ZemIgJsonRequest = 0xF070,
    ZemIgSumUpRead = 0xF080,
    ZemIgSumUpWrite = 0xF081,
    ZemIgSumUpReadWrite = 0xF082,
    ZemIgSumUpReadEx = 0xF083,
    ZemIgSumUpReadEx2 = 0xF084,
    ZemIgSumUpAddNotification = 0xF085,
    ZemIgSumUpDeleteNotification = 0xF086,
    ZemIgSymbolAccess = 0xF0A0,
    ZemIgServerOptions = 0xF098,
    ZemIgTimeBase = 0xF088,
    ZemIgWatchClientExists = 0xF090,
    ZemIgWatchClients = 0xF091,
};

// Access word of the data-pointer hooks: the address given must not be cached.
constexpr uint32_t kZemAccessNotKept = 0x2;

constexpr uint32_t kZemSymbolDownloadHeaderSize = 24;
constexpr uint32_t kZemSymbolImageHeaderSize = 64;
constexpr uint32_t kZemSymbolExtensionSize = 64;
constexpr uint32_t kZemMinWatchSize = 4096;
constexpr const char* kZemSystemRegistryKey = "SOFTWARE\\Norwende\\Orbalix3\\System";

// Reads a 4-byte registry value through the host; true when it was read.
bool QueryRegistryDword(const char* key, const char* valueName, uint32_t* pValue);

// A method text of a path: first name, optional second name, each with its argument bytes in hex.
struct MethodSpec {
    char text[512];
    char* first;
    char* second;
    const char* args[2];
    uint32_t argBytes[2];
    bool hasSecond;
    bool notification;
};
// False for a text too long to hold.
bool ParseMethodSpec(const char* text, MethodSpec* out);
// Header {first, second, in1, in2, output size, 0}, then each method's argument bytes and a working
// copy of them; null when the argument bytes do not match the methods' inputs or without memory.
void* BuildNotificationMethodBlock(const MethodSpec& spec, const uint8_t* first, const uint8_t* second);
void FreeNotificationMethodBlock(void* block);
// Frees the notification method blocks of the entries in use in the block's pools, once.
void FreePoolMethodBlocks(ZemSymbolData* p);

// The instance an accessor is called on, and the interface reference taken for it (released with it).
struct PlcInstance {
    void* pInstance = nullptr;
    IQvUnknown* pHeld = nullptr;
    PlcInstance() = default;
    PlcInstance(const PlcInstance&) = delete;
    PlcInstance& operator=(const PlcInstance&) = delete;
    ~PlcInstance() { QvRelease(pHeld); }
};

// Type names of casts and interface selectors in paths.
constexpr size_t kZemTypeTextSize = 512;
// '<' type '>' (not "<<") at the text: the name copied out, *pAfter behind the '>'.
bool ParseCast(const char* at, char (&name)[kZemTypeTextSize], const char** pAfter);
// "<<" name ">>" at the text.
bool ParseInterfaceSelector(const char* at, char (&name)[kZemTypeTextSize], const char** pAfter);
// An interface: a type GUID where the flag allows it, else the upper half of the hash word.
bool IsInterfaceType(const uint8_t* type, bool guidSuffices);

class CZemWatchServerR0 : public CZemPort {
public:
    CZemWatchServerR0();
    ~CZemWatchServerR0() override;
    CZemWatchServerR0(const CZemWatchServerR0&) = delete;
    CZemWatchServerR0& operator=(const CZemWatchServerR0&) = delete;

    // --- ZEM port operations the server replaces ---
    QvResult ZemWriteInd(const HuxAddr& source, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                         uint32_t length, const void* data) override;
    QvResult ZemReadInd(const HuxAddr& source, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                        uint32_t length) override;
    QvResult ZemReadWriteInd(const HuxAddr& source, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                             uint32_t readLength, uint32_t writeLength, const void* data) override;
    QvResult ZemAddDeviceNotificationInd(const HuxAddr& source, uint32_t invokeId, uint32_t indexGroup,
                                         uint32_t indexOffset, const void* attrib) override;
    QvResult ZemDeleteDeviceNotificationInd(const HuxAddr& source, uint32_t invokeId, uint32_t handle) override;
    // A notification came back undelivered: 0x502 backs off the watch that asked for the send.
    QvResult ZemDeviceNotificationCon(const HuxAddr& source, uint32_t invokeId, uint32_t result) override;
    // Responses to the internal requester go into the pending table, others to the wire. The write
    // response reports no failure back.
    QvResult ZemWriteRes(const HuxAddr& target, uint32_t invokeId, uint32_t result) override;
    QvResult ZemReadRes(const HuxAddr& target, uint32_t invokeId, uint32_t result, uint32_t length,
                        const void* data) override;
    QvResult ZemReadWriteRes(const HuxAddr& target, uint32_t invokeId, uint32_t result, uint32_t length,
                             const void* data) override;
    // Answers of the memory service to pool requests and returns (invoke id 0xFE0000).
    QvResult ZemReadCon(const HuxAddr& source, uint32_t invokeId, uint32_t result, uint32_t length,
                        const void* data) override;
    QvResult ZemWriteCon(const HuxAddr& source, uint32_t invokeId, uint32_t result) override;

    // Cursor of the derived-table walks: counts, or fills a table.
    struct DerivedCursor;
    // Lock callbacks of a persistent-data refresh.
    using PersistLockFn = void (*)(void* context);

    // --- the server's own operations, in their fixed order (a host class replaces the hooks) ---
    // out handle: the notification handle (0 on failures before one was given).
    virtual uint32_t AddNotification(const HuxAddr& requester, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                             const uint8_t* attrib, uint32_t* pHandle, uint32_t dynHandle);
    virtual uint32_t DeleteNotification(const HuxAddr& requester, uint32_t invokeId, uint32_t handle);
    // A value by group and offset into size bytes; *pSize becomes the bytes read. This class serves the
    // version byte (0xF008) and values by handle (0xF005); other groups answer 0x702, and a host class
    // that supplies memory serves its own groups here.
    virtual uint32_t ReadValue(uint32_t indexGroup, uint32_t indexOffset, uint32_t* pSize, void* buffer);
    // A value by handle (0xF005, typed 0xF018); other groups answer 0x702 as for ReadValue.
    virtual uint32_t WriteValue(uint32_t indexGroup, uint32_t indexOffset, uint32_t size, const void* data);
    // Current time in 100-ns units since 1601-01-01.
    virtual QvResult GetCurrentTime(uint64_t* pTime) = 0;
    virtual uint32_t GetTaskCycleTime() { return m_nTaskCycleTime; }
    virtual void SetTaskCycleTime(uint32_t cycleTime) { m_nTaskCycleTime = cycleTime; }
    virtual uint32_t GetOversamplingTicks() { return 0; }
    virtual uint32_t CreateClientArrays(uint32_t taskCycleTime, uint32_t taskCount);
    virtual uint32_t GrowClientArrays(uint32_t taskCount);
    virtual uint32_t FreeClientArrays();
    // Stores an answer for a pending self-addressed request: 0, 0x709 unknown invoke id, 0x705 too long.
    virtual QvResult DeliverPendingResponse(uint32_t invokeId, uint32_t result, uint32_t length, const void* data);
    // Forwards to LookupDataPtr; pAccess may be null (a read whose address is not cached).
    virtual void* GetDataPtr(uint32_t indexGroup, uint32_t indexOffset, uint32_t* pSize, uint32_t* pAccess);
    // PLC address of size bytes at (group, offset); none in this class. The access word comes in as 0
    // (1: to write) and the host sets kZemAccessNotKept in it when the address must not be cached.
    virtual void* LookupDataPtr(uint32_t indexGroup, uint32_t indexOffset, uint32_t* pSize, uint32_t* pAccess)
    {
        return nullptr;
    }
    virtual QvResult GetSymbolAccess(uint32_t indexGroup, uint32_t indexOffset, uint32_t size, uint64_t* pValue,
                                     uint32_t* pAccessClass)
    {
        return qv::ZEMERR_UNKNOWNCODE;
    }
    virtual QvResult CheckSymbolAccess(uint32_t accessClass, uint32_t* pValue) { return qv::ZEMERR_UNKNOWNCODE; }
    virtual uint32_t AddAdditionalSymbolData(ZemAdditionalSymbolSet* set);
    virtual uint32_t RemoveAdditionalSymbolData(ZemAdditionalSymbolSet* set);
    virtual uint32_t ExchangeAdditionalSymbolData(ZemAdditionalSymbolSet* oldSet, ZemAdditionalSymbolSet* newSet);
    // A block of length + 40 bytes (header area zeroed, result and length set); null without memory.
    virtual HuxHeader* AllocResponseBlock(uint32_t length, uint32_t result);
    // Sends the block as read (or read-write) response and frees it; a failed block carries no data.
    virtual QvResult SendResponseBlock(bool readWrite, const HuxAddr& requester, uint32_t invokeId, HuxHeader* pBlock);
    // Builds symbol data from a 0xF01C image whose lengths the caller checked; null on failure.
    virtual ZemSymbolData* AllocSymbolDataFromImage(const uint8_t* image, const ZemAdditionalSymbolSet* pSet);
    // Builds symbol data from a 0xF00D download header (tables behind it) and its extension.
    virtual ZemSymbolData* CreateSymbolData(const uint8_t* header, uint32_t extLength, const uint8_t* ext,
                                            const ZemAdditionalSymbolSet* pSet);
    virtual ZemSymbolData* AllocSymbolDataSimple(const uint8_t* imageHeader, const uint8_t* symbols,
                                                 const uint8_t* dataTypes);
    virtual ZemSymbolData* CreateSymbolDataSimple(const uint8_t* header, uint32_t, uint32_t, uint32_t extLength,
                                                  const uint8_t* ext);
    // Builds a block from an image header and the two tables, each of the sizes the header gives.
    virtual ZemSymbolData* AllocSymbolData(const uint8_t* imageHeader, const uint8_t* symbols,
                                           const uint8_t* dataTypes, const ZemAdditionalSymbolSet* pSet);
    virtual bool ExpandSymbolTable(const uint8_t* packed, uint32_t packedSize, uint8_t* target, uint32_t size)
    {
        return false;
    }
    // Counting and building forms of the persistent image's walk (records and their bytes) over one
    // array type or one structure's members, at level 1 from group 0, offset 0.
    virtual void CountPersistentArrayItems(const uint8_t* arrayType, ZemSymbolData* p, uint64_t* pCount,
                                           uint64_t* pBytes);
    virtual void CountPersistentSubItems(const uint8_t* type, ZemSymbolData* p, uint64_t* pCount, uint64_t* pBytes);
    // Writes the records at *ppRecord and their address entries at *ppAddress (both advanced), the room
    // counted by the forms above; addresses from (group, offset).
    virtual void BuildPersistentArrayItems(uint32_t level, const uint8_t* arrayType, ZemSymbolData* p, uint32_t group,
                                           uint32_t offset, uint8_t** ppRecord, uint8_t** ppAddress);
    virtual void BuildPersistentSubItems(uint32_t level, const uint8_t* type, ZemSymbolData* p, uint32_t group,
                                         uint32_t offset, uint8_t** ppRecord, uint8_t** ppAddress);
    // The interface pointers in the elements of an array type from dimension dim on, or in a type's
    // members; the List forms below write them.
    virtual uint64_t CountInterfaceArrayItems(const uint8_t* a, uint32_t dim, ZemSymbolData* p);
    virtual uint64_t CountInterfaceSubItems(const uint8_t* t, ZemSymbolData* p);
    virtual void ListInterfaceArrayItems(const uint8_t* a, uint32_t dim, ZemSymbolData* p, uint32_t group, uint64_t offset,
                                 DerivedCursor& c);
    virtual void ListInterfaceSubItems(const uint8_t* t, ZemSymbolData* p, uint32_t group, uint64_t offset, DerivedCursor& c);
    virtual void Reserved1() {}
    virtual void ListPointerArrayItems(ZemSymbolData* p, const uint8_t* sym, const uint8_t* a, uint32_t dim, uint64_t offset,
                               DerivedCursor& c);
    virtual void Reserved2() {}
    virtual void ListPointerSubItems(ZemSymbolData* p, const uint8_t* sym, const uint8_t* t, uint64_t offset, DerivedCursor& c);
    virtual uint32_t Reserved3() { return 0; }
    // The PLC address in the new layout of offset (inside entry, or without one an address of the old
    // layout): null when the data no longer exists, all ones when the address lies in no old symbol.
    virtual void* TranslateSymbolAddress(ZemSymbolData* old, ZemSymbolData* p, const uint8_t* entry, uint32_t offset,
                                 uint32_t size);
    virtual void FreeSymbolData(ZemSymbolData** ppData);
    // Prepares a block for an online change before it is installed: handles by name, the dynamic
    // handles carried over and the pointer records of the current block. Sets its remapped flag.
    virtual uint32_t RemapSymbolHandles(ZemSymbolData* p);
    // Installs *ppData as the current block and hands the previous one back through it.
    virtual QvResult ZemSymbolDownload2(ZemSymbolData** ppData);
    virtual void UploadSymbols(const HuxAddr& requester, uint32_t invokeId, uint32_t index, uint32_t readLength);
    virtual void UploadDataTypes(const HuxAddr& requester, uint32_t invokeId, uint32_t index, uint32_t readLength);
    virtual void ResetSymbolData();
    virtual uint32_t GetSymbolFullName(const ZemDynSymbolArrayEntry* e, char* buffer, uint32_t length,
                               ZemSymbolData* pData = nullptr);
    virtual uint32_t GetSymbolNameByAddress(uint32_t indexGroup, uint32_t offset, uint32_t size, char* buffer,
                                    uint32_t length, ZemSymbolData* pData = nullptr);
    virtual uint32_t PrintSymbolPath(const uint8_t* type, uint32_t offset, uint32_t size, const uint8_t* stopType,
                             char* buffer, uint32_t length, ZemSymbolData* pData = nullptr, bool strict = false);
    // The address of a dynamic symbol's value: *ppEntry becomes the chain's last entry, *pSize its size.
    // 0 with no address when the first level has none (callers fall back to its group); access 1 writes.
    virtual uint32_t ResolveDynSymbol(const ZemDynSymbolArrayEntry** ppEntry, uint8_t** ppAddress, uint32_t* pLength,
                              uint32_t* pSize, uint8_t access);
    virtual void ReadByHandle(const HuxAddr& requester, uint32_t invokeId, uint32_t handle, uint32_t length, uint8_t kind);
    virtual void WriteByHandle(const HuxAddr& requester, uint32_t invokeId, uint32_t handle, uint32_t length,
                       const uint8_t* data, uint8_t kind, uint8_t typed);
    // A method of an instance of the data type, without input: the out-of-line values of the variants
    // the instance holds go to PrepareLoad first. The reply: the return value, then the outputs.
    virtual QvResult InvokeMethod(const uint8_t* type, const uint8_t* method, const void* code, void* instance,
                                  uint32_t* pReplyLength, void* reply, uint64_t contextValue);
    virtual const uint8_t* FindDataType(const char* name, ZemSymbolData* pData = nullptr);
    virtual const uint8_t* FindDataTypeByGuid(const ZemGuid& guid, ZemSymbolData* pData = nullptr);
    virtual ZemDynSymbolArrayEntry* ZemGetDynSymbolArrayEntry(uint32_t handle, ZemSymbolData* pData = nullptr);
    virtual ZemDynSymbolArrayEntry* AllocDynSymbol(ZemSymbolData* pData, ZemDynSymbolArrayEntry* pReuse);
    // A handle for a symbol path, 0 on failure with the parser's code in *pResult.
    virtual uint32_t ZemSearchSymbol(const char* name, uint32_t length, uint32_t* pResult, ZemSymbolData* pData = nullptr,
                             ZemDynSymbolArrayEntry* pReuse = nullptr, uint32_t noSharing = 0, int64_t version = -1);
    // ParseSymbol with a direct base: variants are then read at base + offset (within its bytes).
    virtual ZemDynSymbolArrayEntry* ZemParseSymbol(ZemSymbolRef* pBase, const char* fullName, const char* typeName,
                                                   uint32_t parseFlags, const char* rest, uint32_t group,
                                                   uint32_t offset, uint32_t* pResult, ZemSymbolData* pData,
                                                   ZemDynSymbolArrayEntry* pReuse, int64_t version,
                                                   const uint8_t* directBase, uint32_t cbDirectBase);
    virtual ZemDynSymbolArrayEntry* ParseSymbol(ZemSymbolRef* pBase, const char* fullName, const char* typeName,
                                        uint32_t parseFlags, const char* rest, uint32_t group, uint32_t offset,
                                        uint32_t* pResult, ZemSymbolData* pData, ZemDynSymbolArrayEntry* pReuse,
                                        int64_t version);
    virtual uint32_t Reserved4() { return 0; }
    virtual uint32_t Reserved5() { return 0; }
    virtual uint32_t ReleaseHandle(uint32_t handle, ZemSymbolData* pData = nullptr);
    virtual void CountDynSymbolUse(ZemSymbolData* pData);
    // Asks the memory service for a further pool of the current symbol data.
    virtual void ZemIncreaseDynSymPool();
    // A symbol by full name or, with cut set, by its longest leading path segment that names one.
    virtual const uint8_t* FindSymbol(const char* name, ZemSymbolData* pData = nullptr, bool cut = false);
    // The log source for LogPrintf; none here, and nothing is logged without one.
    virtual CLogSource* GetLogSource();
    virtual QvResult GetObjectServer(void** ppObjectServer) { return qv::E_NOTIMPL; }
    virtual void OnSymbolDataChanging() {}
    // Type GUID, size, offset and group of a handle; with follow, a chain's last reference is not taken.
    virtual uint32_t GetSymbolTypeInfo(uint32_t handle, ZemGuid* pGuid, uint32_t* pSize, uint32_t* pOffset, uint32_t* pGroup,
                               ZemSymbolData* pData = nullptr, uint8_t follow = 0);
    virtual uint64_t GetMethodContext() { return 0; }
    // Adds, removes or exchanges a host's additional symbol set as an online change: 0, 0x98110718
    // without symbol data, 0x9811070C for a set to remove that is not in, 0x80004005 when the merged
    // block cannot be built (the current block stays).
    virtual uint32_t PerformSymbolOnlineChange(ZemAdditionalSymbolSet* add, ZemAdditionalSymbolSet* remove);
    virtual QvResult GetTimeOffset(uint32_t timeBase, int64_t* pOffset);
    // Answers the symbol entry of a dynamic handle (kind 1: read-write); non-zero results are the caller's.
    virtual uint32_t BuildDynSymbolEntry(uint8_t kind, const HuxAddr& requester, uint32_t invokeId, uint32_t maxLength,
                                 uint32_t handle);
    virtual const uint8_t* GetArrayElementType(const uint8_t* type, uint32_t offset, uint32_t size, bool offsetWord,
                                               ZemSymbolData* pData = nullptr);
    virtual const uint8_t* FindSymbolByAddress(uint32_t indexGroup, uint32_t indexOffset, uint32_t size,
                                               bool offsetWord, ZemSymbolData* pData = nullptr);
    virtual bool HasSymbolData();
    virtual uint32_t GetSymbolCount(ZemSymbolData* pData = nullptr);
    virtual uint32_t GetDataTypeCount(ZemSymbolData* pData = nullptr);
    virtual uint32_t GetSymbolTableSize(ZemSymbolData* pData = nullptr);
    virtual uint32_t GetDataTypeTableSize(ZemSymbolData* pData = nullptr);
    virtual const uint8_t* GetSymbolTable(ZemSymbolData* pData = nullptr);
    virtual const uint8_t* GetDataTypeTable(ZemSymbolData* pData = nullptr);
    // Sends a complete HUX message and takes it over.
    virtual QvResult SendHuxMessage(HuxHeader* pMsg) = 0;
    virtual void GetOwnHuxAddress(HuxAddr* pOut) = 0;
    virtual void LockPlcMemory() {}
    virtual void UnlockPlcMemory() {}
    virtual void* AllocSymbolMemory(uint64_t size);
    virtual void FreeSymbolMemory(void* p);
    virtual bool IsValidStaticHandle(uint32_t handle) const;
    virtual const uint8_t* GetSymbolEntry(uint32_t handle, ZemSymbolData* pData = nullptr);
    virtual ZemSymbolRef* GetCurrentSymbolEntry(uint32_t handle);
    virtual bool CanReadDirect() { return false; }
    virtual void OnSymbolDownloadDone(bool onlineChange) {}
    virtual bool IsCycleAlignmentEnabled() { return true; }
    // Refreshes the image from PLC memory: mode 0 without locks, 1 one lock round the refresh, 2 a lock
    // round each item other than 1, 2 or 4 bytes; 0x70E when a locking mode lacks its callbacks.
    virtual QvResult UpdatePersistentData(uint32_t mode, void* context, PersistLockFn lock, PersistLockFn unlock);
    // Restores the current image (records marked initialised on reset skipped, nothing counted).
    virtual QvResult RestorePersistentData();
    virtual void WritePersistentImage(IDataArchive* pArchive, ZemSymbolData* pData = nullptr);
    virtual void WritePersistentDataTypes(IDataArchive* pArchive, ZemSymbolData* pData = nullptr);
    virtual bool HasPersistentDerefRecords(ZemSymbolData* pData = nullptr);
    virtual void WritePersistentDerefRecords(IDataArchive* pArchive, ZemSymbolData* pData = nullptr);
    // Reads stored data types into a block the caller frees with FreeSymbolData; false keeps nothing.
    virtual bool ReadPersistentDataTypes(IDataArchive* pArchive, ZemSymbolData** ppOut);
    // Restores an archive's image stream (and its dereference stream): *pResult 1 all restored, 2 some,
    // 0 none. pStored: data types read by ReadPersistentDataTypes, or null.
    virtual QvResult RestorePersistentStream(IDataArchive* pArchive, uint8_t* pResult, uint8_t withDerefRecords,
                                             ZemSymbolData* pStored);
    virtual QvResult RestorePersistentStreamSimple(IDataArchive* pArchive, uint8_t* pResult, ZemSymbolData* pStored);
    // Host calls over the derived tables: release (and with clear, null) every interface pointer; clear
    // every variant of the variant list.
    virtual void ReleaseInterfacePointers(bool clear);
    virtual void ClearPlcVariants();
    // A watch whose entry asks for its notification method to be called by the host; target: the client.
    virtual QvResult CallNotificationMethodHook(const HuxAddr& target, int32_t notificationHandle, uint32_t length,
                                                uint64_t time, uint32_t dynHandle)
    {
        return qv::E_NOTIMPL;
    }
    // Sends the first notification method's output of a dynamic entry (flags 0x800 and 0x1000) as one
    // notification: 0 when sent, 1 otherwise.
    virtual uint32_t CallNotificationMethod(const HuxAddr& target, uint32_t notificationHandle, uint32_t maxSize,
                                    uint64_t time, uint32_t symbolHandle);
    virtual uint32_t AllowsDirectMethodCall() { return 1; }
    // --- redundancy snapshots: the symbol version byte, then each symbol's value (extended flag 0x2
    // left out). size: the bytes free or unread, lowered with the cursor advanced on success. ---
    virtual QvResult CheckPointersInStructArray(uint32_t mode, const uint8_t* arrayType, uint32_t dimensions,
                                                uint32_t dimensionIndex, ZemSymbolData* pData, uint8_t* place,
                                                uint8_t** ppFailPlace);
    virtual QvResult CheckPointersInPointerArray(uint32_t mode, const uint8_t* arrayType, uint32_t dimensions,
                                                 uint32_t dimensionIndex, uint8_t* place, uint8_t** ppFailPlace);
    virtual QvResult CheckPointersInStruct(uint32_t mode, const uint8_t* type, ZemSymbolData* pData, uint8_t* place,
                                           uint8_t** ppFailPlace);
    virtual QvResult GetSnapshotSize(uint32_t* pSize, ZemSymbolData* pData = nullptr);
    virtual QvResult GetSnapshotSizeEx(uint32_t* pSize, ZemSymbolData* pData, bool byEntryLength);
    virtual QvResult CreateSnapshotWithDump(uint32_t* pSize, uint8_t** ppCursor, CJsonLibWriter* pWriter,
                                            ZemSymbolData* pData = nullptr);
    virtual QvResult CreateSnapshot(uint32_t* pSize, uint8_t** ppCursor, bool checkPointers,
                                    ZemSymbolData* pData = nullptr);
    // The values without the version byte: the cursor lies behind it.
    virtual QvResult ZemCompareSymbolsData(uint32_t* pSize, uint8_t** ppCursor, uint32_t reserved,
                                           ZemSymbolData* pData = nullptr);
    virtual QvResult ApplySnapshot(uint32_t* pSize, uint8_t** ppCursor, uint32_t reserved,
                                   ZemSymbolData* pData = nullptr);
    // The 8-byte pointer value at place (mode 1: in a snapshot, 0: in PLC memory): 0 when acceptable;
    // the host may rewrite it there.
    virtual QvResult CheckPointer(uint32_t mode, uint8_t* place) { return qv::ZEMERR_UNKNOWNCODE; }
    virtual uint32_t CheckPointerValue(uint64_t value);
    virtual void* CheckDataPointer(void* pointer);
    // Parts: 0 everything, 2 the two counts, 3 dynamic symbols and free list, 4 client lists.
    virtual QvResult GetStateSize(uint32_t* pSize, uint32_t part);
    // The symbol-data fingerprint: MD5 of the record of table counts, sizes and digests and the first
    // pool's capacity, into digest (16 bytes) when given. E_FAIL without symbol data.
    virtual QvResult GetSymbolDataFingerprint(uint8_t* digest);
    virtual QvResult SaveState(uint32_t* pSize, uint8_t** ppCursor, uint32_t part);
    // The whole state as consecutive JSON values; offsets count from baseOffset.
    virtual QvResult DumpStateJson(uint32_t* pSize, uint32_t baseOffset, uint8_t** ppCursor, CJsonLibWriter* pWriter);
    virtual QvResult CompareState(uint32_t* pSize, uint8_t** ppCursor);
    // The whole stream is checked before anything changes: 0x98110706 (short: 0x98110705).
    virtual QvResult LoadState(uint32_t* pSize, uint8_t** ppCursor);
    virtual uint32_t Reserved6() { return 0; }
    // JSON requests: the 0xF070 read-write request (0 when it answered itself), and the same as a
    // direct call into a caller buffer without error documents.
    virtual QvResult ZemJsonRequest(const HuxAddr& requester, uint32_t invokeId, uint32_t indexGroup,
                                    uint32_t indexOffset, uint32_t readLength, uint32_t writeLength,
                                    const void* data);
    virtual QvResult JsonRequest(const char* request, uint32_t* pLength, char* buffer);
    virtual uint64_t GetValueTimestamp() { return 0; }
    // Values holding variants: deep copy, and the serialised form saved and loaded. Sizes are in/out:
    // without output the size needed is added; with output the room in, what is left (a single variant:
    // the bytes written) out. Loads read only within srcLength; the first words are the callers'.
    virtual uint32_t CopyValueWithVariants(const ZemGuid& guid, uint8_t* dst, const uint8_t* src, uint32_t count);
    // Frees what a variant in PLC memory and the variants nested in its value own.
    virtual uint32_t ClearVariant(struct CZemVariant* v);
    // Loads a value of the type from its serialised form (PrepareLoad first) and a variant's data.
    virtual uint32_t LoadMembersFromStream(ZemSymbolData* p, const uint8_t* type, uint8_t* dst, VariantReader* pReader,
                                           uint32_t size);
    virtual uint32_t LoadVariantData(ZemSymbolData* p, VariantReader* pReader, struct CZemVariant* v);
    virtual uint32_t LoadValueByTypeName(uint32_t, const uint8_t* src, uint32_t srcLength, const char* name, uint32_t size,
                                 uint8_t* dst);
    virtual uint32_t LoadValueWithVariants(uint32_t, const uint8_t* src, uint32_t srcLength, const uint8_t* type, uint32_t,
                                   uint8_t* dst);
    virtual uint32_t LoadVariant(uint32_t, const uint8_t* src, uint32_t srcLength, struct CZemVariant* v);
    virtual uint32_t SaveValueByTypeName(const char* name, uint32_t byteSize, const uint8_t* value, uint32_t* pSize,
                                 uint8_t* out);
    virtual uint32_t SaveValueWithVariants(const uint8_t* type, uint32_t, const uint8_t* value, uint32_t* pSize, uint8_t* out);
    virtual uint32_t SaveVariant(const struct CZemVariant* v, uint32_t* pSize, uint8_t* out);
    // Called before a value of the type is loaded into data (size bytes); nothing to prepare here.
    virtual QvResult PrepareLoad(const uint8_t* type, void* data, uint32_t size) { return 0; }
    // JSON views and import of values of a named data type, and the type of the value at an address.
    virtual QvResult GetTypeGuidAt(uint32_t indexGroup, uint32_t indexOffset, uint32_t size, ZemGuid* pGuid);
    virtual QvResult GetTypeNameAt(uint32_t indexGroup, uint32_t indexOffset, uint32_t size, uint32_t* pLength,
                                   char* buffer, ZemSymbolData* pData = nullptr);
    virtual QvResult SetValueFromJson(const char* json, const char* typeName, uint32_t size, void* data);
    virtual QvResult GetValueJson(const char* typeName, uint32_t size, const void* data, uint32_t* pLength,
                                  char* buffer);
    virtual QvResult WriteValueJson(IJsonWriter* pWriter, const char* typeName, uint32_t size, const void* data);
    virtual QvResult GetTypeAttributesJson(const char* typeName, const char* filter, uint32_t* pLength,
                                           char* buffer);
    virtual QvResult WriteTypeAttributesJson(IJsonWriter* pWriter, const char* typeName, const char* filter);
    // Information by name for the host; lengths are in/out (buffer size in, size needed or written out).
    virtual uint32_t GetSymbolEntryByName(const char* name, uint32_t* pLength, uint8_t* buffer);
    virtual uint32_t GetDataTypeEntryByName(const char* name, uint32_t* pLength, uint8_t* buffer);
    virtual uint32_t GetDataTypeGuidByName(const char* name, ZemGuid* pGuid);
    virtual uint32_t GetDataTypeSizeByName(const char* name, ZemGuid* pGuid, uint32_t* pSize);
    virtual uint32_t GetDependentDataTypes(const char* name, bool includeAll, uint32_t* pCount, uint32_t* pLength,
                                           char* buffer);
    virtual uint32_t GetSymbolTypeName(const char* name, uint32_t* pLength, char* buffer);
    // {index group, index offset, size} of a handle. The last of the server's operations: a class that
    // derives from it appends its own behind.
    virtual uint32_t GetSymbolAddress(uint32_t handle, uint32_t out[3]);

    // Leaf items of a current type that a changed-layout restore can write.
    uint32_t CountRestorableItems(const uint8_t* type);

    // --- JSON view walkers ---
    bool WriteTypedValueJson(IJsonWriter* pWriter, const uint8_t* type, const uint8_t* data, uint32_t size,
                             uint32_t dim);
    // path: a 255-byte buffer holding the member path so far.
    bool WriteSubTypeAttributesJson(IJsonWriter* pWriter, const uint8_t* type, const uint8_t* member,
                                    const char* filter, char* path, bool* pStarted, uint32_t dim);

    uint32_t GetWatchClientListCount() const { return m_nWatchClientArrays; }
    CZemWatchClientArray* GetWatchClientList(uint32_t list) const
    {
        return list < m_nWatchClientArrays ? m_pparrWatchClients[list] : nullptr;
    }
    // Runs CZemWatchClient::Update for every client of a list (the owner's cycle, or the pass after a
    // download over list 0), then removes the clients an undelivered send marked. Update's bits ORed.
    uint32_t UpdateWatchClients(uint32_t list, uint64_t time);
    // Calls the value method (check false) or the change-check method of a dynamic entry's notification
    // methods into out; *pLength is the room in and the bytes written out.
    uint32_t CallWatchMethod(uint32_t dynHandle, bool check, uint8_t* out, uint32_t* pLength);
    // The entry of a handle's chain that holds notification methods; null for none.
    ZemDynSymbolArrayEntry* NotificationEntry(uint32_t handle);

    // --- helpers ---
    CZemPendingResponseTable& PendingResponses() { return m_pendingResponses; }
    // Where the reply text that JSON requests keep between them lives (symbolsvc/JsonReplyText.h).
    std::atomic<CJsonReplyText*>& JsonReplySlot() { return m_pJsonReply; }
    // Invoke id of the next self-addressed request (atomic add).
    uint32_t NextInternalInvokeId();
    ZemSymbolData* GetSymbolData() const { return m_pSymData; }
    uint8_t GetSymbolVersion() const { return m_nSymbolVersion; }
    uint32_t GetStaticSymbolCount() const { return m_nStaticSymbols; }
    uint32_t GetMinWatchSize() const { return m_cbMinWatchSize; }
    uint32_t GetOptions() const { return m_dwOptions; }

    bool IsPoolRequestPending() const { return m_bPoolRequestPending != 0; }



    // The instance a method entry is called on: its address, or the pointer held there, or the interface
    // selected on it.
    uint32_t ResolveMethodInstance(const ZemDynSymbolArrayEntry* e, PlcInstance* pInstance);

    // False when the change would give static handles past the dynamic bit: it is refused.
    bool OnlineChangeFits(ZemSymbolData* p);
    void InstallOnlineChange(ZemSymbolData* old, ZemSymbolData* p);
    // Static and pool-0 handles of a block by name against the old one, old dynamic handles reserved.
    void GiveHandlesByName(ZemSymbolData* old, ZemSymbolData* p);
    // Interface references moved from the old layout to the new one.
    void MoveInterfaceReferences(ZemSymbolData* old, ZemSymbolData* p);
    // Pointers in PLC memory rewritten for the new layout (from the new block's pointer table, or from
    // the old block's records a remap prepared).
    void TranslatePointers(ZemSymbolData* old, ZemSymbolData* p);
    void RecordPointers(ZemSymbolData* cur, ZemSymbolData* p);
    void CarryDynSymbols(ZemSymbolData* old, ZemSymbolData* p);
    // An old entry's printed path searched in the new block into the same handle (its references
    // copied then); the handle found, 0 for none. The path stays in the old block's name buffer.
    uint32_t ParseAgain(ZemSymbolData* old, ZemSymbolData* p, ZemDynSymbolArrayEntry* e);
    void ReserveDynHandle(ZemSymbolData* p, const ZemDynSymbolArrayEntry* was);
    void OrphanDynSymbol(ZemSymbolData* p, const ZemDynSymbolArrayEntry* was);
    // Offset and size of the open-array level n by the lengths its length entry holds now.
    uint32_t OpenArrayOffset(const ZemDynSymbolArrayEntry* n, uint8_t* levelStart, uint8_t access, uint64_t* pOffset,
                             uint64_t* pSize);
    // The instance of an accessor entry at its resolved address, through its selected interface.
    uint32_t AccessorInstance(const ZemDynSymbolArrayEntry* e, uint8_t* address, PlcInstance* pInstance);
    // The runtime object's interface behind a method entry of an object-area symbol that has no PLC
    // address; no reference is kept (the object server holds the object). Null for others.
    void* ObjectAreaInterface(const ZemDynSymbolArrayEntry* e);
    // Whether a method entry's address is such an interface rather than a place in PLC memory.
    bool IsObjectAreaInterface(const ZemDynSymbolArrayEntry* e);
    // Getter into out (length bytes room, *pUsed written; noGetter answers an entry without one), setter
    // (or method) with the data; locked as the method asks, guarded. A setter's STRING parameter gets
    // the data zero-filled to its size unless asIs.
    uint32_t ReadAccessor(const ZemDynSymbolArrayEntry* e, uint8_t* address, uint32_t length, uint8_t* out,
                          uint32_t* pUsed, uint32_t noGetter = qv::ZEMERR_UNKNOWNCODE);
    uint32_t WriteAccessor(const ZemDynSymbolArrayEntry* e, uint8_t* address, uint32_t length, const uint8_t* data,
                           bool asIs = false);
    // Addresses of values, cached in the symbol's element or the chainless entry once the hook gave the
    // whole value and let it be kept. *pWant: the bytes this access needs in, the bytes reachable out.
    uint8_t* SymbolAddress(ZemSymbolRef* ref, uint32_t* pWant, uint32_t access);
    uint8_t* EntryAddress(const ZemDynSymbolArrayEntry* e, uint32_t* pWant, uint32_t access);
    // The PLC bytes a value touches from its address: a copy table's PLC size, a bit field's bytes.
    static uint64_t EntryExtent(const ZemDynSymbolArrayEntry* e);
    static uint64_t SymbolExtent(const uint8_t* s);

    // Copies between a "DEREF OF " type's flat buffer and PLC memory of plcSize bytes (0: unknown) by
    // the type's copy table; direction 1 reads PLC memory into the buffer.
    bool CopyByCopyTable(const uint8_t* type, uint8_t* buffer, uint8_t* plc, uint32_t plcSize, uint8_t direction,
                         uint8_t typed);

protected:
    ZemSymbolData* Current(ZemSymbolData* pData) const { return pData ? pData : m_pSymData; }
    // PLC memory the data hook reaches at (group, offset), read or written as it stands by the lock
    // rules: for host classes that serve their own groups, and the raw reads and writes of the dispatch.
    // 0x702 where the hook gives no address for all of it.
    uint32_t ReadMemory(uint32_t indexGroup, uint32_t indexOffset, uint32_t* pSize, void* buffer);
    uint32_t WriteMemory(uint32_t indexGroup, uint32_t indexOffset, uint32_t size, const void* data);
    // n bytes by the lock rules: 1, 2 and 4 bytes in one access, others under the PLC-memory lock.
    void CopyByLockRules(void* dst, const void* src, uint32_t n);
    void Log(uint32_t level, const char* format, ...) __attribute__((format(printf, 3, 4)));

    uint32_t m_nStaticSymbols = 0;
    uint8_t m_nSymbolVersion = 0;
    uint32_t m_nOrphanDynSymbols = 0;
    uint32_t m_bPoolRequestPending = 0;
    uint32_t m_nPoolRequested = 0;  // entries asked by the outstanding pool request
    uint32_t m_nDownloadState = 0;
    uint32_t m_nDownloadCount = 0;
    ZemSymbolData* m_pSymData = nullptr;
    ZemDynList m_listOrphanDynSymbols;
    CZemPendingResponseTable m_pendingResponses;
    uint32_t m_nInternalInvokeId = 0;
    CZemClientTimeBaseTable m_clientTimeBases;
    ITimeStampConverter* m_pTimeStampConverter = nullptr;
    uint32_t m_nGlobalTimeBase = 0;
    OsSpinLock m_lock{};
    uint32_t m_hNextNotification = 1;
    CZemWatchClientArray** m_pparrWatchClients = nullptr;
    uint32_t m_nWatchClientArrays = 0;
    uint32_t m_nTaskCycleTime = 0;
    uint32_t m_cbMinWatchSize = kZemMinWatchSize;
    uint32_t m_nRestoreCounter = 0;
    uint32_t m_dwOptions = 0;
    uint32_t m_nRedundancyAddr = 0xFFFFFFFF;
    // Memory a nested parse behind a variant reads further variants from (0xF014 offsets).
    const uint8_t* m_pParseDirectBase = nullptr;
    uint32_t m_cbParseDirectBase = 0;
    std::atomic<CJsonReplyText*> m_pJsonReply{nullptr};

private:
    // The real requester of a request (the pending entry's for the internal one); false for none.
    bool NotificationRequester(const HuxAddr& requester, uint32_t invokeId, HuxAddr* pOut);
    CZemWatchClient* FindWatchClient(uint32_t list, const HuxAddr& address, int32_t* pIndex = nullptr);
    // 0xF088 write and read, 0xF090, 0xF091.
    uint32_t SetTimeBase(const HuxAddr& requester, uint32_t offset);
    bool ObtainTimeStampConverter();
    // The first (second false) or second method of e's block on the instance head resolves to.
    uint32_t CallBlockMethod(const ZemDynSymbolArrayEntry* head, const ZemDynSymbolArrayEntry* e, bool second,
                             uint8_t* out, uint32_t* pLength);
    void ReadTimeBase(const HuxAddr& requester, uint32_t invokeId, uint32_t offset, uint32_t length);
    void ReadWatchClients(const HuxAddr& requester, uint32_t invokeId, uint32_t length);
    // Dispatch of the symbol index groups; false leaves the request to the ZEM port base.
    bool DispatchWrite(const HuxAddr& source, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                       uint32_t length, const uint8_t* data);
    bool DispatchRead(const HuxAddr& source, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                      uint32_t length);
    bool DispatchReadWrite(const HuxAddr& source, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                           uint32_t readLength, uint32_t writeLength, const uint8_t* data);
    // Whether the class makes length bytes at (group, offset) reachable.
    bool Reachable(uint32_t indexGroup, uint32_t indexOffset, uint32_t length, uint32_t access);
    uint32_t WriteSymbolDownload(uint32_t length, const uint8_t* data);
    uint32_t WriteSymbolImage(uint32_t length, const uint8_t* data);
    uint32_t InstallSymbolData(ZemSymbolData* pNew);
    void ReadUploadInfo(const HuxAddr& source, uint32_t invokeId, uint32_t length);
    bool SearchLogs() const { return (m_dwOptions & 1) && !m_nRestoreCounter; }
    ZemDynSymbolArrayEntry* NewDynEntry(ZemSymbolRef* pBase, uint32_t group, uint32_t offset, uint32_t size,
                                        const uint8_t* pDType, uint32_t* pResult, ZemSymbolData* p,
                                        ZemDynSymbolArrayEntry* pReuse);
    // Sum-up reads 0xF080, 0xF083 and (packed) 0xF084.
    void SumUpRead(const HuxAddr& source, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                   uint32_t readLength, uint32_t writeLength, const uint8_t* data);
    void SumUpReadPacked(const HuxAddr& source, uint32_t invokeId, uint32_t n, uint64_t sum, uint32_t readLength,
                         const uint8_t* data);
    // 0xF005 with inputs: calls the method of a dynamic handle.
    void CallByHandle(const HuxAddr& source, uint32_t invokeId, uint32_t handle, uint32_t readLength,
                      uint32_t writeLength, const uint8_t* data);
    void ReadAccessorByHandle(const HuxAddr& requester, uint32_t invokeId, uint8_t kind,
                              const ZemDynSymbolArrayEntry* e, uint8_t* address, uint32_t length);
    // text: behind the '#'; member: the method follows a member name.
    ZemDynSymbolArrayEntry* ParseMethod(ZemSymbolRef* pBase, const char* fullName, const uint8_t* type,
                                        uint32_t behindFlags, uint32_t parseFlags, const char* text, uint32_t group,
                                        uint32_t offset, uint32_t* pResult, ZemSymbolData* p,
                                        ZemDynSymbolArrayEntry* pReuse, bool member);
    // What every step of one search shares.
    struct ParseScope {
        ZemSymbolRef* pBase;
        const char* fullName;
        uint32_t* pResult;
        ZemSymbolData* p;
        int64_t version;
    };
    // Indirections: '^' on the current type (rest at the '^'), reference mode, a property of the object
    // (rest at the '.'), and the member forms; a member step they do not take sets *pTaken false.
    ZemDynSymbolArrayEntry* ParseDeref(const ParseScope& s, const char* typeName, const char* rest, uint32_t group,
                                       uint32_t offset, ZemDynSymbolArrayEntry* pReuse);
    ZemDynSymbolArrayEntry* ParseReference(const ParseScope& s, const char* typeName, uint32_t parseFlags,
                                           const char* rest, uint32_t group, uint32_t offset,
                                           ZemDynSymbolArrayEntry* pReuse);
    // behindFlags: the symbol's parse flags or the member's flags; member: a member object's property.
    ZemDynSymbolArrayEntry* ParseObjectProperty(const ParseScope& s, const char* typeName, uint32_t behindFlags,
                                                uint32_t parseFlags, const char* rest, uint32_t group, uint32_t offset,
                                                ZemDynSymbolArrayEntry* pReuse, bool member);
    // An oversampling index on a one-dimensional array (rest at the '[').
    ZemDynSymbolArrayEntry* ParseOversampling(const ParseScope& s, const uint8_t* type, uint32_t parseFlags,
                                              const char* rest, uint32_t group, uint32_t offset,
                                              ZemDynSymbolArrayEntry* pReuse);
    // Indices of open array dimensions, applied at access time by the lengths then current.
    ZemDynSymbolArrayEntry* ParseOpenDimensions(ZemSymbolRef* pBase, const char* fullName, const uint8_t* type,
                                                uint32_t parseFlags, const char* rest, uint32_t group,
                                                uint32_t offset, uint32_t* pResult, ZemSymbolData* p,
                                                ZemDynSymbolArrayEntry* pReuse, int64_t version);
    // A pointer member to an open array: its length member's entry hangs from the level behind.
    ZemDynSymbolArrayEntry* ParseOpenArrayDeref(const ParseScope& s, const ZemDataTypeRef& containing, const uint8_t* m,
                                                const char* target, const char* rest, uint32_t group,
                                                uint32_t offset, uint32_t at, ZemDynSymbolArrayEntry* pReuse);
    ZemDynSymbolArrayEntry* ParseMemberIndirection(const ParseScope& s, const uint8_t* type, const uint8_t* m,
                                                   uint16_t ordinal, uint32_t parseFlags, const char* after,
                                                   uint32_t group, uint32_t offset, ZemDynSymbolArrayEntry* pReuse,
                                                   bool* pTaken);
    // The property named at text in the searched type, with its reference level when it has one.
    ZemDynSymbolArrayEntry* ParseProperty(const ParseScope& s, const uint8_t* searched, const uint8_t* ifType,
                                          uint32_t entryFlags, uint32_t accessorFlags, const char* text,
                                          uint32_t group, uint32_t offset, ZemDynSymbolArrayEntry* pReuse,
                                          bool member);
    // The level behind a variant at (group, offset): null with *pFailed set when the step fails.
    ZemDynSymbolArrayEntry* ParseVariantTarget(const ParseScope& s, uint32_t group, uint32_t offset, const char* rest,
                                               bool member, const uint8_t** ppType, uint32_t* pSize, bool* pFailed);
    // The two-entry chain of a reference symbol, inserted without sharing; its handle or 0.
    uint32_t NewReferenceChain(ZemSymbolRef* sym, const char* target, uint32_t nameLength, uint32_t* pResult,
                               ZemSymbolData* p, ZemDynSymbolArrayEntry* pReuse);
    // The level behind an indirection: the rest parsed at (group, 0), or at the end an entry of the target
    // type; *pParsed tells which was tried.
    ZemDynSymbolArrayEntry* NewTargetLevel(const ParseScope& s, uint32_t group, const char* target, const char* rest,
                                           uint32_t parseFlags, bool* pParsed);
    // The entry reaching a level; the level is given back when no entry is left.
    ZemDynSymbolArrayEntry* LinkLevel(const ParseScope& s, uint32_t group, uint32_t offset, uint32_t size,
                                      const uint8_t* type, ZemDynSymbolArrayEntry* level,
                                      ZemDynSymbolArrayEntry* pReuse);
    // A chain that is not in any tree, given back entry by entry.
    void FreeDynChain(ZemDynSymbolArrayEntry* e, ZemSymbolData* p);
    ZemDynSymbolArrayEntry* ParseMember(ZemSymbolRef* pBase, const char* fullName, const uint8_t* type,
                                        uint32_t parseFlags, const char* rest, uint32_t group, uint32_t offset,
                                        uint32_t* pResult, ZemSymbolData* p, ZemDynSymbolArrayEntry* pReuse,
                                        int64_t version);
    bool VersionMatches(uint32_t handle) const { return (handle >> 24) == m_nSymbolVersion; }
    // The handle of the symbol a request names, or 0 once the refusal is answered.
    uint32_t FindRequestedSymbol(const HuxAddr& source, uint32_t invokeId, uint32_t writeLength, const uint8_t* data);
    void ReadHandleByName(const HuxAddr& source, uint32_t invokeId, uint32_t readLength, uint32_t writeLength,
                          const uint8_t* data);
    void ReadAddressByName(const HuxAddr& source, uint32_t invokeId, uint32_t readLength, uint32_t writeLength,
                           const uint8_t* data);
    // One search with a bounded number of redirects by static members.
    uint32_t SearchSymbol(const char* name, uint32_t length, uint32_t* pResult, ZemSymbolData* pData,
                          ZemDynSymbolArrayEntry* pReuse, uint32_t noSharing, int64_t version, bool redirected);
    void AnswerValue(const HuxAddr& requester, uint32_t invokeId, uint8_t kind, uint32_t result, uint32_t length,
                     const void* data);
    // Handle groups: 0xF012, 0xF024/0xF009, 0xF0A0, 0xF01E, 0xF004.
    uint32_t DataPointerOf(uint32_t handle, uint32_t length, uint64_t* pAddress);
    void ReadSymbolEntryOf(const HuxAddr& source, uint32_t invokeId, uint32_t handle, uint32_t length, bool readWrite);
    uint32_t CheckAccessOf(uint32_t handle, uint8_t out[8]);
    uint32_t AssignHeldHandle(uint32_t offset, uint32_t length, const uint8_t* data);
    void ValueByName(const HuxAddr& source, uint32_t invokeId, uint32_t readLength, uint32_t writeLength,
                     const uint8_t* data);
    // reach: the bytes the hook gave at addr (UINT32_MAX behind a pointer, where none is known).
    void ReadSerialised(const HuxAddr& requester, uint32_t invokeId, uint8_t kind, const ZemDynSymbolArrayEntry* e,
                        const uint8_t* addr, uint32_t length, uint32_t reach);
    void ReadCopyTable(const HuxAddr& requester, uint32_t invokeId, uint8_t kind, const ZemDynSymbolArrayEntry* e,
                       const uint8_t* addr, uint32_t length, uint32_t reach);
    void AnswerWrite(const HuxAddr& requester, uint32_t invokeId, uint8_t kind, uint32_t result);
    uint8_t* CachedDataPtr(void** ppCache, uint32_t group, uint32_t offset, uint32_t skip, uint64_t whole,
                           uint32_t* pWant, uint32_t access);
    // A value whose group gives no address: by the group's ReadValue or WriteValue (none for handles);
    // memory: the dispatch's read of memory as it stands.
    void ReadFallback(const HuxAddr& requester, uint32_t invokeId, uint8_t kind, uint32_t group, uint32_t offset,
                      uint32_t length, bool memory = false);
    // ReadValue's handle forms: a static symbol, a dynamic one, and a member of a symbol holding a handle.
    uint32_t ReadStaticValue(uint32_t handle, uint32_t* pSize, uint8_t* buffer);
    uint32_t ReadDynamicValue(uint32_t handle, uint32_t* pSize, uint8_t* buffer);
    uint32_t ReadHeldValue(const ZemDynSymbolArrayEntry* e, uint32_t* pSize, uint8_t* buffer);
    // WriteValue of a method entry by handle: the property's setter with the data as given.
    uint32_t WritePropertyValue(uint32_t handle, uint32_t size, const uint8_t* data, bool* pTaken);
    uint32_t WriteFallback(uint32_t group, uint32_t offset, uint32_t length, const uint8_t* data);
    // A plain or bit value at its address, by the lock rules; never past the reach.
    void AnswerPlain(const HuxAddr& requester, uint32_t invokeId, uint8_t kind, const uint8_t* addr, uint32_t length,
                     uint32_t reach, uint32_t valueSize, bool bits, uint32_t bitOffset);
    void ReadDataTypeByName(const HuxAddr& source, uint32_t invokeId, uint32_t readLength, uint32_t writeLength,
                            const uint8_t* data);
    // The persistent image and its address table of a block being built; false when memory ran out.
    bool BuildPersistentImage(ZemSymbolData* p);
    // The variant list, the image, the interface table and the pointer table of a block being built; a
    // derived table whose allocation fails is left out.
    bool BuildDerivedTables(ZemSymbolData* p);
    void FreeDerivedTables(ZemSymbolData* p);
    template <class Entry, class Walk> bool FillDerivedTable(Walk walk, Entry** ppTable, uint32_t* pCount);
    void FreePersistentDerefRecords(ZemSymbolData* p);
    struct DerefCollector;
    void CollectDerefRecords(ZemSymbolData* p);
    struct PersistRestorePos;
    // 0 restored, 1 partly restored, else the failure code; records are checked by the caller.
    uint32_t RestorePersistentRecord(const uint8_t* record, PersistRestorePos* pos, ZemSymbolData* pStored);
    uint32_t RestorePersistentDerefRecord(const uint8_t* record, PersistRestorePos* pos);
    // Changed-layout conversion of stored data (length bytes) of the stored type with the GUID into
    // the items the name (500-byte buffer) leads to; the number of items written.
    uint32_t RestoreChangedLayout(char* name, const ZemGuid& guid, const uint8_t* data, uint64_t length,
                                  ZemSymbolData* pStored, uint32_t depth);
    uint32_t RestoreArrayElements(char* name, const uint8_t* element, uint64_t size, const uint8_t* array,
                                  uint32_t dim, const uint8_t* data, uint64_t length, ZemSymbolData* pStored,
                                  uint32_t depth);
    uint32_t RestoreLeaf(char* name, const uint8_t* stored, const uint8_t* data, uint64_t length,
                         ZemSymbolData* pStored, uint32_t depth);
    uint32_t CountRestorable(const uint8_t* type, uint32_t depth);
    uint32_t Converted(const uint8_t* current, const uint8_t* record, PersistRestorePos* pos, ZemSymbolData* pStored);
    // A write by handle from the server itself; the write's own result.
    uint32_t WriteValueInternal(uint32_t handle, uint32_t length, const uint8_t* data, uint8_t typed);
    // PLC address of size bytes of a handle's value, null when there is none.
    uint8_t* AddressOfHandle(uint32_t handle, uint32_t size, const uint8_t** ppType);
    // AllocSymbolData's steps over the allocated block.
    bool BuildSymbolData(ZemSymbolData* p, const uint8_t* imageHeader, const uint8_t* symbols,
                         const uint8_t* dataTypes, const ZemAdditionalSymbolSet* pSet);
    // Its steps after the tables were walked: types sorted, duplicates resolved (fn names the caller in the
    // log), GUID, member and method indexes; symbols' types, the address tree and the derived tables.
    bool IndexDataTypes(ZemSymbolData* p, const char* fn, bool sort, bool resolve, bool merged);
    bool IndexSymbols(ZemSymbolData* p, bool sort, const char* fn);
    // Whether a block's tables describe values every service serves alike (logged with fn when not):
    // no type contains itself, arrays, members and symbols stay within their types and 32 bits, and a
    // symbol is the size of its type.
    bool CheckServable(ZemSymbolData* p, const char* fn);
    bool FindTypeCycle(ZemSymbolData* p, const char* fn);
    // An array's elements within its size: every dimension counted, each element at least a unit.
    bool ArrayFits(ZemSymbolData* p, const uint8_t* e, const char* fn);
    bool TypeFits(ZemSymbolData* p, const uint8_t* e, bool member, const char* fn);
    // A zeroed block of N symbols, T data types and A pool-0 entries laid out, extra bytes behind it.
    ZemSymbolData* AllocSymbolBlock(uint64_t N, uint64_t T, uint64_t A, uint64_t extra);
    // The block of the current tables and sets, one set added and one removed; null (logged) on failure.
    ZemSymbolData* AllocMergedSymbolData(ZemSymbolData* cur, ZemAdditionalSymbolSet* add,
                                         ZemAdditionalSymbolSet* remove);
    bool WalkMergedTables(ZemSymbolData* p, bool symbols);
    void ReleaseSymbolData(ZemSymbolData* p);
    // Installs a lent block as the next pool of the current data; false leaves it unused.
    bool InstallDynSymbolPool(uint8_t* block, uint32_t size);
    void ReturnDynSymbolPool(uint64_t address);
    void ReturnDynSymbolPools(ZemSymbolData* p);
    // Copy tables: plcLimit bounds the bytes reachable at plc (UINT64_MAX behind a PLC pointer).
    bool CopyTable(const uint8_t* type, uint8_t* buffer, uint8_t* plc, uint32_t plcSize, uint64_t plcLimit,
                   bool reading, bool typed, uint32_t depth);
    bool ApplyCopyTable(const uint8_t* type, uint8_t* buffer, uint8_t* plc, uint64_t plcLimit, bool reading,
                        bool typed, uint32_t depth);
    const uint8_t* DerefTypeOfSubItem(const uint8_t* type, uint32_t index);
    // "DEREF OF " and the text: the flat form of that type, null without.
    const uint8_t* DerefTypeNamed(const char* typeText);
    // A method entry of a table: the getter (reading) or setter of the value at plc, with room bytes of
    // the flat buffer at b. A type without the entry's method skips it (*pSkipped, true).
    bool CopyByMethod(const uint8_t* type, const uint8_t* entry, uint8_t* b, uint64_t room, uint8_t* plc,
                      uint64_t plcLimit, bool reading, bool typed, uint32_t depth, bool* pSkipped);
    // Entries of an upload, in name order.
    const uint8_t* UploadEntry(bool symbols, ZemSymbolData* p, uint32_t i);
    void Upload(bool symbols, const HuxAddr& requester, uint32_t invokeId, uint32_t index, uint32_t readLength);
    // Static handles of the current block and pool 0's dynamic handles numbered for the version.
    void NumberHandles(ZemSymbolData* p);
    struct StateLoad;
    QvResult RunState(CStateStream& s, uint32_t part, StateLoad* pLoad);
    uint32_t SerializeDynSymbolCounts(CStateStream& s, StateLoad* pLoad);
    uint32_t SerializeDynSymbolPools(CStateStream& s, StateLoad* pLoad);
    uint32_t SerializeDynSymbolEntry(CStateStream& s, ZemDynSymbolArrayEntry* e, StateLoad* pLoad);
    uint32_t SerializeWatchClientArray(CStateStream& s, uint32_t list, StateLoad* pLoad);
    QvResult SnapshotCreate(uint32_t* pSize, uint8_t** ppCursor, bool checkPointers, bool log,
                            CJsonLibWriter* pWriter, ZemSymbolData* p);
};
