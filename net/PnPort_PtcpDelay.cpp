// The port's line delay: the requester's rounds of five delay requests with their retries and the
// pause between rounds, the sample filter and average, and the responder that answers the neighbour's
// requests (with a follow-up when the adapter stamps its sends).
#include <cstring>
#include <initializer_list>
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "net/PnPort.h"
#include "net/PnPtcpFrame.h"

namespace {

// Countdown values are in microseconds because TickPtcp subtracts elapsed microseconds, while
// constants ending in Ns are compared with or added to adapter times in nanoseconds.
constexpr int32_t kResponseWaitUs = 200000;
constexpr int32_t kRetryWaitUs = 100000;
constexpr int32_t kRoundPauseUs = 8000000;
constexpr uint16_t kMaxRetries = 3;
constexpr uint16_t kRoundSamples = 5;
constexpr uint32_t kOneWayCeilingNs = 800;
constexpr uint32_t kFilterJumpNs = 500;
// Stands in for the measured sample when the round trip is no longer than the known port delays,
// so such a sample adds 10 / 2 = 5 ns to the sum.
constexpr uint32_t kShortRoundTripSample = 10;
constexpr uint64_t kAnswerLeadNs = 100000;
constexpr uint32_t kCyclicResidenceExtraNs = 20;
constexpr uint16_t kAnswersUntilReady = 6;
constexpr uint32_t kTerminalToleranceNs = 30;
constexpr uint32_t kDelayReportLength = 24;
constexpr uint32_t kDelayReportBase = 8;
constexpr uint32_t kPeerToPeerNoDelay = 0x2;

// Requester states.
constexpr uint16_t kReqSetUp = 0;
constexpr uint16_t kReqLinkWait = 1;
constexpr uint16_t kReqSend = 2;
constexpr uint16_t kReqWaitResponse = 3;
constexpr uint16_t kReqWaitFollowUp = 4;
constexpr uint16_t kReqPause = 5;
// RunLineDelayMeasurement does nothing in this state. The request has been handed over through
// m_bPendingFlush, and the state must be moved on from outside the state machine.
constexpr uint16_t kReqWaitFlush = 7;
// Responder states.
constexpr uint16_t kResFlush = 2;
constexpr uint16_t kResAnswer = 3;
constexpr uint16_t kResFollowUp = 4;
constexpr uint16_t kResIdle = 6;

// Indexes into m_apDelayTemplates; the enum is unscoped so the values convert to array indexes
// without a cast.
enum Template { kRequest = 0, kResponse = 1, kFollowUp = 2 };

}  // namespace

bool CPnPort::IsPtcpEnabled()
{
    // A true result also proves m_pStack is set, and the send methods rely on that before they
    // dereference it.
    return m_pStack && (m_pStack->m_dwModeFlags & kPnModeHardwarePorts) && Is100Mbit();
}

void CPnPort::TickPtcp(uint32_t us)
{
    // Stops at 0 instead of going negative. The comparison is done in 64 bits so that a tick
    // larger than an int32_t can hold still ends the countdown: 100000 left and a tick of 300000
    // gives 0.
    for (int32_t* c : {&m_nResponseCountdown, &m_nRetryCountdown})
        if (*c > 0) *c = int64_t(*c) > int64_t(us) ? *c - int32_t(us) : 0;
}

QvResult CPnPort::BuildPtcpDelayReqFrame()
{
    // The old template is released before the new one is allocated, so a failed allocation does
    // not leave an outdated frame in use.
    FreeStackBuffer(&m_apDelayTemplates[kRequest]);
    auto* f = static_cast<uint8_t*>(m_pStack ? m_pStack->AllocMessage(ptcp::kDelayReqLength) : nullptr);
    if (!f) return 1;
    ptcp::WriteDelayReq(f, m_abPortMac);
    m_apDelayTemplates[kRequest] = f;
    return 0;
}

QvResult CPnPort::BuildPtcpDelayResFrame()
{
    FreeStackBuffer(&m_apDelayTemplates[kResponse]);
    FreeStackBuffer(&m_apDelayTemplates[kFollowUp]);
    if (!m_pStack) return 1;
    // The frame type is fixed here from the follow-up flag, while SendPtcpDelayRes reads the flag
    // again at each send. After the flag or the local delays change, the templates must be
    // rebuilt, since set-up builds only those that are missing.
    const bool followUp = (m_wPortFlags & kPnPortFlagFollowUp) != 0;
    auto* f = static_cast<uint8_t*>(m_pStack->AllocMessage(ptcp::kDelayResLength));
    if (!f) return 1;
    ptcp::WriteDelayRes(f, m_abPortMac, followUp ? ptcp::kDelayResFollowUpMode : ptcp::kDelayRes, m_dwRxDelayLocal,
                        m_dwTxDelayLocal);
    m_apDelayTemplates[kResponse] = f;
    if (followUp) {
        auto* u = static_cast<uint8_t*>(m_pStack->AllocMessage(ptcp::kFollowUpLength));
        // The response template stays in place on this path; SendPtcpDelayFollowUp checks for its
        // own template and returns 1 without it.
        if (!u) return 1;
        ptcp::WriteFollowUp(u, m_abPortMac);
        m_apDelayTemplates[kFollowUp] = u;
    }
    return 0;
}

bool CPnPort::SendTemplate(uint8_t* frame, uint32_t cb, uint64_t sendTime, uint32_t stamped)
{
    if (SendPreparedFrame(frame, cb, sendTime, stamped) != 0) {
        ++m_dwSendFailures;
        ++m_Statistics.dwSendFailures;
        return false;
    }
    // Octets are counted only for frames that were accepted for sending.
    m_qwOctetsOut += cb;
    return true;
}

QvResult CPnPort::SendPtcpDelayReq(uint64_t sendTime)
{
    uint8_t* f = m_apDelayTemplates[kRequest];
    if (!IsPtcpEnabled() || !f) return 1;
    StoreBe16(f + ptcp::kHeaderAt + ptcp::kSequenceId, m_wRequestSequenceId);
    // Outside cyclic operation, or without a given time, the send is planned one cycle ahead. The
    // cycle time is in microseconds, so 1000 becomes 1000000 ns.
    if (sendTime == 0 || !IsCyclicActive(0)) sendTime = GetAdapterTime() + uint64_t(m_pStack->m_nCycleTimeUs) * 1000;
    // T1 is the planned send time, cut to its low 32 bits. That wraps about every 4.29 s, but
    // unsigned differences stay right for shorter intervals.
    m_dwT1 = uint32_t(sendTime);
    m_bRequestPending = 1;
    if (!SendTemplate(f, ptcp::kDelayReqLength, sendTime, 0)) return 1;
    ++m_Statistics.dwDelayReqSent;
    return 0;
}

// Fills in the prepared response and chooses the next responder state. Without follow-up the
// planned send time gives the residence and the exchange ends here; with follow-up the residence
// is sent as 0 and StepLineDelay waits for the real send stamp.
QvResult CPnPort::SendPtcpDelayRes(uint64_t sendTime)
{
    uint8_t* f = m_apDelayTemplates[kResponse];
    if (!IsPtcpEnabled() || !f) return 1;
    const bool followUp = (m_wPortFlags & kPnPortFlagFollowUp) != 0;
    const bool cyclic = IsCyclicActive(0);
    StoreBe16(f + ptcp::kHeaderAt + ptcp::kSequenceId, m_wAnsweredSequenceId);
    std::memcpy(f + ptcp::kResRequesterAt, m_abRequesterMac, 6);
    StoreBe32(f + ptcp::kResPortTimeAt, m_dwPeerRequestReceived);
    uint32_t residence = 0;
    // A request received at 1000000 and answered at 1100000 gives 100000 ns, or 100020 ns under
    // cyclic traffic.
    if (!followUp) residence = uint32_t(sendTime) - m_dwPeerRequestReceived + (cyclic ? kCyclicResidenceExtraNs : 0);
    StoreBe32(f + ptcp::kHeaderAt + ptcp::kDelay1ns, residence);
    // Answers count towards readiness only under cyclic traffic; the sixth sets m_bResponderReady.
    if (cyclic && ++m_nResponsesAnswered >= kAnswersUntilReady) m_bResponderReady = 1;
    m_nDelayResponderState = followUp ? kResFollowUp : kResIdle;
    if (!followUp) m_bResponsePending = 0;
    if (!SendTemplate(f, ptcp::kDelayResLength, sendTime, followUp ? 1 : 0)) {
        // No stamp will come for a response that never left: waiting for it would leave every later
        // request unanswered.
        m_nDelayResponderState = kResIdle;
        m_bResponsePending = 0;
        return 1;
    }
    ++m_Statistics.dwDelayResSent;
    return 0;
}

QvResult CPnPort::SendPtcpDelayFollowUp(uint64_t sendTime)
{
    uint8_t* f = m_apDelayTemplates[kFollowUp];
    // The responder is released before any check or send, so a missing template or a failed send
    // cannot leave it stuck on this request.
    m_nDelayResponderState = kResIdle;
    m_bResponsePending = 0;
    if (!IsPtcpEnabled() || !f) return 1;
    StoreBe16(f + ptcp::kHeaderAt + ptcp::kSequenceId, m_wAnsweredSequenceId);
    // Real send stamp minus receive time, in unsigned 32-bit arithmetic, so a wrap between them
    // does no harm: 0x00000100 - 0xFFFFFF00 gives 512.
    StoreBe32(f + ptcp::kHeaderAt + ptcp::kDelay1ns, m_dwResponseSent - m_dwPeerRequestReceived);
    std::memcpy(f + ptcp::kFollowUpRequesterAt, m_abRequesterMac, 6);
    if (!SendTemplate(f, ptcp::kFollowUpLength, sendTime, 0)) return 1;
    ++m_Statistics.dwFollowUpsSent;
    return 0;
}

// Advances the responder by at most one step per call and never blocks. Under cyclic traffic it
// only raises a flush bit and parks; otherwise it sends directly with a lead of 100 µs.
void CPnPort::StepLineDelay()
{
    switch (m_nDelayResponderState) {
        case 0:
            m_nDelayResponderState = kResIdle;
            return;
        case kResAnswer:
            if (IsCyclicActive(0)) {
                m_bPendingFlush |= kPnFlushDelayRes;
                m_nDelayResponderState = kResFlush;
            } else {
                SendPtcpDelayRes(GetAdapterTime() + kAnswerLeadNs);
            }
            return;
        case kResFollowUp: {
            uint64_t stamp = 0;
            // An unchanged stamp belongs to an earlier send, so the state is kept and the next
            // call looks again. Storing the new stamp below keeps it from being used twice.
            if (GetSendTimeBase(&stamp) != 0 || stamp == m_qwSendTimeBase) return;
            m_qwSendTimeBase = stamp;
            m_dwResponseSent = uint32_t(stamp);
            if (IsCyclicActive(0)) {
                m_bPendingFlush |= kPnFlushFollowUp;
                m_nDelayResponderState = kResFlush;
            } else {
                SendPtcpDelayFollowUp(GetAdapterTime() + kAnswerLeadNs);
            }
            return;
        }
        default:
            return;
    }
}

// Arms a single request, not a whole round: the sample and retry counts are left alone, so this is
// called again for every sample and every retry.
void CPnPort::StartDelayRound(int32_t responseUs)
{
    m_nLineDelayState = kReqSend;
    m_nResponseCountdown = responseUs;
    m_nRetryCountdown = kRetryWaitUs;
}

void CPnPort::PatchLldpSyncDomain()
{
    // A zero offset means the frame has no such block. The 38 bytes are a 6-byte MAC and two
    // 16-byte UUIDs, so a block at offset 100 needs a frame of at least 138 bytes.
    if (!m_pStack || !m_pLldpFrame || !m_nLldpPtcpAt || uint32_t(m_nLldpPtcpAt) + 38 > m_cbLldpFrame) return;
    uint8_t* tlv = m_pLldpFrame + m_nLldpPtcpAt;
    // When both UUIDs already match, the method leaves early so that m_nLldpCountdown is not reset
    // without a change.
    if (std::memcmp(tlv + 6, m_pStack->m_abSubdomainUuid, 16) == 0 &&
        std::memcmp(tlv + 22, m_pStack->m_abIrDataUuid, 16) == 0)
        return;
    std::memcpy(tlv + 6, m_pStack->m_abSubdomainUuid, 16);
    std::memcpy(tlv + 22, m_pStack->m_abIrDataUuid, 16);
    m_nLldpCountdown = 0;
}

void CPnPort::PatchLldpCableDelay()
{
    // The delay is the four bytes at offset 16 of the block, hence the check for 20.
    if (m_pLldpFrame && m_nLldpDelayAt && uint32_t(m_nLldpDelayAt) + 20 <= m_cbLldpFrame)
        StoreBe32(m_pLldpFrame + m_nLldpDelayAt + 16, m_dwCableDelay);
}

// Gives up on the neighbour after the retries run out. m_nResponseCountdown is left running, so
// measuring starts again from sample 0 once it ends.
void CPnPort::FailDelayRound()
{
    m_nDelaySamples = 0;
    m_nDelayRetries = 0;
    m_nRetryCountdown = 0;
    // The peer check is raised only when a delay was known, so repeated failures do not report
    // again. The value is cleared before the patch because PatchLldpCableDelay copies it into the
    // frame.
    if (m_dwCableDelay != 0) {
        m_dwCableDelay = 0;
        PatchLldpCableDelay();
        if (IsDeviceRole() && (m_wCheckFlags & kPnCheckLineDelay))
            ApplyPeerCheck(kPnPortErrLineDelay, kPnPortChangeLineDelay, true, true);
    }
    m_bRequestPending = 0;
    m_bResponsePending = 0;
    m_nLineDelayState = kReqPause;
}

// The requester's state machine, one step per call. TickPtcp runs its countdowns, and
// ComputeDelaySample moves it to the pause state when an answer has been evaluated.
void CPnPort::RunLineDelayMeasurement()
{
    switch (m_nLineDelayState) {
        case kReqSetUp: {
            if (!IsPtcpEnabled()) return;
            m_fRateRatio = 1.0f;
            m_dwCableDelay = 0;
            m_nResponseCountdown = m_nRetryCountdown = 0;
            m_dwT1 = m_dwT2 = m_dwPrevT1 = m_dwPrevT2 = m_dwT3 = m_dwT4 = 0;
            m_nDelaySamples = m_nDelayRetries = 0;
            m_qwDelayAccumulator = 0;
            m_dwBestDelaySample = 0;
            if (!m_apDelayTemplates[kRequest]) BuildPtcpDelayReqFrame();
            if (!m_apDelayTemplates[kResponse]) BuildPtcpDelayResFrame();
            // Until LLDP is sending and the link is up, the state stays at set-up and the resets
            // above are repeated on each call; the templates are kept once built.
            if (m_nLldpState != kPnLldpSending || !IsLinkUp()) return;
            PnNeighbourTlvValues& v = m_aNeighbourTlvs[m_nSelectedNeighbour & 3];
            std::memset(v.abPtcpSubdomainUuid, 0, 16);
            std::memset(v.abIrDataUuid, 0, 16);
            static const uint8_t kZero[16] = {};
            if (m_pStack->GetRole() == kPnRoleController && m_pStation) {
                // The UUIDs belong to the stack, not the port, so they are created only while
                // still zero; a port that gets here later reuses them. They must exist before
                // PatchLldpSyncDomain copies them.
                if (std::memcmp(m_pStack->m_abSubdomainUuid, kZero, 16) == 0)
                    m_pStack->CreateUuid(m_pStation, m_pStack->m_abSubdomainUuid);
                std::memcpy(m_pStack->m_abSyncMasterMac, m_pStation->m_abMac, 6);
                if (std::memcmp(m_pStack->m_abIrDataUuid, kZero, 16) == 0)
                    m_pStack->CreateUuid(m_pStation, m_pStack->m_abIrDataUuid);
                // PatchLldpSyncDomain starts writing at offset 6, so the MAC in front has to be
                // copied here.
                if (m_pLldpFrame && m_nLldpPtcpAt && uint32_t(m_nLldpPtcpAt) + 38 <= m_cbLldpFrame)
                    std::memcpy(m_pLldpFrame + m_nLldpPtcpAt, m_pStack->m_abSyncMasterMac, 6);
                PatchLldpSyncDomain();
            }
            if (m_pLldpFrame && m_nLldpPortStatusAt && uint32_t(m_nLldpPortStatusAt) + 4 <= m_cbLldpFrame)
                StoreBe16(m_pLldpFrame + m_nLldpPortStatusAt + 2, 0);
            if (m_pHostRxDelay) *m_pHostRxDelay = 0;
            m_nLineDelayState = kReqLinkWait;
            return;
        }
        case kReqLinkWait:
            if (!IsLinkUp()) return;
            if (m_pStack->GetRole() == kPnRoleController) m_bSyncRunning = 0;
            m_nLldpCountdown = 0;
            StartDelayRound(kResponseWaitUs);
            return;
        case kReqSend:
            // The state is kept, so the request goes out on a later call once the link is back and
            // the neighbour's no-delay bit is clear.
            if (!IsLinkUp() || (m_dwPeerToPeerBoundary & kPeerToPeerNoDelay)) return;
            // Every request gets its own SequenceID, also the one sent with the flush: a peer does not
            // answer a repeated one while cyclic traffic runs.
            ++m_wRequestSequenceId;
            if (IsCyclicActive(0)) {
                m_bPendingFlush |= kPnFlushDelayReq;
                m_nLineDelayState = kReqWaitFlush;
            } else {
                SendPtcpDelayReq(0);
                m_nLineDelayState = kReqWaitResponse;
                m_nResponseCountdown = kResponseWaitUs;
            }
            return;
        case kReqWaitResponse:
        case kReqWaitFollowUp:
            // The overall wait is tested before the retry wait. If one long tick ends both while
            // waiting for a response, the samples are dropped and the 8 s pause begins without
            // using a retry.
            if (m_nResponseCountdown <= 0) {
                if (m_nLineDelayState == kReqWaitFollowUp) {
                    StartDelayRound(kResponseWaitUs);
                } else {
                    m_nDelaySamples = 0;
                    m_nResponseCountdown = kRoundPauseUs;
                    m_nLineDelayState = kReqPause;
                }
            } else if (m_nRetryCountdown <= 0) {
                // A retry goes through the pause state, where the rest of the 200 ms wait runs out
                // before the next request. With three retries allowed, the fourth unanswered
                // request in a row ends in FailDelayRound.
                if (m_nDelayRetries < kMaxRetries) {
                    ++m_nDelayRetries;
                    if (m_nLineDelayState == kReqWaitResponse) m_nRetryCountdown = kRetryWaitUs;
                    m_nLineDelayState = kReqPause;
                } else {
                    FailDelayRound();
                }
            }
            return;
        // Serves both the short gap between requests and the long pause between rounds;
        // m_nResponseCountdown decides which. With fewer than five samples the next request is
        // armed. With five, the count is cleared and the 8 s pause set, so the next pass starts a
        // new round.
        case kReqPause:
            if (m_nResponseCountdown > 0) return;
            if (m_nDelaySamples < kRoundSamples) {
                StartDelayRound(kResponseWaitUs);
                return;
            }
            m_nDelaySamples = 0;
            m_nResponseCountdown = kRoundPauseUs;
            StartControllerIrt();
            return;
        default:
            return;
    }
}

// Turns one completed exchange into a one-way delay and adds it to the round's sum; the fifth
// sample hands the average to StoreCableDelay. T1, T2 and T4 must be set before the call.
void CPnPort::ComputeDelaySample(const uint8_t* header)
{
    m_nDelayRetries = 0;
    m_nLineDelayState = kReqPause;
    m_nResponseCountdown = kResponseWaitUs;
    m_bRequestPending = 0;
    const uint32_t residence = LoadBe32(header + ptcp::kDelay1ns);
    m_dwT3 = m_dwT2 + residence;
    if (m_nDelaySamples == 0) m_qwDelayAccumulator = 0;
    // The round is already complete, so a further answer must not change the stored delay.
    if (m_nDelaySamples >= kRoundSamples) {
        m_qwDelayAccumulator = 0;
        ++m_nDelaySamples;
        return;
    }

    // The peer's residence time in local time: its clock may run at another rate.
    uint32_t d = residence;
    if (m_dwPrevT1 != 0 && m_dwPrevT2 != 0) {
        const uint32_t dt2 = m_dwT2 - m_dwPrevT2;
        const uint32_t dt1 = m_dwT1 - m_dwPrevT1;
        if (dt1 != 0 && dt2 != 0) {
            const float q = float(dt2) / float(dt1);
            d = ptcp::ClampToU32(double(float(d) / q));
        }
    }
    m_dwPrevT1 = m_dwT1;

    // Round trip without the peer's residence. With T4 - T1 = 102000 and d = 100000, w is 2000;
    // port delays v of 1400 leave a sample of 600, which is 300 ns one way.
    const uint32_t w = m_dwT4 - m_dwT1 - d;
    const PnNeighbourTlvValues& n = m_aNeighbourTlvs[m_nSelectedNeighbour & 3];
    const uint64_t v = uint64_t(n.dwRxDelay) + n.dwTxDelay + m_dwTxDelayLocal + m_dwRxDelayLocal;
    uint32_t sample;
    uint32_t noted = 0;
    bool haveNote = false;
    if (w > v) {
        sample = uint32_t(w - v);
        // A jump of 500 ns or more above the last accepted sample is replaced by that sample.
        // After 600, a sample of 1150 counts as 600, while 1050 is accepted and becomes the new
        // reference, so the reference can also rise. Zero means there is no reference yet.
        if (m_dwBestDelaySample != 0 && sample >= m_dwBestDelaySample + kFilterJumpNs)
            sample = m_dwBestDelaySample;
        else
            m_dwBestDelaySample = sample;
    } else {
        sample = kShortRoundTripSample;
        if (w & 0xFFFF) {
            m_dwBestDelaySample = sample;
            noted = w & 0xFFFF;
            haveNote = true;
        }
    }
    uint32_t oneWay = sample / 2;
    if (oneWay > kOneWayCeilingNs) {
        if (!haveNote) noted = oneWay;
        haveNote = true;
        oneWay = kOneWayCeilingNs;
    }
    m_qwDelayAccumulator += oneWay;
    if (haveNote && m_pStack->IsHardwareVariant()) {
        uint8_t report[kDelayReportLength];
        StoreLe32(report, m_dwCableDelay);
        ++m_nDelayReports;
        // Report number in the upper half, noted value in the lower: report 3 with 900 gives
        // 0x00030384. The delay at the start of the report is still the one stored before this
        // round.
        StoreLe32(report + 4, (m_nDelayReports << 16) | (noted & 0xFFFF));
        StoreLe32(report + 8, m_dwT1);
        StoreLe32(report + 12, m_dwT2);
        StoreLe32(report + 16, m_dwT3);
        StoreLe32(report + 20, m_dwT4);
        m_pStack->LinkedRequest(m_nPortIndex + kDelayReportBase, m_nPortIndex, report, sizeof report, 0);
    }

    if (++m_nDelaySamples != kRoundSamples) return;
    const uint64_t average = m_qwDelayAccumulator / kRoundSamples;
    if (average > kOneWayCeilingNs) {
        m_nDelaySamples = 0;
        m_nResponseCountdown = kRoundPauseUs;
        m_qwDelayAccumulator = 0;
        return;
    }
    StoreCableDelay(uint32_t(average));
}

void CPnPort::StoreCableDelay(uint32_t average)
{
    // The new average weighs one third against the stored delay: 360 after 300 gives (360 + 600) /
    // 3 = 320. A stored 0 means no measurement, so after set-up or a failed round the first
    // average is taken as it is.
    if (m_dwCableDelay != 0) average = uint32_t((uint64_t(average) + 2ull * m_dwCableDelay) / 3);
    const PnNeighbourTlvValues& n = m_aNeighbourTlvs[m_nSelectedNeighbour & 3];
    if (m_pStack->GetRole() == kPnRoleController && (m_pStack->m_dwModeFlags & kPnModeTerminal) && IsCyclicActive(0) &&
        n.dwCableDelay != 0) {
        // Holds the result within 30 ns of the delay the neighbour reports. With c = 100, 150
        // becomes 130 and 50 becomes 70, each noting a difference of 20. The lower limit is
        // skipped for c up to 30, where the subtraction would give no usable limit.
        const uint32_t c = n.dwCableDelay;
        if (average > c + kTerminalToleranceNs) {
            m_nLastClampDifference = average - (c + kTerminalToleranceNs);
            ++m_nLineDelayClamps;
            average = c + kTerminalToleranceNs;
        } else if (c > kTerminalToleranceNs && average < c - kTerminalToleranceNs) {
            m_nLastClampDifference = (c - kTerminalToleranceNs) - average;
            ++m_nLineDelayClamps;
            average = c - kTerminalToleranceNs;
        }
    }
    m_dwCableDelay = average;
    m_Statistics.dwCableDelay = average;
    // Whole receive path from the neighbour: its transmit delay, the cable, and this port's
    // receive delay.
    if (m_pHostRxDelay) *m_pHostRxDelay = n.dwTxDelay + m_dwRxDelayLocal + m_dwCableDelay;
    PatchLldpCableDelay();
    // Zero marks the earlier stamps as absent, so no clock rate is taken across the 8 s pause,
    // which is longer than a 32-bit nanosecond difference can hold.
    m_dwPrevT1 = m_dwPrevT2 = 0;
    if (IsDeviceRole() && (m_wCheckFlags & kPnCheckLineDelay))
        ApplyPeerCheck(kPnPortErrLineDelay, kPnPortChangeLineDelay, m_dwCableDelay > m_dwCheckLineDelay, true);
}
