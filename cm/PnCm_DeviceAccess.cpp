// The host's device access (0xF840): the device named by its MAC is asked for its address, given a
// temporary one when it has none in the own subnet, connected through a device-access AR (ARType
// 0x0006) that the host reads and writes records over, released on the host's stop, and given its own
// address back.
#include <cstring>
#include "cm/PnCm.h"
#include "cm/PnCmLifecycle.h"
#include "cm/PnCmResponder.h"
#include "cm/PnCmStatistics.h"
#include "cm/PnRpcActivity.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "framework/BoundedBuffer.h"
#include "framework/ByteOrder.h"
#include "net/PnDcpController.h"

namespace {

// Walks one device access through a chain of states: each call of RunDeviceAccessSequence looks at
// the last DCP answer, the countdown and the AR's status, does one step and leaves the next one in
// m_nDeviceAccessState. SendDeviceAccessConnect builds the Connect on the RPC activity that the
// connect step has set up and bound to the ARUUID just before. The AR's status links the sequence
// to the response handling, as the wait and open states only react to its changes. A failed step
// goes to kAccessEnd like a finished access, so the device's address and the station's settings
// are put back either way.
enum : uint16_t {
    kAccessIdle = 0,
    kAccessGet = 1,
    kAccessGetAnswer = 2,
    kAccessArp = 3,
    kAccessArpWait = 4,
    kAccessSetWait = 5,
    kAccessConnect = 6,
    kAccessConnectWait = 7,
    kAccessOpen = 8,
    kAccessRelease = 9,
    kAccessEnd = 10,
    kAccessRestoreWait = 11,
};

constexpr uint32_t kAccessGetFlags = 0x001A;
constexpr int32_t kDcpWaitUs = 3000000;
constexpr int32_t kConnectWaitUs = 10000000;
constexpr int32_t kReleaseWaitUs = 3000000;
constexpr uint8_t kFirstTemporaryByte = 34;
constexpr uint16_t kPnioUdpPort = 0x8894;
constexpr uint32_t kDeviceAccessProperties = 0x00000111;
constexpr uint16_t kDefaultInstance = 1;

}  // namespace

// The activity is found by the AR's ARUUID, so the caller must have put that UUID on it first. A
// result of 0 means that no request went out; ending the call and releasing the AR are left to the
// caller.
uint32_t CPnCm::SendDeviceAccessConnect(ArEntry* pAr, CPnStation* pOwn)
{
    if (!pAr || !pOwn || !m_pStation) return 0;
    CPnRpcActivity* activity = m_pStation->FindRpcActivityByArUuidAndKind(pAr->m_ARUUID, kRpcKindClient);
    if (!activity) return 0;
    uint8_t* body = GetTransportBuffer(activity, kCmTransportRpc, 0, kCmNdrArgsMaximum);
    if (!body) return 0;
    // The key is held byte-swapped: 1 becomes 0x0100, which a little-endian CPU lays down as the
    // bytes 00 01.
    pAr->m_wSessionKey = Swap16(1);
    pAr->m_dwARProperties = kDeviceAccessProperties;
    std::memcpy(pAr->m_abPeerMac, m_pStation->m_abMac, 6);
    CBoundedWriter w(body + kCmNdrHeaderSize, kCmNdrArgsMaximum);
    if (!PnWriteArBlockReq(w, *pAr, *pOwn, kArTypeSupervisor, kDeviceAccessProperties, false)) return 0;
    const uint32_t cb = uint32_t(w.Offset());
    // The block is written before the header in front of it, because the header carries the
    // block's length, known only from the writer's offset.
    PnWriteNdrHeader(body, cb, false);
    if (activity->SendRequest(kCmOpConnect, kCmNdrHeaderSize + cb) != 0) return 0;
    pAr->m_nPortIndex = m_pStation->m_nSendPort;
    return 1;
}

// Most states return from the switch; only kAccessEnd, an ended restore wait and the default case
// reach the clean-up below it. An idle state takes the default case, so a call without a running
// sequence performs the clean-up too.
void CPnCm::RunDeviceAccessSequence()
{
    CPnStack* stack = m_pStack;
    CPnStation* station = m_pStation;
    CPnStation* own = stack ? stack->GetStation(0) : nullptr;
    ArEntry* ar = m_pArs && m_nAccessAr < m_nArCount ? &m_pArs[m_nAccessAr] : nullptr;
    if (!station || !own) return;
    // Forcing the end state keeps a null ar out of the cases that dereference it; kAccessEnd tests
    // the pointer itself.
    if (!ar) m_nDeviceAccessState = kAccessEnd;
    PnCountdown& countdown = m_DeviceAccessTimer;
    const uint16_t responses = station->m_DcpCtl.ResponseCount();
    const DcpResponseEntry& answer = station->m_DcpCtl.Entry(0);
    auto release = [&]() {
        ReleaseAr(ar);
        m_nDeviceAccessState = kAccessEnd;
    };

    switch (m_nDeviceAccessState) {
        case kAccessGet:
            // The station takes on the device's MAC for the length of the access. The stack hears
            // of it before the get goes out, and the connect step later addresses its call with
            // the same MAC.
            std::memcpy(station->m_abMac, m_abAccessMac, 6);
            std::memcpy(station->m_DcpCtl.m_abTargetMac, m_abAccessMac, 6);
            stack->StationAddressChanged();
            station->SendDcpGet(own->m_abMac, kAccessGetFlags);
            Arm(countdown, kDcpWaitUs);
            m_nDeviceAccessState = kAccessGetAnswer;
            return;
        case kAccessGetAnswer: {
            // The answer count is tested before the countdown, so an answer that arrives in the
            // last moment still counts.
            if (responses == 0) {
                if (Left(countdown) <= 0) m_nDeviceAccessState = kAccessEnd;
                return;
            }
            m_wPeerInstance = (answer.dwPresence & kDcpPresenceInstance) ? LoadBe16(answer.abInstance)
                                                                           : kDefaultInstance;
            // Vendor id first, then device id, both big-endian: the bytes 01 23 04 05 give vendor
            // 0x0123 and device 0x0405.
            m_wPeerVendorId = LoadBe16(answer.abVendorDevice);
            m_wPeerDeviceId = LoadBe16(answer.abVendorDevice + 2);
            // The device's address is used as it is when it lies in the own subnet with the own mask.
            if (DeviceInOwnSubnet(answer)) {
                TakeDeviceSuite(m_AccessAddress, answer);
                m_nDeviceAccessState = kAccessConnect;
                return;
            }
            // The device's own address data is saved before a temporary address replaces it, for
            // RestoreDeviceSuite at the end.
            std::memcpy(m_AccessAddress.abDeviceSuite, answer.abIp, 12);
            m_nDeviceAccessState = TakeTemporaryAddress(m_AccessAddress, kFirstTemporaryByte) ? kAccessArp : kAccessEnd;
            return;
        }
        case kAccessArp:
            ProbeTemporaryAddress(countdown);
            m_nDeviceAccessState = kAccessArpWait;
            return;
        case kAccessArpWait:
            // Results other than these three leave the state alone, so the probe is looked at
            // again on the next call.
            switch (RunTemporaryAddressProbe(m_AccessAddress, countdown)) {
                case kProbeAgain:
                    m_nDeviceAccessState = kAccessArp;
                    return;
                case kProbeGaveUp:
                    m_nDeviceAccessState = kAccessEnd;
                    return;
                case kProbeSetSent:
                    m_nDeviceAccessState = kAccessSetWait;
                    return;
                default:
                    return;
            }
        case kAccessSetWait:
            if (responses >= 1) {
                m_nDeviceAccessState = answer.wErrorWord == 0 ? kAccessConnect : kAccessEnd;
            } else if (Left(countdown) <= 0) {
                m_nDeviceAccessState = kAccessEnd;
            }
            return;
        case kAccessConnect: {
            // The AR's status and ARUUID are about to be taken over, so the step is repeated until
            // the entry is free.
            if (ar->m_nARStatus != kArStatusFree) return;
            CPnRpcActivity* activity = station->FindFreeRpcActivity(this, kRpcKindClient);
            if (!activity) {
                release();
                return;
            }
            uint8_t object[16];
            PnMakePnioObjectUuid(object, m_wPeerInstance, m_wPeerDeviceId, m_wPeerVendorId);
            activity->SetupCall(station->m_abMac, station->GetIpAddress(), kPnioUdpPort, nullptr,
                                kUuidPnioDeviceInterface, object);
            // The ARUUID must be on the activity before the send, since SendDeviceAccessConnect
            // finds the activity by it.
            if (PnIsNilUuid(ar->m_ARUUID)) stack->CreateUuid(station, ar->m_ARUUID);
            activity->SetArUuid(ar->m_ARUUID);
            activity->m_nPortIndex = station->m_nSendPort;
            if (!SendDeviceAccessConnect(ar, own)) {
                activity->EndCall();
                release();
                return;
            }
            PnCmCount(station, kCmCountConnectsRpc);
            ar->m_nARStatus = kArStatusConnectSent;
            Arm(countdown, kConnectWaitUs);
            m_nDeviceAccessState = kAccessConnectWait;
            return;
        }
        // Serves the Connect and the Release alike. After a Release the AR stands at
        // kArStatusReleaseSent, so its answer, a freed AR or the end of the countdown leads to
        // release().
        case kAccessConnectWait:
            if (ar->m_nARStatus == kArStatusConnectAccepted) {
                // No start-up records, PrmEnd or ApplicationReady follow on this AR: once the
                // Connect is accepted it counts as in data exchange.
                ar->m_nARStatus = kArStatusDataExchange;
                m_nDeviceAccessState = kAccessOpen;
            } else if (ar->m_nARStatus == kArStatusReleaseAnswered || ar->m_nARStatus == kArStatusFree ||
                       Left(countdown) <= 0) {
                release();
            }
            return;
        case kAccessOpen:
            // A device that ends the AR ends the access.
            if (ar->m_nARStatus == kArStatusFree) m_nDeviceAccessState = kAccessEnd;
            return;
        case kAccessRelease:
            // An AR outside data exchange is dropped locally without a Release request, and so is
            // one whose request cannot be sent.
            if (ar->m_nARStatus != kArStatusDataExchange || !SendControlRequest(ar, kBlockReleaseReq)) {
                release();
                return;
            }
            PnCmCount(station, kCmCountReleasesSent);
            Arm(countdown, kReleaseWaitUs);
            ar->m_nARStatus = kArStatusReleaseSent;
            m_nDeviceAccessState = kAccessConnectWait;
            return;
        case kAccessEnd:
            if (ar) StoreBe16(&ar->m_wARType, kArTypeIocar);
            // When this returns true, the clean-up is put off until an answer comes or 3 s have
            // passed; otherwise it follows in this same call.
            if (RestoreDeviceSuite(m_AccessAddress)) {
                Arm(countdown, kDcpWaitUs);
                m_nDeviceAccessState = kAccessRestoreWait;
                return;
            }
            break;
        case kAccessRestoreWait:
            if (responses == 0 && Left(countdown) > 0) return;
            break;
        default:
            break;
    }
    // End: the station's settings of the sequence go back.
    m_nDeviceAccessState = kAccessIdle;
    RestoreStationSuite(m_AccessAddress);
    const uint32_t count = stack->GetStationCount();
    // Only the stack's last station is cleared: with 4 stations that is index 3. It comes after
    // RestoreStationSuite, so no address written there remains.
    if (count && station->m_nStationIndex + 1u == count) {
        std::memset(station->m_abMac, 0, sizeof station->m_abMac);
        std::memset(station->m_IpSuite + 4, 0, 12);
        stack->StationAddressChanged();
    }
}
