// Release of an AR in both roles: everything the AR holds goes back (IOCR and alarm CR state, buffers,
// the expected submodules, submodule ownership), the host and the log are told, and the slot becomes free
// once its transports are ended.
#include <cstring>
#include "cm/PnCm.h"
#include "cm/PnCmExpectedIndex.h"
#include "cm/PnCmLifecycle.h"
#include "cm/PnIocrObjects.h"
#include "component/PnConsumerPlan.h"
#include "component/PnProviderPlan.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "component/PnStationTransports.h"
#include "platform/QvOsSys.h"

namespace {

constexpr uint32_t kFlagsClearedAtRelease = 0x200 | 0x800 | 0x2000 | kArFlagIrInfo | 0x80000 | 0x100000 |
                                            kArFlagPrmEndByRead | kArFlagRsi | kArFlagAlarmTransport2 |
                                            kArFlagOwnConnect;
constexpr uint16_t kEventReleased = 1;
constexpr uint8_t kEventClassError = 2;
constexpr uint32_t kHostEventReleased = 20;
constexpr uint32_t kHostEventAllReleased = 102;
constexpr uint32_t kTerminalNameReportWithdrawn = 12;
constexpr uint32_t kTerminalFrameReportWithdrawn = 43;
constexpr uint16_t kAllPorts = 0xFFFF;
constexpr uint16_t kOutputKeep = 3;
constexpr uint16_t kOutputBehaviourHost = 4;
constexpr uint32_t kLinkedOutputsReleased = 77;
constexpr uint32_t kLinkedOutputsToHost = 60;
constexpr uint16_t kOutputPerArea = 2;
constexpr uint16_t kAreaModeOnes = 2;
// The station's area mode values (its configuration word) whose areas carry a byte behind their data.
constexpr uint16_t kAreaModeStatusA = 3;
constexpr uint16_t kAreaModeStatusB = 4;
constexpr uint32_t kHardwareBuffers = 3;  // of the six stack buffers of a real submodule
constexpr uint8_t kLimitFloor = 2;
constexpr uint8_t kAlarmLimitStep = 4;
constexpr uint8_t kRepeatLimitStep = 2;
constexpr uint32_t kSubmoduleStateModuleDiagnosis = 0x10;
constexpr uint16_t kDiffLockedByController = 512;
constexpr uint16_t kDiffLockedBySupervisor = 1024;
constexpr uint16_t kDiffFlagsKept = 0x3;
constexpr uint16_t kSharingKindApplication = 3;
constexpr uint32_t kRecordRequestSize = 32;
constexpr uint32_t kSharingSlots = 5;

void LowerLimit(uint8_t* pLimit, uint8_t step)
{
    *pLimit = *pLimit < step + kLimitFloor ? kLimitFloor : uint8_t(*pLimit - step);
}

// Whether b is a running member of the set (null: the released AR belonged to none).
bool SameSrSet(const uint8_t* pSet, const ArEntry& b)
{
    return pSet && (b.m_dwFlags & kArFlagSystemRedundancy) && std::memcmp(pSet, b.m_ARUUID, kSrSetIdBytes) == 0;
}

// The other members of a released system-redundancy AR's set. Slots the connect reserved for the set
// and no AR took go back. When the primary left, the running members wait for the controller's new
// choice; one that was idle waits at most the data-hold time.
void LeaveSrSet(CPnCm& cm, const ArEntry& released, const uint8_t* pSet)
{
    const bool primaryLeft = released.m_nRedundancyState == kSrPrimary;
    for (uint16_t a = 0; cm.m_pArs && a < cm.m_nArCount; ++a) {
        ArEntry& o = cm.m_pArs[a];
        if (&o == &released || PnArType(o) != kArTypeSystemRedundancy ||
            std::memcmp(o.m_ARUUID, pSet, kSrSetIdBytes) != 0)
            continue;
        if (!(o.m_dwFlags & kArFlagSystemRedundancy)) {
            o.m_dwFlags &= ~kArFlagSrBackup;
            o.m_wARType = 0;
            std::memset(o.m_ARUUID, 0, sizeof o.m_ARUUID);
        } else if (primaryLeft) {
            o.m_bRedundancyFlags |= kRedundancyPartnerWasPrimary;
            if (o.m_nRedundancyState == kSrIdle) {
                cm.m_nDataHoldTimer = PnSrDataHoldUs(o);
                o.m_nRedundancyState = kSrWaitPrimary;
            }
        }
    }
}

// Removes sharing entry k and moves the rest up.
void DropSharing(SubmoduleEntry& s, uint32_t k)
{
    for (uint32_t i = k; i + 1 < kSharingSlots; ++i) {
        s.m_apSharingArs[i] = s.m_apSharingArs[i + 1];
        s.m_awSharingKinds[i] = s.m_awSharingKinds[i + 1];
    }
    s.m_apSharingArs[kSharingSlots - 1] = nullptr;
    s.m_awSharingKinds[kSharingSlots - 1] = 0;
}

bool HasOtherActiveAr(CPnStation* station, const ArEntry* self)
{
    for (uint16_t c = 0; station && station->m_ppCm && c < station->m_nCm; ++c) {
        CPnCm* cm = station->m_ppCm[c];
        for (uint16_t a = 0; cm && cm->m_pArs && a < cm->m_nArCount; ++a)
            if (&cm->m_pArs[a] != self && cm->m_pArs[a].m_nARStatus != kArStatusFree) return true;
    }
    return false;
}

}  // namespace

void CPnCm::ReleaseAr(ArEntry* pAr)
{
    PnSubmoduleLayoutChanged();  // the receive path's copy plans hold no longer
    if (!pAr || pAr->m_pCm != this || !m_pStack) return;
    CPnStack* stack = m_pStack;
    CPnStation* station = pAr->m_pStation ? pAr->m_pStation : m_pStation;
    const bool controller = stack->GetRole() == kPnRoleController;
    const bool hardwareMode = (stack->m_dwModeFlags & kPnModeHardware) != 0;
    const uint8_t previousStatus = pAr->m_nARStatus;
    const uint16_t arType = PnArType(*pAr);
    const bool firstAr = (pAr->m_dwFlags & (kArFlagPrimary | kArFlagSrAssigned)) != 0;
    const bool deviceAccess = (pAr->m_dwARProperties & kArPropertyDeviceAccess) != 0;
    // The set is named by the ARUUID, which the transports' end clears.
    uint8_t srSet[kSrSetIdBytes];
    std::memcpy(srSet, pAr->m_ARUUID, sizeof srSet);
    const bool srMember = (pAr->m_dwFlags & kArFlagSystemRedundancy) != 0;
    PnCmLeaveArMulticast(stack, *pAr);

    if (pAr->m_dwFlags & kArFlagAbortRequested)
        pAr->m_dwFlags &= ~kArFlagAbortRequested;
    else
        ResetIocrRuntime(pAr);
    pAr->m_dwFlags &= ~kFlagsClearedAtRelease;

    // A reported input CR is withdrawn from the host's terminal services.
    if (pAr->m_dwFlags & kArFlagReportInputCr) {
        uint8_t record[8] = {};
        std::memcpy(record, stack->m_abInterfaceMac, 6);
        record[6] = uint8_t(station ? station->m_nStationIndex : 0);
        record[7] = uint8_t(pAr->m_nIndex);
        if (stack->HasTerminalNameService())
            stack->TerminalNameOp8(record, sizeof record, 1, kTerminalNameReportWithdrawn, 0, 0, 0);
        else
            stack->TerminalFrameOp6(record, sizeof record, kTerminalFrameReportWithdrawn, kAllPorts, 0);
        pAr->m_dwFlags &= ~kArFlagReportInputCr;
    }

    // Hardware mode: the first application AR's hardware buffers of the real submodules go back, and the
    // host no longer writes the provider data in place unless the station keeps it so.
    if (firstAr && hardwareMode) {
        for (uint16_t i = 0; m_pSubmodules && i < m_nSubmoduleCount; ++i)
            for (uint32_t k = 0; k < kHardwareBuffers; ++k) FreeToStack(&m_pSubmodules[i].m_apStackBuffers[k]);
        if (station && !(station->m_byImageFlags & kStationImageKeepHostWrites))
            station->m_byImageFlags &= uint8_t(~kStationImageHostWrites);
    }

    // With the station's host-report option the linked object hears of the released AR (code 7).
    if (firstAr || controller) PnCmReportAr(stack, *pAr, PnArReportEvent::kReleased);
    // The process data this AR delivered take the configured output behaviour; in hardware mode the
    // linked object hears of it (77) unless the outputs keep their values, and of behaviour 4 (60).
    if ((firstAr || controller) && hardwareMode) {
        if (m_wOutputBehaviour != kOutputKeep) stack->LinkedRequest(kLinkedOutputsReleased, 0, nullptr, 0, 0);
        if (m_wOutputBehaviour == kOutputBehaviourHost) stack->LinkedRequest(kLinkedOutputsToHost, 1, nullptr, 0, 0);
    }
    if (firstAr || controller) {
        IocrEntry* consumer = controller ? pAr->m_pInputCrs : pAr->m_pOutputCrs;
        const uint8_t count = controller ? pAr->m_nInputCrCount : pAr->m_nOutputCrCount;
        for (uint8_t c = 0; consumer && c < count && m_wOutputBehaviour != kOutputKeep; ++c) {
            IocrEntry& cr = consumer[c];
            for (uint16_t i = 0; cr.m_ppDataObjects && i < cr.m_nDataObjectCount; ++i) {
                const SubmoduleEntry* sub = cr.m_ppDataObjects[i];
                if (!sub) break;
                PnSubmoduleImage* image = stack->FindSubmoduleImage(station, sub);
                const uint32_t cb = sub->m_dwOutputLength;
                if (!image || cb == 0 || !PnSpanFits(image->Output, 0, cb)) continue;
                if (m_wOutputBehaviour != kOutputPerArea)
                    std::memset(image->Output.p, 0, cb);
                else if (sub->m_wConfigValue <= 1)
                    std::memset(image->Output.p, 0, cb);
                else if (sub->m_wConfigValue == kAreaModeOnes)
                    std::memset(image->Output.p, 0xFF, cb);
                // Area modes 3 and 4 keep a status byte behind each area's data: it is cleared too.
                if (station && (station->m_wConfigWord == kAreaModeStatusA || station->m_wConfigWord == kAreaModeStatusB) &&
                    PnSpanFits(image->Output, 0, cb + 1))
                    image->Output.p[cb] = 0;
            }
        }
    }

    pAr->m_dwFlags &= ~kArFlagStart;
    pAr->m_dwARProperties &= ~kArPropertyBit27;
    pAr->m_nApiListCount = 1;
    std::memset(pAr->m_adwArApis, 0, sizeof pAr->m_adwArApis);
    pAr->m_nARStatus = kArStatusFree;
    pAr->m_nModuleDiffCount = 0;
    pAr->m_nFaultyCount = 0;
    pAr->m_nApiPass = 0;
    pAr->m_nModuleCount = 0;
    pAr->m_wIoPresence = 0;
    pAr->SetTimer(0);
    std::memset(pAr->m_awHwLengths, 0, sizeof pAr->m_awHwLengths);
    // A record call still waiting for the host when the AR ends wrote nothing for it. While the
    // transports stay for the abort time it is answered with an error (an answer the host already gave
    // stands); without them the wait just ends.
    PnPendingRecord& pending = pAr->m_PendingHostRecord;
    if ((pAr->m_dwFlags & kArFlagReleasePending) && (pending.m_dwRecordWait & kRecordWaitOpen)) {
        if (!(pending.m_dwRecordWait & kRecordWaitAnswered)) {
            pending.m_dwRecordWait |= kRecordWaitAnswered;
            pending.m_nRecordWaitResult = uint32_t(kPnioRwStateConflict) << 24;
        }
        pending.m_nRecordWaitTimer = 0;
    } else {
        pending = {};
    }

    // Notifications that waited for a held read go back; their payloads to the stack.
    PnNotifyEntry* note = nullptr;
    while (pAr->m_pNotifyPending && pAr->m_pNotifyPending->Get(&note)) {
        FreeToStack(&note->pPayload);
        if (pAr->m_pNotifyFree) pAr->m_pNotifyFree->Put(note);
    }
    pAr->SetHeldRead(0);
    pAr->m_bHeldRead = 0;
    std::memset(pAr->m_abArScratch, 0, sizeof pAr->m_abArScratch);

    char name[sizeof pAr->m_szStationName + 1];
    const uint32_t cbName = PnCmCopyName(name, sizeof name, pAr->m_szStationName, sizeof pAr->m_szStationName);
    if (stack->HasLinkedCallback()) {
        PnCmHostEventAr(stack, kHostEventReleased, *pAr);
    } else if (stack->IsHardwareVariant()) {
        if (controller && station)
            PnCmHostEventName(stack, kHostEventReleased, station->m_Texts.szNameOfStation,
                              sizeof station->m_Texts.szNameOfStation);
        else
            PnCmHostEventName(stack, kHostEventReleased, name, cbName);
    }
    if (previousStatus != kArStatusFree && station)
        station->LogEvent(kEventReleased, kEventClassError, nullptr, 0, name, cbName);

    if (firstAr) {
        FreeToStack(reinterpret_cast<void**>(&m_pStoredConnect));
        m_wStoredConnectLength = 0;
    }

    if (PnIsIoArType(arType) && cbName && (controller || (!hardwareMode && station)))
        LogArEnd(*pAr, name, previousStatus);
    if (controller && PnIsIoArType(arType)) ScheduleReconnect(pAr, previousStatus);
    pAr->m_nEndCause = kArEndNone;
    pAr->m_bEstablished = 0;

    // With the adapter's timed sends the device's interface state starts over for the next AR; the
    // controller stops the ports' send schedules (kept running while an RT class 3 AR still needs them).
    if (stack->m_dwModeFlags & kPnModeHardwarePorts) {
        if (controller) {
            stack->StopPorts(1);
        } else if (SubmoduleEntry* interface = FindStationInterfaceEntry(station)) {
            interface->m_dwState = 0;
        }
    }

    // Alarm CRs back to their start. The back reference to the AR stays: it belongs to the slot, and the
    // next AR of the slot relies on it. A CR that was set up hands its share of the alarm limit back.
    AlarmCrEntry* alarms[2] = {pAr->m_pAlarmCrLow, pAr->m_pAlarmCrHigh};
    for (AlarmCrEntry* cr : alarms) {
        if (!cr) continue;
        const bool setUp = cr->m_nAlarmState || cr->m_nSendState || cr->m_nReceiveState;
        cr->m_wRemoteAlarmRef = 0;
        cr->m_nAlarmState = cr->m_nSendState = cr->m_nReceiveState = 0;
        cr->m_wAlarmSeq = 0;
        cr->m_wNextRecvSeq = kRtaSeqInitialSend;
        cr->m_wLastRecvSeq = kRtaSeqInitialAck;
        cr->m_wNextSendSeq = kRtaSeqInitialSend;
        cr->m_wLastAckSeq = kRtaSeqInitialAck;
        cr->SetRetransmit(0);
        FreeToStack(reinterpret_cast<void**>(&cr->m_pSavedFrame));
        cr->m_wSavedLength = 0;
        FreeToStack(reinterpret_cast<void**>(&cr->m_pSavedPlugAlarm));
        cr->m_wPlugAlarmLength = 0;
        if (setUp) LowerLimit(&stack->m_nAlarmLimit, kAlarmLimitStep);
    }

    pAr->m_nPlugState = 0;
    pAr->m_wPlugTimerFlag = 0;
    FreeToStack(reinterpret_cast<void**>(&pAr->m_pProfiEnergyRequest));
    FreeToStack(reinterpret_cast<void**>(&pAr->m_pPeResponse));
    pAr->m_nPeResponseLength = 0;
    FreeToStack(reinterpret_cast<void**>(&pAr->m_pIrIocrs));
    pAr->m_nIrIocrCount = 0;
    if (pAr->m_pRecordRequest) std::memset(pAr->m_pRecordRequest, 0, kRecordRequestSize);
    FreeToStack(reinterpret_cast<void**>(&pAr->m_pModuleDiff));
    std::memset(pAr->m_szStationName, 0, sizeof pAr->m_szStationName);
    pAr->m_wNameLength = 0;

    // IOCRs: references, counts and runtime words; the device role's data-object arrays were built for
    // this connect and go back. An input CR that was set up hands its share of the repeat limit back.
    for (uint32_t side = 0; side < 2; ++side) {
        IocrEntry* list = side == 0 ? pAr->m_pInputCrs : pAr->m_pOutputCrs;
        const uint8_t count = side == 0 ? pAr->m_nInputCrCount : pAr->m_nOutputCrCount;
        for (uint8_t i = 0; list && i < count; ++i) {
            IocrEntry& cr = list[i];
            const bool setUp = cr.m_wIocrReference != 0 || cr.m_wDataLength != 0;
            cr.m_wIocrReference = 0;
            cr.m_nState = 0;  // a released AR's IOCR takes no frame (an aborted one kept its state)
            cr.m_nDataObjectCount.Set(0), cr.m_nIocsCount.Set(0);
            cr.m_nCycleCounter = 0;
            cr.m_bDataStatus = 0;
            cr.m_bActive = 0;
            cr.m_nReceiveTimer = cr.m_nDataHoldTimer = 0;
            cr.m_nDataStatus = cr.m_nTransferStatus = 0;
            cr.m_wCycleCounter = 0;
            cr.m_nSavedState = 0;
            cr.m_wRtFlags = 0;
            cr.m_bProviderRun = 0;
            cr.m_bTransferStatus = 0;
            const uint32_t cbArray = uint32_t(m_nSubmoduleCount) * sizeof(SubmoduleEntry*);
            if (controller) {
                if (cr.m_ppDataObjects && cbArray) std::memset(cr.m_ppDataObjects, 0, cbArray);
                if (cr.m_ppIocsObjects && cbArray) std::memset(cr.m_ppIocsObjects, 0, cbArray);
            } else {
                PnFreeIocrObjects(stack, &cr);
            }
            FreeToStack(reinterpret_cast<void**>(&cr.m_pFrame));
            if (side == 0 && setUp) LowerLimit(&stack->m_nRepeatLimit, kRepeatLimitStep);
        }
        if (stack->m_dwModeFlags & kPnModeAdapterLimits) stack->AccessAdapterBlock(1);
    }

    if (!(pAr->m_dwFlags & kArFlagReleasePending)) ReleaseArTransports(pAr);

    if (PnIsIoArType(arType)) {
        // Events and their forwarding pending for the AR end with it, in both roles.
        if (station) station->m_wStateFlags &= ~(kStationStateNewEvents | kStationStateForwarding);
        if (controller) {
            for (uint16_t i = 0; m_pSubmodules && i < m_nSubmoduleCount; ++i) {
                m_pSubmodules[i].m_bIops = m_pSubmodules[i].m_bIocs = 0;
                m_pSubmodules[i].m_awSharingState[0] = 1;
                m_pSubmodules[i].m_awSharingState[1] = 0xFFFF;
            }
            PnProviderSourcesChanged();
            stack->SetStationStatusBit0(station, 0);
            stack->SetStationStatusBit1(station, 0);
            stack->SetStationStatusBit2(station, 0);
            stack->SetStationStatusBit3(station, 0);
        } else if (HasOtherActiveAr(station, pAr)) {
            stack->SetStationStatusBit3(station, 0);
        } else {
            stack->SetStationStatusBit0(station, 0);
            stack->SetStationStatusBit2(station, 0);
            stack->SetStationStatusBit3(station, 0);
        }
        pAr->m_nPortIndex = 0xFFFF;
        // The device is looked for again before the next connect, unless its station was taken out of
        // the assignment (an orderly release the host asked for). A device names no peer this way.
        if (controller && station && station->m_byAssignmentState != kAssignmentStateElsewhere)
            station->ResetNameAssignment();
    }

    if (arType == kArTypeSystemRedundancy) LeaveSrSet(*this, *pAr, srSet);
    // The free slot belongs to no set: a later set that reserves it must not take it for a running member.
    pAr->m_dwFlags &= ~(kArFlagSrAssigned | kArFlagSrBackup | kArFlagSystemRedundancy);
    pAr->m_nRedundancyState = 0;
    pAr->m_bRedundancyFlags = 0;

    // Submodule ownership goes back whatever the AR's state: a connect refused after the owners were
    // assigned must not leave submodules owned by a free slot.
    if (!controller) ReturnSubmoduleOwnership(pAr, firstAr, deviceAccess, srMember ? srSet : nullptr);

    // The expected submodules were the connect's; their table goes back.
    for (uint16_t k = 0; pAr->m_pExpectedSubmodules && k < pAr->m_nExpectedCount; ++k) {
        for (void*& buffer : pAr->m_pExpectedSubmodules[k].m_apStackBuffers) FreeToStack(&buffer);
        FreeOwnRecordData(pAr->m_pExpectedSubmodules[k]);
    }
    FreeToStack(reinterpret_cast<void**>(&pAr->m_pExpectedSubmodules));
    PnFreeExpectedIndex(m_pStack, pAr);
    pAr->m_nExpectedCount = 0;
    pAr->m_nExpectedCapacity = 0;

    pAr->m_dwFlags &= ~(kArFlagPrimaryBlocked | kArFlagPrimary);
    SubmoduleEvent* event = nullptr;
    while (pAr->m_pEventPending && pAr->m_pEventPending->Get(&event))
        if (pAr->m_pEventFree) pAr->m_pEventFree->Put(event);
    if (pAr->m_pAlarmEvent && pAr->m_pEventFree) pAr->m_pEventFree->Put(pAr->m_pAlarmEvent);
    pAr->m_pAlarmEvent = nullptr;
    pAr->m_wARType = 0;

    stack->ComputePortLoad();
    if (stack->IsHardwareVariant()) {
        bool anyActive = false;
        for (uint16_t a = 0; m_pArs && a < m_nArCount; ++a) anyActive = anyActive || m_pArs[a].m_nARStatus != 0;
        if (!anyActive) stack->LinkedRequest(kHostEventAllReleased, 0, nullptr, 0, 0);
    }
}

// The released AR leaves every real submodule: where it owned one, a sharing AR takes it over (first a
// member of its own redundancy set), preferring one in data exchange that expects the submodule; that
// one is told with a released event. Where it only shared one, it leaves the sharing list.
void CPnCm::ReturnSubmoduleOwnership(ArEntry* pAr, bool bFirstAr, bool bDeviceAccess, const uint8_t* pSrSet)
{
    for (uint16_t i = 0; m_pSubmodules && i < m_nSubmoduleCount; ++i) {
        SubmoduleEntry& s = m_pSubmodules[i];
        for (uint32_t k = 0; k < kSharingSlots;) {
            if (s.m_apSharingArs[k] == pAr)
                DropSharing(s, k);
            else
                ++k;
        }
        if (s.m_pOwnerAr != pAr) continue;
        s.m_pOwnerAr = nullptr;
        s.m_nOwnerKind = 0;
        s.m_dwState &= ~kSubmoduleStateModuleDiagnosis;

        // Candidates in order: a member of the same redundancy set first, then the sharing list.
        uint32_t order[kSharingSlots];
        uint32_t n = 0;
        for (uint32_t k = 0; k < kSharingSlots; ++k)
            if (s.m_apSharingArs[k] && SameSrSet(pSrSet, *s.m_apSharingArs[k])) order[n++] = k;
        for (uint32_t k = 0; k < kSharingSlots; ++k)
            if (s.m_apSharingArs[k] && !SameSrSet(pSrSet, *s.m_apSharingArs[k])) order[n++] = k;
        if (n == 0) continue;

        uint32_t chosen = kSharingSlots;
        for (uint32_t c = 0; c < n && chosen == kSharingSlots; ++c) {
            ArEntry* candidate = s.m_apSharingArs[order[c]];
            const bool running =
                candidate->m_nARStatus == kArStatusDataExchange || candidate->m_nARStatus == kArStatusPlugReadySent;
            SubmoduleEntry* expected = running ? PnFindExpected(candidate, s.m_dwApi, s.m_wSlot, s.m_wSubslot) : nullptr;
            if (expected) {
                chosen = order[c];
                if (expected->m_wDiffCode == kDiffLockedByController ||
                    expected->m_wDiffCode == kDiffLockedBySupervisor) {
                    expected->m_dwInputLength = s.m_dwInputLength;
                    expected->m_dwOutputLength = s.m_dwOutputLength;
                    expected->m_wDiffFlags &= kDiffFlagsKept;
                    QueueSubmoduleEvent(candidate, s.m_wSlot, s.m_wSubslot, kSubmoduleEventReleased, 0, 0, 0);
                }
            } else if (bDeviceAccess) {
                // Device access hands the submodule to the first in line as it is.
                chosen = order[c];
            }
        }
        if (chosen == kSharingSlots) continue;
        s.m_pOwnerAr = s.m_apSharingArs[chosen];
        s.m_nOwnerKind = s.m_awSharingKinds[chosen] ? s.m_awSharingKinds[chosen] : kSharingKindApplication;
        DropSharing(s, chosen);
    }

    if (!bFirstAr) return;
    // The first application AR is gone: a blocked AR, else one in data exchange, becomes the first.
    ArEntry* next = nullptr;
    for (uint16_t a = 0; m_pArs && a < m_nArCount && !next; ++a)
        if (&m_pArs[a] != pAr && (m_pArs[a].m_dwFlags & kArFlagPrimaryBlocked)) next = &m_pArs[a];
    if (!next) {
        bool primaryLeft = false;
        for (uint16_t a = 0; m_pArs && a < m_nArCount; ++a) {
            const ArEntry& o = m_pArs[a];
            if (&o == pAr) continue;
            if (SameSrSet(pSrSet, o) || (o.m_dwFlags & kArFlagPrimary)) primaryLeft = true;
        }
        for (uint16_t a = 0; !primaryLeft && m_pArs && a < m_nArCount && !next; ++a) {
            ArEntry& o = m_pArs[a];
            const uint16_t type = PnArType(o);
            if (&o != pAr && (type == kArTypeIocar || type == kArTypeIocarRtc3) &&
                (o.m_nARStatus == kArStatusDataExchange || o.m_nARStatus == kArStatusPlugReadySent))
                next = &o;
        }
    }
    if (!next) return;
    next->m_dwFlags = (next->m_dwFlags & ~kArFlagPrimaryBlocked) | kArFlagPrimary;
    DetectSubmoduleChanges(next);
    // The host hears of its first application AR as at a connect.
    PnCmReportAr(m_pStack, *next, PnArReportEvent::kConnected);
}

void CPnCm::ReleaseArTransports(ArEntry* pAr)
{
    if (!pAr) return;
    CPnStation* station = pAr->m_pStation ? pAr->m_pStation : m_pStation;
    if (!PnIsNilUuid(pAr->m_ARUUID) && station) {
        for (uint16_t i = 0; station->m_ppRpcActivities && i < station->m_nRpcActivities; ++i) {
            CPnRpcActivity* a = station->m_ppRpcActivities[i];
            if (a && a->HasArUuid(pAr->m_ARUUID)) a->EndCall();
        }
        for (uint16_t i = 0; station->m_ppRsiInitiators && i < station->m_nRsiInitiators; ++i) {
            CPnRsiEndpoint* e = station->m_ppRsiInitiators[i];
            if (e && e->HasArUuid(pAr->m_ARUUID)) e->Reset();
        }
        for (uint16_t i = 0; station->m_ppRsiResponders && i < station->m_nRsiResponders; ++i) {
            CPnRsiResponder* e = station->m_ppRsiResponders[i];
            if (e && e->HasArUuid(pAr->m_ARUUID)) e->Reset();
        }
    }
    pAr->m_dwFlags &= ~kArFlagReleasePending;
    std::memset(pAr->m_ARUUID, 0, sizeof pAr->m_ARUUID);
    pAr->m_wTransportRef = 0;
}

SubmoduleEntry* CPnCm::FindStationInterfaceEntry(const CPnStation* station)
{
    for (uint16_t c = 0; station && station->m_ppCm && c < station->m_nCm; ++c)
        if (const CPnCm* cm = station->m_ppCm[c])
            if (SubmoduleEntry* e = cm->FindInterfaceEntry()) return e;
    return nullptr;
}
