// Role configuration: the stack's initialisation, the station table and its stations.
#include <cstring>
#include <new>
#include "component/PnConsumerPlan.h"
#include "component/PnStationServer.h"
#include "component/QvPnComponent.h"
#include "framework/ByteOrder.h"
#include "platform/ResultCodes.h"

namespace {
constexpr uint32_t kRecordLogSourceName = 8;
constexpr uint32_t kLogSourceNameLength = 31;
constexpr uint32_t kRecordZemPort = 40;
constexpr uint32_t kRecordStationCount = 46;
constexpr uint32_t kRecordCycleTime = 48;
constexpr uint32_t kRecordInitFlags = 62;
}  // namespace

CPnStationServer* CQvPnComponent::NewStation(uint32_t index)
{
    auto* station = new (std::nothrow) CPnStationServer(this);
    if (!station) return nullptr;
    station->m_nStationIndex = uint16_t(index);
    station->m_pStack = &m_Stack;
    return station;
}

void CQvPnComponent::StationTableChanged()
{
    uint32_t next = m_dwStationTableGeneration.load(std::memory_order_relaxed) + 1;
    if (next == 0) next = 1;
    m_dwStationTableGeneration.store(next, std::memory_order_release);
}

void CQvPnComponent::DeleteStations()
{
    m_Stack.ForgetCycleStations();
    StationTableChanged();
    if (m_ppStations) {
        for (uint32_t i = 0; i < m_nStationCapacity; ++i) {
            CPnStationServer* station = m_ppStations[i];
            m_ppStations[i] = nullptr;
            delete station;
        }
        delete[] m_ppStations;
        m_ppStations = nullptr;
    }
    m_nStationCount = 0;
    m_nStationCapacity = 0;
    StationTableChanged();
}

void CQvPnComponent::SetStationCount(uint32_t count)
{
    // The stack sets the count of stations in use; it never exceeds the table.
    m_nStationCount = uint16_t(count <= m_nStationCapacity ? count : m_nStationCapacity);
    StationTableChanged();
}

CPnStation* CQvPnComponent::GetStationEntry(uint32_t index)
{
    CPnStationServer* station = StationAt(index);
    return station ? station->Self() : nullptr;
}

bool CQvPnComponent::BuildIocrTables(CPnStationServer* station, uint32_t t)
{
    // The tables hold t entries (device count, or the first entry's AR count); collecting stops there.
    if (t > 0xFFFF) return false;
    delete[] station->m_ppConsumerIocrs;
    delete[] station->m_ppProviderIocrs;
    PnSubmoduleLayoutChanged();  // the receive path's records of the consumer table
    station->m_ppConsumerIocrs = nullptr;
    station->m_ppProviderIocrs = nullptr;
    station->m_nConsumerIocrs = 0;
    station->m_nProviderIocrs = 0;
    if (t == 0) return true;
    auto** consumers = new (std::nothrow) IocrEntry*[t]();
    auto** providers = new (std::nothrow) IocrEntry*[t]();
    if (!consumers || !providers) {
        delete[] consumers;
        delete[] providers;
        return false;
    }
    station->m_ppConsumerIocrs = consumers;
    station->m_nConsumerIocrs = uint16_t(t);
    station->CollectConsumerIocrs();
    station->m_ppProviderIocrs = providers;
    station->m_nProviderIocrs = uint16_t(t);
    station->CollectProviderIocrs();
    return true;
}

QvResult CQvPnComponent::ConfigureRole(const uint8_t* pRecord, uint32_t cbRecord, uint32_t update)
{
    return ConfigureRoleCommon(pRecord, cbRecord, update);
}

QvResult CQvPnComponent::ConfigureRoleCommon(const uint8_t* pRecord, uint32_t cbRecord, uint32_t update)
{
    if (!pRecord || cbRecord < kDeviceRoleRecordMin) return qv::QV_E_INVALIDSIZE;
    // 1. The router port part's ZEM port and registration words.
    m_Addr.port = LoadLe16(pRecord + kRecordZemPort);
    m_dwParamA = kZemServerParamA;
    m_dwParamB = 1;

    // 2. Log-source name: a cut name shows it was cut, keeping a closing bracket.
    std::memset(m_szLogSourceName, 0, sizeof m_szLogSourceName);
    std::memcpy(m_szLogSourceName, pRecord + kRecordLogSourceName, kLogSourceNameLength);
    if (std::strlen(m_szLogSourceName) == kLogSourceNameLength) {
        bool open = std::memchr(m_szLogSourceName, '(', kLogSourceNameLength) != nullptr;
        bool close = std::memchr(m_szLogSourceName, ')', kLogSourceNameLength) != nullptr;
        if (open && !close)
            std::memcpy(m_szLogSourceName + 27, "..)", 4);
        else
            std::memcpy(m_szLogSourceName + 28, "..", 3);
    }

    // 3. The station table is built anew.
    DeleteStations();

    // 4-5. Cycle time and the table.
    m_Stack.m_nCycleTimeUs = 0;
    m_Stack.m_nCycleStepMs = 1;
    const int16_t initFlags = int16_t(LoadLe16(pRecord + kRecordInitFlags));
    if (initFlags >= 0) {
        uint32_t count = (initFlags & kPnInitSingleStation) ? 1u : LoadLe16(pRecord + kRecordStationCount);
        if (GetRole() == kPnRoleController) ++count;
        if (count > 0xFFFF) count = 0xFFFF;
        if (count) {
            m_ppStations = new (std::nothrow) CPnStationServer*[count]();
            if (m_ppStations) {
                m_nStationCapacity = uint16_t(count);
                m_nStationCount = uint16_t(count);
                StationTableChanged();
            }
        }
        const uint32_t cycle100ns = LoadLe32(pRecord + kRecordCycleTime);
        m_Stack.m_nCycleTimeUs = cycle100ns / 10;
        if (m_Stack.m_nCycleTimeUs > 1000) m_Stack.m_nCycleStepMs = cycle100ns / 10000;
    }

    // 6. The stack's initialisation from a full-size record (bytes beyond the given ones read as 0).
    PnStackInitParams params{};
    std::memcpy(params.ab, pRecord, cbRecord < sizeof params.ab ? cbRecord : sizeof params.ab);
    m_Stack.Init(&params, update);
    return 0;
}

const HuxAddr& CQvPnComponent::GetCompanionAddress()
{
    HuxAddr& rec = m_Stack.m_ZemAddress;
    if (rec.netId.b[4] == 0 || rec.netId.b[5] == 0) {
        HuxAddr own{};
        GetAddress(&own);
        rec = own;
        rec.netId.b[4] = 3;
        rec.netId.b[5] = 1;
    }
    m_CompanionAddress = rec;
    return m_CompanionAddress;
}

// The router takes every message for the component's ZEM net id to its port.
HuxNetId* CQvPnComponent::GetCompanionNetId()
{
    GetCompanionAddress();
    return &m_Stack.m_ZemAddress.netId;
}
