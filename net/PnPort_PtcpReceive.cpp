// PTCP frames received on a port: delay requests to answer, delay responses and follow-ups that
// give the requester its samples, and the sync master's frames that drive the device's sync state.
#include <cstring>
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "net/PnPort.h"
#include "net/PnPtcpFrame.h"

namespace {

// A value of m_nLineDelayState: set when a response announces a follow-up, and required before
// that follow-up yields a sample.
constexpr uint16_t kReqWaitFollowUp = 4;
constexpr uint16_t kResAnswer = 3;
constexpr uint16_t kResIdle = 6;
// Values of m_nDeviceSyncState. Syncs from the expected master move it from 2 through 3 to 4, and
// from 7 straight back to 4.
constexpr uint16_t kSyncWaitFirst = 2;
constexpr uint16_t kSyncHandshake = 3;
constexpr uint16_t kSyncSynchronised = 4;
constexpr uint16_t kSyncTimedLost = 7;
constexpr uint16_t kPortFlagExpectedMaster = 0x0002;
constexpr uint16_t kPortFlagAwaitFollowUp = 0x0004;
constexpr uint16_t kPortFlagPhaseMiss = 0x0008;
constexpr uint32_t kLinkedRequestRestoreSync = 34;
constexpr uint32_t kLinkedRequestSetSyncMode = 60;
constexpr uint32_t kLinkedRequestGetSyncMode = 61;
constexpr uint16_t kSyncModeTaken = 1;
constexpr QvResult kSyncClockMissing = 1;
constexpr uint64_t kNsPerSecond = 1000000000ull;

bool IsSyncId(uint16_t f)
{
    return f == ptcp::kSync || f == ptcp::kSyncAlt;
}
bool IsSyncWithFollowUpId(uint16_t f)
{
    return f == ptcp::kSyncWithFollowUp || f == ptcp::kSyncWithFollowUpAlt;
}

}  // namespace

// The master named by a sync frame's subdomain TLV becomes the stack's; every port's LLDP PTCP status
// follows (at once, or with the deferred update once the port's last LLDP frame has left).
void CPnPort::TakeSubdomainMaster(const uint8_t* master, uint16_t frameId)
{
    CPnStack* stack = m_pStack;
    const uint16_t state = stack->m_nDeviceSyncState;
    // A master is adopted only in states 2 and 7, so another master's frame cannot replace the
    // stored one during the handshake or while synchronised. A sync that announces a follow-up
    // does not change the stored address either; its follow-up can.
    if (!IsSyncWithFollowUpId(frameId) && (state == kSyncWaitFirst || state == kSyncTimedLost)) {
        std::memcpy(stack->m_abSyncMasterMac, master, 6);
        const uint32_t ports = stack->GetAdapterPortCount();
        for (uint32_t i = 0; i < ports; ++i) {
            CPnPort* p = stack->GetAdapterPort(i);
            // An offset of 0 means the port's LLDP frame has no PTCP status to patch. The bound
            // keeps the six address bytes inside the frame.
            if (!p || !p->m_pLldpFrame || !p->m_nLldpPtcpAt || uint32_t(p->m_nLldpPtcpAt) + 6 > p->m_cbLldpFrame)
                continue;
            // Ports that already advertise this master are left alone, so their LLDP countdown is
            // not cut short for nothing.
            if (std::memcmp(p->m_pLldpFrame + p->m_nLldpPtcpAt, master, 6) == 0) continue;
            if (p->m_bDeferredPtcpArmed) {
                p->m_bDeferredPtcpPending = 1;
            } else {
                std::memcpy(p->m_pLldpFrame + p->m_nLldpPtcpAt, master, 6);
                p->m_nLldpCountdown = 0;
            }
        }
    }
    // ReceivePtcp consumes this flag. After a sync that announces a follow-up it returns before
    // clearing the flag, so the follow-up still counts as the master's.
    if (std::memcmp(stack->m_abSyncMasterMac, master, 6) == 0) m_wPortFlags |= kPortFlagExpectedMaster;
}

// One sync frame taken from the expected master: the device's sync state moves on.
void CPnPort::StepDeviceSync()
{
    CPnStack* stack = m_pStack;
    const bool hardware = stack->IsHardwareVariant();
    const bool service = !hardware && stack->HasLinkedService() && (stack->m_dwModeFlags & kPnModeRoleOptionA);
    // Returns false only when the host request fails. The mode is preset to 1, so without a host
    // the handshake below finds the mode already taken.
    auto hostSyncMode = [&](uint16_t* mode) -> bool {
        *mode = kSyncModeTaken;
        if (hardware) return stack->LinkedRequest(kLinkedRequestGetSyncMode, 0, mode, sizeof *mode, 0) == 0;
        if (service) return stack->LinkedServiceOp4(kLinkedRequestGetSyncMode, mode, sizeof *mode) == 0;
        return true;  // no host that keeps a sync mode: nothing to take over
    };
    auto setHostSyncMode = [&](uint16_t mode) {
        if (hardware) stack->LinkedRequest(kLinkedRequestSetSyncMode, 0, &mode, sizeof mode, 0);
        if (service) stack->LinkedServiceOp3(kLinkedRequestSetSyncMode, &mode, sizeof mode);
    };
    if (stack->m_nDeviceSyncState == kSyncWaitFirst) {
        uint16_t mode = 0;
        if (hostSyncMode(&mode) && mode != kSyncModeTaken) {
            // The host's own mode is kept before it is overwritten, so that the end of the
            // handshake can write it back.
            stack->m_wStoredHostSyncMode = mode;
            setHostSyncMode(kSyncModeTaken);
        }
        // Control goes on into the handshake block, so one sync frame can take the state from 2 to
        // 4 if the host reports mode 1 at once.
        stack->m_nDeviceSyncState = kSyncHandshake;
    }
    if (stack->m_nDeviceSyncState == kSyncHandshake) {
        uint16_t mode = 0;
        const QvResult pending = stack->SyncClockOp32();
        // The mode is read back rather than assumed. If the read fails, the mode is not 1 yet or
        // the clock call gives another result, the state stays at 3 and the next accepted sync
        // tries again.
        if (hostSyncMode(&mode) && mode == kSyncModeTaken && (pending == 0 || pending == kSyncClockMissing)) {
            SyncReceiveTime(1);
            SetupSendClockTimer();
            if (hardware && (stack->m_dwModeFlags & kPnModeRestoreSyncMode)) {
                uint16_t value = 0;
                stack->LinkedRequest(kLinkedRequestRestoreSync, 0, &value, sizeof value, 0);
                // Cleared after the request, so a later handshake does not repeat it unless the
                // flag is set again.
                stack->m_dwModeFlags &= ~kPnModeRestoreSyncMode;
            } else if (stack->m_wStoredHostSyncMode != 0) {
                setHostSyncMode(stack->m_wStoredHostSyncMode);
            }
            stack->m_nDeviceSyncState = kSyncSynchronised;
        }
    } else {
        // After a timeout the state returns to 4 without a new handshake. m_bSyncReceived is set
        // in this branch only, so frames spent on the handshake do not raise it.
        if (stack->m_nDeviceSyncState == kSyncTimedLost) stack->m_nDeviceSyncState = kSyncSynchronised;
        m_bSyncReceived = 1;
    }
    m_bSyncFrameSeen = 1;
    // Both timeouts restart even when the handshake is still incomplete, since the frame shows
    // that the master is present.
    stack->m_nSyncTimeout = int32_t(stack->m_nSyncTimeoutReload);
    stack->m_nTakeoverTimeout = int32_t(stack->m_nTakeoverTimeoutReload);
}

// Returns 1 for a frame that cannot be parsed and 0 otherwise, including frames dropped as stale,
// out of phase or meant for another port. The steps build on each other: sequence check,
// accumulated delay, phase check, TLV values, then either the sync step or the delay measurement.
QvResult CPnPort::ReceivePtcp(const uint8_t* header, uint32_t length, uint16_t frameId, uint32_t stamp)
{
    // The header must be whole; the TLVs behind it are walked bounded by the frame.
    if (!header || length < ptcp::kHeaderLength || !m_pStack) return 1;
    CPnStack* stack = m_pStack;
    const uint16_t sequenceId = LoadBe16(header + ptcp::kSequenceId);
    const bool sync = IsSyncId(frameId);
    const bool syncFollowUp = frameId == ptcp::kSyncFollowUp || frameId == ptcp::kSyncFollowUpAlt;
    const bool syncWithFollowUp = IsSyncWithFollowUpId(frameId);
    // For a follow-up this is replaced below by the arrival stamp of the sync it completes.
    uint32_t receiveStamp = stamp;
    const uint8_t* tlvStart = header + ptcp::kHeaderLength;
    uint32_t tlvLength = length - ptcp::kHeaderLength;

    // A follow-up without a sync waiting for it is walked from the header on.
    if (syncFollowUp && !(m_wPortFlags & kPortFlagAwaitFollowUp)) {
        // tlvStart equal to header also marks this case for the phase check further down, which
        // then leaves the frame out.
        tlvStart = header;
        tlvLength = length;
    }
    ptcp::Tlvs t;
    // The walk comes before any member is changed, so a malformed frame leaves port and stack as
    // they were.
    if (!ptcp::WalkTlvs(tlvStart, tlvLength, t)) return 1;

    if (sync || syncWithFollowUp) {
        // Signed distance, so that the count goes on over the wrap; a frame of another master than the
        // one taken starts the count afresh.
        const int16_t ahead = int16_t(uint16_t(sequenceId - stack->m_wSyncSequenceId));
        const bool otherMaster = t.subdomain && std::memcmp(t.subdomain, stack->m_abSyncMasterMac, 6) != 0;
        if (sequenceId != 0 && stack->m_wSyncSequenceId != 0 && ahead <= 0 && !otherMaster) return 0;
        stack->m_wSyncSequenceId = sequenceId;
        // A new sync ends the wait for the previous one's follow-up.
        m_wPortFlags &= uint16_t(~kPortFlagAwaitFollowUp);
        // The sum is in nanoseconds: fields of 1000, 5 and 20 give 10025. Widening before the
        // multiplication keeps large 10 ns counts from overflowing 32 bits.
        m_qwAccumulatedDelay = uint64_t(LoadBe32(header + ptcp::kDelay10ns)) * 10 + header[ptcp::kDelay1nsByte] +
                               LoadBe32(header + ptcp::kDelay1ns);
        if (syncWithFollowUp) {
            m_wPortFlags |= kPortFlagAwaitFollowUp;
            m_dwSyncReceiveStamp = stamp;
        }
    } else if (syncFollowUp) {
        // A follow-up belongs to the last accepted sync only if it repeats that sync's number.
        if (sequenceId != stack->m_wSyncSequenceId) return 0;
        if (m_wPortFlags & kPortFlagAwaitFollowUp) {
            m_wPortFlags &= uint16_t(~kPortFlagAwaitFollowUp);
            // The follow-up's correction is signed: 0xFFFFFFF6 is -10, so an accumulated 1000
            // becomes 990 through unsigned wraparound.
            m_qwAccumulatedDelay += uint64_t(int64_t(int32_t(LoadBe32(header + ptcp::kDelay1ns))));
            receiveStamp = m_dwSyncReceiveStamp;
        }
    } else if (frameId != ptcp::kDelayReq) {
        // Responses and their follow-ups must carry the number of this port's own request. Delay
        // requests are exempt because the peer numbers them.
        if (sequenceId != m_wRequestSequenceId) return 0;
    }

    // The phase check of a sync frame once cyclic operation or the synchronised state runs.
    if (sync || (syncFollowUp && tlvStart != header)) {
        const bool check = (IsCyclicActive(0) || (stack->m_dwModeFlags & kPnModeSyncPhaseLost) ||
                            stack->m_nDeviceSyncState == kSyncSynchronised) &&
                           !(m_wPortFlags & kPnPortFlagNoSyncPhaseCheck);
        if (check) {
            // One miss drops the frame and sets the port flag; a second in a row also sets the
            // stack's phase-lost mode. On the way back the first good frame only clears the port
            // flag and is dropped, and the next good one clears the mode and is processed. Dropped
            // frames do not reach StepDeviceSync, so they do not reload the timeouts.
            if (IsSyncPhaseOff(m_qwAccumulatedDelay, receiveStamp, sequenceId)) {
                if (m_wPortFlags & kPortFlagPhaseMiss)
                    stack->m_dwModeFlags |= kPnModeSyncPhaseLost;
                else
                    m_wPortFlags |= kPortFlagPhaseMiss;
                return 0;
            }
            if (m_wPortFlags & kPortFlagPhaseMiss) {
                m_wPortFlags &= uint16_t(~kPortFlagPhaseMiss);
                return 0;
            }
            stack->m_dwModeFlags &= ~kPnModeSyncPhaseLost;
        } else {
            m_wPortFlags &= uint16_t(~kPortFlagPhaseMiss);
        }
    }

    const bool delayFrame = frameId >= ptcp::kDelayReq && frameId <= ptcp::kDelayRes;
    if (delayFrame && frameId != ptcp::kDelayReq && t.requester && std::memcmp(t.requester, m_abPortMac, 6) != 0)
        return 0;  // an answer to another port's request
    PnNeighbourTlvValues& n = m_aNeighbourTlvs[m_nSelectedNeighbour & 3];
    // The TLV holds the master's address in 6 bytes, then the 16-byte subdomain UUID. A frame of
    // another subdomain cannot name a master here.
    if (t.subdomain && std::memcmp(t.subdomain + 6, stack->m_abSubdomainUuid, 16) == 0)
        TakeSubdomainMaster(t.subdomain, frameId);
    bool carriesTime = false;
    uint64_t syncTime = 0;
    if (t.time && !syncWithFollowUp) {
        const uint64_t seconds = (uint64_t(LoadBe16(t.time)) << 32) | LoadBe32(t.time + 2);
        // This is the master's time at the moment of reception: its timestamp plus the delays
        // along the path. Two seconds, 500 ns and delays of 100, 50, 30 and 20 ns give 2000000700.
        // The neighbour's transmit delay is the one stored earlier, as this frame's port
        // parameters are read afterwards.
        syncTime = seconds * kNsPerSecond + LoadBe32(t.time + 6) + m_qwAccumulatedDelay + n.dwTxDelay +
                   m_dwRxDelayLocal + m_dwCableDelay;
        carriesTime = true;
    }
    if (t.portParameter) {
        n.dwRxDelay = LoadBe32(t.portParameter + 2);
        n.dwTxDelay = LoadBe32(t.portParameter + 6);
    }
    if (t.portTime) {
        m_dwPrevT2 = m_dwT2;
        m_dwT2 = LoadBe32(t.portTime + 2);
    }

    // The stamp, delay and master flag are now stored; the time itself is taken when the follow-up
    // arrives.
    if (syncWithFollowUp) return 0;
    if ((sync && carriesTime) || syncFollowUp) {
        const bool fromMaster = (m_wPortFlags & kPortFlagExpectedMaster) != 0;
        // Cleared before the tests, so that one match does not vouch for a later frame.
        m_wPortFlags &= uint16_t(~kPortFlagExpectedMaster);
        if (!IsPtcpEnabled() || !fromMaster) return 0;
        ++m_Statistics.dwSyncTaken;
        ++m_nSyncFramesSeen;
        m_dwSyncReceiveStamp = receiveStamp;
        m_qwSyncMasterTime = syncTime;
        StepDeviceSync();
        return 0;
    }
    if (sync) return 0;

    switch (frameId) {
        case ptcp::kDelayReq:
            if (!IsPtcpEnabled() || !m_apDelayTemplates[1] || !t.requester) return 0;
            // A repeated number is refused only during cyclic operation. A responder state other
            // than 0 and 6 means an earlier request is still being answered, and its stored values
            // must not be overwritten.
            if ((sequenceId == m_wAnsweredSequenceId && IsCyclicActive(0)) ||
                (m_nDelayResponderState != kResIdle && m_nDelayResponderState != 0))
                return 0;
            ++m_Statistics.dwDelayReqReceived;
            m_wAnsweredSequenceId = sequenceId;
            std::memcpy(m_abRequesterMac, t.requester, 6);
            m_dwPeerRequestReceived = stamp;
            // Nothing is sent here: requester, stamp and state are left for the code that sends
            // the response.
            m_bResponsePending = 1;
            m_nDelayResponderState = kResAnswer;
            return 0;
        case ptcp::kDelayResFollowUpMode:
            ++m_Statistics.dwDelayResWithFollowUpReceived;
            m_dwT4 = stamp;
            m_nLineDelayState = kReqWaitFollowUp;
            return 0;
        case ptcp::kDelayRes:
            m_dwT4 = stamp;
            [[fallthrough]];
        case ptcp::kDelayFollowUp:
            if (frameId == ptcp::kDelayFollowUp) ++m_Statistics.dwFollowUpsReceived;
            // A plain response needs a pending request, while a follow-up needs the wait state set
            // by the response before it.
            if (frameId == ptcp::kDelayRes ? !m_bRequestPending : m_nLineDelayState != kReqWaitFollowUp) return 0;
            ComputeDelaySample(header);
            return 0;
        default:
            return 0;
    }
}
