// Own records whose effect leaves the module: settings handed to the linked component (0x2006-0x2008,
// 0x200A, 0x201F, 0x2020), the EtherCAT slave routes (0x2009), a CoE access to a slave (0x200F) and
// the host-state clearing step (0x2013). Every fixed byte a record is read at must lie inside it.
#include <cstdio>
#include <cstring>
#include "cm/PnCm.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "records/PnRecordServices.h"

namespace {

// Carries out the own records that act beyond the module. PnWriteOwnLinkedRecord picks a handler
// by index; the handlers send requests to the linked component through the stack, ZEM requests
// through the station, and leave route and state bits in the submodule entries. Many act just in a
// certain AR phase or on the hardware variant and otherwise accept the record without effect. The
// CoE access is in two steps: the write here starts it and sets m_nHostRecordState, and a later
// read of 0x200F collects the result. PnClearHostStateEvent is shared with the host-state record
// 0x2001.
constexpr uint32_t kArStatusDataExchange = 1;
constexpr uint32_t kArFlagParameterPhase = 0x8;
constexpr uint32_t kArFlagParameterPhase2 = 0x40000;
constexpr uint32_t kArFlagHostStateEvent = 0x100000;
constexpr uint32_t kSubmoduleStateOwnBit = 0x200;
constexpr uint32_t kSubmoduleStateHostEvent = 0x100000;
constexpr uint16_t kHostStateEventKind = 12;
constexpr uint32_t kGatewayFlagRoute = 0x2;
constexpr uint32_t kGatewayFlagHostState = 0x10;
constexpr uint32_t kLinkedSettingsA = 35;
constexpr uint32_t kLinkedSettingsB = 38;
constexpr uint32_t kLinkedValue65 = 65;
constexpr uint32_t kLinkedImageSizes = 120;
constexpr uint32_t kLinkedNetId = 110;
constexpr uint32_t kAccessWhole = 3;
constexpr uint32_t kAccessRoute = 1;
constexpr uint32_t kAccessReset = 0x1234;
constexpr uint16_t kObjectRxPdoAssign = 0x1C12;
constexpr uint16_t kObjectTxPdoAssign = 0x1C13;
constexpr uint32_t kRouteEntrySize = 6;
constexpr uint16_t kRouteTerminalAddress = 1;
constexpr uint16_t kRouteSlaveNetId = 2;
constexpr uint32_t kRouteBlockSize = 25;
constexpr uint32_t kZemGroupRoute = 0x18;
constexpr uint16_t kRoutePort = 0xFFFF;
constexpr uint16_t kSlaveBasePort = 1001;
constexpr uint16_t kSlaveBasePortHardware = 1000;
// These two values are what the read of 0x200F answers with busy.
constexpr uint16_t kCallStateWriteSent = 1;
constexpr uint16_t kCallStateReadSent = 3;
constexpr uint32_t kOwnCoeHeader = 8;
constexpr uint32_t kOwnCoeReadLength = 252;
// The linked component's sizes are 10 above the record's, the stack's area table uses 8; the two
// must not be mixed up.
constexpr uint32_t kTerminalImageExtra = 10;
constexpr uint32_t kTerminalMessageExtra = 8;

uint32_t Short()
{
    return PnioWriteError(kPnioRwInvalidParameter);
}

bool InDataExchange(const ArEntry* ar)
{
    return ar && ar->m_nARStatus == kArStatusDataExchange;
}

// Wider than InDataExchange: three further statuses count as running, and a null AR does not.
bool ArRunning(const ArEntry* ar)
{
    return ar && (ar->m_nARStatus == 1 || ar->m_nARStatus == 16 || ar->m_nARStatus == 18 || ar->m_nARStatus == 26);
}

// Passes a few record bytes on in a local buffer, because the request takes a writable one and the
// record is const. The length goes on as given, so callers must stay within 8 bytes; the callers
// here pass 4.
void Linked(CPnStack* stack, uint32_t code, const uint8_t* bytes, uint32_t cb)
{
    uint8_t buffer[8] = {};
    std::memcpy(buffer, bytes, cb < sizeof buffer ? cb : sizeof buffer);
    stack->LinkedRequest(code, 0, buffer, cb, 0);
}

// 0x2006: the two setting words for the linked component, the entries' own bit and the route bit.
uint32_t WriteSettings(CPnCm& cm, const PnRecordRequest& req, const uint8_t* pData, uint32_t cbData)
{
    CPnStack* stack = cm.m_pStack;
    const bool hardware = stack->IsHardwareVariant();
    // The hardware variant reads a second word at offsets 8 to 11 and so needs 12 bytes; otherwise
    // nothing past byte 4 is used.
    if (cbData < (hardware ? 12u : 6u)) return Short();
    // The first word is held back during data exchange, while the second one below is sent in
    // either case.
    if (hardware && !InDataExchange(req.pAr)) Linked(stack, kLinkedSettingsA, pData, 4);
    const bool own = (pData[4] & 1) != 0;
    // The expected and the real entry get the same bit, whichever of them exist; the read of
    // 0x2006 takes it from the expected one.
    for (SubmoduleEntry* e : {req.pExpected, req.pReal})
        if (e) e->m_dwState = own ? e->m_dwState | kSubmoduleStateOwnBit : e->m_dwState & ~kSubmoduleStateOwnBit;
    if (hardware) Linked(stack, kLinkedSettingsB, pData + 8, 4);
    if (CPnStation* station = cm.m_pStation) {
        // The first two bytes read big-endian also choose the route bit: four values set it and
        // any other clears it, so a rewrite can withdraw it.
        const uint16_t kind = LoadBe16(pData);
        const bool routed = kind == 0x11 || kind == 0x12 || kind == 0x21 || kind == 0x22;
        station->m_dwGatewayFlags =
            routed ? station->m_dwGatewayFlags | kGatewayFlagRoute : station->m_dwGatewayFlags & ~kGatewayFlagRoute;
    }
    return 0;
}

// 0x2009: the routes of the submodule's slave: its terminal address and its ZoE net id, announced to
// the router and to the linked component.
uint32_t WriteRoutes(CPnCm& cm, const PnRecordRequest& req, const uint8_t* pData, uint32_t cbData)
{
    CPnStack* stack = cm.m_pStack;
    ArEntry* ar = req.pAr;
    SubmoduleEntry* expected = req.pExpected;
    // Routes are taken before data exchange; later, or without an AR or expected entry, the record
    // is accepted and ignored.
    if (!expected || !ar || InDataExchange(ar)) return 0;
    const bool hardware = stack->IsHardwareVariant();
    const bool hardwareMode = (stack->m_dwModeFlags & kPnModeHardware) != 0;
    const uint16_t module = req.wSlotValue;
    // The record replaces this entry's routes, so an empty one leaves none and the read of 0x2009
    // then answers with an error.
    expected->m_wRouteFlags = 0;
    // A trailing partial entry is ignored: 14 bytes hold entries at 0 and 6, and the last 2 bytes
    // are not read.
    for (uint32_t at = 0; at + kRouteEntrySize <= cbData; at += kRouteEntrySize) {
        const uint16_t kind = LoadBe16(pData + at);
        const uint32_t value = LoadBe32(pData + at + 2);
        if (kind == kRouteTerminalAddress) {
            if (hardware) stack->LinkedOp10(req.wSlot, value & 0xFFFF);
            expected->m_byTerminalAddress = uint8_t(value);
            expected->m_wRouteFlags |= kRouteFlagTerminalAddress;
        } else if (kind == kRouteSlaveNetId && hardware && value) {
            // Starts from the own address; just the net id is altered below. A value of 0 does not
            // get here and sets no route.
            HuxAddr slave = {};
            stack->GetOwnHuxAddress(&slave);
            if (hardwareMode) {
                uint8_t netId[sizeof slave.netId.b] = {};
                // In hardware mode the net id comes from the linked component; if that fails, the
                // one from the own address stays.
                if (stack->LinkedRequest(kLinkedNetId, 0, netId, sizeof netId, 0) == 0)
                    std::memcpy(slave.netId.b, netId, sizeof netId);
            }
            // The value 1 asks for a number derived from the module: module 3 gives 4. Any other
            // value supplies the byte itself, so 7 gives 7.
            const uint8_t byte5 = uint8_t(value == 1 ? module + 1 : value);
            slave.netId.b[4] = 2;
            slave.netId.b[5] = byte5;
            for (uint32_t i = 0; ar->m_pExpectedSubmodules && i < ar->m_nExpectedCount; ++i) {
                SubmoduleEntry& e = ar->m_pExpectedSubmodules[i];
                // The net id belongs to the slave, so the expected submodules with the same module
                // number share it, and the addressed entry gets it in any case.
                if (e.m_wModuleNumber != module && &e != expected) continue;
                e.m_byZoeNetId = byte5;
                e.m_wRouteFlags |= kRouteFlagSlaveNetId | (value == 1 ? kRouteFlagNetIdFromModule : 0);
            }
            uint8_t block[kRouteBlockSize] = {};
            std::memcpy(block, slave.netId.b, sizeof slave.netId.b);
            // The name gets what the net id leaves of the 25 bytes; it starts at zero, so the
            // unused rest of the block is defined when sent.
            char name[kRouteBlockSize - sizeof slave.netId.b] = {};
            std::snprintf(name, sizeof name, "ZoE ECSlave %u", unsigned(module));
            std::memcpy(block + sizeof slave.netId.b, name, sizeof name);
            // The request goes to the address formed for module 0 with its port replaced.
            HuxAddr router = PnEtherCatSlaveAddress(cm, 0, 1);
            router.port = kRoutePort;
            // Gives each module its own offset: module 3 uses 1004, or 1003 in hardware mode.
            const uint32_t offset = module + (hardwareMode ? kSlaveBasePortHardware : kSlaveBasePort);
            if (cm.m_pStation) cm.m_pStation->ZemWriteReq(router, 0, kZemGroupRoute, offset, sizeof block, block);
            // The linked component counts slaves from 0, so module 1 is slave 0; module 0 has no
            // slave and is left out to avoid wrapping below zero.
            if (module)
                stack->WriteLinkedObjectEntry(module - 1u, 0, 0, slave.netId.b, sizeof slave.netId.b, kAccessRoute);
        }
    }
    return 0;
}

// 0x200F: a CoE write or read of the slave behind the module; its answer waits in the call-record
// buffer for the read of 0x200F.
uint32_t WriteOwnCoeAccess(CPnCm& cm, const PnRecordRequest& req, const uint8_t* pData, uint32_t cbData)
{
    // Outside data exchange nothing is sent, and an earlier result stays in the buffer.
    if (!InDataExchange(req.pAr)) return 0;
    if (cbData < 4) return Short();
    const bool write = pData[3] == 1;
    // The length field sits at offsets 4 to 7, so it is read just when the 8-byte header is there;
    // a read needs 4 bytes.
    const uint32_t length = write && cbData >= kOwnCoeHeader ? LoadLe32(pData + 4) : 0;
    // Compared by subtraction, so a huge length cannot wrap round: a 12-byte record allows at most
    // 4 data bytes.
    if (write && (cbData < kOwnCoeHeader || length > cbData - kOwnCoeHeader)) return Short();
    // The previous result is wiped before the new access starts, so it cannot be taken for the new
    // answer.
    std::memset(cm.m_abHostRecordData, 0, sizeof cm.m_abHostRecordData);
    cm.m_wHostRecordLength = 0;
    const uint16_t module = req.wSlotValue;
    HuxAddr slave = PnEtherCatSlaveAddress(cm, module, 1);
    if (!module) slave.port = kRoutePort;
    // Index in the upper half, subindex in the low byte: the bytes 18 10 01 give 0x10180001.
    const uint32_t offset = uint32_t(LoadLe16(pData)) << 16 | pData[2];
    CPnStation* station = cm.m_pStation;
    if (write) {
        cm.m_nHostRecordState = kCallStateWriteSent;
        if (station)
            station->ZemWriteReq(slave, uint32_t(kInvokeKeyOwnCoeWrite) << 16, kZemGroupCoe, offset, length,
                                 pData + kOwnCoeHeader);
    } else {
        // Set before the request goes out, so a read of 0x200F in between is told busy. The key in
        // the upper half of the invoke id differs from that of a write.
        cm.m_nHostRecordState = kCallStateReadSent;
        if (station)
            station->ZemReadReq(slave, uint32_t(kInvokeKeyOwnCoeRead) << 16, kZemGroupCoe, offset, kOwnCoeReadLength);
    }
    return 0;
}

// 0x2020: the terminal image sizes of the slot; a change goes to the stack's image table and the
// linked component.
uint32_t WriteImageSizes(CPnCm& cm, const PnRecordRequest& req, const uint8_t* pData, uint32_t cbData)
{
    CPnStack* stack = cm.m_pStack;
    if (!stack->IsHardwareVariant()) return 0;
    // Checked before the length, so a running AR gets the state conflict even for a short record.
    if (ArRunning(req.pAr)) return PnioWriteStatus(kPnioRwStateConflict, 2);
    if (cbData < 4) return Short();
    // The device's own module (module number 0) has no terminal image.
    if (!req.wSlotValue) return 0;
    const uint32_t in = LoadBe16(pData), out = LoadBe16(pData + 2);
    uint32_t x = 0, y = 0;
    stack->LinkedOp9(req.wSlot, &x, &y, 1);
    // Sizes already in force end here: a record with 32 matches a reported 42. Thus the table and
    // the linked component are touched just for a real change.
    if (in + kTerminalImageExtra == x && out + kTerminalImageExtra == y) return 0;
    for (TerminalImageArea& a : stack->m_aTerminalAreas) {
        if (a.wAreaId != req.wSlot || !req.wSlot) continue;
        // With 32 in the record the message size becomes 40, not the 42 used in the comparison
        // above.
        a.cbInputMessage = in + kTerminalMessageExtra;
        a.cbOutputMessage = out + kTerminalMessageExtra;
    }
    uint8_t module[4] = {};
    // The request names the module, counted from 0, and carries no sizes.
    StoreLe32(module, uint32_t(req.wSlotValue) - 1u);
    stack->LinkedRequest(kLinkedImageSizes, 0, module, sizeof module, 0);
    cm.m_dwCmFlags |= kCmFlagTerminalImageSizes;
    return 0;
}

}  // namespace

// Withdraws a pending host-state event from station, AR and both entries. The AR flag shows
// whether one is pending, so a second call queues nothing more.
void PnClearHostStateEvent(CPnCm& cm, ArEntry* ar)
{
    // Done ahead of the checks, so the gateway bit is cleared even without an AR or a pending
    // event.
    if (cm.m_pStation) cm.m_pStation->m_dwGatewayFlags &= ~kGatewayFlagHostState;
    if (!ar || !(ar->m_dwFlags & kArFlagHostStateEvent)) return;
    SubmoduleEntry* expected = PnFindSubmodule(ar->m_pExpectedSubmodules, ar->m_nExpectedCount, 0, 0, 1);
    if (expected) {
        // Queued just when slot 0, subslot 1 was expected; the real entry below loses its bit
        // either way.
        cm.QueueSubmoduleEvent(ar, 0, 1, kHostStateEventKind, 0, 0, 1);
        expected->m_dwState &= ~kSubmoduleStateHostEvent;
    }
    SubmoduleEntry* real = PnFindSubmodule(cm.m_pSubmodules, cm.m_nSubmoduleCount, 0, 0, 1);
    if (real) real->m_dwState &= ~kSubmoduleStateHostEvent;
    ar->m_dwFlags &= ~kArFlagHostStateEvent;
}

// Last stage of a write, reached from PnWriteOwnRecord for indexes it does not handle itself; an
// index unknown here as well is refused as invalid.
uint32_t PnWriteOwnLinkedRecord(CPnCm& cm, const PnRecordRequest& req, const uint8_t* pData, uint32_t cbData)
{
    CPnStack* stack = cm.m_pStack;
    ArEntry* ar = req.pAr;
    const bool parameterPhase = ar && (ar->m_dwFlags & (kArFlagParameterPhase | kArFlagParameterPhase2));
    switch (req.wIndex) {
        case 0x2006:
            return WriteSettings(cm, req, pData, cbData);
        // Both indexes share one path and differ in the object written. Module 0 has no slave
        // entry and is skipped, as slaves are numbered from module number minus 1.
        case 0x2007:
        case 0x2008:
            // The PDO assignment goes into the dictionary of the module's slave before data exchange.
            if (stack->IsHardwareVariant() && parameterPhase && !InDataExchange(ar) && req.wSlotValue)
                stack->WriteLinkedObjectEntry(uint32_t(req.wSlotValue) - 1u,
                                              req.wIndex == 0x2007 ? kObjectRxPdoAssign : kObjectTxPdoAssign, 0,
                                              pData, cbData, kAccessWhole);
            return 0;
        case 0x2009:
            return WriteRoutes(cm, req, pData, cbData);
        case 0x200A: {
            if (!stack->IsHardwareVariant()) return 0;
            if (cbData < 4) return Short();
            uint8_t value[4];
            // The record is big-endian and the linked component takes little-endian, so the bytes
            // are turned round.
            StoreLe32(value, LoadBe32(pData));
            stack->LinkedRequest(kLinkedValue65, 0, value, sizeof value, 0);
            return 0;
        }
        case 0x200F:
            return WriteOwnCoeAccess(cm, req, pData, cbData);
        case 0x2013:
            if (cbData < 2) return Short();
            // Needs the key word and a host state whose bits 2 to 4 hold 2. For any other state
            // WriteHostState has already cleared the event when the word was written.
            if (LoadBe16(pData) == 0x1234 && ((stack->m_abHostState[0] >> 2) & 0x7) == 0x2)
                PnClearHostStateEvent(cm, ar);
            return 0;
        case 0x201F:
            if (cbData < 2) return Short();
            // The access code alone carries the request, so no data goes with it; a word other
            // than 1 is accepted without effect.
            if (req.pExpected && LoadBe16(pData) == 1 && req.wSlotValue)
                stack->WriteLinkedObjectEntry(uint32_t(req.wSlotValue) - 1u, 0, 0, nullptr, 0, kAccessReset);
            return 0;
        case 0x2020:
            return WriteImageSizes(cm, req, pData, cbData);
        default:
            return PnioWriteError(kPnioRwAccessInvalidIndex);
    }
}
