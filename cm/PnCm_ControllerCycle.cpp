// The controller's AR state machine: from an unconnected AR through Connect, the start-up records,
// PrmEnd and the device's ApplicationReady to data exchange, the host's record requests there, and the
// Release. Start-up requests are throttled over all CM objects of the stack.
#include <cstring>
#include "cm/PnCm.h"
#include "cm/PnCmLifecycle.h"
#include "cm/PnCmStatistics.h"
#include "cm/PnRecordRequestState.h"
#include "component/PnProviderPlan.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "component/PnStationTransports.h"
#include "framework/ByteOrder.h"
#include "platform/ResultCodes.h"

namespace {

constexpr uint32_t kStartupRequestsPerCycle = 4;
constexpr uint32_t kRpcCounterLimit = 30;
constexpr int32_t kConnectTimeoutUs = 10000000;
constexpr int32_t kRecordTimeoutUs = 300000000;
constexpr int32_t kHostRecordTimeoutUs = 5000000;
constexpr int32_t kReleaseTimeoutUs = 3000000;
constexpr uint8_t kDcpStateNameAndAddress = 6;
constexpr uint16_t kEventConnectAccepted = 6;
constexpr uint16_t kEventPrmEndSent = 7;
constexpr uint8_t kEventClassInfo = 0;
constexpr uint32_t kLinkedModuleDiff = 7;
constexpr uint32_t kLinkedAccepted = 25;
constexpr uint32_t kLinkedPrmEnd = 26;
constexpr uint16_t kIocrStateRunning = 2;
constexpr uint16_t kIocrStateAccepted = 1;
constexpr uint8_t kIoxsGood = 0x80;
constexpr uint16_t kStationReportFlag = 0x0001;
// The host's 0xF823 request as the station holds it: kind, AR number, API, slot, subslot, index and
// the length to read or write, then the data of a write.
constexpr uint32_t kHostKind = 0;
constexpr uint32_t kHostApi = 4;
constexpr uint32_t kHostSlot = 8;
constexpr uint32_t kHostSubslot = 10;
constexpr uint32_t kHostIndex = 12;
constexpr uint32_t kHostLength = 14;
constexpr uint32_t kHostData = 20;
constexpr uint16_t kHostKindWrite = 1;
constexpr uint16_t kPdevReadBackAnswer = 5;
constexpr uint16_t kOperatingKindIrt = 2;
constexpr uint32_t kLinkedRequestPortCondition = 44;
constexpr uint8_t kPortConditionGood = 8;

// The record the held request names; the data of a write (its length was checked when it was held).
PnRecordTarget HeldTarget(const uint8_t* held)
{
    const bool write = LoadLe16(held + kHostKind) == kHostKindWrite;
    return {LoadLe32(held + kHostApi),   LoadLe16(held + kHostSlot),   LoadLe16(held + kHostSubslot),
            LoadLe16(held + kHostIndex), LoadLe16(held + kHostLength), write ? held + kHostData : nullptr};
}

void Log(CPnStack* stack, const char* text, const char* name)
{
    const char* component = stack->GetLogSourceName();
    stack->Log(kCmLogInfo, text, component ? component : "", name);
}

}  // namespace

bool CPnCm::StartupThrottleAllows() const
{
    return m_pStack->m_nStartupRequestsThisCycle < kStartupRequestsPerCycle &&
           m_pStack->m_LimiterDecay.nRpc <= kRpcCounterLimit;
}

// The device station is named and addressed (its name assignment is complete).
bool CPnCm::DeviceStationReady() const
{
    return m_pStation && m_pStation->m_byDcpState == kDcpStateNameAndAddress;
}

void CPnCm::ReleaseAndRename(ArEntry* pAr)
{
    ReleaseAr(pAr);
    if (m_pStation) m_pStation->ResetNameAssignment();  // a new name assignment finds the device again
}

// A Release the host asked for takes the station out of the name assignment, so that it is not
// connected again at once: it stays down until the host starts its assignment again (0xF843). Its
// ARs start only while it is named and addressed, which it no longer counts as.
void CPnCm::ReleaseTakenOut(ArEntry* pAr)
{
    if (m_pStation) {
        m_pStation->m_byAssignmentState = kAssignmentStateElsewhere;
        m_pStation->m_byDcpState = 0;
    }
    ReleaseAr(pAr);
}

void CPnCm::RunControllerAr(ArEntry& ar)
{
    CPnStack* stack = m_pStack;
    CPnStation* station = m_pStation;
    if (!stack || !station) return;
    if (PnArType(ar) == kArTypeSupervisor && ar.m_nARStatus != kArStatusDataExchange) return;
    if (PnArType(ar) != kArTypeSupervisor && !DeviceStationReady()) return;
    PnRecordRequestState* rec = ar.m_pRecordRequest ? PnRecordState(ar.m_pRecordRequest) : nullptr;
    // The station name for the log and the event history, copied only by the steps that write them.
    char name[sizeof ar.m_szStationName + 1];
    auto takeName = [&] { return PnCmCopyName(name, sizeof name, ar.m_szStationName, sizeof ar.m_szStationName); };

    switch (ar.m_nARStatus) {
        case kArStatusFree:
            // An IRT device behind the hardware's port is not connected while that port is unfit: its
            // name assignment starts over instead, so the device is found again once the port is fine.
            if (stack->IsHardwareVariant() && station->m_nOperatingKind == kOperatingKindIrt) {
                uint8_t condition = 0;
                if (stack->LinkedRequest(kLinkedRequestPortCondition, 0, &condition, sizeof condition, 0) == 0 &&
                    condition != kPortConditionGood) {
                    station->ResetNameAssignment();
                    break;
                }
            }
            if (!StartupThrottleAllows()) break;
            // An aborted AR keeps its ARUUID and its call activity until the abort time has run out:
            // a connect started before would name the old call, which the device has dropped, and
            // would lose its own transports when the old ones are freed.
            if (ar.m_dwFlags & kArFlagReleasePending) break;
            // Every end of an AR is followed by a pause (longer while the device keeps ending it early).
            if (ar.ReconnectLeft() > 0) break;
            // A release gives the ARUUID up; the next connect of the AR takes a new one.
            if (PnIsNilUuid(ar.m_ARUUID)) stack->CreateUuid(station, ar.m_ARUUID);
            if (StartConnect(&ar, 0, 0)) {
                ar.m_nARStatus = kArStatusConnectDue;
                ar.m_dwFlags &= ~kArFlagOwnConnect;
            }
            break;
        case kArStatusConnectDue:
            if (!StartupThrottleAllows()) break;
            ++stack->m_nStartupRequestsThisCycle;
            if (!SendConnectRequest(&ar)) {
                ReleaseAr(&ar);
                break;
            }
            PnCmCount(station, (ar.m_dwFlags & kArFlagRsi) ? kCmCountConnectsRsi : kCmCountConnectsRpc);
            ar.m_nARStatus = kArStatusConnectSent;
            Arm(m_RequestTimer, kConnectTimeoutUs);
            m_byConnectCheck = 0;
            break;
        case kArStatusConnectSent:
            if (Left(m_RequestTimer) <= 0) {
                PnCmNoteArEnd(ar, kArEndNoAnswer);
                ReleaseAndRename(&ar);
            } else {
                CheckUnansweredConnect(ar);
            }
            break;
        case kArStatusConnectAccepted: {
            if (station->m_wStationFlags & kStationReportFlag) {
                uint8_t count[2];
                StoreLe16(count, ar.m_nModuleDiffCount);
                stack->LinkedRequest(kLinkedModuleDiff, station->m_nStationIndex, count, sizeof count, 0);
            }
            Arm(m_RequestTimer, 0);
            for (uint8_t i = 0; ar.m_pOutputCrs && i < ar.m_nOutputCrCount; ++i)
                ar.m_pOutputCrs[i].m_nState = kIocrStateRunning;
            for (uint8_t i = 0; ar.m_pInputCrs && i < ar.m_nInputCrCount; ++i)
                ar.m_pInputCrs[i].m_nState = kIocrStateAccepted;
            AlarmCrEntry* crs[2] = {ar.m_pAlarmCrLow, ar.m_pAlarmCrHigh};
            for (AlarmCrEntry* cr : crs) {
                if (!cr) continue;
                cr->m_nAlarmState = cr->m_nSendState = cr->m_nReceiveState = 1;
                cr->m_wNextRecvSeq = cr->m_wNextSendSeq = kRtaSeqInitialSend;
                cr->m_wLastRecvSeq = cr->m_wLastAckSeq = kRtaSeqInitialAck;
            }
            if (rec) {
                std::memset(rec, 0, sizeof *rec);
                uint32_t total = 0;
                for (uint16_t i = 0; i < m_nSubmoduleCount; ++i) total += m_pSubmodules[i].m_nStartupRecordCount;
                rec->nTotal = uint16_t(total > 0xFFFF ? 0xFFFF : total);
            }
            ar.m_dwFlags &= ~kArFlagPrmEndByRead;
            PnCmHostEventAr(stack, kLinkedAccepted, ar);
            station->LogEvent(kEventConnectAccepted, kEventClassInfo, nullptr, 0, name, takeName());
            ar.m_nARStatus = kArStatusRecordsDue;
            break;
        }
        case kArStatusRecordsDue: {
            if (!StartupThrottleAllows()) break;
            uint16_t index = 0;
            if (GetNextPlugRecordIndex(&ar, nullptr, &index)) {
                ar.m_nARStatus = kArStatusPrmEndDue;
                break;
            }
            const uint32_t sent = SendStartupRecords(&ar, index);
            if (sent == kStartupRecordsNone) {
                ar.m_nARStatus = kArStatusRecordsAnswered;
            } else if (sent == kStartupRecordsFailed) {
                ReleaseAr(&ar);
            } else if (sent == kStartupRecordsSent) {
                Arm(m_RequestTimer, kRecordTimeoutUs);
                ++stack->m_nStartupRequestsThisCycle;
                ar.m_nARStatus = kArStatusRecordsSent;
            }
            break;
        }
        case kArStatusRecordsSent:
            if (Left(m_RequestTimer) > 0) break;
            if (takeName()) Log(stack, "%s: Profinet IO -> No Record Response - Timeout at device \"%s\" !", name);
            PnCmNoteArEnd(ar, kArEndNoAnswer);
            ReleaseAr(&ar);
            break;
        case kArStatusRecordsAnswered:
            ar.m_nARStatus = kArStatusRecordsDue;
            break;
        case kArStatusPrmEndDue:
            if (!StartupThrottleAllows()) break;
            if (rec) {
                rec->byState = kRecordStateIdle;
                rec->byPhase = 0;
            }
            if (ar.m_dwFlags & kArFlagPrmEndByRead) {
                ar.m_dwFlags &= ~kArFlagPrmEndByRead;
                ar.m_nARStatus = kArStatusReadE041Due;
                break;
            }
            ++stack->m_nStartupRequestsThisCycle;
            if (!SendControlRequest(&ar, kBlockPrmEndReq)) {
                ReleaseAr(&ar);
                break;
            }
            ar.m_nARStatus = kArStatusPrmEndSent;
            PnCmCount(station, kCmCountPrmEnd);
            if (PnArType(ar) == kArTypeIocarRtc3)
                for (uint16_t i = 0; i < m_nSubmoduleCount; ++i) {
                    SubmoduleEntry& s = m_pSubmodules[i];
                    if (!s.m_bIops) s.m_bIops = kIoxsGood;
                    if (!s.m_bIocs) s.m_bIocs = kIoxsGood;
                }
            PnProviderSourcesChanged();
            PnCmHostEventAr(stack, kLinkedPrmEnd, ar);
            station->LogEvent(kEventPrmEndSent, kEventClassInfo, nullptr, 0, name, takeName());
            break;
        case kArStatusReadE041Due: {
            // The device announces its ApplicationReady by an ACK with notification; its 0xE041 record
            // read then completes the start-up on both sides.
            CPnRsiEndpoint* initiator = station->FindRsiInitiatorByArUuid(ar.m_ARUUID);
            if (!initiator || ar.TimerLeft() <= 0) {
                ReleaseAr(&ar);
                break;
            }
            if (initiator->m_nState != 2 || !(initiator->m_dwFlags & pnrsi::kFlagNotified)) break;
            initiator->m_dwFlags &= ~pnrsi::kFlagNotified;
            if (!SendReadE041(&ar, nullptr)) {
                ReleaseAr(&ar);
                break;
            }
            ar.m_nARStatus = kArStatusReadE041Sent;
            break;
        }
        case kArStatusWaitReady:
            RunHostRecordRequest(ar);
            break;
        case kArStatusDataExchange:
            RunHostRecordRequest(ar);
            if (ar.m_nPlugState && ar.m_nARStatus == kArStatusDataExchange) RunPlugReparameterization(&ar);
            break;
        case kArStatusReleaseDue:
            if (!SendControlRequest(&ar, kBlockReleaseReq)) {
                ReleaseTakenOut(&ar);
                break;
            }
            PnCmCount(station, kCmCountReleasesSent);
            ar.SetTimer(kReleaseTimeoutUs);
            ResetIocrRuntime(&ar);
            ar.m_nARStatus = kArStatusReleaseSent;
            break;
        case kArStatusReleaseSent:
            if (ar.TimerLeft() <= 0) ReleaseTakenOut(&ar);
            break;
        case kArStatusReleaseAnswered:
            ReleaseTakenOut(&ar);
            break;
        default:
            break;
    }
}

void CPnCm::RunHostRecordRequest(ArEntry& ar)
{
    CPnStation* station = m_pStation;
    if (!ar.m_pRecordRequest || !station->m_pHeldRecordRequest) return;
    PnRecordRequestState* rec = PnRecordState(ar.m_pRecordRequest);
    const void* transport = station->FindRpcActivityByArUuid(ar.m_ARUUID);
    if (!transport) transport = station->FindRsiInitiatorByArUuid(ar.m_ARUUID);
    if (!transport || station->m_pHeldTransport != transport) return;
    const uint8_t* held = station->m_pHeldRecordRequest;
    if (rec->byState == kRecordStateIdle) rec->byState = kRecordStateHostWaiting;

    // The plug sequence's own request holds the endpoint until it is answered; the PDev read-back's
    // answer goes first.
    if (rec->byState == kRecordStateHostWaiting && !PlugRequestOutstanding(ar) &&
        m_nPdevReadBackState != kPdevReadBackAnswer) {
        SubmoduleEntry target = {};
        target.m_wSlot = LoadLe16(held + kHostSlot);
        target.m_wSubslot = LoadLe16(held + kHostSubslot);
        if (IsSubmoduleListed(&ar, &target)) {
            AnswerHostRecord(qv::ZEMERR_INVALIDACCESS, nullptr, 0);
            rec->byState = kRecordStateIdle;
            return;
        }
        const bool write = LoadLe16(held + kHostKind) == kHostKindWrite;
        if (!SendRecordRequest(&ar, write, HeldTarget(held))) {
            AnswerHostRecord(qv::ZEMERR_INVALIDACCESS, nullptr, 0);
            ReleaseAr(&ar);
            return;
        }
        rec->byState = write ? kRecordStateWriteOut : kRecordStateReadOut;
        Arm(m_RequestTimer, kHostRecordTimeoutUs);
        return;
    }
    if ((rec->byState == kRecordStateWriteOut || rec->byState == kRecordStateReadOut) && Left(m_RequestTimer) <= 0) {
        AnswerHostRecord(qv::ZEMERR_TIMEOUT, nullptr, 0);
        rec->byState = kRecordStateIdle;
    }
}

void CPnCm::KeepHostWrite(const PnRecordRequestState& rec)
{
    const uint8_t* held = m_pStation->m_pHeldRecordRequest;
    if (!held) return;
    // Only the write this answer is for.
    const PnRecordTarget t = HeldTarget(held);
    if (t.pData && t.dwApi == rec.dwApi && t.wSlot == rec.wSlot && t.wSubslot == rec.wSubslot && t.wIndex == rec.wIndex)
        ReplaceStartupRecord(t);
}

void CPnCm::AnswerHostRecord(uint32_t result, const uint8_t* data, uint32_t cbData)
{
    CPnStation* station = m_pStation;
    if (!station->m_pHeldRecordRequest) return;
    if (cbData > station->m_dwHeldReadLength) cbData = station->m_dwHeldReadLength;
    station->ZemReadWriteRes(station->m_HeldRequester, station->m_dwHeldInvokeId, result, data ? cbData : 0, data);
    m_pStack->FreeMessage(station->m_pHeldRecordRequest);
    station->m_pHeldRecordRequest = nullptr;
    station->m_pHeldTransport = nullptr;
}
