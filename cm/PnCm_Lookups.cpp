// Lookups over the AR and submodule tables, the IOCR lists and the object UUID.
#include <cstring>
#include "cm/PnCm.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "platform/QvOsSys.h"

namespace {

// The PNIO object UUID: DEA00000-6C97-11D1-8271 followed by instance, DeviceID and VendorID.
constexpr uint8_t kObjectUuidHead[10] = {0xDE, 0xA0, 0x00, 0x00, 0x6C, 0x97, 0x11, 0xD1, 0x82, 0x71};

}  // namespace

// Stores one pointer per AR: a controller consumes inputs, while a device, or a manager without a
// stack, consumes outputs. ARs without such a CR are skipped, so positions in ppOut need not
// follow AR indexes. A return value equal to capacity may mean that further ARs were left out.
uint32_t CPnCm::GetConsumerIocrs(IocrEntry** ppOut, uint32_t capacity)
{
    bool controller = m_pStack && m_pStack->GetRole() == kPnRoleController;
    uint32_t n = 0;
    for (uint32_t a = 0; m_pArs && a < m_nArCount && n < capacity; ++a) {
        IocrEntry* cr = controller ? m_pArs[a].m_pInputCrs : m_pArs[a].m_pOutputCrs;
        if (cr) ppOut[n++] = cr;
    }
    return n;
}

// Mirror image of GetConsumerIocrs, so the two role tests must stay opposite.
uint32_t CPnCm::GetProviderIocrs(IocrEntry** ppOut, uint32_t capacity)
{
    bool controller = m_pStack && m_pStack->GetRole() == kPnRoleController;
    uint32_t n = 0;
    for (uint32_t a = 0; m_pArs && a < m_nArCount && n < capacity; ++a) {
        IocrEntry* cr = controller ? m_pArs[a].m_pOutputCrs : m_pArs[a].m_pInputCrs;
        if (cr) ppOut[n++] = cr;
    }
    return n;
}

// Both references have to match, and ARs without a low alarm CR are passed over. The result points
// into the AR table itself.
ArEntry* CPnCm::FindArByAlarmRef(uint16_t localRef, uint16_t remoteRef)
{
    for (uint32_t a = 0; m_pArs && a < m_nArCount; ++a) {
        const AlarmCrEntry* cr = m_pArs[a].m_pAlarmCrLow;
        if (cr && cr->m_wLocalAlarmRef == localRef && cr->m_wRemoteAlarmRef == remoteRef) return &m_pArs[a];
    }
    return nullptr;
}

ArEntry* CPnCm::FindArByTransportRef(uint16_t ref)
{
    for (uint32_t a = 0; m_pArs && a < m_nArCount; ++a)
        if (m_pArs[a].m_wTransportRef == ref) return &m_pArs[a];
    return nullptr;
}

ArEntry* CPnCm::FindArByUuid(const uint8_t* pUuid)
{
    // A nil UUID is refused up front, since it would otherwise match an entry whose UUID is all
    // zero.
    if (!pUuid || PnIsNilUuid(pUuid)) return nullptr;
    for (uint32_t a = 0; m_pArs && a < m_nArCount; ++a)
        if (std::memcmp(m_pArs[a].m_ARUUID, pUuid, 16) == 0) return &m_pArs[a];
    return nullptr;
}

ArEntry* CPnCm::FindSupervisorAr()
{
    // The stored type is byte-swapped relative to the constant, so the constant is swapped for the
    // comparison.
    for (uint32_t a = 0; m_pArs && a < m_nArCount; ++a)
        if (m_pArs[a].m_wARType == Swap16(kArTypeSupervisor)) return &m_pArs[a];
    return nullptr;
}

// Fills exactly 16 bytes: 10 fixed, then three big-endian words. Instance 1, device 0x0203 and
// vendor 0x0405 end in 00 01 02 03 04 05; without a station the last two words are zero.
void CPnCm::GetObjectUuid(uint8_t* pOut16)
{
    std::memcpy(pOut16, kObjectUuidHead, sizeof kObjectUuidHead);
    StoreBe16(pOut16 + 10, m_wInstance);
    StoreBe16(pOut16 + 12, m_pStation ? m_pStation->m_wDeviceId : 0);
    StoreBe16(pOut16 + 14, m_pStation ? m_pStation->m_wVendorId : 0);
}

void CPnCm::InitSubmoduleEntry(uint16_t index, uint16_t slot, uint16_t subslot, uint32_t moduleIdent,
                               uint32_t submoduleIdent, uint16_t step, uint16_t value)
{
    // An index outside the table is ignored silently. Fields not assigned below, such as the API,
    // the diff code and the state, keep their old values.
    if (!m_pSubmodules || index >= m_nSubmoduleCount) return;
    SubmoduleEntry& e = m_pSubmodules[index];
    e.m_wSlot = slot;
    e.m_awSharingState[1] = slot;
    e.m_wSubslot = subslot;
    e.m_dwModuleIdent = moduleIdent;
    e.m_dwSubmoduleIdent = submoduleIdent;
    e.m_wHwRatio = step;
    e.m_wHwOffset = value;
    e.m_pOwnerAr = nullptr;
    std::memset(e.m_apSharingArs, 0, sizeof e.m_apSharingArs);
    std::memset(e.m_awSharingKinds, 0, sizeof e.m_awSharingKinds);
    e.m_nOwnerKind = 0;
    // The optional blocks are the entry's own heap copies: clearing them must not lose them.
    uint8_t** blocks[4] = {&e.m_pPortBlock, &e.m_pInterfaceBlock1, &e.m_pExtraBlock, &e.m_pInterfaceBlock2};
    // The old pointers are read here, so the entry must not hold indeterminate ones. Nulling each
    // after the free keeps a repeated initialisation from freeing the same block twice.
    for (uint8_t** pp : blocks) {
        QvMemFree(*pp, this, __LINE__);
        *pp = nullptr;
    }
}
