// Station 0's DCP request sequence for the engineering tool and the linked component: the network
// scan (0xF821), one device identified and then named, addressed or reset (0xF822), the terminal scans
// (0xF855, 0xF856), and the Signal that makes a device flash while it is armed.
#include <cstring>
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "platform/ResultCodes.h"

namespace {

// Naming, addressing and resetting go from Ready through Identified and SetSent back to Ready. The
// scans leave Ready for a state of their own.
enum : uint16_t {
    kRequestIdle = 0,
    kRequestReady = 1,
    kRequestIdentified = 2,
    kRequestSetSent = 3,
    kRequestScanKept = 4,
    kRequestTerminalName = 5,
    kRequestTerminalAll = 6,
};

// Runs independently of the request states: Send, Wait, Repeat and back to Send, until a Set goes
// unconfirmed and Wait falls to Off.
enum : uint8_t {
    kSignalOff = 0,
    kSignalSend = 1,
    kSignalRepeat = 2,
    kSignalWait = 3,
};

// A threshold on the time remaining, not a delay: the next Signal is due when the countdown
// started by the last one has fallen to this value.
constexpr int32_t kSignalRepeatUs = 1000000;
// A unicast Identify is judged once other answers to it had time to come: a device waits at least
// 10 ms, and the receive path may hold a frame for a few cycles.
constexpr int32_t kIdentifySettleUs = kDcpRequestTimeoutUs - 500000;
constexpr uint8_t kBlockErrorOperation = 6;

}  // namespace

// Meant to be called repeatedly: each call takes at most one step of the request and one of the
// Signal. The countdowns are started and tested here but not decremented.
void CPnStation::RunDcpRequest(const uint8_t* sourceMac)
{
    if (!m_pStack || !sourceMac) return;
    CPnDcpController& dcp = m_DcpCtl;
    // Ends the request towards the held requester. Clearing the code matters, because Ready would
    // otherwise start the same request again on the next call.
    auto answer = [&](uint32_t result) {
        ZemWriteRes(m_HeldRequester, m_dwHeldInvokeId, result);
        m_wDcpRequestState = kRequestReady;
        m_wDcpRequestCode = 0;
    };
    // Read once before anything is sent, so a step that sends a frame leaves its answers to a
    // later call.
    const uint16_t responses = dcp.ResponseCount();

    switch (m_wDcpRequestState) {
        case kRequestIdle:
            m_wDcpRequestState = kRequestReady;
            break;
        case kRequestReady:
            switch (m_wDcpRequestCode) {
                case kDcpRequestName:
                case kDcpRequestIp:
                case kDcpRequestReset:
                    // All three changes first identify the target MAC, so that nothing is set on
                    // an address that is silent or answered more than once.
                    SendDcpIdentify(sourceMac, dcp.m_abTargetMac, kDcpFlagAll, 1);
                    m_wDcpRequestState = kRequestIdentified;
                    break;
                case kDcpRequestScan:
                    SendDcpIdentify(sourceMac, nullptr, kDcpFlagAll, 1);
                    m_wDcpRequestState = kRequestScanKept;
                    break;
                case kDcpRequestTerminalName:
                    SendDcpIdentify(sourceMac, nullptr, kDcpFlagName, 1);
                    m_wDcpRequestState = kRequestTerminalName;
                    break;
                case kDcpRequestTerminalAll:
                    SendDcpIdentify(sourceMac, nullptr, kDcpFlagAll, 1);
                    m_wDcpRequestState = kRequestTerminalAll;
                    break;
                default:
                    break;
            }
            // A changed state shows that an Identify went out. An unknown code stays in Ready and
            // leaves the countdown alone.
            if (m_wDcpRequestState != kRequestReady) dcp.m_nRequestCountdown = kDcpRequestTimeoutUs;
            break;
        case kRequestIdentified:
            if (responses > 1) {
                // More than one answer for a single MAC is ambiguous, so the request is refused at
                // once, without waiting for the settling time.
                answer(qv::ZEMERR_INCOMPATIBLE);
            } else if (responses == 1 && dcp.m_nRequestCountdown <= kIdentifySettleUs) {
                // Reached when 500000 of the countdown has elapsed and there is still exactly one
                // answer. The request code then selects what the Set changes.
                const uint32_t flags = m_wDcpRequestCode == kDcpRequestName ? kDcpFlagName
                                       : m_wDcpRequestCode == kDcpRequestIp ? kDcpFlagIp
                                                                            : kDcpFlagReset;
                SendDcpSet(sourceMac, dcp.m_abTargetMac, flags, m_wDcpRequestCode == kDcpRequestReset ? 0 : 1);
                m_wDcpRequestState = kRequestSetSent;
                // The Set gets a full timeout of its own, not what the Identify left over.
                dcp.m_nRequestCountdown = kDcpRequestTimeoutUs;
            } else if (dcp.m_nRequestCountdown <= 0) {
                answer(qv::ZEMERR_TIMEOUT);
            }
            break;
        case kRequestSetSent:
            if (responses == 1) {
                const DcpResponseEntry& e = dcp.Entry(0);
                // A zero error word means success whatever the block error says. Otherwise block
                // error 6 is reported as an invalid state and other values as not for this device.
                answer(e.wErrorWord == 0                        ? 0
                       : e.bBlockError == kBlockErrorOperation ? qv::ZEMERR_INVALIDSTATE
                                                                : qv::ZEMERR_NOTFORDEVICE);
                dcp.m_nRequestCountdown = 0;
            } else if (responses > 1) {
                answer(qv::ZEMERR_INCOMPATIBLE);
                dcp.m_nRequestCountdown = 0;
            } else if (dcp.m_nRequestCountdown <= 0) {
                answer(qv::ZEMERR_TIMEOUT);
            }
            break;
        case kRequestScanKept:
            // This function has no way out of the state: no timeout applies and no answer is sent
            // from here.
            break;
        case kRequestTerminalName:
        case kRequestTerminalAll:
            // Terminal scans end by time alone, however many devices answered, and the held
            // requester is not written to here.
            if (dcp.m_nRequestCountdown <= 0) {
                m_wDcpRequestState = kRequestReady;
                m_wDcpRequestCode = 0;
            }
            break;
        default:
            break;
    }

    switch (dcp.m_bySignalState) {
        case kSignalSend:
            SendDcpSet(sourceMac, dcp.m_abTargetMac, kDcpFlagSignal, 0);
            dcp.m_nSignalCountdown = kDcpRequestTimeoutUs;
            dcp.m_bySignalState = kSignalWait;
            break;
        case kSignalRepeat:
            // The countdown still runs from the last Send, not from its confirmation. The Set
            // itself goes out on the next call.
            if (dcp.m_nSignalCountdown <= kSignalRepeatUs) dcp.m_bySignalState = kSignalSend;
            break;
        case kSignalWait:
            // Tested before the timeout, so a confirmation seen together with an expired countdown
            // still counts.
            if (dcp.m_bSignalConfirmed) {
                dcp.m_bySignalState = kSignalRepeat;
                // Cleared so that the next Signal has to earn its own confirmation.
                dcp.m_bSignalConfirmed = 0;
                // The requester hears once; the repeats that follow are not answers.
                if (!dcp.m_bSignalAnswered) ZemWriteRes(m_HeldRequester, m_dwHeldInvokeId, 0);
                dcp.m_bSignalAnswered = 1;
            } else if (dcp.m_nSignalCountdown <= 0) {
                // An unconfirmed Signal stops the flashing and disarms it. If an earlier one was
                // confirmed, the requester already has its answer and the stop is silent.
                dcp.m_bySignalState = kSignalOff;
                m_byKind4Armed = 0;
                if (!dcp.m_bSignalAnswered) ZemWriteRes(m_HeldRequester, m_dwHeldInvokeId, qv::ZEMERR_TIMEOUT);
                dcp.m_bSignalAnswered = 1;
            }
            break;
        default:
            break;
    }
}
