// Upcall base of the stack core: every need of the stack toward its host component, slots 0-63.
// Each slot forwards to the owner and answers a fixed value without it.
#pragma once
#include <cstdarg>
#include <cstdint>
#include "component/PnStackHost.h"

// Gives the stack one set of calls toward its host, whether or not a host is attached. The number
// behind each virtual is its slot, with the destructor counted as 0, so the order of declaration
// is part of the interface: adding, removing or moving a virtual renumbers those after it. The
// non-virtual members take no slot and can be placed freely.
class CPnStackUpcall {
public:
    CPnStackUpcall() = default;
    // Virtual so that a derived object can be deleted through a pointer to this class.
    virtual ~CPnStackUpcall();  // 0
    // Copying is ruled out, so two upcall objects cannot come to share an owner by accident.
    CPnStackUpcall(const CPnStackUpcall&) = delete;
    CPnStackUpcall& operator=(const CPnStackUpcall&) = delete;

    // Stores the pointer without taking ownership. The host must outlive its use here, or be
    // replaced by null first; with null the calls fall back to their fixed answers.
    void SetOwner(CPnStackHost* pOwner) { m_pOwner = pOwner; }
    CPnStackHost* GetOwner() const { return m_pOwner; }

    // The slots the IO cycle asks most are final and inline: the stack's own calls take no dispatch.
    virtual uint32_t GetRole() final { return m_pOwner ? m_pOwner->GetRole() : 0; }  // 1
    // Pairs with FreeMessage: both go to the owner set at that moment, so the owner should not
    // change while messages are out.
    virtual void* AllocMessage(uint32_t size);                      // 2
    virtual void FreeMessage(void* message);                        // 3
    // The format and its arguments follow printf style and end up in LogV, which can also be
    // called directly with a va_list.
    virtual QvResult Log(uint32_t level, const char* format, ...);  // 4
    virtual const char* GetLogSourceName();                         // 5
    virtual uint64_t GetLogTimeStamp();                             // 6
    // pAddr must not be null, since it is written even without an owner.
    virtual void GetOwnHuxAddress(HuxAddr* pAddr);                  // 7
    virtual uint32_t GetTickCountMs();                              // 8
    virtual QvResult ZemReadRes(const HuxAddr& target, uint32_t invokeId, uint32_t result, uint32_t length,
                                const void* data);                                            // 9
    virtual QvResult ZemWriteRes(const HuxAddr& target, uint32_t invokeId, uint32_t result);  // 10
    virtual QvResult ZemReadWriteRes(const HuxAddr& target, uint32_t invokeId, uint32_t result, uint32_t length,
                                     const void* data);                                          // 11
    // The yes-or-no questions in this group give false without an owner, so an ownerless stack
    // sees each optional service as absent.
    virtual bool HasLinkedService();                                                             // 12
    virtual bool HasTerminalFrameService() final { return m_pOwner && m_pOwner->HasTerminalFrameService(); }  // 13
    virtual bool HasInfoObject();                                                                // 14
    virtual bool HasTerminalNameService();                                                       // 15
    // Also true only if an object really sits at the index; the host records use it as their index
    // check.
    virtual bool HasIoObject(uint32_t index);                                                    // 16
    virtual bool IsStandaloneHardware() final { return m_pOwner && m_pOwner->IsStandaloneHardware(); }  // 17
    virtual void SetPortLedControl(uint32_t selector, uint32_t value);                           // 18
    virtual void GetLedStatusWord(uint16_t* pWord);                                              // 19
    // The owner's code comes back unchanged. That matters to RunAcyclicCycle, which keeps its
    // retry flag as long as the answer is one of the invalid-state codes.
    virtual QvResult RequestParameterSave();                                                     // 20
    virtual QvResult ApplyPortMauTypes();                                                        // 21
    // Has to stay even though its body is empty: without it IsPortAvailable would move from 23 to
    // 22, and each later slot with it.
    virtual void Reserved22();                                                                   // 22
    virtual uint32_t IsPortAvailable(uint32_t port);                                             // 23
    // What MapIoArea hands out goes back through UnmapIoArea; the image area has its own pair
    // below.
    virtual QvResult MapIoArea(uint32_t size, uint32_t flags, uint32_t area, void** ppArea);     // 24
    virtual QvResult UnmapIoArea(void* pArea);                                                   // 25
    virtual QvResult GetIoAreaSize(uint32_t area, uint32_t* pSize);                              // 26
    virtual QvResult MapImageArea(uint32_t size, uint32_t flags, uint32_t area, void** ppArea);  // 27
    virtual QvResult UnmapImageArea(void* pArea);                                                // 28
    virtual QvResult GetImageAreaSize(uint32_t area, uint32_t* pSize);                           // 29
    // The meaning of arg, buffer and length depends on the code. RunPortSteps, for example, passes
    // code 44 with the port index and a one-byte buffer, and uses the byte only when the result is
    // 0.
    virtual QvResult LinkedRequest(uint32_t code, uint32_t arg, void* buffer, uint32_t length,
                                   uint32_t flag);                                                          // 30
    // From here on the linked calls return 1 without an owner and leave their output values
    // unwritten, so callers must check the result before they use them.
    virtual QvResult LinkedOp13(uint32_t* pSlotCount);                                                      // 31
    virtual QvResult LinkedOp11(uint32_t slot, uint32_t* pModuleIdent, uint32_t* pSubmoduleIdent);          // 32
    virtual QvResult LinkedOp9(uint32_t slot, uint32_t* pInputSize, uint32_t* pOutputSize, uint32_t flag);  // 33
    virtual QvResult LinkedOp8(uint32_t slot, uint32_t inputLength, uint32_t outputLength);                 // 34
    virtual QvResult LinkedOp18(uint32_t* pCycleTime);                                                      // 35
    virtual QvResult LinkedOp14(uint64_t* pStartTime);                                                      // 36
    virtual QvResult LinkedOp16(uint64_t* pTimeNs);                                                         // 37
    virtual QvResult LinkedOp6(uint32_t slot, uint32_t* pInputOffset, uint32_t* pOutputOffset);             // 38
    virtual QvResult LinkedOp5(uint32_t arg, void* buffer, uint32_t length);                                // 39
    virtual QvResult WriteLinkedObjectEntry(uint32_t module, uint32_t coeIndex, uint32_t subindex, const void* data,
                                            uint32_t length, uint32_t access);  // 40
    virtual QvResult LinkedOp10(uint32_t slot, uint32_t value);                 // 41
    virtual QvResult LinkedOp12(uint32_t slot, void* buffer, uint32_t length);  // 42
    // Unlike its neighbours it returns 0 when the owner has no callback, so 0 does not show that
    // anyone received the data.
    virtual QvResult LinkedCallbackOp4(uint32_t indexGroup, uint32_t indexOffset, uint32_t length, const void* data,
                                       uint32_t terminalWord, uint32_t arIndex);     // 43
    // Lets the stack find out beforehand whether LinkedCallbackOp4 would reach a receiver.
    virtual bool HasLinkedCallback() final { return m_pOwner && m_pOwner->HasLinkedCallback(); }  // 44
    virtual QvResult LinkedServiceOp4(uint32_t arg, void* buffer, uint32_t length);  // 45
    virtual QvResult LinkedServiceOp3(uint32_t arg, void* buffer, uint32_t length);  // 46
    virtual QvResult SendTerminalFrame(const void* frame, uint32_t length, uint32_t port, uint32_t priority,
                                       uint32_t flag);  // 47
    virtual QvResult TerminalFrameOp6(void* data, uint32_t length, uint32_t kind, uint32_t port,
                                      uint32_t flag);  // 48
    virtual QvResult TerminalNameOp8(void* buffer, uint32_t length, uint32_t write, uint32_t code, uint32_t port,
                                     uint32_t arg, uint32_t flag);                                  // 49
    virtual QvResult TerminalNameOp5(void* buffer, uint32_t length, uint32_t kind, uint32_t port);  // 50
    virtual QvResult ReadInfoWord(uint32_t* pWord);                                                 // 51
    virtual QvResult SyncClockOp32();                                                               // 52
    // Being 0 without an owner, it makes loops over the ports end before their first pass.
    virtual uint32_t GetAdapterPortCount() final { return m_pOwner ? m_pOwner->GetAdapterPortCount() : 0; }  // 53
    virtual CPnPort* AdapterPortOp76(uint32_t port);                                                // 54
    // The host bounds the port by its count itself.
    virtual CPnPort* GetAdapterPort(uint32_t port) final  // 55
    {
        return m_pOwner ? m_pOwner->GetAdapterPort(port) : nullptr;
    }
    // The number of stations in use, which RunStationSteps walks; GetStationCapacity below is the
    // limit that GetStation checks against.
    virtual uint32_t GetStationCount() final { return m_pOwner ? m_pOwner->GetStationCount() : 0; }  // 56
    virtual void SetStationCount(uint32_t count);                                                   // 57
    virtual uint32_t GetStationCapacity();                                                          // 58
    // Can return null even for an index below the count, so callers test each station, as
    // RunPortSteps does.
    virtual CPnStation* GetStation(uint32_t index);                                                 // 59
    // Not virtual and therefore without a slot number, although it stands among the slots.
    uint32_t GetStationTableGeneration() { return m_pOwner ? m_pOwner->GetStationTableGeneration() : 0; }
    virtual QvResult AccessAdapterBlock(uint32_t write);                                            // 60
    virtual QvResult AccessAdapterTimingBlock(uint32_t write);                                      // 61
    // Returns what Md5Digest returns and works without an owner.
    virtual uint8_t* Md5Text(uint8_t* pOut16, const void* data, uint32_t length);                   // 62
    virtual QvResult LinkedRequest95(void* buffer, uint32_t length);                                // 63

    // Host records: parameters 0x1234 and 0x1235 (read only) of a host IO object, queued PHY register
    // access (0x03010200) and per-port speed settings (0x03010068).
    QvResult ReadHostRecord(uint32_t id, void** ppBuffer, uint32_t* pcb, uint32_t index);
    // For PHY registers and port speeds the result tells only whether the request was queued.
    // Register values are then fetched with ReadHostRecord, which answers busy until the request
    // is no longer pending.
    QvResult WriteHostRecord(uint32_t id, const void* data, uint32_t cb, uint32_t index);

    // Takes the va_list from Log or a direct caller, who remains responsible for va_end.
    QvResult LogV(uint32_t level, const char* format, va_list args);

protected:
    // Borrowed and may be null at any time before SetOwner; code that uses it must test it first,
    // as the methods here do.
    CPnStackHost* m_pOwner = nullptr;
};

// Host record ids.
constexpr uint32_t kPnHostRecordIoParameter = 0x1234;
// The 48-byte state record of a host IO object (its diagnosis flags and error type).
constexpr uint32_t kPnHostRecordIoState = 0x1235;
// The index of this record carries the register in its low byte and the write request in bit 15.
constexpr uint32_t kPnHostRecordPhyRegister = 0x03010200;
// Write only: the data holds one i32 for each adapter port, and bit 15 of the index must be set
// for it to take effect.
constexpr uint32_t kPnHostRecordPortSpeed = 0x03010068;
// Answer of a host record that no host object takes.
constexpr QvResult kPnHostRecordUnavailable = 1;
