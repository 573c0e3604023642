// UUIDs, station lookups and the per-port and per-station helpers of the stack core.
#include <cstring>
#include "cm/PnCm.h"
#include "component/PnHeldCyclicSource.h"
#include "component/PnStack.h"
#include "component/PnStackFrames.h"
#include "component/PnStation.h"
#include "component/PnStationRegistry.h"
#include "component/PnStationStateOf.h"
#include "component/PnStationTransports.h"
#include "net/PnPort.h"
#include "platform/QvOsSys.h"

namespace {

constexpr uint32_t kPortParamNeighbour = 13;
constexpr uint32_t kPortParamNeighbourSelect = 14;
constexpr uint16_t kStartupStateSupervisorA = 10;
constexpr uint16_t kStartupStateSupervisorB = 14;
constexpr uint16_t kAllPorts = 0xFFFF;

}  // namespace

bool CPnStack::SetSnmpMode(uint16_t mode)
{
    if (m_wSnmpMode == mode) return false;
    m_wSnmpMode = mode;
    if (CPnStation* station0 = GetStationCount() ? GetStation(0) : nullptr)
        station0->PersistCurrentValue(kRegKeySnmpMode);
    return true;
}

void CPnStack::CreateUuid(CPnStation* pStation, uint8_t* pOut16)
{
    uint64_t t = GetLogTimeStamp();
    uint32_t timeLow = uint32_t(t) + g_wUuidCounter;
    g_wUuidCounter = uint16_t(g_wUuidCounter + 100);
    uint16_t timeMid = uint16_t(t >> 48);
    uint16_t timeHi = uint16_t(((t >> 32) & 0x0FFF) | 0x1000);
    StoreBe32(pOut16, timeLow);
    StoreBe16(pOut16 + 4, timeMid);
    StoreBe16(pOut16 + 6, timeHi);
    pOut16[8] = pOut16[9] = 0;
    if (pStation)
        std::memcpy(pOut16 + 10, pStation->m_abMac, 6);
    else
        std::memset(pOut16 + 10, 0, 6);
    for (uint32_t i = 0; i < 8; ++i) pOut16[8 + i] = uint8_t(pOut16[8 + i] + 15 * i + 1);
}

void CPnStack::RefreshStationIndex()
{
    // Also rebuilt now and then without a change reported: a writer that forgot to report costs at
    // most that long.
    constexpr uint32_t kRebuildCycles = 1024;
    if (!m_StationIndex.IsStale() && ++m_nStationIndexAge < kRebuildCycles) return;
    m_nStationIndexAge = 0;
    m_StationIndex.Build(GetStationCount(), [this](uint32_t i) { return GetStation(i); });
}

void CPnStack::TakeCycleStations()
{
    // Kept while the host reports its table unchanged: no entry of it can have been freed since.
    const uint32_t generation = GetStationTableGeneration();
    const uint32_t count = GetStationCount();
    if (generation != 0 && generation == m_dwCycleStationsGeneration && count == m_nCycleStations) return;
    WakeStationsStillHeld();
    ForgetCycleStations();
    if (count > m_nCycleStationRoom) return;  // no room (sized with the station states): the walks ask GetStation
    for (uint32_t i = 0; i < count; ++i) {
        m_ppCycleStations[i] = GetStation(i);
        m_ppCycleStates[i] = StationStateOf(*this, m_ppCycleStations[i]);
    }
    for (uint32_t w = 0; m_pqwAwake && w < (m_nCycleStationRoom + 63) / 64; ++w) m_pqwAwake[w] = ~0ull;
    m_nCycleStations = count;
    m_dwCycleStationsGeneration = generation;
}

CPnStation* CPnStack::FindStationByIp(uint32_t address, uint16_t selector)
{
    if (address == 0) return nullptr;
    const bool firstOnly = selector == kPnFindIpStation0 && GetRole() == kPnRoleController;
    const int32_t hit = m_StationIndex.FindIp(address, GetStationCount());
    if (hit == CPnStationAddressIndex::kAbsent || (firstOnly && hit > 0)) return nullptr;
    if (hit >= 0) {
        CPnStation* station = GetStation(uint32_t(hit));
        if (station && station->GetIpAddress() == address &&
            (selector != kPnFindIpOwnAddress || station->m_bArpProbePending))
            return station;
    }
    uint32_t count = (selector == kPnFindIpStation0 && GetRole() == kPnRoleController) ? 1 : GetStationCount();
    for (uint32_t i = 0; i < count; ++i) {
        CPnStation* station = GetStation(i);
        if (!station) continue;
        if (selector == kPnFindIpOwnAddress && !station->m_bArpProbePending) continue;
        uint32_t own = station->GetIpAddress();
        if (own != 0 && own == address) return station;
    }
    return nullptr;
}

CPnStation* CPnStack::FindStationByMac(const uint8_t* pMac)
{
    if (!pMac || pnframe::PnIsZeroMac(pMac)) return nullptr;
    uint32_t count = GetStationCount();
    if (count == 0) return nullptr;
    // Most frames are addressed to the interface's own MAC, station 0's: the first in table order.
    CPnStation* first = GetStation(0);
    if (first && std::memcmp(first->m_abMac, pMac, 6) == 0) return first;
    const int32_t hit = m_StationIndex.FindMac(pMac, count);
    if (hit == CPnStationAddressIndex::kAbsent) return nullptr;
    if (hit >= 0) {
        CPnStation* station = GetStation(uint32_t(hit));
        if (station && std::memcmp(station->m_abMac, pMac, 6) == 0) return station;
    }
    for (uint32_t i = 0; i < count; ++i) {
        CPnStation* station = GetStation(i);
        if (station && std::memcmp(station->m_abMac, pMac, 6) == 0) return station;
    }
    return nullptr;
}

bool CPnStack::FirstStationHasMac(const uint8_t* pMac, uint32_t count, uint32_t table) const
{
    // The snapshot's first entry is GetStation(0) while the host reports the table it was taken from.
    if (!pMac || count == 0 || count != m_nCycleStations || table == 0 || table != m_dwCycleStationsGeneration ||
        pnframe::PnIsZeroMac(pMac))
        return false;
    const CPnStation* first = m_ppCycleStations[0];
    return first && std::memcmp(first->m_abMac, pMac, 6) == 0;
}

bool CPnStack::HasStationMac(const uint8_t* pMac)
{
    // Most frames are addressed to station 0's MAC: found without asking for the entry.
    return FirstStationHasMac(pMac, GetStationCount(), GetStationTableGeneration()) || FindStationByMac(pMac);
}

CPnStation* CPnStack::HeldCyclicSource(const uint8_t* pMac, uint16_t frameId, uint32_t count, uint32_t table) const
{
    const uint32_t index = CyclicSourceIndex(pMac, count, table);
    if (index == 0) return nullptr;
    // The index holds for the snapshot (FirstStationHasMac's conditions): only the MAC is left to compare.
    return PnHeldCyclicSource(m_CyclicSources, m_ppCycleStations[0], index, pMac, frameId, table);
}

CPnStation* CPnStack::FindCyclicSource(const uint8_t* pMac, uint16_t frameId)
{
    return FindCyclicSource(pMac, frameId, GetStationCount(), GetStationTableGeneration());
}

CPnStation* CPnStack::FindCyclicSource(const uint8_t* pMac, uint16_t frameId, uint32_t count, uint32_t table)
{
    // Under the same table (and so the same snapshot entries) and the same index, FindStationByMac
    // answers station 0 for its own MAC and otherwise, for a MAC the index named a station for, that
    // station while it still has the MAC: remembered with the MAC.
    if (CPnStation* held = HeldCyclicSource(pMac, frameId, count, table)) return held;
    const uint32_t index = CyclicSourceIndex(pMac, count, table);
    CPnStation* station = FindStationByMac(pMac);
    // Only an answer the index gave is remembered (a walk's answer may differ from the index's later).
    if (index != 0 && station) {
        const int32_t hit = m_StationIndex.FindMac(pMac, count);
        if (hit > 0 && m_ppCycleStations[hit] == station) m_CyclicSources.Store(frameId, pMac, station, table, index);
    }
    return station;
}

CPnStation* CPnStack::FindSupervisorByMac(const uint8_t* pMac)
{
    uint32_t count = GetStationCount();
    if (!pMac || GetRole() != kPnRoleController || count < 2) return nullptr;
    CPnStation* supervisor = GetStation(count - 1);
    if (!supervisor || !supervisor->m_ppCm || std::memcmp(supervisor->m_abMac, pMac, 6) != 0) return nullptr;
    for (uint16_t c = 0; c < supervisor->m_nCm; ++c) {
        CPnCm* cm = supervisor->m_ppCm[c];
        if (cm && (cm->m_nStartupState == kStartupStateSupervisorA || cm->m_nStartupState == kStartupStateSupervisorB))
            return supervisor;
    }
    return nullptr;
}

uint32_t CPnStack::ReplaceBlob(const void* data, uint32_t length, uint8_t** ppHolder, uint32_t* pcbHolder)
{
    if (*ppHolder && *pcbHolder == length && (length == 0 || std::memcmp(*ppHolder, data, length) == 0)) return 0;
    FreeMessage(*ppHolder);
    *ppHolder = nullptr;
    *pcbHolder = 0;
    uint8_t* copy = static_cast<uint8_t*>(AllocMessage(length));
    if (copy) {
        std::memset(copy, 0, length);
        if (length) std::memcpy(copy, data, length);
        *ppHolder = copy;
        *pcbHolder = length;
    }
    return 1;
}

void CPnStack::SwitchStationPort(CPnStation* pStation, IocrEntry* pIocr, uint16_t port)
{
    bool controller = GetRole() == kPnRoleController;
    uint32_t count = GetStationCount();
    for (uint32_t i = 0; i < count; ++i) {
        CPnStation* station = GetStation(i);
        if (!station || (pStation && station != pStation)) continue;
        station->m_nSendPort = port;
        if (controller) {
            for (uint16_t k = 0; station->m_ppRpcActivities && k < station->m_nRpcActivities; ++k)
                if (CPnRpcActivity* a = station->m_ppRpcActivities[k]) a->m_nPortIndex = port;
            for (uint16_t k = 0; station->m_ppRsiInitiators && k < station->m_nRsiInitiators; ++k)
                if (CPnRsiEndpoint* e = station->m_ppRsiInitiators[k]) e->m_nPort = port;
        }
        if (pIocr) continue;
        for (uint16_t k = 0; k < station->m_nProviderIocrs; ++k) {
            IocrEntry* iocr = station->m_ppProviderIocrs ? station->m_ppProviderIocrs[k] : nullptr;
            if (iocr && iocr->m_bActive) iocr->m_nSendPort = port;
        }
    }
    if (pIocr) pIocr->m_nSendPort = port;
}

QvResult CPnStack::WritePortParameter(const void* block, uint32_t length, uint32_t kind, uint32_t portIndex)
{
    NoteStationEvent();  // a host request may give a sleeping station work
    CPnPort* port = block ? GetAdapterPort(portIndex) : nullptr;
    if (!port) return qv::QV_E_INVALIDPARM;
    if (kind == kPortParamNeighbour) {
        if (length < sizeof(PnPortNeighbour)) return qv::QV_E_INVALIDSIZE;
        if (!(port->m_wPortFlags & kPnPortFlagHardwareLldp)) return qv::ZemToResult(qv::ZEMERR_INVALIDACCESS);
        const uint8_t* record = static_cast<const uint8_t*>(block);
        uint16_t slot = LoadLe16(record + kPnNeighbourSlotOffset);
        // A record for no neighbour slot is refused, not taken as done.
        if (slot < 1 || slot > 4) return qv::QV_E_INVALIDPARM;
        PnPortNeighbour& entry = port->m_aNeighbours[slot - 1];
        uint32_t previousId = entry.dwId;
        std::memcpy(&entry, record, sizeof entry);
        port->NoteNeighbourWritten(uint16_t(slot - 1), int32_t(LoadLe32(record + PnPortNeighbour::kTtl)));
        if (previousId != 0) {
            entry.dwId = previousId;
        } else {
            entry.dwId = slot + m_dwNeighbourIdBase + 100;
            if (port->m_pStation) port->m_pStation->InsertSortedId(&entry.dwId);
            ++m_nLldpInserts;
        }
        m_dwLldpLastChange = m_nUptime10ms;
        return 0;
    }
    if (kind == kPortParamNeighbourSelect) {
        if (length != 2) return qv::QV_E_INVALIDSIZE;
        uint16_t value = LoadLe16(block);
        if (value > 3) return qv::QV_E_INVALIDDATA;
        port->RemoveNeighbour(value);
        return 0;
    }
    return 0;
}

uint32_t CPnStack::SendFrame(const uint8_t* frame, uint32_t length, uint16_t portIndex)
{
    if (portIndex == kAllPorts) {
        uint32_t ports = GetAdapterPortCount();
        for (uint32_t i = 0; i < ports; ++i)
            if (CPnPort* port = GetAdapterPort(i)) port->SendFrame(frame, length, 0);
        return ports;
    }
    CPnPort* port = GetAdapterPort(portIndex);
    return port ? port->SendFrame(frame, length, 0) : 0;
}
