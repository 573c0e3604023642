#include "component/QvPnController.h"
#include <cstring>
#include "component/PnStationConfig.h"
#include "component/PnStationServer.h"
#include "framework/ByteOrder.h"
#include "framework/PnClassFactory.h"

namespace {
// The own interface's device entry: server activities on 61000, client activities from 60000.
constexpr uint16_t kOwnServerUdpPort = 0xEE48;
constexpr uint16_t kOwnClientUdpPort = 0xEA60;
constexpr uint16_t kFlags2Supervisor = 0x20;
}  // namespace

QvResult CQvPnController::GetClassId(QvGuid* pClassId)
{
    if (pClassId) *pClassId = kolvaris::CLSID_CQvPnController;
    return 0;
}

void CQvPnController::AddRoleStation(uint32_t index, const uint8_t* part, const uint8_t* entry, uint32_t cbEntry)
{
    if (CPnStationServer* existing = m_ppStations[index]) {
        // A failed configuration leaves the station unconfigured (nothing runs it) but in its entry.
        existing->ApplyConfiguration(part, entry, cbEntry, 0);
        return;
    }
    CPnStationServer* station = NewStation(index);
    if (!station) return;
    station->ApplyConfiguration(part, entry, cbEntry, 0);
    // A station whose configuration failed is not published.
    if (station->m_bConfigFailed) {
        delete station;
        return;
    }
    m_ppStations[index] = station;
    StationTableChanged();
}

QvResult CQvPnController::ConfigureRole(const uint8_t* pRecord, uint32_t cbRecord, uint32_t update)
{
    QvResult r = ConfigureRoleCommon(pRecord, cbRecord, update);
    if (QvFailed(r)) return r;
    AddRoleStations(pRecord, cbRecord);
    PnStackInitParams params{};
    std::memcpy(params.ab, pRecord, cbRecord < sizeof params.ab ? cbRecord : sizeof params.ab);
    m_Stack.SetupController(&params, update);
    return r;
}

QvResult CQvPnController::SetControllerConfig(const void* pConfig, uint32_t a, uint32_t b)
{
    const QvResult r = CQvPnComponent::SetControllerConfig(pConfig, a, b);
    // The same objects in the same entries: the station block still fills the entries between them.
    if (r == 0 && m_pRoleRecord) AddRoleStations(m_pRoleRecord, m_cbRoleRecord);
    return r;
}

void CQvPnController::AddRoleStations(const uint8_t* pRecord, uint32_t cbRecord)
{
    if (cbRecord < kControllerRoleRecordMin) return;
    const int16_t initFlags = int16_t(LoadLe16(pRecord + 62));
    if (initFlags >= 0 && cbRecord >= kControllerRoleRecordMin && m_ppStations) {
        uint8_t part[kPnStationPartSize];
        std::memcpy(part, pRecord + PnStackInitParams::kStationPartOffset, sizeof part);
        StoreLe16(part + kPnStationDeviceCount, 1);
        // One device entry; the supervisor's has one AR, whose (zero) ARUUID follows the entry.
        uint8_t entry[kPnDeviceEntrySize + kPnDeviceArSize] = {};
        StoreLe16(entry + kPnDeviceServerPort, kOwnServerUdpPort);
        StoreLe16(entry + kPnDeviceClientPort, kOwnClientUdpPort);
        AddRoleStation(0, part, entry, kPnDeviceEntrySize);
        // The supervisor takes the last entry, and only when that is not station 0's.
        if (m_nStationCapacity >= 2) {
            StoreLe16(part + kPnStationFlags2, LoadLe16(part + kPnStationFlags2) | kFlags2Supervisor);
            StoreLe16(part + kPnStationFlags, 0);
            StoreLe16(entry + kPnDeviceArCount, 1);
            AddRoleStation(m_nStationCapacity - 1u, part, entry, sizeof entry);
        }
    }
}
