// The per-cycle supervision that CycleUpdate runs in Op: the IO-task watchdog, the synchronisation
// state, the adapter ports' link steps, the sync-clock tick, the stack's acyclic cycle and the role's
// start-up completion and status step; and which ports the stack may use while a PHY access runs.
#include "component/QvPnController.h"
#include "component/QvPnDevice.h"
#include "net/PnAdapterPort.h"

namespace {

// Info object parameter: one byte, non-zero while the runtime's clock is synchronised.
constexpr uint32_t kParamSyncState = 0x03141017;
// The receive limiter goes off after the IO task stood still for this many cycle times.
constexpr uint64_t kWatchdogCycles = 30;
constexpr int32_t kSyncClockPeriodUs = 200000;
// The PHY flags of a port that keep the stack off it while set.
constexpr uint16_t kPhyBlockingFlags = 0x1F;

}  // namespace

// While the IO task stops counting the stack's timers (which also resets the per-cycle receive
// limits) the limiter is switched off; the first tick after it switches it on again. The runtime's
// time stamp is in ns; the stall is compared in µs with the stack's cycle time.
void CQvPnComponent::SuperviseIoTask()
{
    if (m_bIoModeGated || !m_RealTimeSystem.p) return;
    // Written by the IO task; a torn read only delays the reaction by one cycle.
    const uint32_t ticks = __atomic_load_n(&m_Stack.m_nCycleCount, __ATOMIC_RELAXED);
    if (ticks != m_dwLastTickCount) {
        m_dwLastTickCount = ticks;
        m_qwStallStart = 0;
        if (!m_Stack.m_bLimiterMode && m_bWatchdogTripped) {
            m_bWatchdogTripped = 0;
            m_Stack.SetReceiveLimits(1, 0);
        }
        return;
    }
    if (!m_Stack.m_bLimiterMode) return;
    uint64_t now = 0;
    m_RealTimeSystem.p->GetTimeStamp(&now);
    if (m_qwStallStart == 0) {
        m_qwStallStart = now;
        return;
    }
    const uint64_t stallUs = (now >= m_qwStallStart ? now - m_qwStallStart : m_qwStallStart - now) / 1000;
    if (stallUs > kWatchdogCycles * m_Stack.m_nCycleTimeUs) {
        m_Stack.SetReceiveLimits(0, 0);
        m_bWatchdogTripped = 1;
    }
}

void CQvPnComponent::ReadSyncState()
{
    if (!m_InfoObject.p || (m_Stack.m_dwModeFlags & kPnModeRoleOptionB)) return;
    uint8_t state = 0;
    uint32_t cb = sizeof state;
    void* data = &state;
    QvResult r = m_InfoObject.p->GetParameter(kParamSyncState, &cb, &data, 0);
    if (QvSucceeded(r) && cb >= 1 && data && static_cast<const uint8_t*>(data)[0] != 0)
        m_Stack.m_dwModeFlags |= kPnModeSynchronised;
    else
        m_Stack.m_dwModeFlags &= ~kPnModeSynchronised;
}

// Link mode 1: the adapter's link state is taken once (then mode 2). Mode 2: while the link is up
// and the MAU type still unknown, the port's link state is requested again whenever its poll
// countdown has run out.
void CQvPnComponent::StepAdapterPorts()
{
    for (uint32_t i = 0; i < m_nAdapterPortCount; ++i) {
        CPnAdapterPort* adapterPort = GetAdapterPortObject(i);
        if (!adapterPort || !adapterPort->Adapter()) continue;
        CPnPortEx& port = adapterPort->Port();
        if (port.m_nLinkMode == 1) {
            if (m_wPhyState == 0 && adapterPort->PollLinkState() == 0) port.m_nLinkMode = 2;
        } else if (port.m_nLinkMode == 2) {
            if (port.m_bLinkState == kPnLinkUp && port.m_wOperationalMauType == 0 &&
                adapterPort->m_nLinkPollCountdown == 0) {
                ++adapterPort->m_dwLinkPollCount;
                RequestLinkState(uint16_t(i));
            }
        }
    }
}

QvResult CQvPnComponent::PerCycleSupervision(uint32_t event, uint32_t, uintptr_t)
{
    if (event == kCycleEventTick) {
        SuperviseIoTask();
        ReadSyncState();
        if (m_nAdapterPortCount) StepAdapterPorts();
        if (m_wPhyState) RunPhyAccess();
        FinishPhyRequest();
        TakePhyRequest();
        if ((m_Stack.m_dwModeFlags & kPnModeSyncClockTicking) && m_Stack.m_nSyncClockTimer == 0 && m_SyncClock.p) {
            m_SyncClock.p->Tick();
            m_Stack.m_nSyncClockTimer = kSyncClockPeriodUs;
        }
    }
    m_Stack.RunAcyclicCycle(event);
    return 0;
}

bool CQvPnComponent::IsStartUpPending()
{
    return !(m_Stack.m_dwModeFlags & kPnModeStartUpCompleted) && m_Stack.m_wInitFlags >= 0;
}

QvResult CQvPnController::PerCycleSupervision(uint32_t event, uint32_t value, uintptr_t context)
{
    CQvPnComponent::PerCycleSupervision(event, value, context);
    if (event != kCycleEventTick) return 0;
    if (IsStartUpPending()) CompleteStartUp();
    m_Stack.UpdateControllerStatus(1);
    return 0;
}

QvResult CQvPnDevice::PerCycleSupervision(uint32_t event, uint32_t value, uintptr_t context)
{
    CQvPnComponent::PerCycleSupervision(event, value, context);
    if (event != kCycleEventTick) return 0;
    if (IsStartUpPending()) CompleteStartUp();
    m_Stack.UpdateDeviceStatus(1);
    if (m_pParameterFile && m_pParameterFile->GetSaveState() != CPnParameterFile::kIdle) m_pParameterFile->SaveStep();
    return 0;
}

uint32_t CQvPnComponent::IsPortAvailable(uint32_t port)
{
    if (m_wPhyState == 0) return 1;
    if (port >= m_nAdapterPortCount || port == m_wPhyPort) return 0;
    CPnAdapterPort* adapterPort = GetAdapterPortObject(port);
    return adapterPort && !(adapterPort->m_wPhyFlags & kPhyBlockingFlags) ? 1 : 0;
}
