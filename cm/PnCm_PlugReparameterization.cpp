// The controller's plug sequence: after a plug or released alarm of a running AR, the submodule's
// start-up records are written, a plug PrmEnd (over RSI the device's answer to the 0xE041 read) ends
// the parameterisation, and only then the saved alarm is acknowledged.
#include <cstring>
#include "cm/PnCm.h"
#include "cm/PnCmLifecycle.h"
#include "cm/PnModuleDiffEntry.h"
#include "cm/PnRecordRequestState.h"
#include "cm/PnRtaFrame.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "component/PnStationTransports.h"
#include "framework/ByteOrder.h"

namespace {

using namespace pnrta;

// Set in kPlugStart; the 0xE041 read must go out before it expires, or the AR is released.
constexpr int32_t kPlugTimerUs = 30000000;
constexpr int32_t kRecordTimeoutUs = 300000000;
constexpr uint8_t kIoxsGood = 0x80;
// Keeps the low 11 bits of the alarm specifier: 0xA805 gives sequence number 0x0005.
constexpr uint16_t kAlarmSeqMask = 0x07FF;

// RunPlugReparameterization handles kPlugStart, kPlugReadyAnswered and kPlugRecordsSentAlt but
// does not enter them itself. The highest value must stay kPlugRecordsSentAlt, because anything
// above it is reset to idle.
enum : uint16_t {
    kPlugIdle = 0,
    kPlugStart = 1,
    kPlugRecordsDue = 2,
    kPlugRecordsSent = 3,
    kPlugPrmEndDue = 4,
    kPlugPrmEndSent = 5,
    kPlugReadyAnswered = 7,
    kPlugAlarmAcknowledged = 8,
    kPlugReadE041Due = 9,
    kPlugReadE041Sent = 10,
    kPlugRecordsSentAlt = 11,
};

}  // namespace

// Does one step per call for the AR and returns; steps that wait simply keep their state. The
// saved alarm on the chosen alarm CR drives the sequence: without one, no step runs.
void CPnCm::RunPlugReparameterization(ArEntry* pAr)
{
    if (!pAr || !m_pStation || !m_pStack) return;
    const uint32_t bHigh = (pAr->m_dwFlags & kArFlagPlugHighCrController) ? 1 : 0;
    AlarmCrEntry* cr = bHigh ? pAr->m_pAlarmCrHigh : pAr->m_pAlarmCrLow;
    if (!cr || !cr->m_pSavedPlugAlarm) {
        // Acknowledging the alarm gave it back already.
        if (pAr->m_nPlugState == kPlugAlarmAcknowledged) pAr->m_nPlugState = kPlugIdle;
        return;
    }
    if (pAr->m_nPlugState > kPlugRecordsSentAlt) pAr->m_nPlugState = kPlugIdle;
    // Points into the saved alarm, so it must not be used once kPlugAlarmAcknowledged has freed
    // that buffer.
    const uint8_t* alarm = cr->m_pSavedPlugAlarm + kAtDstEndpoint + kPduVarPart;
    // An index outside the table gives null; the sequence then still runs, but without start-up
    // records and without setting an IOPS.
    SubmoduleEntry* sub = pAr->m_nPlugSubmodule < m_nSubmoduleCount ? &m_pSubmodules[pAr->m_nPlugSubmodule] : nullptr;
    PnRecordRequestState* rec = pAr->m_pRecordRequest ? PnRecordState(pAr->m_pRecordRequest) : nullptr;

    switch (pAr->m_nPlugState) {
        case kPlugStart:
            pAr->m_nTimer = kPlugTimerUs;
            pAr->m_dwFlags &= ~kArFlagPrmEndByRead;
            // Without a record request nothing can be written, so the sequence goes straight to
            // the PrmEnd.
            if (!rec) {
                pAr->m_nPlugState = kPlugPrmEndDue;
                break;
            }
            // Cursors left from an earlier record sequence would make this one begin in the
            // middle.
            rec->nStep = 0;
            rec->nPosition = 0;
            rec->nRecordCursor = 0;
            rec->wResumeIndex = 0;
            rec->byPhase = 0;
            rec->nTotal = sub ? sub->m_nStartupRecordCount : 0;
            rec->nWritten = 0;
            pAr->m_nPlugState = kPlugRecordsDue;
            break;
        case kPlugRecordsDue: {
            uint16_t index = 0;
            // A plugged submodule the table does not know has no records of its own.
            if (!sub || GetNextPlugRecordIndex(pAr, sub, &index)) {
                pAr->m_nPlugState = kPlugPrmEndDue;
                break;
            }
            // A result other than sent or failed leaves the state alone, so the same step is tried
            // again on the next call.
            const uint32_t sent = SendStartupRecords(pAr, index);
            if (sent == kStartupRecordsSent) {
                m_nRequestTimer = kRecordTimeoutUs;
                pAr->m_nPlugState = kPlugRecordsSent;
            } else if (sent == kStartupRecordsFailed) {
                pAr->m_nPlugState = kPlugAlarmAcknowledged;
            }
            break;
        }
        case kPlugRecordsSent:
        case kPlugRecordsSentAlt:
            if (m_nRequestTimer > 0) break;
            if (pAr->m_szStationName[0]) {
                // One byte longer than the field, which leaves room for a terminator when the
                // station name fills it completely.
                char name[sizeof pAr->m_szStationName + 1];
                PnCmCopyName(name, sizeof name, pAr->m_szStationName, sizeof pAr->m_szStationName);
                const char* component = m_pStack->GetLogSourceName();
                m_pStack->Log(kCmLogInfo, "%s: Profinet IO -> No Record Response - Timeout at device \"%s\" !",
                              component ? component : "", name);
            }
            ReleaseAr(pAr);
            break;
        case kPlugPrmEndDue:
            cr->m_wPlugAlarmSeq = LoadBe16(alarm + kBlkSpecifier) & kAlarmSeqMask;
            // Chooses the 0xE041 read instead of the PrmEnd request. The flag is cleared on use,
            // and also in kPlugStart, so it cannot carry over into a later plug.
            if (pAr->m_dwFlags & kArFlagPrmEndByRead) {
                pAr->m_dwFlags &= ~kArFlagPrmEndByRead;
                pAr->m_nPlugState = kPlugReadE041Due;
                break;
            }
            // If the request cannot be sent, the state stays and the next call repeats it.
            if (SendControlRequest(pAr, kBlockPlugPrmEndReq)) pAr->m_nPlugState = kPlugPrmEndSent;
            break;
        case kPlugReadyAnswered:
            if (pAr->m_nTimer > 0) break;
            // The IOPS and the ModuleDiff list are updated before the acknowledgement, while the
            // saved alarm still supplies API, slot and subslot. If the acknowledgement fails, the
            // next call repeats all of this without harm: the IOPS gets the same value and the
            // entry is already gone.
            if (sub) sub->m_bIops = kIoxsGood;
            RemoveFromModuleDiff(pAr, LoadBe32(alarm + kBlkApi), LoadBe16(alarm + kBlkSlot),
                                 LoadBe16(alarm + kBlkSubslot));
            if (AcknowledgeSavedAlarm(pAr)) pAr->m_nPlugState = kPlugAlarmAcknowledged;
            break;
        case kPlugAlarmAcknowledged:
            FreeToStack(reinterpret_cast<void**>(&cr->m_pSavedPlugAlarm));
            cr->m_wPlugAlarmLength = 0;
            pAr->m_nPlugState = kPlugIdle;
            break;
        case kPlugReadE041Due: {
            CPnRsiEndpoint* initiator = m_pStation->FindRsiInitiatorByArUuid(pAr->m_ARUUID);
            if (!initiator || pAr->m_nTimer <= 0) {
                ReleaseAr(pAr);
                break;
            }
            if (initiator->m_nState != 2) break;
            // Cleared before the read goes out, so a mark from an earlier exchange does not stay
            // set.
            initiator->m_dwFlags &= ~pnrsi::kFlagNotified;
            if (!SendReadE041(pAr, sub))
                ReleaseAr(pAr);
            else
                pAr->m_nPlugState = kPlugReadE041Sent;
            break;
        }
        default:
            break;  // 5, 6 and 10 wait for the device's answers
    }
}

// The entry of the plugged submodule leaves the AR's ModuleDiff list: its API and slot, and its subslot
// unless the whole module is listed (ModuleState 0).
void CPnCm::RemoveFromModuleDiff(ArEntry* pAr, uint32_t api, uint16_t slot, uint16_t subslot)
{
    uint8_t* list = pAr->m_pModuleDiff;
    uint16_t kept = 0;
    // Closes the gaps in place and keeps the order: if the second of three entries matches, the
    // third moves into its place and the count becomes 2.
    for (uint16_t i = 0; list && i < pAr->m_nModuleDiffCount; ++i) {
        uint8_t* e = list + i * kModuleDiffEntrySize;
        // The state is stored big-endian but API, slot and subslot little-endian, so the loads
        // must not be made uniform.
        const bool module = LoadBe16(e + kModuleDiffState) == kModuleStateNone;
        const bool match = LoadLe32(e + kModuleDiffApi) == api && LoadLe16(e + kModuleDiffSlot) == slot &&
                           (module || LoadLe16(e + kModuleDiffSubslot) == subslot);
        if (match) continue;
        if (kept != i) std::memmove(list + kept * kModuleDiffEntrySize, e, kModuleDiffEntrySize);
        ++kept;
    }
    pAr->m_nModuleDiffCount = kept;
    // Counted afresh from the entries that remain; substitutes do not count as faulty. With no
    // list both counts end at 0.
    pAr->m_nFaultyCount = 0;
    for (uint16_t i = 0; list && i < kept; ++i)
        if (LoadBe16(list + i * kModuleDiffEntrySize + kModuleDiffState) != kModuleStateSubstitute)
            ++pAr->m_nFaultyCount;
}
