// The controller's answer to a plug or released alarm: the submodule's start-up records written again,
// the plug PrmEnd (over RSI the read of 0xE041), the device's ApplicationReady for the plug, and only then
// the alarm acknowledged.
#include <cstring>
#include "cm/PnCm.h"
#include "cm/PnCmLifecycle.h"
#include "cm/PnModuleDiffEntry.h"
#include "cm/PnRecordRequestState.h"
#include "cm/PnRtaFrame.h"
#include "component/PnProviderPlan.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "component/PnStationTransports.h"
#include "framework/ByteOrder.h"

namespace {

constexpr int32_t kPlugTimerUs = 30000000;
constexpr int32_t kRecordTimeoutUs = 300000000;
constexpr uint16_t kAlarmSeqMask = 0x07FF;
constexpr uint8_t kIoxsGood = 0x80;

enum PlugState : uint16_t {
    kPlugIdle,
    kPlugStart,
    kPlugRecordsDue,
    kPlugRecordsSent,
    kPlugPrmEndDue,
    kPlugPrmEndSent,
    kPlugPrmEndAnswered,
    kPlugReadyAnswered,
    kPlugDone,
    kPlugReadE041Due,
    kPlugReadE041Sent,
    kPlugLastRecordsSent,
};

}  // namespace

SubmoduleEntry* CPnCm::PlugSubmodule(const ArEntry* pAr) const
{
    if (!pAr || !pAr->m_nPlugState || !m_pSubmodules || pAr->m_nPlugSubmodule >= m_nSubmoduleCount) return nullptr;
    return &m_pSubmodules[pAr->m_nPlugSubmodule];
}

bool CPnCm::PlugRequestOutstanding(const ArEntry& ar)
{
    return ar.m_nPlugState == kPlugRecordsSent || ar.m_nPlugState == kPlugLastRecordsSent ||
           ar.m_nPlugState == kPlugPrmEndSent;
}

void CPnCm::RunPlugReparameterization(ArEntry* pAr)
{
    if (!pAr || !m_pStack) return;
    ArEntry& ar = *pAr;
    const uint32_t bHigh = (ar.m_dwFlags & kArFlagPlugHighCrController) ? 1 : 0;
    AlarmCrEntry* cr = bHigh ? ar.m_pAlarmCrHigh : ar.m_pAlarmCrLow;
    if (ar.m_nPlugState > kPlugLastRecordsSent || !cr || !cr->m_pSavedPlugAlarm) {
        ar.m_nPlugState = kPlugIdle;
        return;
    }
    const uint8_t* alarm = cr->m_pSavedPlugAlarm + pnrta::kAtVarPart;
    SubmoduleEntry* s = PlugSubmodule(&ar);
    PnRecordRequestState* rec = ar.m_pRecordRequest ? PnRecordState(ar.m_pRecordRequest) : nullptr;
    char name[sizeof ar.m_szStationName + 1];
    const uint32_t cbName = PnCmCopyName(name, sizeof name, ar.m_szStationName, sizeof ar.m_szStationName);

    switch (ar.m_nPlugState) {
        case kPlugStart:
            ar.SetTimer(kPlugTimerUs);
            ar.m_dwFlags &= ~kArFlagPrmEndByRead;
            // A submodule the real table does not hold has no records to write.
            if (!rec || !s) {
                ar.m_nPlugState = kPlugPrmEndDue;
                break;
            }
            rec->nStep = 0;
            rec->nPosition = 0;
            rec->nRecordCursor = 0;
            rec->byPhase = 0;
            rec->bIrDone = 0;
            rec->wResumeIndex = 0;
            rec->nTotal = s->m_nStartupRecordCount;
            rec->nWritten = 0;
            ar.m_nPlugState = kPlugRecordsDue;
            break;
        case kPlugRecordsDue: {
            if (rec->byState != kRecordStateIdle) break;  // a host request has the endpoint
            uint16_t index = 0;
            if (GetNextPlugRecordIndex(&ar, s, &index)) {
                ar.m_nPlugState = kPlugPrmEndDue;
                break;
            }
            const uint32_t sent = SendStartupRecords(&ar, index);
            if (sent == kStartupRecordsSent) {
                Arm(m_RequestTimer, kRecordTimeoutUs);
                ar.m_nPlugState = kPlugRecordsSent;
            } else if (sent == kStartupRecordsFailed) {
                // The alarm cannot be answered as asked: the AR starts over rather than leave the device
                // waiting for its acknowledgement.
                ReleaseAr(&ar);
            }
            break;
        }
        case kPlugRecordsSent:
        case kPlugLastRecordsSent:
            if (Left(m_RequestTimer) > 0) break;
            if (cbName) {
                const char* component = m_pStack->GetLogSourceName();
                m_pStack->Log(kCmLogInfo, "%s: Profinet IO -> No Record Response - Timeout at device \"%s\" !",
                              component ? component : "", name);
            }
            ReleaseAr(&ar);
            break;
        case kPlugPrmEndDue:
            cr->m_wPlugAlarmSeq = LoadBe16(alarm + pnrta::kBlkSpecifier) & kAlarmSeqMask;
            if (ar.m_dwFlags & kArFlagPrmEndByRead) {
                ar.m_dwFlags &= ~kArFlagPrmEndByRead;
                ar.m_nPlugState = kPlugReadE041Due;
                break;
            }
            if (!SendControlRequest(&ar, kBlockPlugPrmEndReq)) {
                ReleaseAr(&ar);
                break;
            }
            ar.m_nPlugState = kPlugPrmEndSent;
            break;
        case kPlugPrmEndSent:
        case kPlugPrmEndAnswered:
        case kPlugReadE041Sent:
            // The plug PrmEnd's answer or the device's ApplicationReady did not come in time.
            if (ar.TimerLeft() <= 0) ReleaseAr(&ar);
            break;
        case kPlugReadyAnswered: {
            if (ar.TimerLeft() > 0) break;
            if (s) s->m_bIops = kIoxsGood;
            PnProviderSourcesChanged();
            RemoveFromModuleDiff(&ar, LoadBe32(alarm + pnrta::kBlkApi), LoadBe16(alarm + pnrta::kBlkSlot),
                                 LoadBe16(alarm + pnrta::kBlkSubslot));
            if (AcknowledgeSavedAlarm(&ar)) ar.m_nPlugState = kPlugDone;
            break;
        }
        case kPlugDone:
            FreeToStack(reinterpret_cast<void**>(&cr->m_pSavedPlugAlarm));
            cr->m_wPlugAlarmLength = 0;
            ar.m_nPlugState = kPlugIdle;
            break;
        case kPlugReadE041Due: {
            // Over RSI the read of 0xE041 takes the place of the plug PrmEnd, once the initiator is idle.
            CPnRsiEndpoint* initiator = m_pStation ? m_pStation->FindRsiInitiatorByArUuid(ar.m_ARUUID) : nullptr;
            if (!initiator || ar.TimerLeft() <= 0) {
                ReleaseAr(&ar);
                break;
            }
            if (initiator->m_nState != 2) break;
            initiator->m_dwFlags &= ~pnrsi::kFlagNotified;
            if (!SendReadE041(&ar, s))
                ReleaseAr(&ar);
            else
                ar.m_nPlugState = kPlugReadE041Sent;
            break;
        }
        default:
            ar.m_nPlugState = kPlugIdle;
            break;
    }
}

// The entry with the API and slot (and the subslot where the entry names a module) leaves the
// ModuleDiff list; the count of faulty entries follows.
void CPnCm::RemoveFromModuleDiff(ArEntry* pAr, uint32_t api, uint16_t slot, uint16_t subslot)
{
    uint16_t n = 0;
    for (uint16_t i = 0; pAr->m_pModuleDiff && i < pAr->m_nModuleDiffCount; ++i) {
        uint8_t* e = pAr->m_pModuleDiff + i * kModuleDiffEntrySize;
        const bool match =
            LoadLe32(e + kModuleDiffApi) == api && LoadLe16(e + kModuleDiffSlot) == slot &&
            (LoadBe16(e + kModuleDiffState) == kModuleStateNone || LoadLe16(e + kModuleDiffSubslot) == subslot);
        if (match) continue;
        if (n != i) std::memmove(pAr->m_pModuleDiff + n * kModuleDiffEntrySize, e, kModuleDiffEntrySize);
        ++n;
    }
    pAr->m_nModuleDiffCount = n;
    pAr->m_nFaultyCount = 0;
    for (uint16_t i = 0; pAr->m_pModuleDiff && i < n; ++i)
        if (LoadBe16(pAr->m_pModuleDiff + i * kModuleDiffEntrySize + kModuleDiffState) != kModuleStateSubstitute)
            ++pAr->m_nFaultyCount;
}
