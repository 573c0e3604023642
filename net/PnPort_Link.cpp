// Link changes of a port, its link state as the adapter reports it, the port diagnosis bits that
// follow from the link and the marking of the ARs that hold the port's submodule.
#include <cstring>
#include "cm/PnCm.h"
#include "cm/PnCmLifecycle.h"
#include "component/PnStack.h"
#include "component/PnStackArWalk.h"
#include "component/PnStation.h"
#include "framework/ByteOrder.h"
#include "net/PnDhcpClient.h"
#include "net/PnPort.h"
#include "platform/EthernetAdapter.h"

namespace {
constexpr uint32_t kPnModeTerminalPortSettings = 0x80000000;
constexpr uint32_t kPnExtraCyclicAlways = 0x10;
constexpr uint16_t kPortSubslotBase = 0x8001;

bool IsArInUse(const ArEntry& ar)
{
    return !PnIsNilUuid(ar.m_ARUUID);
}
}  // namespace

uint8_t CPnPort::GetLinkState()
{
    if (m_pLinkRecord) return (m_pLinkRecord[qv::ETHLINK_LINK_BYTE] & 1) ? kPnLinkUp : kPnLinkDown;
    return m_bLinkState;
}

bool CPnPort::IsLinkUp()
{
    return GetLinkState() == kPnLinkUp && m_nLinkSettleCountdown <= 0;
}

void CPnPort::PollLinkChange()
{
    if (m_pLinkRecord) {
        uint16_t count = LoadLe16(m_pLinkRecord + qv::ETHLINK_CHANGE_COUNT);
        if (count != m_wLastChangeCount) {
            m_wLastChangeCount = count;
            m_dwChangeLatch = 1;
            return;
        }
    }
    m_dwChangeLatch = 0;
}

bool CPnPort::IsCyclicActive(uint32_t any)
{
    if (!m_pStack) return false;
    bool active = m_pStack->GetRole() == kPnRoleDevice
                      ? (m_pStack->m_nDeviceSyncState >= 5 && m_pStack->m_nDeviceSyncState <= 7)
                      : m_pStack->m_nControllerSyncState == 4;
    if (active && !any && (m_pStack->m_dwModeFlags & kPnModeRoleOptionB) &&
        !(m_pStack->m_dwExtraFlags & kPnExtraCyclicAlways) && !(m_pStack->m_dwModeFlags & kPnModeSynchronised))
        return false;
    return active;
}

void CPnPort::HandleLinkChange(uint32_t down)
{
    // The stack's link-change listener (its DHCP client: it stops with the last link and starts over
    // when one returns) hears of it first; station 0 keeps the port in its port-down mask.
    if (m_pStack && m_pStack->m_pDhcpClient) m_pStack->m_pDhcpClient->OnPortStateChange(down, m_nPortIndex);
    CPnStation* station0 = m_pStack ? m_pStack->GetStation(0) : nullptr;
    if (station0 && m_nPortIndex < 32) {
        const uint32_t bit = 1u << m_nPortIndex;
        station0->m_dwPortDownMask = down ? (station0->m_dwPortDownMask | bit) : (station0->m_dwPortDownMask & ~bit);
    }
    if (down) {
        m_bAutonegStatus &= uint8_t(~0x02);
        m_awIfOperStatus[0] = m_awIfOperStatus[1] = 2;
        m_Statistics.wOperStatus = 2;
        m_wOperationalMauType = 0;
        m_bLinkState = kPnLinkDown;
        m_dwReportedCableDelay = 0;
        m_Statistics.dwCableDelay = 0;
        m_dwBestDelaySample = 0;
        m_nLinkSettleCountdown = kPnLinkSettleUs;
        SetLinkSpeed(0);
        if (m_nLineDelayState > 1) {
            m_nDelaySamples = 0;
            m_nDelayRetries = 0;
            m_nLineDelayState = 1;
            m_qwDelayAccumulator = 0;
            m_dwCableDelay = 0;
            m_fRateRatio = 1.0f;
            // The LLDP frame no longer advertises the measured cable.
            PatchLldpCableDelay();
        }
        m_nDelayResponderState = 0;
        m_bFirstSync = 1;
        m_dwSyncReceiveStamp = 0;
        m_qwSyncMasterTime = 0;
        m_nSyncFramesSeen = 0;
        if (m_pImageRunWord) *m_pImageRunWord = 0;
        if (m_pStack) {
            if (m_bSyncFrameSeen && m_pStack->GetRole() == kPnRoleController) m_pStack->m_nControllerSyncState = 0;
            // The first ring port is the primary one: the ring stays up over the second, and the
            // stations move there.
            if (m_pStack->m_nMrpRole && m_pStack->m_anMrpRingPort[0] == m_nPortIndex) {
                m_pStack->SwitchStationPort(nullptr, nullptr, m_pStack->m_anMrpRingPort[1]);
            } else if (!m_pStack->m_nMrpRole) {
                ReleaseArsOnPort();
            }
            if (m_pStack->GetRole() == kPnRoleDevice) m_bSyncReceived = 0;
        }
        for (uint16_t i = 0; i < 4; ++i) RemoveNeighbour(i, 0);
        m_nLldpReceived = 0;
        if (m_pHostRxDelay) *m_pHostRxDelay = 0;
        m_nSelectedNeighbour = 0;
        if (m_pStack && (m_pStack->m_dwModeFlags & kPnModeTerminalPortSettings))
            m_pStack->PushTerminalPortSettings(m_nPortIndex);
    } else {
        if (m_pStack && m_pStack->m_bLimiterMode) m_pStack->SetReceiveLimits(1, 1);
        m_bLinkState = kPnLinkUp;
        m_awIfOperStatus[0] = m_awIfOperStatus[1] = 1;
        m_Statistics.wOperStatus = 1;
        if (m_nLldpState == kPnLldpSending) m_nLldpState = 1;
    }
    UpdatePortStateBits();
    m_bLinkChanged |= 1;
    if (m_pStack) m_dwLastLinkChange = m_pStack->m_nUptime10ms;
    // The station's image status word follows the link.
    if (station0) station0->PublishStatusWord();
}

void CPnPort::ReleaseArsOnPort()
{
    PnForEachAr(*m_pStack, m_pStack->GetStationCount(), [this](CPnCm& cm, ArEntry& ar) {
        if (!IsArInUse(ar) || ar.m_nPortIndex != m_nPortIndex) return false;
        PnCmNoteArEnd(ar, kArEndLinkDown);
        cm.ReleaseAr(&ar);
        return false;
    });
}

void CPnPort::MarkPortChange(uint16_t changeFlags)
{
    if (!m_pStack) return;
    const bool device = m_pStack->GetRole() == kPnRoleDevice;
    const uint32_t stations = device ? 1 : m_pStack->GetStationCount();
    PnForEachAr(*m_pStack, stations, [this, changeFlags](CPnCm&, ArEntry& ar) {
        for (uint16_t e = 0; ar.m_pExpectedSubmodules && e < ar.m_nExpectedCount; ++e) {
            const SubmoduleEntry& sub = ar.m_pExpectedSubmodules[e];
            if (sub.m_wSlot != 0 || uint16_t(sub.m_wSubslot - kPortSubslotBase) != m_nPortIndex) continue;
            // The AR's cycle turns the flags into port data change alarms (AlarmType 14).
            ar.m_wPendingPortChanges |= changeFlags;
            m_wPendingChanges |= changeFlags;
            break;
        }
        return false;
    });
}

void CPnPort::UpdatePortStateBits()
{
    if (!m_pDiagnosisRecord) return;
    // The controller keeps the bits only; the device reports every change to its ARs.
    const bool report = IsDeviceRole();
    const uint8_t link = GetLinkState();
    uint32_t bits = GetErrorBits();
    if ((m_wCheckFlags & kPnCheckPeers) && (link != kPnLinkUp || m_nLldpReceived == 0) &&
        !(bits & kPnPortErrNoNeighbour)) {
        bits |= kPnPortErrNoNeighbour;
        bits &= ~(kPnPortErrPeerStation | kPnPortErrPeerPort | kPnPortErrCableDelay | kPnPortErrRtClass3 |
                  kPnPortErrMauType | kPnPortErrMrpDomain);
        SetErrorBits(bits);
        if (report) MarkPortChange(kPnPortChangeNoNeighbour);
    }
    if (!(m_wCheckFlags & (kPnCheckMauType | kPnCheckLinkState | kPnCheckLineDelay))) return;
    int good;  // 1 good, 0 bad, -1 no verdict
    if (m_wCheckFlags & kPnCheckLinkState)
        good = m_wCheckLinkState == link ? 1 : 0;
    else
        good = link == kPnLinkDown ? 0 : link == kPnLinkUp ? 1 : -1;
    if (good == 0 && !(bits & kPnPortErrLinkState)) {
        bits = (bits | kPnPortErrLinkState) & ~(kPnPortErr4000 | kPnPortErrLineDelay);
        SetErrorBits(bits);
        if (report) MarkPortChange(kPnPortChangeLinkState);
    } else if (good == 1 && (bits & kPnPortErrLinkState)) {
        SetErrorBits(bits & ~kPnPortErrLinkState);
        if (report) MarkPortChange(kPnPortChangeLinkState);
    }
}
