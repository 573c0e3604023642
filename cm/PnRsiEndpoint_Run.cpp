// RSI endpoints per acyclic cycle: the initiator's request and the response it waits for, the
// responder's request handed to the CM and its answer.
#include "cm/PnCm.h"
#include "cm/PnioStatus.h"
#include "component/PnStationTransports.h"

using namespace pnrsi;

namespace {

// Connectionless reads end the binding; the other operations keep it for the next call.
bool IsConnectionless(uint8_t opnum)
{
    return opnum == kOpReadImplicit || opnum == kOpReadConnectionless;
}

bool StartsUnconnected(uint8_t opnum)
{
    return opnum == kOpConnect || IsConnectionless(opnum) || opnum == kOpOwnConnect;
}

}  // namespace

uint32_t CPnRsiEndpoint::SendRequest(uint8_t opnum, uint32_t length)
{
    if (m_nRole != kRoleInitiator) return 1;
    m_byOpnum = opnum;
    m_dwFlags = (m_dwFlags & ~kFlagFromReceive) | kFlagRequestPending;
    if (m_nState == 0) RunInitiator();
    RunInitiator();
    if (m_nState != 3) return 1;
    const bool sent = SendMessage(length);
    WaitWhenSent();
    return sent ? 0 : 1;
}

// Once the last fragment is out the response is awaited: a response that comes before the next cycle
// must not meet a state that still sends.
void CPnRsiEndpoint::WaitWhenSent()
{
    if (m_nState != 3 || (m_dwFlags & kFlagFragmenting)) return;
    m_nCountdown = kFragmentCountdownUs;
    m_nState = 4;
}

void CPnRsiEndpoint::RunInitiator()
{
    switch (m_nState) {
        case 0:
            m_wSendSeq = kSeqInitialSend;
            m_wAckSeq = kSeqInitialAck;
            m_byCallSeq = 7;
            m_nState = 1;
            break;
        case 1:
        case 2: {
            if (!(m_dwFlags & kFlagRequestPending)) break;
            const bool connected = m_nState == 2;
            if (connected ? IsConnectionless(m_byOpnum) : !StartsUnconnected(m_byOpnum)) break;
            m_dwFlags &= ~(kFlagRequestPending | kFlagComplete | kFlagFragmenting | kFlagNotified);
            m_byCallSeq = uint8_t((m_byCallSeq + 1) & 7);
            m_wSendSeq = SeqAdd(m_wSendSeq, connected ? 1 : kFirstRequestStep);
            m_nState = 3;
            break;
        }
        case 3:
            if ((m_dwFlags & kFlagFragmenting) && (m_dwFlags & kFlagFragmentAcked)) {
                m_wSendSeq = SeqAdd(m_wSendSeq, 1);
                SendNextFragment();
            }
            WaitWhenSent();
            break;
        case 4: {
            if (!(m_dwFlags & kFlagComplete)) break;
            const uint8_t opnum = m_byOpnum;
            DeliverResponse(opnum, GetRxBuffer(0, 0), GetRxPayloadLength());
            // The CM may have ended the call or started the next one.
            if (m_nState != 4) break;
            m_nState = IsConnectionless(opnum) ? 1 : 2;
            m_wAckSeq = m_wLastRecvSeq;
            ResetCall();
            break;
        }
        default:
            break;
    }
}

void CPnRsiEndpoint::DeliverResponse(uint8_t opnum, uint8_t* message, uint32_t length)
{
    if (!m_pCm || !message) return;
    if (m_byPurpose == kPurposeStartupRead)
        m_pCm->HandleStartupReadResponse(opnum, message, this, length);
    else
        m_pCm->HandleCmResponse(opnum, message, this, length, kCmTransportRsi);
}

void CPnRsiEndpoint::RunResponder()
{
    switch (m_nState) {
        case 2:
            if (m_dwFlags & kFlagComplete) {
                m_nState = 3;
                m_nCountdown = 0;
                if (!m_pCm) return Reset();
                m_pCm->HandleCmRequest(m_byOpnum, GetRxBuffer(0, 0), this, GetRxPayloadLength(), kCmTransportRsi);
            } else if (m_nCountdown <= 0) {
                PnioStatus timeout = {};
                PnioSetStatus(&timeout, kPnioErrRta, kPnioDecodePnio, kPnioCode1Transport, kRsiErrCode2Timeout);
                SendErr(nullptr, timeout);
                Reset();
            }
            break;
        case 3:
            // The CM neither answered nor holds the request for a later answer (a request it leaves
            // unanswered): the call ends, so the endpoint takes the partner's next one.
            AnswerComplete();
            break;
        case 4:
            if ((m_dwFlags & kFlagFragmenting) && (m_dwFlags & kFlagFragmentAcked))
                SendNextFragment();
            else if (!(m_dwFlags & kFlagFragmenting) || m_nCountdown <= 0)
                AnswerComplete();
            break;
        default:
            break;
    }
}

void CPnRsiEndpoint::AnswerComplete()
{
    if (IsConnectionless(m_byOpnum) && PnIsNilUuid(m_abArUuid)) {
        m_wRemoteRef = kNoEndpoint;
        m_nState = 0;
    } else if (PnIsNilUuid(m_abArUuid) && m_byOpnum == kOpConnect) {
        // A Connect that bound no AR leaves nothing to keep the endpoint for.
        ResetCall();
        return Reset();
    } else {
        m_nState = 1;
    }
    ResetCall();
}

uint32_t CPnRsiEndpoint::SendResponse(uint32_t length, uint32_t status, uint32_t fromReceive)
{
    if (m_nRole != kRoleResponder || m_nState != 3) return 1;
    m_wSendSeq = m_wSendSeq == kSeqInitialResponder ? m_wLastRecvSeq : SeqAdd(m_wSendSeq, 1);
    m_wAckSeq = m_wLastRecvSeq;
    bool sent = true;
    if (status) {
        SendErr(nullptr, PnioStatusFromValue(status));
        m_dwFlags &= ~kFlagFragmenting;
    } else {
        m_dwFlags = fromReceive ? (m_dwFlags | kFlagFromReceive) : (m_dwFlags & ~kFlagFromReceive);
        sent = SendMessage(length);
        if (!sent) m_dwFlags &= ~kFlagFragmenting;
    }
    m_nState = 4;
    if (!(m_dwFlags & kFlagFragmenting)) RunResponder();
    return sent ? 0 : 1;
}
