/*
 * Sets up the device role from its role record: the common part first, then the parameter file, an
 * optional single station 0, and last the stack. A failure of the common part stops the rest,
 * while a station that can't be built is left out and the stack is still set up.
 */
#include "component/QvPnDevice.h"
#include <cstring>
#include <new>
#include "component/PnStationConfig.h"
#include "component/PnStationServer.h"
#include "framework/ByteOrder.h"
#include "framework/PnClassFactory.h"

namespace {
constexpr uint32_t kRecordIpAddress = 54;
}  // namespace

QvResult CQvPnDevice::GetClassId(QvGuid* pClassId)
{
    if (pClassId) *pClassId = kolvaris::CLSID_CQvPnDevice;
    return 0;
}

QvResult CQvPnDevice::ConfigureRole(const uint8_t* pRecord, uint32_t cbRecord, uint32_t update)
{
    QvResult r = ConfigureRoleCommon(pRecord, cbRecord, update);
    if (QvFailed(r)) return r;
    // Created once and kept on later calls; if allocation fails it stays null, which
    // ZemReadWriteCon tests for.
    if (!m_pParameterFile) m_pParameterFile = new (std::nothrow) CPnParameterFile(*this, m_dwObjectId);
    const int16_t initFlags = int16_t(LoadLe16(pRecord + 62));
    if ((initFlags & kPnInitSingleStation) && m_ppStations) {
        uint8_t part[kPnStationPartSize] = {};
        std::memcpy(part + kPnStationIpAddress, pRecord + kRecordIpAddress, 4);
        static constexpr uint8_t kMask[4] = {0xFF, 0xFF, 0xFF, 0x00};
        std::memcpy(part + kPnStationIpAddress + 4, kMask, 4);
        if (CPnStationServer* station = NewStation(0)) {
            station->ApplyConfiguration(part, nullptr, 0, 0);
            if (station->m_bConfigFailed) {
                delete station;
            } else {
                m_ppStations[0] = station;
                StationTableChanged();
            }
        }
    }
    PnStackInitParams params{};
    // A shorter record leaves the remaining parameters zero; a longer one is cut to the
    // structure's size.
    std::memcpy(params.ab, pRecord, cbRecord < sizeof params.ab ? cbRecord : sizeof params.ab);
    m_Stack.SetupDevice(&params, update);
    return r;
}
