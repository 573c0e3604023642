// The controller's pause between the end of an AR and its next Connect. Every end waits at least the
// abort time, so a device that ends each AR at once (an RTA-ERR at PrmEnd) is not flooded with
// Connects; a device that ends it again and again before data exchange waits longer each time, up to
// a ceiling. An AR that reached data exchange, however it ended, counts as no such failure and starts
// the doubling afresh. The log says so when the pause grows, not once per attempt.
#include "cm/PnCm.h"
#include "cm/PnCmLifecycle.h"
#include "component/PnStack.h"

namespace {

constexpr uint32_t kReconnectCeilingUs = 4000000;
constexpr uint32_t kLogWarning = 18;

}  // namespace

void CPnCm::ScheduleReconnect(ArEntry* pAr, uint8_t previousStatus)
{
    if (!pAr || previousStatus == kArStatusFree) return;
    // An established AR's end (a watchdog's abort included, which leaves the status aborted) is no
    // failure to start: the pauses begin again from the abort time.
    const uint32_t before = pAr->m_bEstablished ? 0 : pAr->m_dwReconnectPauseUs;
    uint32_t pause = uint32_t(kArAbortTimerUs);
    // A Connect given up unanswered is no end by the device: its name assignment or timeout already
    // took seconds.
    const bool unanswered = pAr->m_nEndCause == kArEndNoAnswer || pAr->m_nEndCause == kArEndAddressLost;
    const bool failedEarly = !pAr->m_bEstablished && !unanswered && previousStatus != kArStatusDataExchange &&
                             !PnCmOwnReleaseStatus(previousStatus);
    if (failedEarly && before != 0) pause = before >= kReconnectCeilingUs / 2 ? kReconnectCeilingUs : before * 2;
    pAr->m_dwReconnectPauseUs = pause;
    pAr->SetReconnect(int32_t(pause));
    if (pause <= before || pause == uint32_t(kArAbortTimerUs) || !m_pStack) return;
    const char* component = m_pStack->GetLogSourceName();
    char name[sizeof pAr->m_szStationName + 1];
    PnCmCopyName(name, sizeof name, pAr->m_szStationName, sizeof pAr->m_szStationName);
    m_pStack->Log(kLogWarning,
                  pause == kReconnectCeilingUs
                      ? "%s: Profinet IO -> Device \"%s\" ends the AR before data exchange: Connect every %u ms"
                      : "%s: Profinet IO -> Device \"%s\" ends the AR before data exchange: next Connect in %u ms",
                  component ? component : "", name, unsigned(pause / 1000));
}
