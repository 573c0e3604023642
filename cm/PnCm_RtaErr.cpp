// The RTA-ERR PDU that ends an AR: one tagged frame on the AR's alarm CR carrying a PNIO status, sent
// on the AR's port (or on every port with a link), and noted in the station's log book and history.
#include <cstring>
#include "cm/PnCm.h"
#include "cm/PnCmLifecycle.h"
#include "cm/PnCmStatistics.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "net/PnPort.h"

namespace {

// The ERR frame as sent: tagged, the RTA header behind the FrameID.
constexpr uint32_t kErrFrameSize = 36;
constexpr uint32_t kAtTag = 12;
constexpr uint32_t kAtTagControl = 14;
constexpr uint32_t kAtEtherType = 16;
constexpr uint32_t kAtFrameId = 18;
constexpr uint32_t kAtDstEndpoint = 20;
constexpr uint32_t kAtSrcEndpoint = 22;
constexpr uint32_t kAtPduType = 24;
constexpr uint32_t kAtAddFlags = 25;
constexpr uint32_t kAtSendSeq = 26;
constexpr uint32_t kAtAckSeq = 28;
constexpr uint32_t kAtVarPartLength = 30;
constexpr uint32_t kAtStatus = 32;
constexpr uint16_t kVlanTpid = 0x8100;
constexpr uint16_t kEtherTypePnio = 0x8892;
constexpr uint16_t kTagHighPriority = 0xC000;  // priority 6
constexpr uint16_t kTagLowPriority = 0xA000;   // priority 5
constexpr uint16_t kFrameIdAlarmHigh = 0xFC01;
constexpr uint16_t kFrameIdAlarmLow = 0xFE01;
constexpr uint8_t kPduTypeErr = 0x14;  // version 1, ERR
constexpr uint8_t kAddFlagsErr = 0x01;
constexpr uint16_t kErrVarPartLength = 4;
constexpr uint16_t kEventRtaErrSent = 11;
constexpr uint8_t kEventClassError = 2;
constexpr uint32_t kLinkedRequestRtaErrSent = 81;
constexpr uint32_t kLinkedNameSize = 260;

}  // namespace

uint32_t CPnCm::SendRtaErrPdu(ArEntry* pAr, const PnioStatus& status, uint32_t bHigh)
{
    if (!pAr || pAr->m_pCm != this || !pAr->m_pStation || !m_pStack || pAr->m_nARStatus == kArStatusFree) return 0;
    AlarmCrEntry* cr = bHigh ? pAr->m_pAlarmCrHigh : pAr->m_pAlarmCrLow;
    if (!cr || cr->m_pAr != pAr) return 0;
    // An AR whose connect had no AlarmCRBlockReq has no alarm endpoint to send to.
    if (!cr->m_nAlarmState && !cr->m_nSendState && !cr->m_nReceiveState) return 0;
    CPnStack* stack = m_pStack;
    CPnStation* station = pAr->m_pStation;

    uint8_t frame[kErrFrameSize] = {};
    std::memcpy(frame, pAr->m_abPeerMac, 6);
    const CPnStation* source = station;
    if (stack->GetRole() == kPnRoleController)
        if (CPnStation* own = stack->GetStation(0)) source = own;
    std::memcpy(frame + 6, source->m_abMac, 6);
    StoreBe16(frame + kAtTag, kVlanTpid);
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
    frame[kAtPduType] = kPduTypeErr;
    frame[kAtAddFlags] = kAddFlagsErr;
    StoreBe16(frame + kAtSendSeq, cr->m_wNextSendSeq);
    StoreBe16(frame + kAtAckSeq, cr->m_wLastRecvSeq);
    StoreBe16(frame + kAtVarPartLength, kErrVarPartLength);
    std::memcpy(frame + kAtStatus, &status, 4);

    // The AR's own port, or every port in turn when it has none; only ports with a link.
    const uint32_t ports = stack->GetAdapterPortCount();
    const bool onePort = pAr->m_nPortIndex < ports;
    uint32_t sent = 0;
    for (uint32_t p = onePort ? pAr->m_nPortIndex : 0; p < ports; ++p) {
        CPnPort* port = stack->GetAdapterPort(p);
        if (port && port->GetLinkState() == kPnLinkUp) {
            port->SendFrame(frame, sizeof frame, 0);
            if (sent++ == 0) {
                char name[sizeof pAr->m_szStationName + 1];
                const uint32_t cbName =
                    PnCmCopyName(name, sizeof name, pAr->m_szStationName, sizeof pAr->m_szStationName);
                station->LogRtaError(pAr, &status, 0);
                station->LogEvent(kEventRtaErrSent, kEventClassError, &status, 4, name, cbName);
                if (stack->IsHardwareVariant()) {
                    uint8_t request[kLinkedNameSize] = {};
                    std::memcpy(request, name, cbName < kLinkedNameSize - 5 ? cbName : kLinkedNameSize - 5);
                    std::memcpy(request + kLinkedNameSize - 4, &status, 4);
                    stack->LinkedRequest(kLinkedRequestRtaErrSent, 0, request, sizeof request, 0);
                }
                PnCmCount(station, kCmCountRtaErrSent);
                PnCmNoteStatus(station, kCmLastRtaErrSent, status);
            }
        }
        if (onePort) break;
    }
    return sent;
}
