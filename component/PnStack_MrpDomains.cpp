// MRP domain table (records exchanged with the host and the parameter file), the current record and
// the role set-up.
#include <cstring>
#include "cm/PnCmTypes.h"
#include "component/PnStack.h"
#include "framework/ByteOrder.h"
#include "net/PnPort.h"
#include "platform/EthernetAdapter.h"
#include "platform/QvOsSys.h"
#include "platform/ResultCodes.h"

namespace {

const uint8_t kMrpTestMac[6] = {0x01, 0x15, 0x4E, 0x00, 0x00, 0x01};
// More records than any host table holds: a count beyond it is a wrong block, not a table.
constexpr uint32_t kMaxMrpDomains = 1024;

bool IsZero(const uint8_t* p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (p[i]) return false;
    return true;
}

}  // namespace

MrpDomainRecord* CPnStack::GetMrpDomain(uint32_t index)
{
    if (index == 0) return nullptr;
    if (m_nMrpDomainCount == 0 && GetRole() == kPnRoleDevice) {
        auto* record = static_cast<MrpDomainRecord*>(QvMemAllocate(sizeof(MrpDomainRecord), this, __LINE__));
        if (!record) return nullptr;
        std::memset(record, 0, sizeof *record);
        record->wIndex = uint16_t(index);
        std::memcpy(record->szName, kMrpDefaultDomainName, sizeof kMrpDefaultDomainName);
        std::memset(record->abUuid, 0xFF, sizeof record->abUuid);
        record->wLinkDownInterval = kMrpDefaultLinkIntervalMs;
        record->wLinkUpInterval = kMrpDefaultLinkIntervalMs;
        record->wLinkChangeCount = kMrpDefaultLinkChangeCount;
        QvMemFree(m_pMrpDomainTable, this, __LINE__);
        m_pMrpDomainTable = record;
        m_nMrpDomainCount = 1;
        return record;
    }
    for (uint32_t i = 0; i < m_nMrpDomainCount; ++i)
        if (m_pMrpDomainTable[i].wIndex == index) return &m_pMrpDomainTable[i];
    return nullptr;
}

QvResult CPnStack::SetMrpDomainTable(const MrpDomainRecord* pRecords, uint32_t count)
{
    m_pMrpDomain = nullptr;
    QvMemFree(m_pMrpDomainTable, this, __LINE__);
    m_pMrpDomainTable = nullptr;
    m_nMrpDomainCount = 0;
    if (pRecords && count != 0 && count <= kMaxMrpDomains) {
        void* p = QvMemAllocate(sizeof(MrpDomainRecord) * count, this, __LINE__);
        if (p) {
            std::memcpy(p, pRecords, sizeof(MrpDomainRecord) * count);
            m_pMrpDomainTable = static_cast<MrpDomainRecord*>(p);
            m_nMrpDomainCount = count;
        }
    }
    // A record without a UUID is named by the digest of its name; the name is bounded by its field.
    for (uint32_t i = 0; i < m_nMrpDomainCount; ++i) {
        MrpDomainRecord& r = m_pMrpDomainTable[i];
        if (IsZero(r.abUuid, sizeof r.abUuid))
            Md5Text(r.abUuid, r.szName, uint32_t(strnlen(r.szName, sizeof r.szName)));
    }
    if (m_nMrpDomainCount != 0 && m_nMrpDomain != 0) m_pMrpDomain = GetMrpDomain(m_nMrpDomain);
    return 0;
}

QvResult CPnStack::CompareMrpDomainTable(MrpDomainRecord* pRecords, uint32_t count)
{
    if (count != m_nMrpDomainCount || (count != 0 && !pRecords)) return qv::QV_E_NOTINIT;
    constexpr size_t kAfterUuid = kMrpDomainUuid + 16;
    for (uint32_t i = 0; i < count; ++i) {
        const auto* a = reinterpret_cast<const uint8_t*>(&m_pMrpDomainTable[i]);
        const auto* b = reinterpret_cast<const uint8_t*>(&pRecords[i]);
        if (std::memcmp(a, b, kMrpDomainUuid) != 0 ||
            std::memcmp(a + kAfterUuid, b + kAfterUuid, sizeof(MrpDomainRecord) - kAfterUuid) != 0)
            return qv::QV_E_NOTINIT;
    }
    return 0;
}

// The MRP part of a role or device record: role, domain index and ring-port mask (u16 each).
void CPnStack::SetMrpRole(const uint8_t* pMrpPart, uint32_t apply)
{
    NoteStationEvent();  // a host request may give a sleeping station work
    if (!pMrpPart) return;
    m_nMrpRole = LoadLe16(pMrpPart);
    m_nMrpDomain = LoadLe16(pMrpPart + 2);
    m_wMrpRingPorts = LoadLe16(pMrpPart + 4);
    // The ring ports are the first two ports named in the mask.
    uint16_t found = 0;
    for (uint16_t port = 0; port < 16 && found < 2; ++port)
        if (m_wMrpRingPorts & (1u << port)) m_anMrpRingPort[found++] = port;
    if (apply) MrpRestartRole();
    m_nMrpState = m_nMrpRole != 0 ? 1 : 0;
}

void CPnStack::MrpRestartRole()
{
    m_nMrpState = m_nMrpRole != 0 ? 1 : 0;
    m_bMrpNoIntervalLogged = false;
    if (m_nMrpRole == 0) MrpReleaseRingPorts();
    CPnPort* port0 = AdapterPortOp76(0);
    if (!port0) return;
    if (m_nMrpRole == kMrpRoleManager) {
        port0->SetMulticastFilter(kMrpTestMac, 0, 1);
    } else {
        const uint8_t zero = 0;
        port0->SetAdapterParameter(qv::ETHPARAM_PARAM_69, 1, &zero);
    }
}
