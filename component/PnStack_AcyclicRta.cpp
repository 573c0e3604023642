// Acyclic dispatch of RTA frames: alarm DATA and ACK PDUs to their AR, RTA ERR PDUs (an aborted AR is
// released), and RSI frames to the station's RSI transport.
#include <cstring>
#include "cm/PnCm.h"
#include "cm/PnCmLifecycle.h"
#include "component/PnStack.h"
#include "component/PnStation.h"

using namespace pnframe;

namespace {

constexpr uint8_t kPduTypeErrBit = 0x04;
constexpr uint8_t kPduVersion1Bits = 0x11;  // DATA (0x11) and ACK (0x13) of version 1
constexpr uint8_t kPduTypeMask = 0x0F;
constexpr uint8_t kPduTypeAck = 0x03;
constexpr uint16_t kErrVarPartLength = 4;
constexpr uint16_t kAlarmCrNotificationOut = 2;
constexpr uint8_t kErrCode2PeerAbort = 17;
constexpr uint8_t kErrCode2AnswerPeerAbort = 13;
constexpr uint8_t kErrCode2AnswerOther = 2;
constexpr int32_t kArUnusableUs = 500000;
constexpr uint16_t kEventRtaErrReceived = 4;
constexpr uint8_t kEventClassError = 2;
constexpr uint32_t kLinkedRequestAlarm = 18;
constexpr uint32_t kLinkedRequestRtaErr = 80;
constexpr uint32_t kLinkedNameSize = 260;

// The AR's peer name, terminated, at most cbOut - 1 characters.
uint32_t PeerName(const ArEntry* pAr, char* out, uint32_t cbOut)
{
    uint32_t n = uint32_t(strnlen(pAr->m_szStationName, sizeof pAr->m_szStationName));
    if (n >= cbOut) n = cbOut - 1;
    std::memcpy(out, pAr->m_szStationName, n);
    out[n] = 0;
    return n;
}

}  // namespace

void CPnStack::DispatchAlarmFrame(const uint8_t* frame, uint32_t length, uint16_t frameId)
{
    CPnStation* station = FindStationByMac(GetRole() == kPnRoleController ? frame + kEthSrc : frame + kEthDst);
    const uint32_t rtaAt =
        kRtaDstEndpoint + (frameId == kFrameIdAlarmHigh2 || frameId == kFrameIdAlarmLow2 ? kRtaSecondaryShift : 0);
    if (!station || length < rtaAt + kRtaHeader) {
        ++m_RxCounters.nAlarmUnhandled;
        return;
    }
    const uint8_t* rta = frame + rtaAt;
    const uint32_t cbRta = length - rtaAt;
    uint16_t dst, src;
    std::memcpy(&dst, rta, 2);
    std::memcpy(&src, rta + 2, 2);
    ArEntry* ar = station->FindArByAlarmRef(dst, src);
    // The references are only 16 bits: the AR is the sender's only when its peer sent the frame.
    if (ar && std::memcmp(ar->m_abPeerMac, frame + kEthSrc, 6) != 0) ar = nullptr;
    const uint8_t pduType = rta[kRtaPduType - kRtaDstEndpoint];
    if (pduType & kPduTypeErrBit) {
        if (LoadBe16(rta + kRtaVarPartLength - kRtaDstEndpoint) == kErrVarPartLength &&
            cbRta >= kRtaHeader + kErrVarPartLength)
            DispatchRtaErr(station, ar, rta, cbRta);
        return;
    }
    if ((pduType & kPduVersion1Bits) != kPduVersion1Bits || !ar) {
        ++m_RxCounters.nAlarmUnhandled;
        return;
    }
    const bool high = frameId == kFrameIdAlarmHigh || frameId == kFrameIdAlarmHigh2;
    const AlarmCrEntry* cr = high ? ar->m_pAlarmCrHigh : ar->m_pAlarmCrLow;
    const bool acknowledge =
        (pduType & kPduTypeMask) == kPduTypeAck && cr && cr->m_nAlarmState == kAlarmCrNotificationOut;
    if (HandleAlarmPdu(ar, rta, cbRta, high ? 1 : 0, acknowledge ? 1 : 0) != 1) ++m_RxCounters.nAlarmUnhandled;
    if (!acknowledge && IsHardwareVariant()) {
        char name[kLinkedNameSize] = {};
        PeerName(ar, name, sizeof name);
        LinkedRequest(kLinkedRequestAlarm, 0, name, sizeof name, 0);
    }
}

void CPnStack::DispatchRtaErr(CPnStation* pStation, ArEntry* pAr, const uint8_t* rta, uint32_t cbRta)
{
    const uint8_t* status = rta + kRtaHeader;
    ++m_RxCounters.nRtaErr;
    if (PnStationReceiveState* rx = GetReceiveState(pStation)) {
        ++rx->nRtaErrReceived;
        std::memcpy(rx->abLastRtaErr, status, 4);
    }
    if (status[0] != kPnioErrRta || status[1] != kPnioDecodePnio || status[2] != 0xFD || !pAr || pAr->m_nARStatus == 0)
        return;
    char name[sizeof pAr->m_szStationName + 1];
    const uint32_t cbName = PeerName(pAr, name, sizeof name);
    if (IsHardwareVariant()) {
        uint8_t request[kLinkedNameSize] = {};
        const uint32_t n = cbName < kLinkedNameSize - 5 ? cbName : kLinkedNameSize - 5;
        std::memcpy(request, name, n);
        std::memcpy(request + kLinkedNameSize - 4, status, 4);
        LinkedRequest(kLinkedRequestRtaErr, 0, request, sizeof request, 0);
    }
    pStation->LogEvent(kEventRtaErrReceived, kEventClassError, status, 4, name, cbName);
    // The controller's own Release is the end of an AR it released, whatever the device answers.
    if (pAr->m_nARStatus != kArStatusReleaseSent) PnCmNoteArEnd(*pAr, kArEndRtaErrReceived, status);
    CPnCm* cm = pAr->m_pCm;
    const PnioStatus answer = {kPnioErrRta, kPnioDecodePnio, 0xFD,
                               status[3] == kErrCode2PeerAbort ? kErrCode2AnswerPeerAbort : kErrCode2AnswerOther};
    if (cm) cm->SendRtaErrPdu(pAr, answer);
    if (pAr->m_nARStatus != kArStatusReleaseSent) {
        // The abort time, as for every other end of an AR: the transports stay until it has run out.
        pAr->m_dwFlags |= kArFlagReleasePending;
        pAr->SetAbort(kArUnusableUs);
        if (cm) cm->ReleaseAr(pAr);
    }
}

void CPnStack::DispatchRsi(uint8_t* frame, uint32_t length, uint16_t port)
{
    CPnStation* station = FindRtaStation(frame);
    if (!station || length < kRtaDstEndpoint + 16) {
        ++m_RxCounters.nRsiUnhandled;
        return;
    }
    PnSwapRtaV2Header(frame + kRtaDstEndpoint);
    if (HandleRsiFrame(station, frame, length, port) != 1) ++m_RxCounters.nRsiUnhandled;
}
