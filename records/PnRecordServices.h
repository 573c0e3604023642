// What the record read and write services share: the request header's fields, the routes of the read
// dispatch, the transport handle and data offset, block headers and the text fields of the records.
#pragma once
#include <cstdint>
#include "cm/PnCm.h"
#include "framework/ByteOrder.h"

// A record index within [lo, hi].
inline bool PnIndexIn(uint16_t v, uint16_t lo, uint16_t hi)
{
    return v >= lo && v <= hi;
}
// The records of EtherCAT-attached slaves.
inline bool PnIsEtherCatIndex(uint16_t index)
{
    return PnIndexIn(index, 0x3000, 0x40FE) || PnIndexIn(index, 0x4800, 0x48FE);
}

class CPnStation;

// IODReadReq / IODWriteReq header offsets (all big-endian).
constexpr uint32_t kRecArUuid = 8;
constexpr uint32_t kRecApi = 24;
constexpr uint32_t kRecSlot = 28;
constexpr uint32_t kRecSubslot = 30;
constexpr uint32_t kRecIndex = 34;
constexpr uint32_t kRecDataLength = 36;
constexpr uint32_t kRecTargetArUuid = 40;
constexpr uint16_t kRecImplicitRead = 5;

// A request's addressing from its header (host order) and the transport that carried it; the length,
// the operation and what the services look up are left to the service.
inline PnRecordRequest RecordRequestOf(const uint8_t* pRequest, void* pTransport, uint8_t transportKind)
{
    PnRecordRequest req = {};
    req.pHeader = pRequest;
    req.pTransport = pTransport;
    req.dwApi = LoadBe32(pRequest + kRecApi);
    req.wSlot = LoadBe16(pRequest + kRecSlot);
    req.wSubslot = LoadBe16(pRequest + kRecSubslot);
    req.wIndex = LoadBe16(pRequest + kRecIndex);
    req.wSlotValue = req.wSlot;
    req.byTransportKind = transportKind;
    return req;
}

// Submodule bits the record services read.
constexpr uint16_t kSubmoduleKindIoObject = 0x40;         // bound to a host IO object (its number: m_nPortIndex)
constexpr uint16_t kSubmoduleKindGatewayTunnel = 0x80;    // served through the gateway tunnel
constexpr uint16_t kSubmoduleDiagnosisModuleOk = 0x2000;  // diagnosis word: the module serves its records
constexpr uint32_t kSubmoduleStateTunnelBypass = 0x8;     // state word: tunnelled writes answer at once
constexpr uint8_t kIoxsBadByDevice = 0x40;
constexpr uint32_t kArPropertyCombinedObjectContainer = 0x20000000;

// Pending-record words (m_dwRecordWait; bits 0-2 open, bit 15 answered).
constexpr uint32_t kRecordWaitOpenMask = 0x7;
constexpr uint16_t kInvokeKeyHostRead = 0x1238;
constexpr uint16_t kInvokeKeyRecordCall = 0x1239;
// Gateway calls of the slaves (0x2018, 0xB400, 0x2019): frame or CoE read-write, CoE write or read; the
// CM object's call state while they run and once answered.
constexpr uint16_t kInvokeKeyGatewayCall = 0x124E;
constexpr uint16_t kInvokeKeyCoeCall = 0x124F;
constexpr uint16_t kCallStateCoeWriteSent = 1;
constexpr uint16_t kCallStateCoeWriteDone = 2;
constexpr uint16_t kCallStateCoeReadSent = 3;
constexpr uint16_t kCallStateCoeReadDone = 4;
constexpr uint16_t kCallStateFrameSent = 5;
constexpr uint16_t kCallStateFrameDone = 6;
constexpr int32_t kRecordWaitHostWriteUs = 1000000;
constexpr int32_t kRecordWaitTunnelUs = 3000000;

// EtherCAT object reads: the entry count known (0x123E) or read first (0x123F).
constexpr uint16_t kInvokeKeyCoeRead = 0x123E;
constexpr uint16_t kInvokeKeyCoeCountRead = 0x123F;
constexpr int32_t kRecordWaitForwardedReadUs = 500000;
constexpr uint32_t kZemGroupCoe = 0xF302;
// Own record 0x200F's CoE access to the module's slave: write and read.
constexpr uint16_t kInvokeKeyOwnCoeWrite = 0x124B;
constexpr uint16_t kInvokeKeyOwnCoeRead = 0x124C;

// ZEM targets of forwarded records.
constexpr uint32_t kZemGroupGatewayTunnel = 0xF823;
constexpr uint32_t kHostIndexGroupBase = 0x8000;
constexpr uint16_t kStationOptionHostNetId = 0x200;      // m_wStationFlags: host net-id bytes 4-5 become 2, 2
constexpr uint16_t kStationOptionIdentityRecord = 0x20;  // m_wStationFlags2: record 0xF8F1 answers

// Routing bits of the stack's m_dwHostOptions (ZEM 0xF859 offset 0; bit 2 from the device configuration).
constexpr uint32_t kPnHostOptionOwnRecords = 0x1;     // 0x2000-0x7FFF to the host outside hardware mode
constexpr uint32_t kPnHostOptionVendorRecords = 0x2;  // 0xB000-0xBFFF to the host

// Linked requests of the record services.
constexpr uint32_t kLinkedReadNotice = 82;
constexpr uint32_t kLinkedWriteNotice = 83;
constexpr uint32_t kLinkedModuleSerial = 72;
constexpr uint32_t kLinkedModuleOrderId = 73;
constexpr uint32_t kLinkedModuleRevision = 74;
constexpr uint32_t kLinkedNoticeSize = 260;

// Host record id of a host IO object's parameter (record 0x0080).
constexpr uint32_t kHostRecordIoObject = 0x1234;

// Record indexes with a meaning of their own in the services.
constexpr uint16_t kIndexProfiEnergy = 0x80A0;
constexpr uint16_t kIndexCombinedObjectContainer = 0x80B0;
constexpr uint16_t kIndexWriteMultiple = 0xE040;
constexpr uint16_t kIndexIm0 = 0xAFF0;
constexpr uint16_t kIndexIm5 = 0xAFF5;
constexpr uint16_t kIndexAssetManagement = 0xF880;

// Where a read goes once the module-wide rules have let it through (the local dispatch table).
enum class PnReadRoute : uint8_t {
    Invalid,         // DE 80 B0 0A
    Empty,           // status 0, no data
    EmptyWithAr,     // status 0 with an AR, DE 80 B8 00 without
    Im,              // I&M0-I&M5
    Im0FilterData,   // 0xF840
    IdentityRecord,  // 0xF8F1
    Pdev,            // PDev, MRP and SNMP records
    Diagnosis,       // diagnosis records
    ArData,          // 0xF820, 0xF020
    LogBook,         // 0xF830
    IrData,          // 0x802C, 0xF831
    TimeSync,        // 0x80F0, 0x80F2, 0x80F3, 0x80F5
    AutoConfiguration,  // 0xF850
    Identification,  // expected and real identification
    ModuleDiff,      // 0xE002, 0xE041
    ApiData,         // 0xF821
    PeEntity,        // 0x80AF, 0xE030, 0xE031, 0xF870, 0xF871
    IoDataObject,    // 0x8028, 0x8029
    Isochronous,     // 0x8030
    HostAndOwn,      // the host, the own records, EtherCAT slaves, the message tunnel
    NotServed,       // a record family this build does not serve yet (DE 80 B0 0A)
};
// The route of an index in the local dispatch table; everything below 0x8000 takes the host-and-own
// branch, which tells own records from host records.
PnReadRoute PnLocalReadRoute(uint16_t index);
// The route under the stack's host options: bit 1 sends 0xB000-0xBFFF to the host.
PnReadRoute PnReadRouteOf(uint16_t index, uint32_t hostOptions);

// Transport handle (low word of forwarded invoke ids) and the transport's data offset (its header plus
// the 64-byte record header): 84 DCE/RPC, 68 RSI, 76 RTA v3.
uint16_t PnTransportHandle(const void* pTransport, uint8_t transportKind);
uint16_t PnTransportDataOffset(uint8_t transportKind);

// Writes a block header (type, BlockLength = total - 4, version 1.0) at p.
void PnPutBlockHeader(uint8_t* p, uint16_t type, uint16_t total);
// Fills cbField bytes with blanks and copies the text up to its terminator (never past cbText or the field).
void PnPutBlankText(uint8_t* field, uint32_t cbField, const char* text, uint32_t cbText);
// Software-revision bytes of a text as I&M0 reports it: prefix and three numbers read with "%3d." at
// positions 1, 5 and 9 (each at most 255; the third only when position 8 is a dot). Writes 4 bytes;
// numbers that cannot be read stay 0.
void PnPutSoftwareRevision(uint8_t* out4, const char* text, uint32_t cbText);
// Reads a decimal number the way "%<width>d" does (leading blanks skipped, then at most width characters
// of sign and digits), within cbText. False when no digit was read.
bool PnScanNumber(const char* text, uint32_t cbText, uint32_t width, int32_t* pValue);

// Finds the first submodule of a table with API, slot and subslot.
SubmoduleEntry* PnFindSubmodule(SubmoduleEntry* pTable, uint32_t count, uint32_t api, uint16_t slot, uint16_t subslot);
// The 260-byte notice of a read or write for the linked component (hardware variant).
void PnBuildRecordNotice(uint8_t* out260, const ArEntry* pAr, const PnRecordRequest& req);

// Write paths of CPnCm::WriteRecord (after the admission). Each returns 0 or a PnioStatus value.
// The local records: one record, or the records of a CombinedObjectContainer (0x80B0).
uint32_t PnWriteLocalRecords(CPnCm& cm, const PnRecordRequest& req, const uint8_t* pData, uint32_t cbData);
// I&M1 to I&M4: stored in the station and persisted.
uint32_t PnWriteImRecord(CPnCm& cm, const PnRecordRequest& req, const uint8_t* pData, uint32_t cbData);
// Records for the host (a ZEM write whose confirmation answers the request) and the module's own ranges.
// bPeOwn: a PROFIenergy command of the own entity, read-written with the host for its answer.
uint32_t PnWriteHostAndOwn(CPnCm& cm, const PnRecordRequest& req, const uint8_t* pData, uint32_t cbData,
                           bool bInWriteMultiple, uint32_t* pbSendNow, bool bPeOwn = false);
// An EtherCAT slave behind a module: the own net id with bytes 4-5 = 2 and netIdByte5, port 1001 +
// module number; in hardware mode the linked component's slave net id and port 1000 + module number.
HuxAddr PnEtherCatSlaveAddress(CPnCm& cm, uint16_t moduleNumber, uint8_t netIdByte5);
// The CoE object a user record of 0x3000-0x40FE or 0x4800-0x48FE names.
uint16_t PnCoeIndexOf(const PnRecordRequest& req);
// The entry count of a CoE object from the real submodule's object table; false when not listed.
bool PnCoeEntryCount(const SubmoduleEntry* real, uint16_t coeIndex, uint16_t* pCount);
// Parks a read of an EtherCAT slave's object and asks the slave for its entry count (subindex 0).
uint32_t PnReadEtherCatObject(CPnCm& cm, const PnRecordRequest& req, uint32_t cbData, uint32_t* pbSendNow);
// Appends a record (with a byte-order descriptor of descriptorLength bytes in front, or 0) to the
// entry's start-up record list unless its index is there already.
uint32_t PnAppendStartupRecord(CPnStack* stack, SubmoduleEntry& e, uint16_t index, uint16_t descriptorLength,
                               const uint8_t* pData, uint32_t cb);
// A record of 0x3000-0x40FE or 0x4800-0x48FE for the EtherCAT slave behind a submodule: into the
// linked component's dictionary before data exchange, else CoE writes whose confirmations answer it.
uint32_t PnWriteEtherCatRecord(CPnCm& cm, const PnRecordRequest& req, const uint8_t* pData, uint32_t cbData,
                               bool bInWriteMultiple, uint32_t* pbSendNow);
// Starts a wait of the AR's record set for a forwarded record call (key 0x1239, bits 0-2 := bit).
void PnStartRecordWait(PnPendingRecord& p, uint32_t bit, int32_t timer, uint8_t transportKind);
// The module's own records 0x2000-0x2022 (not the call record 0x2019).
uint32_t PnWriteOwnRecord(CPnCm& cm, const PnRecordRequest& req, const uint8_t* pData, uint32_t cbData);
// The own records that reach the linked component or the EtherCAT slaves (0x2006-0x2009, 0x200A,
// 0x200F, 0x2013, 0x201F, 0x2020); any other index DF 80 B0 00.
uint32_t PnWriteOwnLinkedRecord(CPnCm& cm, const PnRecordRequest& req, const uint8_t* pData, uint32_t cbData);
// The host state's clearing step: the station's gateway bit 0x10, and the AR's host-state event
// (flag 0x100000) queued for the module's first submodule and cleared.
void PnClearHostStateEvent(CPnCm& cm, ArEntry* ar);
// Every record of a gateway submodule, tunnelled to the gateway's ZEM peer.
uint32_t PnWriteGatewayTunnel(CPnCm& cm, const PnRecordRequest& req, const uint8_t* pData, uint32_t cbData,
                              uint32_t* pbSendNow);

// Where a record for the host goes: the component's own address (net id bytes 4-5 = 2, 2 with the
// station option 0x200) at the stack's init-word port; index group 0x8000 | API (| transport handle
// when byHandle) and the index; index offset slot value << 16 | subslot.
struct PnHostRecordAddress {
    HuxAddr target;
    uint32_t group, offset;
    uint16_t handle;
};
PnHostRecordAddress PnHostRecordAddressOf(CPnCm& cm, const PnRecordRequest& req, bool byHandle);
// The pending-record set a read waits in: the AR's, or the CM object's without AR and for implicit reads.
PnPendingRecord& PnReadWaitSet(CPnCm& cm, const PnRecordRequest& req);
// Read paths of CPnCm::ReadRecord that may park the request (clearing *pbSendNow): records the linked
// component or a host IO object answers, user records read from the host, the own records; and every
// record of a gateway submodule, read through its ZEM peer. Each returns 0 or a PnioStatus value.
uint32_t PnReadHostAndOwn(CPnCm& cm, const PnRecordRequest& req, uint8_t* pData, uint32_t cbData, uint32_t* pcbData,
                          uint32_t* pbSendNow);
uint32_t PnReadHostRecord(CPnCm& cm, const PnRecordRequest& req, uint8_t* pData, uint32_t cbData, uint32_t* pcbData,
                          uint32_t* pbSendNow);
uint32_t PnReadGatewayTunnel(CPnCm& cm, const PnRecordRequest& req, uint32_t cbData, uint32_t* pbSendNow);
// The call records 0x2018, 0x2019 and 0xB400 of gateway submodules: the answer a call left, or a wait
// for it while the call runs.
uint32_t PnReadCallRecord(CPnCm& cm, const PnRecordRequest& req, uint8_t* pData, uint32_t cbData, uint32_t* pcbData,
                          uint32_t* pbSendNow);

// PROFIenergy: the module's own entity (slot 0, subslot 1, submodule ident 2); the entity of a request
// (the real submodule for a device-access AR, else the expected one); the intake of a written command
// (0, or DF 80 B0 01 / DF 80 B5 01 / DF 80 C3 00), *pbOwn telling an own-entity command for the host.
bool PnIsOwnPeEntity(const SubmoduleEntry* e);
SubmoduleEntry* PnFindPeEntity(CPnCm& cm, const PnRecordRequest& req);
uint32_t PnProfiEnergyIntake(CPnCm& cm, const PnRecordRequest& req, const uint8_t* pData, uint32_t cbData,
                             bool* pbOwn);

// Record 0x2800, the AR's ZEM message tunnel: a written HUX message sent on (its answer kept by its
// invoke id), and the read of the next kept answer, which waits up to 1 s for one.
uint32_t PnWriteMessageTunnel(CPnCm& cm, const PnRecordRequest& req, const uint8_t* pData, uint32_t cbData);
uint32_t PnReadMessageTunnel(CPnCm& cm, const PnRecordRequest& req, uint8_t* pData, uint32_t cbData,
                             uint32_t* pcbData, uint32_t* pbSendNow);

// IsochronousModeData (0x8030): what its timing is computed from (the submodule's isochronous parameter
// block, the AR's first input CR cycle value, the length of its unit and the station's delays).
struct PnIsochronousTiming {
    uint16_t wSlot, wSubslot;
    uint16_t wFactorA, wFactorB;  // the block's factors
    uint32_t dwTimeBase;          // T, ns
    uint32_t dwInputCount, dwOutputCount;
    uint16_t wInputOffsetUs, wOutputOffsetUs;
    uint32_t dwInputDelay, dwOutputDelay;  // the station's, ns
    uint32_t wInputCycle;                  // the first input CR's 16-bit cycle value
    uint32_t dwCycleValue;                 // ns per unit of that cycle value (31,250)
};
// The 32-byte block 0x0204; 0 (nothing) with a time base of 0 or less room.
uint32_t PnBuildIsochronousModeData(const PnIsochronousTiming& t, uint8_t* pData, uint32_t cbData);
// The read: DE 80 B0 00 outside the controller role without init flag 0x100, else the submodule's
// timing from its configured isochronous block (empty without AR, submodule or block, or with T = 0).
uint32_t PnReadIsochronousModeData(CPnCm& cm, const PnRecordRequest& req, uint8_t* pData, uint32_t cbData,
                                   uint32_t* pcbData);

// PDIRData (0x802C) and PDevData (0xF831) as read back.
uint32_t PnReadIrData(CPnCm& cm, const PnRecordRequest& req, uint8_t* pData, uint32_t cbData, uint32_t* pcbData);
// The time-synchronisation records 0x80F0, 0x80F2, 0x80F3 and 0x80F5 as read.
uint32_t PnReadTimeSyncRecord(CPnCm& cm, const PnRecordRequest& req, uint8_t* pData, uint32_t cbData,
                              uint32_t* pcbData);
// Record 0x80F5 written to the interface submodule.
uint32_t PnWriteTimeSync(CPnCm& cm, uint16_t subslot, const uint8_t* pData, uint32_t cbData);
// PDIRData (0x802C) of an RT class 3 AR.
uint32_t PnWriteIrData(CPnCm& cm, ArEntry* pAr, const uint8_t* pData, uint32_t cbData);
// PDSyncData (0x802D, 0x8031): the write, and the read-back block (false: nothing to report).
uint32_t PnWriteSyncData(CPnCm& cm, ArEntry* pAr, uint16_t subslot, const uint8_t* pData, uint32_t cbData);
class CBoundedWriter;
class CPnStack;
class CPnStation;
bool PnBuildSyncData(CBoundedWriter& w, CPnStack* stack, const CPnStation* station);

// The call records 0x2018 and 0xB400 of a frame or CoE gateway entry, and own record 0x2019 (a
// read-write of a frame gateway's object): sent to the slave, answered through the station.
uint32_t PnWriteGatewayCall(CPnCm& cm, const PnRecordRequest& req, const uint8_t* pData, uint32_t cbData);
uint32_t PnWriteFrameGatewayObject(CPnCm& cm, const PnRecordRequest& req, const uint8_t* pData, uint32_t cbData);
