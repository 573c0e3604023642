// MRP client: forwards over both ring ports once the ring is whole, reports its ring ports' link
// changes to the manager and waits for the manager's topology change before forwarding again.
#include <cstring>
#include "cm/PnCmTypes.h"
#include "component/PnStack.h"
#include "net/PnMrpFrame.h"
#include "net/PnPort.h"

namespace {

// The primary forwards in every state after kNoLink; the secondary joins it only in kForwarding.
enum ClientState : uint16_t { kStart = 1, kNoLink = 2, kPrimaryOnly = 6, kChecking = 7, kReporting = 8, kForwarding = 9 };

}  // namespace

// Consumes the change mark only if the link now has the wanted state. Asking for "down" while the
// link is up leaves the mark for a later test.
bool CPnStack::MrpLinkEdge(CPnPort* pPort, uint8_t linkState)
{
    if (!pPort->m_bLinkChanged || pPort->GetLinkState() != linkState) return false;
    pPort->m_bLinkChanged = 0;
    return true;
}

// The lost link is reported (LinkDown or LinkUp after the secondary's state) until the manager
// answers or the repeats run out.
void CPnStack::MrpSendLinkChange()
{
    // Without a domain no frame is sent, but the state still changes to reporting.
    if (const MrpDomainRecord* d = MrpCurrentDomain()) MrpSendFrame(mrp::kKindLinkChange, d->wLinkUpInterval);
    m_nMrpState = kReporting;
}

// A ring port lost its link while both were up: the primary forwards alone (a lost primary hands
// its role to the secondary) and the loss is reported.
bool CPnStack::MrpClientLinkLost(CPnPort* pPrimary, CPnPort* pSecondary, uint16_t count)
{
    // The secondary is tested first. If both links drop in the same cycle, the mark of the primary
    // stays set, and the reporting state finds it in the next cycle and goes to kNoLink.
    if (MrpLinkEdge(pSecondary, kPnLinkDown)) {
        MrpSetRingPortState(m_nMrpSecondary, 0);
        MrpSetRingPortState(m_nMrpPrimary, 1);
    } else if (MrpLinkEdge(pPrimary, kPnLinkDown)) {
        MrpExchangeRingPorts();
    } else {
        return false;
    }
    // Reloads the number of repeats before the first report goes out.
    m_nMrpMissedCount = count;
    m_anMrpTimers[2] = 0;
    MrpSendLinkChange();
    return true;
}

// One step of the state machine per call. Link losses are taken from change marks, so each is
// handled once, while kNoLink looks at the link state itself.
void CPnStack::MrpClientCycle()
{
    const MrpDomainRecord* d = MrpCurrentDomain();
    CPnPort* p = MrpPort(m_anMrpRingPort[0]);
    CPnPort* s = MrpPort(m_anMrpRingPort[1]);
    if (!d || !p || !s) return;
    // The first cycle only sets up: roles follow the configured port order and old link marks are
    // dropped. Links are judged from the next cycle on.
    if (m_nMrpState == kStart) {
        m_wMrpFlags |= kMrpFlagLinkReact;
        m_nMrpPrimary = m_anMrpRingPort[0];
        m_nMrpSecondary = m_anMrpRingPort[1];
        m_wMrpSequence = 0;
        p->m_bLinkChanged = s->m_bLinkChanged = 0;
        MrpResetRingPorts();
        m_nMrpState = kNoLink;
        return;
    }
    CPnPort* primary = MrpPort(m_nMrpPrimary);
    CPnPort* secondary = MrpPort(m_nMrpSecondary);
    if (!primary || !secondary) return;
    const uint16_t count = d->wLinkChangeCount;
    // Read once before the switch, so a frame sent in this cycle cannot change the decision.
    const bool timerOut = m_anMrpTimers[2] <= 0;

    switch (m_nMrpState) {
        case kNoLink:
            if (primary->GetLinkState() == kPnLinkUp) {
                primary->m_bLinkChanged = 0;
                MrpSetRingPortState(m_nMrpPrimary, 1);
                // With both links up the secondary still waits in kChecking, because opening it at
                // once could close a loop in the ring.
                m_nMrpState = secondary->GetLinkState() == kPnLinkUp ? kChecking : kPrimaryOnly;
            } else if (secondary->GetLinkState() == kPnLinkUp) {
                secondary->m_bLinkChanged = 0;
                // The roles are swapped so that the primary is the port that has the link.
                MrpExchangeRingPorts();
                m_nMrpState = kPrimaryOnly;
            }
            break;
        case kPrimaryOnly:
            if (MrpLinkEdge(primary, kPnLinkDown)) {
                MrpSetRingPortState(m_nMrpPrimary, 0);
                m_nMrpState = kNoLink;
            } else if (MrpLinkEdge(secondary, kPnLinkUp)) {
                m_nMrpMissedCount = count;
                MrpSendFrame(mrp::kKindLinkChange, d->wLinkDownInterval);
                m_nMrpState = kChecking;
            }
            break;
        case kChecking:
            // A lost link goes before the timer: once it is handled, the state is already
            // kReporting and no repeat may be sent.
            if (!MrpClientLinkLost(primary, secondary, count) && timerOut) {
                // No answer came after all repeats, so the secondary is opened anyway. With a
                // count of 4 the first frame is followed by four repeats, and the fifth expiry
                // leads to forwarding.
                if (m_nMrpMissedCount == 0) {
                    m_nMrpMissedCount = count;
                    MrpSetRingPortState(m_nMrpSecondary, 1);
                    m_nMrpState = kForwarding;
                } else {
                    --m_nMrpMissedCount;
                    MrpSendFrame(mrp::kKindLinkChange, d->wLinkDownInterval);
                }
            }
            break;
        case kReporting:
            // The lost link came back before the manager answered, so the client drops that report
            // and announces the new link instead.
            if (MrpLinkEdge(secondary, kPnLinkUp)) {
                m_anMrpTimers[2] = 0;
                m_nMrpMissedCount = count;
                MrpSendFrame(mrp::kKindLinkChange, d->wLinkDownInterval);
                m_nMrpState = kChecking;
            } else if (MrpLinkEdge(primary, kPnLinkDown)) {
                m_anMrpTimers[2] = 0;
                m_nMrpMissedCount = count;
                MrpSetRingPortState(m_nMrpSecondary, 0);
                m_nMrpState = kNoLink;
            } else if (timerOut) {
                // When the repeats run out the client settles on the primary alone, the same end
                // as an answer from the manager.
                if (m_nMrpMissedCount == 0) {
                    m_nMrpMissedCount = count;
                    m_nMrpState = kPrimaryOnly;
                } else {
                    --m_nMrpMissedCount;
                    MrpSendFrame(mrp::kKindLinkChange, d->wLinkUpInterval);
                }
            }
            break;
        case kForwarding:
            MrpClientLinkLost(primary, secondary, count);
            break;
        default:
            break;
    }
}

// Accepts only a topology change of its own domain, which ends a pending report early. In states
// other than checking and reporting it has no effect.
void CPnStack::MrpClientReceive(const uint8_t* pdu, uint32_t length, uint32_t port)
{
    const MrpDomainRecord* d = MrpCurrentDomain();
    if (!d || !pdu) return;
    const mrp::PduView v = mrp::ReadPdu(pdu, length, d->abUuid);
    if (!v.ok || !v.domainMatches || v.type != mrp::kTlvTopologyChange) return;
    if (m_nMrpState == kChecking) {
        m_nMrpMissedCount = d->wLinkChangeCount;
        m_anMrpTimers[2] = 0;
        // The manager has answered, so the secondary may forward without waiting for the remaining
        // repeats.
        MrpSetRingPortState(m_nMrpSecondary, 1);
        m_nMrpState = kForwarding;
    } else if (m_nMrpState == kReporting) {
        m_nMrpMissedCount = d->wLinkChangeCount;
        m_anMrpTimers[2] = 0;
        // The loss is acknowledged and the repeats stop; the secondary stays closed until its link
        // returns.
        m_nMrpState = kPrimaryOnly;
    }
}
