// The device role's way from an accepted Connect to data exchange: the control and release block check,
// the IO-data activation at PrmEnd, data exchange, and the reset of the IOCR runtime.
#include <cstring>
#include "cm/PnCm.h"
#include "cm/PnCmLifecycle.h"
#include "cm/PnCmStatistics.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "component/PnStationPortSubmodule.h"
#include "net/PnPort.h"
#include "platform/ResultCodes.h"

namespace {

// ErrorCode2 of the control block check: the failing field, counted from the block length.
constexpr uint8_t kFieldLength = 1;
constexpr uint8_t kFieldVersionHigh = 2;
constexpr uint8_t kFieldVersionLow = 3;
constexpr uint8_t kFieldReserved = 4;
// The numbers follow the block's layout as BuildControlBlock writes it; 5 is the place of the AR
// UUID, between the reserved word and the session key.
constexpr uint8_t kFieldSessionKey = 6;
constexpr uint8_t kFieldAlarmSeq = 7;
constexpr uint8_t kFieldCommand = 8;
constexpr uint8_t kFieldProperties = 9;
// Stands for "no alarm yet": BuildControlBlock sends it in the device role while the alarm CR's
// m_wAlarmSeq is still 0.
constexpr uint16_t kAlarmSeqNone = 0x07FF;
constexpr uint16_t kIocrStateWaiting = 1;
constexpr uint16_t kIocrStateRunning = 2;
constexpr uint8_t kDataStatusBit1 = 0x02;
constexpr uint8_t kEventClassInfo = 0;
constexpr uint16_t kEventActivated = 7;
constexpr uint16_t kEventEstablished = 8;
constexpr uint16_t kEventReadyAnswered = 9;
constexpr uint16_t kStationStatusArs = 0x1;
// Host events.
constexpr uint32_t kHostEventNoFullDuplex = 87;
constexpr uint32_t kHostEventReadyByHost = 27;
constexpr uint32_t kHostEventReadyReported = 106;
constexpr uint32_t kHostEventDataExchange = 89;
constexpr uint32_t kHostEventRtc3Established = 55;
constexpr uint32_t kHostEventReadyAnswered = 86;
constexpr uint32_t kHostEventLinkedDataExchange = 46;

// Picks the alarm CR whose sequence numbers a plug block is checked against. The role decides
// which flag selects the high-priority CR; without it the low one is taken. BuildControlBlock
// chooses in the same way, so both must change together. The result may be null, and the sequence
// tests are then skipped.
const AlarmCrEntry* PlugAlarmCr(const ArEntry& ar, bool bController)
{
    const uint32_t highFlag = bController ? kArFlagPlugHighCrController : kArFlagPlugHighCrDevice;
    return (ar.m_dwFlags & highFlag) ? ar.m_pAlarmCrHigh : ar.m_pAlarmCrLow;
}

// The status of a refused request block: ErrorCode and ErrorCode1 by block type.
PnioStatus ControlBlockStatus(uint16_t blockType, uint8_t field)
{
    // Only request types have a case, because CheckControlBlock asks for no status on a response.
    // Example: a PrmEnd request with a wrong session key gives kPnioErrControl, kPnioDecodePnio,
    // kPnioCode1PrmEnd and field 6.
    switch (blockType) {
        case kBlockPrmEndReq:
            return {kPnioErrControl, kPnioDecodePnio, kPnioCode1PrmEnd, field};
        case kBlockPlugPrmEndReq:
            return {kPnioErrControl, kPnioDecodePnio, kPnioCode1PlugPrmEnd, field};
        case kBlockAppReadyReq:
        case kBlockPlugAppReadyReq:
            return {kPnioErrControl, kPnioDecodePnio, kPnioCode1ApplicationReady, field};
        case kBlockReleaseReq:
            return {kPnioErrRelease, kPnioDecodePnio, kPnioCode1ReleaseBlock, field};
        default:
            return {kPnioErrControl, kPnioDecodePnio, kPnioCode1ControlOther, field};
    }
}

// The field of the block that fails, 0 when the block is good. The block holds length + 4 bytes.
uint8_t CheckControlFields(const ArEntry& ar, bool bController, uint32_t length, const uint8_t* block)
{
    // Must stay the first test: the fixed offsets read below lie inside the block only when it has
    // this length. The caller's length is compared first, then the block's own length field has to
    // agree with it.
    if (length != kControlBlockLength || LoadBe16(block + 2) != kControlBlockLength) return kFieldLength;
    if (block[4] != 1) return kFieldVersionHigh;
    if (block[5] != 0) return kFieldVersionLow;
    if (LoadBe16(block + kControlReserved) != 0) return kFieldReserved;
    // Tested ahead of the session key although it comes last in the block, so a block with both
    // fields wrong is reported with 9, not 6.
    if (LoadBe16(block + kControlProperties) != 0) return kFieldProperties;
    // Copied as raw bytes and not through LoadBe16, because m_wSessionKey is kept in wire order;
    // swapping only one side would refuse good blocks on a little-endian host.
    uint16_t sessionKey;
    std::memcpy(&sessionKey, block + kControlSessionKey, 2);
    if (sessionKey != ar.m_wSessionKey) return kFieldSessionKey;

    const uint16_t type = LoadBe16(block);
    const uint16_t seq = LoadBe16(block + kControlAlarmSeq);
    const AlarmCrEntry* cr = PlugAlarmCr(ar, bController);
    switch (type) {
        case kBlockPrmEndReq:
        case kBlockPrmEndReq | kBlockResponseBit:
        case kBlockAppReadyReq:
        case kBlockAppReadyReq | kBlockResponseBit:
        case kBlockReleaseReq:
        case kBlockReleaseReq | kBlockResponseBit:
            if (seq != 0) return kFieldAlarmSeq;
            break;
        case kBlockPlugPrmEndReq:
            // m_wAlarmSeq is one ahead of the last alarm sent. A request naming "no alarm"
            // therefore fits only a counter of 0, and one naming alarm 4 fits only a counter of 5.
            if (cr && seq == kAlarmSeqNone && cr->m_wAlarmSeq != 0) return kFieldAlarmSeq;
            if (cr && seq != kAlarmSeqNone && cr->m_wAlarmSeq != uint16_t(seq + 1)) return kFieldAlarmSeq;
            break;
        case kBlockPlugPrmEndReq | kBlockResponseBit:
        case kBlockPlugAppReadyReq:
            // These two types refer to the saved plug alarm, so the number must equal
            // m_wPlugAlarmSeq itself, without the step of one used above.
            if (cr && seq != cr->m_wPlugAlarmSeq) return kFieldAlarmSeq;
            break;
        default:
            break;
    }

    const uint16_t command = LoadBe16(block + kControlCommand);
    // Every response must carry the Done command, whatever its type. Returning here keeps
    // responses out of the switch below, which knows only request types.
    if (type & kBlockResponseBit) return command == kControlCommandDone ? 0 : kFieldCommand;
    switch (type) {
        case kBlockPrmEndReq:
        case kBlockPlugPrmEndReq:
            return command == kControlCommandPrmEnd ? 0 : kFieldCommand;
        case kBlockAppReadyReq:
        case kBlockPlugAppReadyReq:
            return command == kControlCommandAppReady ? 0 : kFieldCommand;
        case kBlockReleaseReq:
            return command == kControlCommandRelease ? 0 : kFieldCommand;
        // Request types without a case, such as kBlockRtc3ReadyReq, are judged by the common
        // fields alone; their command is not looked at.
        default:
            return 0;
    }
}

// Matches three exact types, so a half-duplex or unrecognised MAU value counts as no usable link,
// and ActivateIoData ends the AR if no port does better.
bool IsFullDuplexMau(uint16_t mau)
{
    return mau == kMau10FullDuplex || mau == kMau100FullDuplex || mau == kMau1000FullDuplex;
}

// Hardware mode: the linked object's cycle value follows the AR. It is asked for the current one
// (request 71) and told a new one (request 70): 0x8000 in terminal option 0x4000, the output IOCR's
// update interval (at most 128 after 0x8000, else 32) with option 0x2000 or RT class 3, else 1.
constexpr uint32_t kLinkedCycleValueQuery = 71;
constexpr uint32_t kLinkedCycleValueSet = 70;
// Both bits are compared together: free run needs 0x4000 set and 0x2000 clear. With both set, the
// update interval decides.
constexpr uint32_t kTerminalOptionMask = 0x6000;
constexpr uint32_t kTerminalOptionFreeRun = 0x4000;
constexpr uint32_t kTerminalOptionInterval = 0x2000;
constexpr uint16_t kCycleValueFreeRun = 0x8000;

// Returns true when a new value could not be set.
bool ExchangeCycleValue(CPnStack* stack, const ArEntry& ar, uint16_t arType)
{
    uint16_t current = 0;
    // A failed query counts as a current value of 0. The default wish of 1 then differs from it
    // and is sent.
    if (stack->LinkedRequest(kLinkedCycleValueQuery, 0, &current, sizeof current, 0) != 0) current = 0;
    const uint32_t options = stack->m_dwPersistedOptions;
    // Starting from the current value means that an AR without an output IOCR, or with an interval
    // of 0, changes nothing in the interval case.
    uint16_t wanted = current;
    if ((options & kTerminalOptionMask) == kTerminalOptionFreeRun) {
        wanted = kCycleValueFreeRun;
    } else if ((options & kTerminalOptionInterval) || arType == kArTypeIocarRtc3) {
        const uint16_t interval = ar.m_nOutputCrCount && ar.m_pOutputCrs ? ar.m_pOutputCrs[0].m_nUpdateInterval : 0;
        // The limit depends on the value being replaced. An interval of 64 is kept when the
        // current value is 0x8000, but becomes 32 when the current value is 1.
        const uint16_t limit = current == kCycleValueFreeRun ? 128 : 32;
        if (interval) wanted = interval < limit ? interval : limit;
    } else {
        wanted = 1;
    }
    if (wanted == current) return false;
    return stack->LinkedRequest(kLinkedCycleValueSet, 0, &wanted, sizeof wanted, 0) != 0;
}

}  // namespace

// length: the block's BlockLength; the block holds length + 4 bytes from its type on.
uint32_t CPnCm::CheckControlBlock(ArEntry* pAr, uint32_t length, const uint8_t* block, PnioStatus* pStatus)
{
    // Returns 0 for a good block and 1 for a refused one. A null AR or block is refused too, but
    // then *pStatus is not written.
    if (!pAr || !block) return 1;
    const bool controller = m_pStack && m_pStack->GetRole() == kPnRoleController;
    const uint8_t field = CheckControlFields(*pAr, controller, length, block);
    if (field == 0) return 0;
    const uint16_t type = LoadBe16(block);
    // A refused response leaves *pStatus as the caller set it, so the return value is what tells
    // the failure in that case.
    if (pStatus && !(type & kBlockResponseBit)) *pStatus = ControlBlockStatus(type, field);
    return 1;
}

// Takes the IOCRs of both directions back to state 0, which is neither waiting nor running:
// ActivateIoData will not start an output IOCR until its state has been set to waiting again.
// Settings such as the update interval stay. A null list is skipped even if its count is not 0.
void CPnCm::ResetIocrRuntime(ArEntry* pAr)
{
    if (!pAr) return;
    IocrEntry* lists[2] = {pAr->m_pInputCrs, pAr->m_pOutputCrs};
    const uint8_t counts[2] = {pAr->m_nInputCrCount, pAr->m_nOutputCrCount};
    for (uint32_t l = 0; l < 2; ++l) {
        for (uint32_t i = 0; lists[l] && i < counts[l]; ++i) {
            IocrEntry& cr = lists[l][i];
            cr.m_nState = 0;
            cr.m_nCycleCounter = 0;
            // Clears this one bit only; the other data status bits keep their values.
            cr.m_bDataStatus &= uint8_t(~kDataStatusBit1);
        }
    }
}

// Works in a fixed order: PDev defaults and the parameter save, the port checks, the host's
// notice, and last the AR's next status and timer. A result of 0 means either missing arguments or
// that the AR was handed to ReleaseAr here, so a caller must not carry on with the AR after it.
uint32_t CPnCm::ActivateIoData(ArEntry* pAr)
{
    if (!pAr || !m_pStack || !m_pStation) return 0;
    CPnStack* stack = m_pStack;
    const uint16_t arType = PnArType(*pAr);
    const bool advanced = (pAr->m_dwARProperties & kArPropertyStartupAdvanced) != 0;
    const bool controller = stack->GetRole() == kPnRoleController;
    PnCmCount(m_pStation, kCmCountPrmEnd);

    // The first application AR owns the PDev: what no record set goes back to its default, and what the
    // parameterisation changed is saved once.
    if (pAr->m_dwFlags & (kArFlagPrimary | kArFlagSrAssigned)) {
        // Station 0 of hardware mode describes the terminals' data to the linked object.
        if (m_pStation->m_nStationIndex == 0 && (stack->m_dwModeFlags & kPnModeHardware)) {
            if (m_dwCmFlags & kCmFlagPublishPdoMapping) PublishPdoMapping(pAr);
            if (m_dwCmFlags & kCmFlagPublishPdoAssignment) PublishPdoAssignment(pAr);
            // The submodules' places in the terminal image follow what was published.
            m_dwArCycleFlags |= kArCycleTerminalImageDue;
        }
        if (stack->m_dwModeFlags & kPnModePortSubmodules) ResetUnheldPortSubmoduleValues(pAr);
        if (m_pStation->m_nStationIndex == 0) ResetUnheldPortValues(pAr);
        ApplyDefaultMrpDomain();
        if (arType == kArTypeIocarRtc3) UpdatePortSyncValues();
        // The first change found decides the save: the host-state word no own record of this connect
        // set again goes back to 0, then the parameterisation's marks.
        bool save = false;
        // One branch at most runs, so several changes lead to a single save request, and a mark
        // whose branch is not reached is not cleared here. Example: with a host state to reset and
        // kCmFlagValue8200Changed set, the state is zeroed and saved while that mark stays.
        if (LoadLe32(stack->m_abHostState) != 0 && !(m_dwCmFlags & kCmFlagOwnRecord2001)) {
            std::memset(stack->m_abHostState, 0, sizeof stack->m_abHostState);
            save = true;
        } else if (m_dwCmFlags & kCmFlagsPdevChangeMask) {
            m_dwCmFlags &= ~kCmFlagsPdevChangeMask;
            save = true;
        } else if (m_dwCmFlags & kCmFlagPortDataChanged) {
            // Unlike its neighbours, this mark is left set, because the test before
            // TakePortDataChange further down still needs it.
            save = true;
        } else if (m_dwCmFlags & kCmFlagValue8200Changed) {
            m_dwCmFlags &= ~kCmFlagValue8200Changed;
            save = true;
        } else if (m_dwCmFlags & kCmFlagTerminalImageSizes) {
            m_dwCmFlags &= ~kCmFlagTerminalImageSizes;
            save = true;
        }
        // Only ZEMERR_INVALIDSTATE marks the save for a retry; other results are not acted on.
        if (save && stack->RequestParameterSave() == qv::ZEMERR_INVALIDSTATE)
            stack->m_dwModeFlags |= kPnModeRetryParameterSave;
    }

    // Marks the AR as starting up until EnterDataExchange clears the flag.
    pAr->m_dwFlags |= kArFlagStart;
    // One byte longer than the field, which leaves room for a terminator when the station name
    // fills it completely.
    char name[sizeof pAr->m_szStationName + 1];
    const uint32_t cbName = PnCmCopyName(name, sizeof name, pAr->m_szStationName, sizeof pAr->m_szStationName);
    // Logged and counted before the port checks, so an AR that these end still leaves its
    // activation in the event history.
    m_pStation->LogEvent(kEventActivated, kEventClassInfo, nullptr, 0, name, cbName);
    PnCmCount(m_pStation, kCmCountActivations);

    // Changed port data: the station applies the ports' MAU types again; an AR whose link that costs ends.
    if ((m_dwCmFlags & kCmFlagPortDataChanged) && TakePortDataChange(pAr)) {
        // The error goes out first, because ReleaseAr gives up the AR that SendRtaErrPdu works on.
        SendRtaErrPdu(pAr, PnioRtaErrStatus(kRtaErrCode2PortDataChanged));
        ReleaseAr(pAr);
        return 0;
    }

    // IO data needs a port with a full-duplex link.
    CPnPort* port = nullptr;
    // Any adapter port will do, not just the one in m_nPortIndex; the loop stops at the first
    // match.
    const uint32_t ports = stack->GetAdapterPortCount();
    for (uint32_t p = 0; p < ports && !port; ++p) {
        CPnPort* candidate = stack->GetAdapterPort(p);
        if (candidate && IsFullDuplexMau(candidate->m_wOperationalMauType)) port = candidate;
    }
    if (!port) {
        SendRtaErrPdu(pAr, PnioRtaErrStatus(kRtaErrCode2NoFullDuplexPort));
        ReleaseAr(pAr);
        return 0;
    }

    if (stack->IsHardwareVariant()) PnCmHostEventName(stack, kHostEventNoFullDuplex, name, cbName);
    if ((pAr->m_dwFlags & (kArFlagPrimary | kArFlagSrAssigned)) && (stack->m_dwModeFlags & kPnModeHardware))
        ActivateTerminals(pAr);
    const bool linked = stack->HasLinkedCallback();
    if (linked) {
        // Steers the choice of the next step below into its first branch, except for RT class 3,
        // which that branch leaves out.
        pAr->m_dwFlags |= kArFlagHostCompletesReady;
        PnCmHostEventAr(stack, kHostEventReadyByHost, *pAr);
    } else if (stack->IsHardwareVariant()) {
        // Matters only for a supervisor AR, which stays quiet beside any other AR of this CM
        // object that is not free.
        bool otherActive = false;
        for (uint16_t a = 0; m_pArs && a < m_nArCount; ++a)
            otherActive = otherActive || (&m_pArs[a] != pAr && m_pArs[a].m_nARStatus != kArStatusFree);
        // A quiet AR neither touches the linked object's cycle value nor raises the ready event,
        // leaving both to the AR that leads.
        const bool quiet = (arType == kArTypeIocar && !(pAr->m_dwFlags & kArFlagPrimary)) ||
                           (arType == kArTypeSystemRedundancy && (pAr->m_dwFlags & kArFlagSrBackup)) ||
                           (arType == kArTypeSupervisor && otherActive);
        // ExchangeCycleValue sends requests to the linked object, so it must stay last in this
        // condition. When it fails, the pending notice becomes argument 1 of the event below.
        if (!quiet && (stack->m_dwModeFlags & kPnModeHardware) && ExchangeCycleValue(stack, *pAr, arType)) {
            stack->m_dwModeFlags |= kPnModeCycleTimeChange;
            m_bHostNoticePending = true;
        }
        if (quiet) {
            // Without this flag the choice below passes over its second branch, so a quiet AR gets
            // the delayed ApplicationReady and never the direct one.
            m_dwCmFlags &= ~kCmFlagHwConnect;
        } else if (arType != kArTypeIocarRtc3) {
            const uint32_t event =
                (pAr->m_dwFlags & kArFlagReportInputCr) ? kHostEventReadyReported : kHostEventReadyByHost;
            // The pending mark is dropped after the event whichever argument went out, so one
            // notice is passed on at most once.
            const uint32_t argument = m_bHostNoticePending && !(m_dwCmFlags & kCmFlagReadySentDirectly) ? 1 : 0;
            PnCmHostEventAr(stack, event, *pAr, argument);
            m_bHostNoticePending = false;
        }
    }

    // The next step: ApplicationReady after 200 ms (or at once, or by the host), or the RT class 3 wait.
    if (arType != kArTypeIocarRtc3 && linked && (pAr->m_dwFlags & kArFlagHostCompletesReady)) {
        pAr->m_nARStatus = kArStatusReadyDue;
        pAr->SetTimer(0);
    } else if ((m_dwCmFlags & kCmFlagHwConnect) && arType != kArTypeIocarRtc3) {
        if (!(m_dwCmFlags & kCmFlagReadySentDirectly)) {
            pAr->m_nARStatus = kArStatusReadyDue;
            pAr->SetTimer(kArReadyDelayUs);
        } else if (SendControlRequest(pAr, kBlockAppReadyReq)) {
            // Set only after SendControlRequest reports success, because EnterDataExchange reads
            // this status as "ApplicationReady was sent". No timer is set here: in the device role
            // SendControlRequest has already started the wait for the answer.
            pAr->m_nARStatus = kArStatusReadySent;
            PnCmCount(m_pStation, kCmCountAppReadySent);
        }
    } else if (!advanced || arType != kArTypeIocarRtc3) {
        // RT class 3 with the normal start-up comes here as well; only its advanced start-up goes
        // to the waiting status below.
        pAr->m_nARStatus = kArStatusReadyDue;
        pAr->SetTimer(kArReadyDelayUs);
    } else {
        pAr->m_nARStatus = kArStatusRtc3Waiting;
        pAr->SetTimer(0);
    }

    // In the device role without advanced start-up, the first output IOCR starts now, and only
    // from the waiting state. The port load is computed after the change so that it sees the new
    // state.
    if (!controller && !advanced) {
        IocrEntry* output = pAr->m_nOutputCrCount ? pAr->m_pOutputCrs : nullptr;
        if (output && output->m_nState == kIocrStateWaiting) {
            output->m_nState = kIocrStateRunning;
            stack->ComputePortLoad();
        }
    }
    return 1;
}

// Hardware mode, the first application AR's activation: the gateway terminals' start-up writes when a
// gateway asked for them, and each slot's data lengths to the linked object where a submodule of it
// carries extra lengths (the two values own record 0x200E gave the real submodule).
void CPnCm::ActivateTerminals(ArEntry* pAr)
{
    if (m_dwCmFlags & kCmFlagTerminalStartup) BuildTerminalStartupCommands(pAr);
    for (uint16_t k = 0; m_pSlots && k < m_nSlotCount; ++k) {
        const uint16_t slot = m_pSlots[k];
        if (slot == 0xFFFF) continue;  // a free place of the slot list
        // The sums cover all submodules of the slot, while extra keeps the last one with extra
        // lengths. Example: input lengths 4 and 2 with an extra 3 on the second give in = 9, sent
        // under the second submodule's number. A slot without extra lengths sends nothing.
        uint32_t in = 0, out = 0;
        const SubmoduleEntry* extra = nullptr;
        for (uint16_t r = 0; m_pSubmodules && r < m_nSubmoduleCount; ++r) {
            const SubmoduleEntry& e = m_pSubmodules[r];
            if (e.m_wSlot != slot) continue;
            in += e.m_dwInputLength + e.m_awRealValues[0];
            out += e.m_dwOutputLength + e.m_awRealValues[1];
            if (e.m_awRealValues[0] || e.m_awRealValues[1]) extra = &e;
        }
        if (extra) m_pStack->LinkedOp8(extra->m_wHwOffset ? extra->m_wHwOffset : PnModuleNumberOf(*extra), in, out);
    }
}

// Moves the AR on once ApplicationReady is answered. The path depends on the AR type and on
// whether this side had sent the ready, which the AR's status on entry shows.
void CPnCm::EnterDataExchange(ArEntry* pAr)
{
    if (!pAr || !m_pStack || !m_pStation) return;
    CPnStack* stack = m_pStack;
    PnCmCount(m_pStation, kCmCountAppReadyAnswered);
    const bool advanced = (pAr->m_dwARProperties & kArPropertyStartupAdvanced) != 0;
    // Must be read before the branches below overwrite m_nARStatus.
    const bool readySent = pAr->m_nARStatus == kArStatusReadySent;
    char name[sizeof pAr->m_szStationName + 1];
    const uint32_t cbName = PnCmCopyName(name, sizeof name, pAr->m_szStationName, sizeof pAr->m_szStationName);

    auto logEstablished = [&]() {
        if (stack->IsHardwareVariant()) return;
        const char* component = stack->GetLogSourceName();
        char station[sizeof m_pStation->m_Texts.szNameOfStation + 1];
        PnCmCopyName(station, sizeof station, m_pStation->m_Texts.szNameOfStation,
                     sizeof m_pStation->m_Texts.szNameOfStation);
        stack->Log(kCmLogInfo, "%s: Profinet IO -> AR with \"%s\" is established (device \"%s\")!",
                   component ? component : "", name, station);
    };

    if (PnArType(*pAr) == kArTypeIocarRtc3) {
        if (!readySent) {
            pAr->m_nARStatus = kArStatusDataExchange;
            PnCmHostEventAr(stack, kHostEventDataExchange, *pAr);
        } else if (advanced) {
            // The input IOCR is set running only if the AR's own port exists and reports a
            // non-zero RT class 3 status; the AR enters data exchange either way.
            CPnPort* port = stack->GetAdapterPort(pAr->m_nPortIndex);
            if (port && port->GetRtClass3PortStatus() != 0 && pAr->m_nInputCrCount && pAr->m_pInputCrs)
                pAr->m_pInputCrs->m_nState = kIocrStateRunning;
            pAr->m_nARStatus = kArStatusDataExchange;
            logEstablished();
            stack->SetStationStatusBit0(m_pStation, kStationStatusArs);
            m_pStation->LogEvent(kEventEstablished, kEventClassInfo, nullptr, 0, name, cbName);
            PnCmHostEventAr(stack, kHostEventRtc3Established, *pAr);
        } else {
            m_pStation->LogEvent(kEventReadyAnswered, kEventClassInfo, nullptr, 0, name, cbName);
            // With the normal start-up the AR stops one step short of data exchange. A further
            // call would find a status other than kArStatusReadySent and take the first branch,
            // which completes the move.
            pAr->m_nARStatus = kArStatusRtc3Established;
            PnCmHostEventAr(stack, kHostEventReadyAnswered, *pAr);
        }
        pAr->SetTimer(0);
    } else {
        if (readySent) {
            logEstablished();
            m_pStation->LogEvent(kEventReadyAnswered, kEventClassInfo, nullptr, 0, name, cbName);
            PnCmHostEventAr(stack, kHostEventReadyAnswered, *pAr);
        } else {
            PnCmHostEventAr(stack, kHostEventDataExchange, *pAr);
        }
        stack->SetStationStatusBit0(m_pStation, kStationStatusArs);
        pAr->m_nARStatus = kArStatusDataExchange;
        pAr->SetTimer(0);
        if (stack->m_dwModeFlags & kPnModeHardware) RaiseModuleStateDiagnosis(pAr);
        if (stack->HasLinkedCallback()) PnCmHostEventAr(stack, kHostEventLinkedDataExchange, *pAr);
    }
    // Comes after the branches because they may have set an input IOCR running.
    stack->ComputePortLoad();
    pAr->m_dwFlags &= ~kArFlagStart;
    // An RT class 3 AR left in kArStatusRtc3Established is not marked yet, though its start flag
    // is already gone.
    if (pAr->m_nARStatus == kArStatusDataExchange) pAr->m_bEstablished = 1;
}
