// Connect (operations 0, 10 and 11): the walk over the request's blocks, the completeness rules, the
// owners of the submodules and the Connect response.
#include <cstring>
#include "cm/PnCmLifecycle.h"
#include "cm/PnCmResponder.h"
#include "cm/PnCmStatistics.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "framework/BoundedBuffer.h"
#include "framework/ByteOrder.h"
#include "framework/LogWire.h"

namespace {

// Serves a connect request in one pass over a buffer that holds first the request and then its
// answer. ServeConnect steps through the blocks and hands a copy of each to CheckBlock, which
// passes it to the matching CPnCm check and records in ConnectState the selected AR, the block
// kinds seen and the status. If the status and the completeness rules allow it, the submodules get
// their owner, BuildConnectResponse writes over the request, and the AR's state advances after
// sending. Whatever still needs the request's blocks must therefore run before the response is
// built.
constexpr uint32_t kArPropStartupMode = 0x40000000;
constexpr uint32_t kStationNameField = 241;
constexpr uint16_t kEventConnected = 5;
constexpr uint8_t kEventClassInfo = 1;

// What one request has yielded so far. The block flags mean that a block was seen with its
// preconditions met, not that its check passed: they are set before the check, whose verdict goes
// to status.
struct ConnectState {
    PnioStatus status = {};
    uint8_t arIndex = kCmNoAr;
    bool arBlock = false, iocrBlock = false, alarmBlock = false, block06E0 = false, optionBlock = false,
         ownArBlock = false;
    // Zero doubles as "none seen yet", which works because the blocks lie behind the transport
    // header.
    uint32_t firstExpected = 0;  // hardware mode: offset of the first ExpectedSubmoduleBlockReq
    // ARs that an earlier AR block of this request took and a later one replaced. They are given back
    // once the request is answered: releasing ends the transport, which holds the request.
    uint8_t superseded[4] = {};
    // Number of used entries in superseded. With the selected AR on top, a request can go through
    // five different ARs; a sixth is refused.
    uint32_t nSuperseded = 0;
};

// ErrorCode1 (and ErrorDecode) of a block whose length runs past the request.
bool BlockOverrun(uint16_t type, PnioStatus* s)
{
    // For a type outside the cases the status stays untouched. ServeConnect ends its walk either
    // way and ignores the result, so an overlong block of another type at the tail raises no
    // error, and the blocks before it are judged as they stand.
    switch (type) {
        case kBlockArReq:
        case kBlockCompactAr:
            PnioSetBlockError(s, kPnioCode1ArBlock, 1);
            return true;
        case kBlockIocrReq:
            PnioSetBlockError(s, kPnioCode1IocrBlock, 1);
            return true;
        case kBlockAlarmCrReq:
            PnioSetBlockError(s, kPnioCode1AlarmCrBlock, 1);
            return true;
        case kBlockExpectedReq:
            PnioSetBlockError(s, kPnioCode1ExpectedBlock, 1);
            return true;
        case kBlockIrInfo:
            PnioSetBlockError(s, kPnioCode1IrInfoBlock, 1);
            return true;
        case kBlockSrInfo:
            PnioSetBlockError(s, kPnioCode1SrInfoBlock, 1);
            return true;
        case kBlockOwn06E0:
        case kBlockOwnAr:
            PnioSetStatus(s, kPnioErrConnect, kPnioDecodeOwnBlocks, kPnioCode1Own06E0, 1);
            return true;
        case kBlockOwnOption:
            PnioSetStatus(s, kPnioErrConnect, kPnioDecodeOwnBlocks, kPnioCode1OwnOption, 1);
            return true;
        case kBlockOwn06E3:
            PnioSetStatus(s, kPnioErrConnect, kPnioDecodeOwnBlocks, kPnioCode1Own06E3, 1);
            return true;
        default:
            return false;
    }
}

// The length counts what follows the length field, including the two version bytes written here.
// The AR response block, for example, has 2 + 2 + 16 + 2 + 6 + 2 = 30, and occupies 34 bytes in
// all. A change to a block's fields must change the length passed in.
void WriteBlockHeader(CBoundedWriter& w, uint16_t type, uint16_t length)
{
    w.Be16(type);
    w.Be16(length);
    w.U8(1);
    w.U8(0);
}

}  // namespace

namespace cmresp {

// Selects a new AR for the request; an AR this request took before is given back.
static void TakeAr(CPnCm* cm, CmExchange& x, ConnectState& c, uint8_t index)
{
    // Without a new AR the earlier selection stays; whether the request goes on depends on the
    // status the check left.
    if (index == kCmNoAr) return;
    // A repeated block that yields the same AR must not enter the list, or the AR in use would be
    // released at the end of the request.
    if (c.arIndex != kCmNoAr && c.arIndex != index) {
        if (c.nSuperseded == sizeof c.superseded) {
            // More AR blocks than any connect has: the request is refused.
            cm->ReleaseAr(&cm->m_pArs[index]);
            PnioSetBlockError(&c.status, kPnioCode1ArBlock, 0);
            return;
        }
        c.superseded[c.nSuperseded++] = c.arIndex;
    }
    c.arIndex = index;
    ArEntry* ar = &cm->m_pArs[index];
    // SendPendingResponses finds the AR of a transport again through this binding.
    BindArUuid(x, ar->m_ARUUID);
    if (x.kind == kCmTransportRsi) {
        ar->m_wTransportRef = TransportRef(x);
        ar->m_dwFlags |= kArFlagRsi;
    } else {
        // Cleared explicitly, so that a mark from an earlier RSI connect cannot outlive a change
        // to the other transport.
        ar->m_dwFlags &= ~kArFlagRsi;
    }
}

// Hands one block copy to its check.
static void CheckBlock(CPnCm* cm, CmExchange& x, ConnectState& c, uint16_t type, uint32_t length, const uint8_t* b,
                       uint32_t offset, uint32_t end)
{
    // Blocks that belong to an AR are passed over while none is selected. Their flags then stay
    // false, so they do not count towards completeness.
    const bool withAr = c.arIndex != kCmNoAr;
    switch (type) {
        case kBlockArReq:
        case kBlockCompactAr:
            c.arBlock = true;
            TakeAr(cm, x, c,
                   type == kBlockArReq ? cm->CheckArBlockReq(length, b, &c.status)
                                       : cm->CheckCompactArBlock(length, b, &c.status));
            break;
        case kBlockOwnAr:
            c.ownArBlock = true;
            TakeAr(cm, x, c, cm->CheckOwnArBlock(length, b, &c.status));
            break;
        case kBlockIocrReq:
            if (!withAr) break;
            c.iocrBlock = true;
            cm->CheckIocrBlockReq(c.arIndex, length, b, &c.status);
            break;
        case kBlockAlarmCrReq:
            if (!withAr) break;
            c.alarmBlock = true;
            cm->CheckAlarmCrBlockReq(c.arIndex, length, b, &c.status);
            break;
        case kBlockIrInfo:
            if (withAr) cm->CheckIrInfoBlock(c.arIndex, length, b, &c.status);
            break;
        case kBlockSrInfo:
            if (withAr) cm->CheckSrInfoBlock(c.arIndex, length, b, &c.status);
            break;
        case kBlockExpectedReq: {
            if (!withAr) break;
            // The hardware mode's slot offset counts the slots the first application AR's connect leaves
            // to the host: it starts anew with each such connect.
            if (!c.firstExpected && (cm->m_pArs[c.arIndex].m_dwFlags & (kArFlagPrimary | kArFlagSrAssigned)))
                CPnCm::s_nHwSlotOffset = 0;
            // Must follow the test above, which recognises the first expected block by the zero.
            // Later blocks leave the value alone, since ServeConnect reaches them by walking on
            // from here.
            if (!c.firstExpected) c.firstExpected = offset;
            cm->CheckExpectedSubmoduleBlockReq(c.arIndex, length, b, &c.status, 1);
            ArEntry* ar = &cm->m_pArs[c.arIndex];
            const uint32_t cbRest = end - offset;
            // The request from here on is kept for a later replay of the expected submodules.
            if (!PnioStatusIsError(c.status) && !cm->m_pStoredConnect &&
                (ar->m_dwFlags & (kArFlagPrimary | kArFlagSrAssigned)) && cbRest <= 0xFFFF) {
                // A stored copy is not replaced by later blocks, because the pointer is tested
                // first. If the allocation fails the connect goes on without a copy, and a further
                // expected block would try again from its own offset.
                cm->m_pStoredConnect = static_cast<uint8_t*>(cm->m_pStack->AllocMessage(cbRest));
                if (cm->m_pStoredConnect) {
                    std::memcpy(cm->m_pStoredConnect, x.pRequest + offset, cbRest);
                    cm->m_wStoredConnectLength = uint16_t(cbRest);
                }
            }
            break;
        }
        case kBlockOwn06E0:
            c.block06E0 = true;
            cm->CheckBlock06E0(length, b, &c.status);
            break;
        case kBlockOwnOption:
            c.optionBlock = true;
            // Unlike the AR-bound blocks above, this one is checked even without an AR, so the
            // index passed may be kCmNoAr.
            cm->CheckOptionBlock(c.arIndex, length, b, &c.status, x.operation);
            break;
        case kBlockOwn06E3:
            cm->CheckBlock06E3(length, b, &c.status);
            break;
        default:
            break;
    }
}

// Logs the real modules and submodules that the connect does not expect.
static void LogUnexpectedSubmodules(CPnCm* cm, ArEntry* ar)
{
    if (cm->m_pStack->IsHardwareVariant()) return;
    const char* component = cm->m_pStack->GetLogSourceName();
    char station[kStationNameField + 1] = {};
    if (cm->m_pStation)
        std::memcpy(station, cm->m_pStation->m_Texts.szNameOfStation, sizeof cm->m_pStation->m_Texts.szNameOfStation);
    for (uint32_t n = 0; cm->m_pSubmodules && n < cm->m_nSubmoduleCount; ++n) {
        const SubmoduleEntry& r = cm->m_pSubmodules[n];
        // An entry with module ident 0 counts as not plugged and is not reported.
        if (!r.m_dwModuleIdent) continue;
        bool slotExpected = false, expected = false;
        // Separates a wrong subslot from an unknown slot. With a real submodule at 2/1 and only
        // 2/2 expected, the submodule text is logged; with nothing expected in slot 2 it is the
        // module text, repeated for each real submodule in that slot.
        for (uint32_t i = 0; ar->m_pExpectedSubmodules && i < ar->m_nExpectedCount; ++i) {
            const SubmoduleEntry& e = ar->m_pExpectedSubmodules[i];
            if (e.m_wSlot != r.m_wSlot) continue;
            slotExpected = true;
            if (e.m_wSubslot == r.m_wSubslot) expected = true;
        }
        if (expected) continue;
        if (slotExpected)
            cm->m_pStack->Log(kLogLevelWarning,
                              "%s: Profinet IO -> Submodule in Slot %d and Subslot %d isn't at the controller project "
                              "(device \"%s\")!",
                              component ? component : "", int(r.m_wSlot), int(r.m_wSubslot), station);
        else
            cm->m_pStack->Log(kLogLevelWarning,
                              "%s: Profinet IO -> Module in Slot %d isn't at the controller project (device \"%s\")!",
                              component ? component : "", int(r.m_wSlot), station);
    }
}

// Compares the first input and the first output CR. A missing CR or a FrameID of 0 counts as
// unset, so two zeros are no duplicate.
static bool DuplicateFrameId(const ArEntry* ar)
{
    uint16_t ids[2] = {ar->m_pInputCrs ? ar->m_pInputCrs->m_wFrameId : uint16_t(0),
                       ar->m_pOutputCrs ? ar->m_pOutputCrs->m_wFrameId : uint16_t(0)};
    return ids[0] && ids[0] == ids[1];
}

// The Connect response blocks behind the transport header; 0 when they do not fit.
static uint32_t BuildConnectResponse(CPnCm* cm, CmExchange& x, const ConnectState& c, ArEntry* ar, uint8_t* out,
                                     uint32_t cbOut)
{
    // The writer keeps its failure state, so the single Failed() test at the end covers all the
    // writes.
    CBoundedWriter w(out, cbOut);
    WriteBlockHeader(w, kBlockArRes, 30);
    // The AR type is stored in wire order, which is why ServeConnect swaps it before comparing;
    // here it goes out as raw bytes.
    w.Bytes(&ar->m_wARType, 2);
    w.Bytes(ar->m_ARUUID, 16);
    w.Bytes(&ar->m_wSessionKey, 2);
    uint8_t mac[6] = {};
    if (cm->m_pStation) std::memcpy(mac, cm->m_pStation->m_abMac, 6);
    w.Bytes(mac, 6);
    w.Be16(kResponderUdpPort);
    if (c.iocrBlock) {
        const IocrEntry* crs[2] = {ar->m_pInputCrs, ar->m_pOutputCrs};
        // Both directions are answered, 1 from the input and 2 from the output CR. A direction the
        // AR lacks still gets its block, with reference and FrameID 0.
        for (uint16_t type = 1; type <= 2; ++type) {
            const IocrEntry* cr = crs[type - 1];
            WriteBlockHeader(w, kBlockIocrRes, 8);
            w.Be16(type);
            w.Bytes(cr ? &cr->m_wIocrReference : nullptr, cr ? 2 : 0);
            if (!cr) w.Be16(0);
            w.Bytes(cr ? &cr->m_wFrameId : nullptr, cr ? 2 : 0);
            if (!cr) w.Be16(0);
        }
    }
    if (c.alarmBlock) {
        if (x.kind == kCmTransportRsi) {
            // On RSI the transport's reference also serves as the local alarm reference of both
            // alarm CRs. It has to be stored before the block below reads it back.
            const uint16_t ref = Swap16(TransportRef(x));
            if (ar->m_pAlarmCrLow) ar->m_pAlarmCrLow->m_wLocalAlarmRef = ref;
            if (ar->m_pAlarmCrHigh) ar->m_pAlarmCrHigh->m_wLocalAlarmRef = ref;
        }
        WriteBlockHeader(w, kBlockAlarmCrRes, 8);
        w.Be16(1);
        const AlarmCrEntry* low = ar->m_pAlarmCrLow;
        // The reference is kept swapped and must be turned back before Be16, whereas the maximum
        // data length on the next line is not swapped.
        w.Be16(low ? Swap16(low->m_wLocalAlarmRef) : 0);
        w.Be16(low ? low->m_wMaxAlarmDataLength : 0);
    }
    if (ar->m_dwARProperties & kArPropStartupMode) {
        const char* name = cm->m_pStation ? cm->m_pStation->m_Texts.szNameOfStation : "";
        const uint32_t nameLength = uint32_t(strnlen(name, 240));
        // Eight bytes precede the name: type, length, version and name length. The block is padded
        // to a multiple of 4: a name of 5 gives a total of 16, a length field of 12 and 3 fill
        // bytes.
        const uint32_t total = (nameLength + 8 + 3) & ~3u;
        WriteBlockHeader(w, kBlockArServer, uint16_t(total - 4));
        w.Be16(uint16_t(nameLength));
        w.Bytes(name, nameLength);
        w.Fill(0, total - 8 - nameLength);
    }
    if (ar->m_nModuleDiffCount) {
        // The block is written straight into the writer's free space, so Reserve must then move
        // the position past it. A result of 0 gives up the whole response.
        const uint32_t cb = cm->WriteModuleDiffBlock(ar, w.Current(), uint32_t(w.Remaining()));
        if (!cb || !w.Reserve(cb)) return 0;
    }
    return w.Failed() ? 0 : uint32_t(w.Offset());
}

// Offsets count from x.pRequest and end is exclusive. The allocation limits the response on RSI
// only.
void ServeConnect(CPnCm* cm, CmExchange& x, uint32_t dataOffset, uint32_t end, uint32_t allocation)
{
    CPnStation* station = cm->m_pStation;
    if (x.operation == kCmOperationConnect)
        PnCmCount(station, x.kind == kCmTransportRsi ? kCmCountConnectsRsi : kCmCountConnectsRpc);
    else
        PnCmCount(station, kCmCountOwnConnects);

    ConnectState c;
    uint32_t offset = dataOffset;
    // A tail shorter than a block header is ignored without an error.
    while (offset + 4 <= end) {
        const uint16_t type = LoadBe16(x.pRequest + offset);
        const uint32_t length = LoadBe16(x.pRequest + offset + 2);
        // A block is taken only as far as the request reaches.
        if (length + 4 > end - offset) {
            BlockOverrun(type, &c.status);
            break;
        }
        // The copy is freed right after the check, so no check may keep a pointer into it. If the
        // allocation fails the block counts as not seen.
        auto* copy = static_cast<uint8_t*>(cm->m_pStack->AllocMessage(length + 4));
        if (copy) {
            std::memcpy(copy, x.pRequest + offset, length + 4);
            CheckBlock(cm, x, c, type, length, copy, offset, end);
            cm->m_pStack->FreeMessage(copy);
        }
        // An error from the 06E0 block does not end the walk by itself. The status stays set,
        // though, so the next block of another type ends it unless its check clears the error.
        if (PnioStatusIsError(c.status) && type != kBlockOwn06E0) break;
        // A Connect must therefore open with a block that yields an AR; otherwise the walk stops
        // after the first block.
        if (x.operation == kCmOperationConnect && c.arIndex == kCmNoAr) break;
        // The step is at least 4 even for a length of 0, so the walk ends.
        offset += length + 4;
    }
    // The destructor runs at each return below, after the answer has been sent. It refers to c,
    // which is declared earlier and so outlives it.
    struct ReleaseSuperseded {
        CPnCm* cm;
        ConnectState& c;
        ~ReleaseSuperseded()
        {
            for (uint32_t i = 0; i < c.nSuperseded; ++i) {
                cm->DropSubmoduleOwnership(&cm->m_pArs[c.superseded[i]]);
                cm->ReleaseAr(&cm->m_pArs[c.superseded[i]]);
            }
        }
    } releaseSuperseded{cm, c};
    if (PnioStatusIsError(c.status)) return SendErrorResponse(cm, x, c.status, c.arIndex);

    PnioStatus s = {};
    if (x.operation == kCmOperationConnect) {
        const ArEntry* ar = c.arIndex != kCmNoAr ? &cm->m_pArs[c.arIndex] : nullptr;
        const uint16_t type = ar ? Swap16(ar->m_wARType) : 0;
        // Other AR types may connect without IOCR and alarm blocks.
        const bool needsCrs = type == kArTypeIocar || type == kArTypeIocarRtc3 || type == kArTypeSystemRedundancy;
        // An AR taken from the own AR block alone does not satisfy a Connect. The first missing
        // block, in the order AR, IOCR, alarm, decides the error.
        if (!ar || !c.arBlock)
            PnioSetBlockError(&s, kPnioCode1ArBlock, 0);
        else if (needsCrs && !c.iocrBlock)
            PnioSetBlockError(&s, kPnioCode1IocrBlock, 0);
        else if (needsCrs && !c.alarmBlock)
            PnioSetBlockError(&s, kPnioCode1AlarmCrBlock, 0);
    } else {
        // The own variants are never served: without the blocks they need, the status says which is missing.
        uint8_t code1 = kPnioCode1Own06E0;
        if (x.operation == kCmOperationOwnConnectA && c.block06E0) {
            if (c.arBlock && !c.optionBlock)
                code1 = kPnioCode1OwnOption;
            else if (!c.arBlock && !c.ownArBlock)
                code1 = kPnioCode1OwnMissingArBlock;
        }
        PnioSetStatus(&s, kPnioErrConnect, kPnioDecodeOwnBlocks, code1, 0);
    }
    // Past this point just the plain Connect is left, with a valid AR index.
    if (PnioStatusIsError(s)) return SendErrorResponse(cm, x, s, c.arIndex);

    ArEntry* ar = &cm->m_pArs[c.arIndex];
    if (c.iocrBlock) {
        // Runs after the walk, once all IOCR and expected submodule blocks have been taken in.
        cm->CheckIocrFrameOffsets(c.arIndex, &s);
        // Both CRs with one FrameID are refused before any submodule is given to the AR.
        if (!PnioStatusIsError(s) && DuplicateFrameId(ar)) PnioSetBlockError(&s, kPnioCode1IocrBlock, 5);
        if (PnioStatusIsError(s)) return SendErrorResponse(cm, x, s, c.arIndex);
    }
    cm->AssignSubmoduleOwners(ar);
    const bool hardware = (cm->m_pStack->m_dwModeFlags & kPnModeHardware) != 0;
    // The expected blocks are read a second time from the request itself, so this has to happen
    // before the response overwrites it. The rematch comes first in the condition because it must
    // run even when no expected block was seen.
    if (hardware && cm->RematchOwnSubmodules(c.arIndex) && c.firstExpected) {
        for (uint32_t off = c.firstExpected; off + 4 <= end;) {
            const uint32_t length = LoadBe16(x.pRequest + off + 2);
            if (length + 4 > end - off) break;
            if (LoadBe16(x.pRequest + off) == kBlockExpectedReq)
                cm->AdoptExpectedSubmodules(c.arIndex, length, x.pRequest + off);
            off += length + 4;
        }
    }
    if (c.iocrBlock) {
        LogUnexpectedSubmodules(cm, ar);
        if (hardware) {
            cm->m_dwCmFlags |= kCmFlagHwConnect;
            // The first application AR lays the hardware image out afresh.
            if (ar->m_dwFlags & (kArFlagPrimary | kArFlagSrAssigned)) {
                // These counters are static and thus shared by all CPnCm objects.
                CPnCm::s_nHwInputBytes = 0;
                CPnCm::s_nHwOutputBytes = 0;
            }
        }
    }

    // The answer's data start at the transport's data offset, also where a target header came first.
    const uint32_t answerAt = DataOffset(x);
    // From here on the request's blocks are gone, as the response is built over them.
    uint8_t* data = x.pRequest + answerAt;
    const uint32_t cbData = BuildConnectResponse(cm, x, c, ar, data, x.cbBuffer - answerAt);
    // Zero means that the blocks did not fit the buffer. On RSI a response that fits is still
    // refused if it exceeds the allocation.
    if (!cbData || (x.kind == kCmTransportRsi && cbData > allocation)) {
        PnioSetStatus(&s, kPnioErrConnect, kPnioDecodePnio, kPnioCode1Transport, kPnioCode2AllocationLength);
        return SendErrorResponse(cm, x, s, c.arIndex);
    }

    if (cm->m_pStack->m_dwModeFlags & kPnModeAdapterLimits) cm->m_pStack->AccessAdapterBlock(1);
    ar->m_nPortIndex = x.port;
    // The flag is cleared only when the report was posted with result 0; otherwise it stays set.
    if (ar->m_dwFlags & kArFlagReportInputCr) {
        if (station && station->PostArReport(ar, ar->m_pInputCrs) == 0) ar->m_dwFlags &= ~kArFlagReportInputCr;
    } else {
        PnCmNoteConnect(cm->m_pStack, *ar);
    }
    PnCmJoinRtc3Group(cm->m_pStack, *ar);

    // The response goes out before the AR moves on; what follows is the AR's new state.
    Send(x, x.pRequest, cbData, s, true);
    PnCmCount(station, x.kind == kCmTransportRsi ? kCmCountConnectsAnsweredRsi : kCmCountConnectsAnsweredRpc);

    const bool startup = (ar->m_dwARProperties & kArPropStartupMode) != 0;
    const bool rtc3 = ar->m_wARType == Swap16(kArTypeIocarRtc3);
    // ServeControl accepts the controller's PrmEnd in this status, or in 26 after a PrmBegin.
    ar->m_nARStatus = 2;
    ar->SetTimer(int32_t(ar->m_nTimerReload));
    // An input CR of an RTC3 AR in startup mode gets state 1, any other 2. CRs that have already
    // left the configured state are not touched.
    if (ar->m_pInputCrs && ar->m_pInputCrs->m_nState == kIocrStateConfigured)
        ar->m_pInputCrs->m_nState = (rtc3 && startup) ? 1 : 2;
    if (ar->m_pOutputCrs && ar->m_pOutputCrs->m_nState == kIocrStateConfigured) ar->m_pOutputCrs->m_nState = 1;
    PnCmReportConnect(cm->m_pStack, *ar);
    // Without startup mode an RTC3 AR still has its ready command to come; ServeControl clears
    // both start flags when it arrives.
    if ((cm->m_pStack->m_dwModeFlags & kPnModeHardwarePorts) && rtc3 && !startup)
        cm->m_dwCmFlags = (cm->m_dwCmFlags & ~kCmFlagRtc3StartB) | kCmFlagRtc3StartA;
    if (station) {
        const uint32_t cbName = uint32_t(strnlen(ar->m_szStationName, 240));
        station->LogEvent(kEventConnected, kEventClassInfo, nullptr, 0, ar->m_szStationName, cbName);
    }
}

}  // namespace cmresp
