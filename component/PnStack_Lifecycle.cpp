// Start, stop and release of the stack core, and stopping its ports.
#include <cstring>
#include "cm/PnCm.h"
#include "component/PnStack.h"
#include "component/PnStackArWalk.h"
#include "component/PnStation.h"
#include "net/PnDhcpClient.h"
#include "net/PnPort.h"

namespace {

// Persisted keys station 0 reads at start in the controller role, in this order.
constexpr uint16_t kStartKeys[] = {0x1234, 0x1231, 0x1232, 0x1233, 0x1235, 0x1236, 0x123B,
                                   0x123C, 0x1237, 0x1241, 0x1242, 0x1243, 0x1245, 0x1246,
                                   0x1247, 0x1248, 0x1249, 0x124A, 0x124D, 0x1252, 0x1253};
constexpr uint16_t kSyncDomainKey = 0x1244;
constexpr uint32_t kLinkedRequestCycleMode = 70;
constexpr uint16_t kStationFlag2000 = 0x2000;

}  // namespace

// Only a failed image mapping aborts the start. The later steps are optional and do not change the
// result, which is that of the mapping, or 0 on a hardware variant.
QvResult CPnStack::Start()
{
    NoteStationEvent();  // a host request may give a sleeping station work
    // The IO task's per-station state exists before the first cycle; it never allocates there.
    PrepareStationStates();
    QvResult result = 0;
    if (!IsHardwareVariant()) {
        result = MapProcessImages();
        // Negative codes are failures. Whatever was mapped up to then is undone before returning,
        // and no parameter is read.
        if (int32_t(result) < 0) {
            UnmapProcessImages();
            return result;
        }
    }
    CPnStation* station0 = GetStation(0);
    if (GetRole() == kPnRoleController && station0 && !IsHardwareVariant()) {
        // The key goes into the upper 16 bits: 0x1234 is passed as 0x12340000.
        for (uint16_t key : kStartKeys) station0->ReadRegistryParameter(uint32_t(key) << 16);
        if (m_wInitFlags & kPnInitSyncDomainKey) station0->ReadRegistryParameter(uint32_t(kSyncDomainKey) << 16);
    }
    ApplyHardwareModel();
    if (m_dwModeFlags & kPnModeHardwarePorts) {
        uint32_t ports = GetAdapterPortCount();
        for (uint32_t i = 0; i < ports; ++i) {
            CPnPort* port = GetAdapterPort(i);
            uint64_t timeBase = 0;
            // Only a port that delivers a time base gets the follow-up flag, so the flag implies a
            // valid m_qwSendTimeBase.
            if (port && port->GetSendTimeBase(&timeBase) == 0) {
                port->m_qwSendTimeBase = timeBase;
                port->m_wPortFlags |= kPnPortFlagFollowUp;
            }
        }
    }
    // Bits 13 and 14 of the options must hold the value 2, as in 0x4000.
    if ((m_dwModeFlags & kPnModeHardware) && ((m_dwPersistedOptions >> 13) & 0x3) == 0x2) {
        uint16_t value = 0x8000;
        if (LinkedRequest(kLinkedRequestCycleMode, 0, &value, sizeof value, 0) == 0) {
            uint32_t cycle = 0;
            // The cycle time changes only when it was read successfully and is neither 0 nor the
            // present one. On any failure the configured time stays in force.
            if (LinkedOp18(&cycle) == 0 && cycle != 0 && cycle != m_nCycleTimeUs) m_nCycleTimeUs = cycle;
        }
    }
    return result;
}

// Puts the ports back to their state before the first frame and drops the process images. Port
// buffers and station resources stay until ReleaseOnStop.
QvResult CPnStack::Stop()
{
    NoteStationEvent();  // a host request may give a sleeping station work
    if (m_pDhcpClient) m_pDhcpClient->StopAllSessions();
    m_dwModeFlags &= ~kPnModeHardwarePorts;
    uint32_t ports = GetAdapterPortCount();
    for (uint32_t i = 0; i < ports; ++i) {
        CPnPort* port = GetAdapterPort(i);
        if (!port) continue;
        // The pointers are only cleared here, nothing is freed through them.
        port->m_pSendBuffer = port->m_pSendBufferEnd = nullptr;
        port->m_bFirstFrame = 1;
        port->m_bPendingFlush = port->m_bPendingFlush2 = 0;
        port->m_anStopCounters[0] = port->m_anStopCounters[1] = 0;
    }
    // The images are unmapped first and the pointers to them cleared right after, before control
    // returns to the host.
    UnmapProcessImages();
    ClearImagePointers();
    return 0;
}

QvResult CPnStack::ResetStationChannels()
{
    NoteStationEvent();  // a host request may give a sleeping station work
    return 0;
}

QvResult CPnStack::Release()
{
    ReleaseOnStop();
    return 0;
}

// Frees what Stop leaves in place: the subdomain name, the port buffers, the station resources and
// the terminal tables.
void CPnStack::ReleaseOnStop()
{
    FreeMessage(m_pSubdomainName);
    // Pointer and length are cleared together so that the freed name is not used or freed again.
    m_pSubdomainName = nullptr;
    m_cbSubdomainName = 0;
    uint32_t ports = GetAdapterPortCount();
    for (uint32_t i = 0; i < ports; ++i)
        if (CPnPort* port = GetAdapterPort(i)) port->FreeBuffers();
    // Runs to the capacity and not to the current station count, so slots beyond the count are
    // released as well.
    uint32_t capacity = GetStationCapacity();
    for (uint32_t i = 0; i < capacity; ++i)
        if (CPnStation* station = GetStation(i)) station->ReleaseResources();
    ReleaseTerminalTables();
}

// With keepRunning set, a controller that has an RTC3 AR in a non-zero state leaves everything as
// it is. Otherwise all ports are reset and the synchronisation state starts over.
void CPnStack::StopPorts(uint32_t keepRunning)
{
    if (keepRunning && GetRole() == kPnRoleController &&
        PnForEachAr(*this, GetStationCount(), [](CPnCm&, const ArEntry& ar) {
            // The AR type is held in swapped byte order, so the constant is swapped to match it.
            return ar.m_wARType == Swap16(kArTypeIocarRtc3) && ar.m_nARStatus != 0;
        }))
        return;
    bool device = GetRole() == kPnRoleDevice;
    uint32_t ports = GetAdapterPortCount();
    for (uint32_t i = 0; i < ports; ++i) {
        CPnPort* port = GetAdapterPort(i);
        if (!port) continue;
        // The cycle value survives a stop with keepRunning, so the count goes on from where it
        // was.
        if (!keepRunning) port->m_dwCycleValue = 0;
        port->ResetSendState(device);
    }
    m_dwModeFlags &= ~(kPnModeSyncPhaseLost | kPnModeSynchronised);
    m_nSyncTimeout = 0;
    m_nTakeoverTimeout = 0;
    m_dwDeviceSyncTime = 0;
    m_nControllerSyncState = 0;
    m_wSyncSequenceId = 0;
    CPnStation* station0 = GetStation(0);
    // Planning is switched off only by the flag at station 0; without a station 0 it is switched
    // on.
    if (station0 && (station0->m_wStationFlags & kStationFlag2000))
        m_dwModeFlags &= ~kPnModeIrtPlanning;
    else
        m_dwModeFlags |= kPnModeIrtPlanning;
}
