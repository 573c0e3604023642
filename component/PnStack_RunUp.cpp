// The run-up of the hardware variant: the linked object's cycle time, the persisted keys of the
// controller's own station, the status and control words of hardware mode and the image areas of
// terminal mode. The first stage of the topology set-up runs it.
#include "component/PnStack.h"
#include "component/PnStackRunUpTerminals.h"
#include "component/PnStation.h"

namespace {

// Persisted keys station 0 asks for in the controller role; Start asks them on the other variants.
constexpr uint16_t kRunUpKeys[] = {0x1235, 0x1236, 0x123B, 0x123C, 0x1237, 0x1241, 0x1242, 0x1243, 0x1245,
                                   0x1246, 0x1247, 0x1248, 0x1249, 0x124A, 0x124D, 0x1252, 0x1253};
constexpr uint16_t kRunUpSyncDomainKey = 0x1244;
constexpr uint32_t kHardwareWordSize = 2;

}  // namespace

QvResult CPnStack::RunUp()
{
    // A cycle time of 0 would stop every countdown: only a non-zero one is taken.
    uint32_t cycle = 0;
    if (LinkedOp18(&cycle) == 0 && cycle != 0 && cycle != m_nCycleTimeUs) {
        m_nCycleTimeUs = cycle;
        if (m_bLimiterMode) SetReceiveLimits(1, 0);
    }
    const bool controller = GetRole() == kPnRoleController;
    const bool hardware = (m_dwModeFlags & kPnModeHardware) != 0;
    if (hardware) PrepareStationStates();
    const uint32_t stations = GetStationCount();
    for (uint32_t s = 0; s < stations; ++s) {
        CPnStation* station = GetStation(s);
        if (!station) continue;
        if (controller && s == 0) {
            for (uint16_t key : kRunUpKeys) station->ReadRegistryParameter(uint32_t(key) << 16);
            if (m_wInitFlags & kPnInitSyncDomainKey)
                station->ReadRegistryParameter(uint32_t(kRunUpSyncDomainKey) << 16);
        }
        if (hardware) {
            if (PnStackStationState* state = GetStationState(station)) {
                if (MapIoSpan(&state->StatusImage, 0, 0, kHardwareWordSize) == 0)
                    m_dwModeFlags |= kPnModeStatusWordsMapped;
                if (MapIoSpan(&state->ControlImage, 1, 0, kHardwareWordSize) == 0)
                    m_dwModeFlags |= kPnModeStatusWordsMapped;
            }
        }
        station->m_byRunUpDone = 1;
    }
    if ((m_dwModeFlags & kPnModeTerminal) && !(m_dwModeFlags & kPnModeDeviceMode4)) {
        const QvResult r = ReassignImageAreas();
        CPnStation* station0 = GetStation(0);
        if (!station0) return r;
        station0->PublishStatusWord();
        return 0;
    }
    // Hardware mode: station 0 stands for the terminals on the EtherCAT bus.
    if (hardware) {
        if (CPnStation* station0 = GetStation(0)) PnRunUpTerminals(*this, *station0);
    }
    return 0;
}

