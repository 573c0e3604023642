// A Connect over RPC that the device does not answer: the device may have restarted without its IP
// address, so the Connect (to that address) never reaches it. Rather than wait out the Connect's
// timeout, the device is asked for its IP suite by DCP Get (to its MAC) a second after the Connect and
// every second while neither answers. A device that answers with another suite than the station's is
// released at once and found, named and addressed again by the name assignment; a device that holds
// its suite is left to answer the Connect (or to its timeout).
#include <cstring>
#include "cm/PnCm.h"
#include "cm/PnCmLifecycle.h"
#include "component/PnStack.h"
#include "component/PnStation.h"

namespace {

constexpr int32_t kConnectTimeoutUs = 10000000;
constexpr int32_t kCheckAfterUs = 1000000;
constexpr int32_t kGetAnswerUs = 1000000;
constexpr uint8_t kCheckIdle = 0;
constexpr uint8_t kCheckGetOut = 1;
constexpr uint8_t kCheckAddressHeld = 2;
constexpr uint32_t kSuiteIp = 4;

}  // namespace

void CPnCm::CheckUnansweredConnect(ArEntry& ar)
{
    CPnStation* station = m_pStation;
    CPnStation* own = m_pStack ? m_pStack->GetStation(0) : nullptr;
    if (!station || !own || (ar.m_dwFlags & kArFlagRsi) || m_byConnectCheck == kCheckAddressHeld) return;
    CPnDcpController& dcp = station->m_DcpCtl;
    if (m_byConnectCheck == kCheckIdle) {
        if (kConnectTimeoutUs - Left(m_RequestTimer) < kCheckAfterUs) return;
        std::memcpy(dcp.m_abTargetMac, station->m_abMac, sizeof dcp.m_abTargetMac);
        station->SendDcpGet(own->m_abMac, kDcpFlagIp);
        dcp.m_nRequestCountdown = kGetAnswerUs;
        m_byConnectCheck = kCheckGetOut;
        return;
    }
    if (dcp.ResponseCount() == 0) {
        if (dcp.m_nRequestCountdown <= 0) m_byConnectCheck = kCheckIdle;  // asked again at once
        return;
    }
    // The IP address and mask as the device has them now (wire order, as the station keeps them).
    const DcpResponseEntry& answer = dcp.Entry(0);
    if (std::memcmp(answer.abIp, station->m_IpSuite + kSuiteIp, 8) == 0) {
        m_byConnectCheck = kCheckAddressHeld;
        return;
    }
    m_byConnectCheck = kCheckIdle;
    PnCmNoteArEnd(ar, kArEndAddressLost, answer.abIp);
    ReleaseAndRename(&ar);
}
