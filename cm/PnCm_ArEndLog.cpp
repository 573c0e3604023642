// The log line of an AR's end: the release text for a Release by either side, else the cause noted
// where the end began, in the same words: whose watchdog or data hold expired, the RTA-ERR (received
// or sent) with its PNIO status, a refusal, a lost link.
#include <cstdio>
#include "cm/PnCm.h"
#include "cm/PnCmLifecycle.h"
#include "component/PnStack.h"
#include "component/PnStation.h"

namespace {

constexpr uint32_t kLogWarning = 18;

// The cause in words, seen from this side; false for a Release (or no cause noted).
bool CauseText(const ArEntry& ar, bool controller, char* out, size_t cbOut)
{
    const char* peer = controller ? "device" : "controller";
    const uint8_t* s = ar.m_abEndStatus;
    switch (ar.m_nEndCause) {
        case kArEndWatchdog:
            std::snprintf(out, cbOut, "watchdog expired, no frames from the %s", peer);
            return true;
        case kArEndDataHold:
            std::snprintf(out, cbOut, "data hold expired, no valid data from the %s", peer);
            return true;
        case kArEndRtaErrReceived:
            std::snprintf(out, cbOut, "RTA-ERR from the %s, PNIO status %02X %02X %02X %02X", peer, s[0], s[1], s[2],
                          s[3]);
            return true;
        case kArEndRtaErrSent:
            std::snprintf(out, cbOut, "RTA-ERR sent, PNIO status %02X %02X %02X %02X", s[0], s[1], s[2], s[3]);
            return true;
        case kArEndRefused:
            std::snprintf(out, cbOut, "refused by the %s, PNIO status %02X %02X %02X %02X", peer, s[0], s[1], s[2],
                          s[3]);
            return true;
        case kArEndRefusedHere:
            std::snprintf(out, cbOut, "request of the %s refused, PNIO status %02X %02X %02X %02X", peer, s[0], s[1],
                          s[2], s[3]);
            return true;
        case kArEndLinkDown:
            std::snprintf(out, cbOut, "link down");
            return true;
        case kArEndNoAnswer:
            std::snprintf(out, cbOut, "no answer from the %s", peer);
            return true;
        case kArEndAddressLost:
            std::snprintf(out, cbOut,
                          "no answer to the Connect, the %s answers DCP with IP address %u.%u.%u.%u and is "
                          "addressed again",
                          peer, s[0], s[1], s[2], s[3]);
            return true;
        case kArEndShutdown:
            std::snprintf(out, cbOut, "station shut down");
            return true;
        case kArEndRpcFault:
            std::snprintf(out, cbOut, "RPC fault from the %s, status 0x%02X%02X%02X%02X", peer, s[0], s[1], s[2], s[3]);
            return true;
        default:
            return false;
    }
}

}  // namespace

void CPnCm::LogArEnd(const ArEntry& ar, const char* name, uint8_t previousStatus)
{
    CPnStack* stack = m_pStack;
    CPnStation* station = ar.m_pStation ? ar.m_pStation : m_pStation;
    if (!stack || !name) return;
    const bool controller = stack->GetRole() == kPnRoleController;
    const char* component = stack->GetLogSourceName();
    if (!component) component = "";
    char own[sizeof station->m_Texts.szNameOfStation + 1] = {};
    if (station)
        PnCmCopyName(own, sizeof own, station->m_Texts.szNameOfStation, sizeof station->m_Texts.szNameOfStation);
    char cause[160];
    // The controller's own Release ends its AR whatever the device answers to it.
    const bool released =
        (controller && PnCmOwnReleaseStatus(previousStatus)) || !CauseText(ar, controller, cause, sizeof cause);
    if (released) {
        if (controller)
            stack->Log(kCmLogInfo, "%s: Profinet IO -> AR with device \"%s\" is released!", component, name);
        else
            stack->Log(kCmLogInfo, "%s: Profinet IO -> AR with \"%s\" is released (device \"%s\")!", component, name,
                       own);
    } else if (controller) {
        stack->Log(kLogWarning, "%s: Profinet IO -> AR with device \"%s\" is aborted: %s!", component, name, cause);
    } else {
        stack->Log(kLogWarning, "%s: Profinet IO -> AR with \"%s\" is aborted (device \"%s\"): %s!", component, name,
                   own, cause);
    }
}
