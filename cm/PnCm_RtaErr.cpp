// The RTA frames of an AR's alarm CRs: the tagged header, the send on the AR's port (or on every port
// with a link), and the RTA-ERR PDU that ends an AR, noted in the station's log book and history.
#include <cstring>
#include "cm/PnCm.h"
#include "cm/PnCmLifecycle.h"
#include "cm/PnCmStatistics.h"
#include "cm/PnRtaFrame.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "net/PnPort.h"

using namespace pnrta;

namespace {

// Builds frames for an AR's alarm CR and puts them on the wire. SendRtaErrPdu checks the AR and
// its CR, has FillRtaHeader write everything before the variable part, adds the four status bytes
// and passes the frame to SendRtaFrame. That method picks the ports and calls NoteRtaErrSent at
// the first one with a link, so an error is noted once when it goes out and not at all when no
// port could take it.
constexpr uint32_t kErrFrameSize = kAtVarPart + 4;
constexpr uint16_t kErrVarPartLength = 4;
constexpr uint16_t kEventRtaErrSent = 11;
constexpr uint8_t kEventClassError = 2;
constexpr uint32_t kLinkedRequestRtaErrSent = 81;
constexpr uint32_t kLinkedNameSize = 260;

}  // namespace

// The frame must have room for the whole header. The CR's tag, EtherType and alarm references are
// copied byte for byte and so must be stored in wire order already; the other 16-bit fields are
// converted by StoreBe16.
void CPnCm::FillRtaHeader(const ArEntry* pAr, const AlarmCrEntry* cr, uint32_t bHigh, uint8_t* frame, uint8_t pduType,
                          uint16_t sendSeq, uint16_t ackSeq, uint16_t varPartLength)
{
    std::memcpy(frame, pAr->m_abPeerMac, 6);
    const CPnStation* source = pAr->m_pStation;
    // A controller sends with the address of its own station 0 instead of the AR's station.
    // Without a station 0 the AR's station stays the source, and without any station the address
    // is zero.
    if (m_pStack && m_pStack->GetRole() == kPnRoleController)
        if (CPnStation* own = m_pStack->GetStation(0)) source = own;
    if (source)
        std::memcpy(frame + 6, source->m_abMac, 6);
    else
        std::memset(frame + 6, 0, 6);
    StoreBe16(frame + kAtTag, kVlanTpid);
    // Zero means that the CR has no tag of its own, and the default follows the priority; m_wLt
    // below works the same way.
    if (cr->m_wTag)
        std::memcpy(frame + kAtTagControl, &cr->m_wTag, 2);
    else
        StoreBe16(frame + kAtTagControl, bHigh ? kTagHighPriority : kTagLowPriority);
    if (cr->m_wLt)
        std::memcpy(frame + kAtEtherType, &cr->m_wLt, 2);
    else
        StoreBe16(frame + kAtEtherType, kEtherTypePnio);
    StoreBe16(frame + kAtFrameId, bHigh ? kFrameIdAlarmHigh : kFrameIdAlarmLow);
    std::memcpy(frame + kAtDstEndpoint, &cr->m_wRemoteAlarmRef, 2);
    std::memcpy(frame + kAtSrcEndpoint, &cr->m_wLocalAlarmRef, 2);
    frame[kAtPduType] = pduType;
    frame[kAtAddFlags] = pduType == kPduData ? kAddFlagsData : kAddFlagsOther;
    StoreBe16(frame + kAtSendSeq, sendSeq);
    StoreBe16(frame + kAtAckSeq, ackSeq);
    StoreBe16(frame + kAtVarPartLength, varPartLength);
}

// Returns the number of ports the frame was handed to, 0 when no link is up. pErr is null for a
// frame that does not end the AR; then nothing is noted.
uint32_t CPnCm::SendRtaFrame(ArEntry* pAr, const uint8_t* frame, uint32_t cbFrame, const PnioStatus* pErr)
{
    CPnStack* stack = m_pStack;
    CPnStation* station = pAr->m_pStation;
    // The AR's own port, or every port in turn when it has none; only ports with a link.
    const uint32_t ports = stack->GetAdapterPortCount();
    // Example with 4 ports: index 2 tries port 2 alone, even if its link is down; an index of 4 or
    // more tries ports 0 to 3.
    const bool onePort = pAr->m_nPortIndex < ports;
    uint32_t sent = 0;
    for (uint32_t p = onePort ? pAr->m_nPortIndex : 0; p < ports; ++p) {
        CPnPort* port = stack->GetAdapterPort(p);
        if (port && port->GetLinkState() == kPnLinkUp) {
            port->SendFrame(frame, cbFrame, 0);
            if (sent++ == 0 && pErr && station) NoteRtaErrSent(pAr, *pErr);
        }
        if (onePort) break;
    }
    return sent;
}

// Uses the AR's station without a test, so the caller must have checked it, as SendRtaFrame does.
void CPnCm::NoteRtaErrSent(ArEntry* pAr, const PnioStatus& status)
{
    CPnStation* station = pAr->m_pStation;
    char name[sizeof pAr->m_szStationName + 1];
    const uint32_t cbName = PnCmCopyName(name, sizeof name, pAr->m_szStationName, sizeof pAr->m_szStationName);
    PnCmNoteArEnd(*pAr, kArEndRtaErrSent, &status);
    station->LogRtaError(pAr, &status, 0);
    station->LogEvent(kEventRtaErrSent, kEventClassError, &status, 4, name, cbName);
    if (m_pStack->IsHardwareVariant()) {
        uint8_t request[kLinkedNameSize] = {};
        std::memcpy(request, name, cbName < kLinkedNameSize - 5 ? cbName : kLinkedNameSize - 5);
        std::memcpy(request + kLinkedNameSize - 4, &status, 4);
        m_pStack->LinkedRequest(kLinkedRequestRtaErrSent, 0, request, sizeof request, 0);
    }
    PnCmCount(station, kCmCountRtaErrSent);
    PnCmNoteStatus(station, kCmLastRtaErrSent, status);
}

// Returns 0 without sending if the AR is free, belongs to another CPnCm or lacks a station, or if
// the chosen alarm CR does not point back to it. It does not release the AR; that is left to the
// caller.
uint32_t CPnCm::SendRtaErrPdu(ArEntry* pAr, const PnioStatus& status, uint32_t bHigh)
{
    if (!pAr || pAr->m_pCm != this || !pAr->m_pStation || !m_pStack || pAr->m_nARStatus == kArStatusFree) return 0;
    AlarmCrEntry* cr = bHigh ? pAr->m_pAlarmCrHigh : pAr->m_pAlarmCrLow;
    if (!cr || cr->m_pAr != pAr) return 0;
    // An AR whose connect had no AlarmCRBlockReq has no alarm endpoint to send to.
    if (!cr->m_nAlarmState && !cr->m_nSendState && !cr->m_nReceiveState) return 0;
    uint8_t frame[kErrFrameSize] = {};
    // The sequence numbers are only read: sending an error does not advance m_wNextSendSeq.
    FillRtaHeader(pAr, cr, bHigh, frame, kPduErr, cr->m_wNextSendSeq, cr->m_wLastRecvSeq, kErrVarPartLength);
    std::memcpy(frame + kAtVarPart, &status, 4);
    return SendRtaFrame(pAr, frame, sizeof frame, &status);
}
