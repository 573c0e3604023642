// MRP manager: closes the ring by blocking its secondary port while its own test frames come round,
// opens it (forwarding the secondary, announcing the topology change) when they stop or a client
// reports a link down.
#include <cstring>
#include "cm/PnCmTypes.h"
#include "component/PnStack.h"
#include "framework/LogWire.h"
#include "net/PnMrpFrame.h"
#include "net/PnPort.h"

namespace {

// Counts of a domain minus one; a count of 0 stays 0 rather than wrapping to 65,535.
uint16_t LessOne(uint16_t count)
{
    return count ? uint16_t(count - 1) : 0;
}

// MrpRestartRole writes 1 for a role, so a restart enters at kStart. In kOpenBothUp the secondary
// is still blocked and no own test has come back; only in kOpen does it forward.
enum ManagerState : uint16_t { kStart = 1, kNoLink = 2, kPrimaryUp = 3, kOpen = 4, kClosed = 5, kOpenBothUp = 6 };

}  // namespace

// Enters kClosed or kOpenBothUp with a fresh missed count. It switches no port, so the secondary
// must be blocked before the call. noTopologyChange keeps a later opening by missed tests
// unannounced, until a test received in kClosed clears the flag.
void CPnStack::MrpSetRingState(uint32_t noTopologyChange, uint32_t open)
{
    const MrpDomainRecord* d = MrpCurrentDomain();
    if (!d) return;
    m_nMrpMissedLimit = LessOne(d->wTestCount);
    m_nMrpMissedCount = 0;
    m_wMrpFlags = noTopologyChange ? (m_wMrpFlags | kMrpFlagNoTopologyChange) : (m_wMrpFlags & ~kMrpFlagNoTopologyChange);
    ++m_nMrpTransitions;
    m_nMrpState = open ? kOpenBothUp : kClosed;
    MrpSendTest(d->wTestInterval);
}

void CPnStack::MrpManagerCycle()
{
    // Looked up afresh in each cycle because SetMrpDomainTable frees the old table; a kept pointer
    // would dangle.
    const MrpDomainRecord* d = MrpCurrentDomain();
    if (!d) return;
    if (m_nMrpState == kStart) {
        // Without a test interval the test frames would leave every cycle: the ring stays unmanaged.
        if (d->wTestInterval == 0) {
            if (!m_bMrpNoIntervalLogged)
                Log(kLogLevelWarning, "Profinet: MRP domain %u has no test interval, the manager does not start",
                    unsigned(d->wIndex));
            // Stays set until MrpRestartRole clears it. The state remains kStart, so a later
            // record with an interval still lets the manager start.
            m_bMrpNoIntervalLogged = true;
            return;
        }
        m_nMrpMissedLimit = LessOne(d->wTestCount);
        m_nMrpMissedCount = 0;
        m_anMrpTimers[0] = m_anMrpTimers[1] = 0;
        m_nMrpTopologyRepeats = LessOne(d->wTopologyChangeCount);
        // Must precede MrpResetRingPorts, which works on these two indices. SetMrpRole fills the
        // array from the lowest mask bits: mask 0x0006 gives primary 1 and secondary 2.
        m_nMrpPrimary = m_anMrpRingPort[0];
        m_nMrpSecondary = m_anMrpRingPort[1];
        m_wMrpFlags = uint16_t((m_wMrpFlags & ~(kMrpFlagFastTest | kMrpFlagNoTopologyChange)) | kMrpFlagLinkReact |
                               kMrpFlagLinkOpen);
        m_nMrpReserveLimit = 15;
        m_bMrpRivalTest = false;
        // Stores each port's MAC as the other's partner, by which MrpManagerReceive knows its own
        // tests, and blocks both ports.
        MrpResetRingPorts();
        m_nMrpState = kNoLink;
        return;
    }
    CPnPort* primary = MrpPort(m_nMrpPrimary);
    CPnPort* secondary = MrpPort(m_nMrpSecondary);
    if (!primary || !secondary) return;
    const bool primaryDown = primary->GetLinkState() == kPnLinkDown;
    const bool secondaryDown = secondary->GetLinkState() == kPnLinkDown;
    const bool testDue = m_anMrpTimers[0] <= 0;

    switch (m_nMrpState) {
        case kNoLink:
            if (primary->IsLinkUp()) {
                MrpSetRingPortState(m_nMrpPrimary, 1);
                MrpSendTest(d->wTestInterval);
                m_nMrpState = kPrimaryUp;
            } else if (secondary->IsLinkUp()) {
                // Only the other port has a link: it becomes the primary and forwards. The 0
                // leaves out the topology change and the station move.
                MrpSwapRingPorts(0);
                m_nMrpState = kPrimaryUp;
            }
            break;
        case kPrimaryUp:
            if (primaryDown) {
                m_anMrpTimers[0] = 0;
                MrpSetRingPortState(m_nMrpPrimary, 0);
                m_nMrpState = kNoLink;
            } else if (secondary->IsLinkUp()) {
                // The secondary stays blocked until missed tests show that the ring is open;
                // forwarding it on link-up could close a loop.
                MrpSetRingState(1, 1);
            } else if (testDue) {
                // The short interval lasts for one test: the next due one returns to the normal
                // interval, and a new link report may shorten it again.
                m_wMrpFlags &= ~kMrpFlagFastTest;
                MrpSendTest(d->wTestInterval);
            }
            break;
        case kOpen:
            if (primaryDown) {
                MrpSwapRingPorts(1);
                m_nMrpState = kPrimaryUp;
            } else if (secondaryDown) {
                // Blocked now so that a returning link meets a blocked port, as kPrimaryUp
                // expects. This also moves the stations back to the primary.
                MrpSetRingPortState(m_nMrpSecondary, 0);
                m_nMrpState = kPrimaryUp;
            } else if (testDue) {
                m_wMrpFlags &= ~kMrpFlagFastTest;
                MrpSendTest(d->wTestInterval);
            }
            break;
        case kOpenBothUp:
        case kClosed:
            // Both ports up with the secondary blocked: closed, or (6) not yet seen closed. Either way
            // missed tests open the ring; a ring open from the start would otherwise keep the stations
            // behind the secondary cut off.
            if (primaryDown) {
                MrpSwapRingPorts(1);
                m_nMrpState = kPrimaryUp;
            } else if (secondaryDown) {
                if (m_nMrpState == kOpenBothUp) MrpSetRingPortState(m_nMrpSecondary, 0);
                m_nMrpState = kPrimaryUp;
            } else if (testDue) {
                m_wMrpFlags &= ~kMrpFlagFastTest;
                // Another manager's tests keep coming: it blocks the ring, and opening here as well
                // would close a loop through both.
                if (m_nMrpState == kOpenBothUp && m_bMrpRivalTest) {
                    // Once the rival falls silent, the full number of tests must be missed before
                    // this manager opens. MrpSendTest clears the rival mark, so the rival must be
                    // heard again after each test.
                    m_nMrpMissedCount = 0;
                    MrpSendTest(d->wTestInterval);
                    break;
                }
                // With a test count of 3 the limit is 2: two due tests raise the count to 1 and 2,
                // the third opens the ring. A test count of 0 or 1 opens it at the first.
                if (m_nMrpMissedCount < m_nMrpMissedLimit) {
                    ++m_nMrpMissedCount;
                    MrpSendTest(d->wTestInterval);
                    break;
                }
                // The own tests stopped coming round: the ring is open.
                MrpSetRingPortState(m_nMrpSecondary, 1);
                m_nMrpMissedCount = 0;
                m_nMrpMissedLimit = LessOne(d->wTestCount);
                // Sent after the secondary forwards, because MrpSendFrame puts frames other than
                // tests only on forwarding ports; so it leaves on both.
                if (!(m_wMrpFlags & kMrpFlagNoTopologyChange))
                    MrpSendFrame(mrp::kKindTopologyChange, d->wTopologyChangeInterval);
                m_nMrpState = kOpen;
                MrpSendTest(d->wTestInterval);
            }
            break;
        default:
            break;
    }
}

void CPnStack::MrpManagerReceive(const uint8_t* pdu, const uint8_t* dst, const uint8_t* src, uint32_t length,
                                 uint32_t port)
{
    const MrpDomainRecord* d = MrpCurrentDomain();
    if (!d || !pdu || !src) return;
    // Frames of another ring (or without MRP_Common) do not drive this one.
    const mrp::PduView v = mrp::ReadPdu(pdu, length, d->abUuid);
    if (!v.ok || !v.domainMatches) return;
    CPnPort* receiver = MrpPort(uint16_t(port));
    if (!receiver) return;

    if (v.type == mrp::kTlvTest) {
        // Only the own test frame that came round the ring counts; another source is another manager.
        if (std::memcmp(src, receiver->m_abMrpPartnerMac, 6) != 0 || !receiver->IsLinkUp()) {
            if (std::memcmp(src, receiver->m_abPortMac, 6) != 0) m_bMrpRivalTest = true;
            return;
        }
        switch (m_nMrpState) {
            case kPrimaryUp:
                MrpSetRingState(1, 0);
                break;
            case kOpenBothUp:
                m_nMrpState = kClosed;
                break;
            case kOpen:
                // Blocks before anything is sent: the returned test proves a loop while both ports
                // forward. The topology change then leaves by the primary only.
                MrpSetRingPortState(m_nMrpSecondary, 0);
                MrpSetRingState(0, 0);
                MrpSendFrame(mrp::kKindTopologyChange,
                             (m_wMrpFlags & kMrpFlagLinkOpen) ? 0 : d->wTopologyChangeInterval);
                break;
            case kClosed:
                m_nMrpMissedCount = 0;
                m_nMrpMissedLimit = LessOne(d->wTestCount);
                m_wMrpFlags &= ~kMrpFlagNoTopologyChange;
                break;
            default:
                break;
        }
        return;
    }
    if (v.type != mrp::kTlvLinkDown && v.type != mrp::kTlvLinkUp) return;
    const bool up = v.type == mrp::kTlvLinkUp;
    // Taken before the branches set the flag: kOpen picks its interval by the old value.
    const bool fast = (m_wMrpFlags & kMrpFlagFastTest) != 0;
    const bool react = (m_wMrpFlags & kMrpFlagLinkReact) != 0;
    switch (m_nMrpState) {
        case kPrimaryUp:
            if (fast) {
                if (up && !react) MrpSendFrame(mrp::kKindTopologyChange, 0);
            } else if (react) {
                m_wMrpFlags |= kMrpFlagFastTest;
                MrpSendTest(d->wShortTestInterval);
            } else if (up) {
                m_wMrpFlags |= kMrpFlagFastTest;
                MrpSendTest(d->wShortTestInterval);
                MrpSendFrame(mrp::kKindTopologyChange, 0);
            }
            break;
        case kOpen:
            if (up && !react) {
                MrpSetRingPortState(m_nMrpSecondary, 0);
                ++m_nMrpTransitions;
                // The ring is closed here before an own test has come round. A reserve of 15 gives
                // a limit of 14, and the first own test received in kClosed restores the domain's
                // limit.
                m_nMrpMissedLimit = LessOne(m_nMrpReserveLimit);
                m_nMrpMissedCount = 0;
                m_nMrpState = kClosed;
                m_wMrpFlags |= kMrpFlagFastTest;
                MrpSendTest(fast ? d->wTestInterval : d->wShortTestInterval);
                MrpSendFrame(mrp::kKindTopologyChange, 0);
            } else if (up && !fast) {
                m_wMrpFlags |= kMrpFlagFastTest;
                MrpSendTest(d->wShortTestInterval);
            } else if (!up && !fast) {
                m_wMrpFlags |= kMrpFlagFastTest;
                MrpSendTest(d->wShortTestInterval);
            }
            break;
        case kClosed:
            if (!fast && (m_wMrpFlags & (kMrpFlagLinkReact | kMrpFlagLinkOpen)) == kMrpFlagLinkReact) {
                m_wMrpFlags |= kMrpFlagFastTest;
                MrpSendTest(d->wShortTestInterval);
            } else if ((m_wMrpFlags & kMrpFlagLinkOpen) && !up) {
                // Opens on the link-down report alone, without waiting for missed tests.
                // Forwarding comes first so that the topology change leaves on both ports. A
                // link-up report changes nothing in this mode.
                MrpSetRingPortState(m_nMrpSecondary, 1);
                MrpSendFrame(mrp::kKindTopologyChange, 0);
                m_nMrpState = kOpen;
            }
            break;
        // Reports are ignored in kStart, kNoLink and kOpenBothUp; the last is settled by the tests
        // and the ports' own links.
        default:
            break;
    }
}
