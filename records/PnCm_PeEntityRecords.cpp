// PROFIenergy entity records: the entity of one subslot (0x80AF), the entities an AR expects (filter
// 0xE030, status 0xE031) and those the device has (0xF870, 0xF871).
#include "cm/PnCm.h"
#include "component/PnStack.h"
#include "framework/BoundedBuffer.h"
#include "records/PnRecordServices.h"

namespace {

constexpr uint16_t kBlockPeEntityFilter = 0x0810;
constexpr uint16_t kBlockPeEntityStatus = 0x0811;
constexpr uint16_t kFreeSlot = 0xFFFF;
constexpr uint32_t kMaxApis = 10;
constexpr uint32_t kPeEntitySubmoduleIdent = 2;

bool IsPeEntity(const SubmoduleEntry& e)
{
    return e.m_wSlot == 0 && e.m_wSubslot == 1 && e.m_dwSubmoduleIdent == kPeEntitySubmoduleIdent;
}

// Writes the API parts of either block: slots open with their number (and module ident in the filter),
// each entity adds its subslot (and PE_Mode_ID in the status).
class CPeEntityWriter {
public:
    CPeEntityWriter(CBoundedWriter& w, bool status, const CPnCm& cm) : m_w(w), m_bStatus(status), m_cm(cm) {}

    // One API: groups() calls group(slot, matches) once per slot in order; the part is taken back
    // when no slot had an entity.
    template <class Groups> void Api(uint32_t api, Groups&& groups)
    {
        const size_t start = m_w.Offset();
        m_w.Be32(api);
        uint8_t* slotCount = m_w.Reserve(2);
        uint16_t slots = 0;
        groups([&](const SubmoduleEntry* table, uint32_t count, auto&& match) {
            uint8_t* subslotCount = nullptr;
            uint16_t subslots = 0;
            for (uint32_t i = 0; table && i < count; ++i) {
                const SubmoduleEntry& e = table[i];
                if (e.m_dwApi != api || !IsPeEntity(e) || !match(e)) continue;
                if (!subslotCount) {
                    m_w.Be16(e.m_wSlot);
                    if (!m_bStatus) m_w.Be32(e.m_dwModuleIdent);
                    subslotCount = m_w.Reserve(2);
                    ++slots;
                }
                m_w.Be16(e.m_wSubslot);
                if (m_bStatus) {
                    m_w.U8(ModeId(e));
                    m_w.U8(0);
                } else {
                    m_w.Be32(e.m_dwSubmoduleIdent);
                }
                if (subslotCount) StoreBe16(subslotCount, ++subslots);
            }
        });
        if (!slots) {
            if (!m_w.Failed()) m_w.Rewind(start);
            return;
        }
        if (slotCount) StoreBe16(slotCount, slots);
        ++m_nApis;
    }
    uint8_t ModeId(const SubmoduleEntry& e) const
    {
        const uint32_t n = m_cm.m_nProfiEnergyModes < 2 ? m_cm.m_nProfiEnergyModes : 2;
        return e.m_nPeModeIndex < n ? m_cm.m_aProfiEnergyModes[e.m_nPeModeIndex].bModeId : 0;
    }
    uint32_t Finish(uint8_t* pData, uint32_t* pcbData)
    {
        if (!m_nApis && m_bStatus) {  // the status names API 0 without slots
            m_w.Be32(0);
            m_w.Be16(0);
            m_nApis = 1;
        }
        if (m_w.Failed() || m_w.Offset() > 0xFFFF) return PnioReadError(kPnioRwResourceUnavailable);
        PnPutBlockHeader(pData, m_bStatus ? kBlockPeEntityStatus : kBlockPeEntityFilter, uint16_t(m_w.Offset()));
        StoreBe16(pData + 6, m_nApis);
        *pcbData = uint32_t(m_w.Offset());
        return 0;
    }

private:
    CBoundedWriter& m_w;
    bool m_bStatus;
    const CPnCm& m_cm;
    uint16_t m_nApis = 0;
};

}  // namespace

uint32_t CPnCm::ReadPeEntityRecord(const PnRecordRequest& req, uint8_t* pData, uint32_t cbData, uint32_t* pcbData)
{
    *pcbData = 0;
    const uint16_t index = req.wIndex;
    CBoundedWriter w(pData, cbData);
    w.Fill(0, 8);
    CPeEntityWriter pe(w, index != 0xE030 && index != 0xF870, *this);

    if (index == 0x80AF) {
        const SubmoduleEntry* real = req.pReal;
        if (!real || !IsPeEntity(*real)) return PnioReadError(kPnioRwAccessInvalidIndex);
        pe.Api(real->m_dwApi, [&](auto&& group) { group(real, 1, [](const SubmoduleEntry&) { return true; }); });
        return pe.Finish(pData, pcbData);
    }

    if (index == 0xE030 || index == 0xE031) {
        const ArEntry* ar = req.pAr;
        if (!ar) return PnioReadError(kPnioRwInvalidParameter);
        if (PnIsDeviceAccessAr(ar)) return 0;
        const uint32_t n = ar->m_nApiListCount < kMaxApis ? ar->m_nApiListCount : kMaxApis;
        for (uint32_t k = 0; k < n; ++k)
            pe.Api(ar->m_adwArApis[k], [&](auto&& group) {
                for (uint16_t m = 0; m < ar->m_nModuleCount; ++m)
                    group(ar->m_pExpectedSubmodules, ar->m_nExpectedCount,
                          [m](const SubmoduleEntry& e) { return e.m_nModuleIndex == m; });
            });
        return pe.Finish(pData, pcbData);
    }

    // The device's entities, by the slot list (in hardware mode a module's number stands for its slot).
    const bool hardware = m_pStack && (m_pStack->m_dwModeFlags & kPnModeHardware);
    for (uint32_t a = 0; a < m_nApiCount && a < kMaxApis; ++a)
        pe.Api(m_adwApis[a], [&](auto&& group) {
            for (uint32_t s = 0; m_pSlots && s < m_nSlotCount; ++s) {
                const uint16_t slot = m_pSlots[s];
                if (slot == kFreeSlot) continue;
                group(m_pSubmodules, m_nSubmoduleCount, [&](const SubmoduleEntry& e) {
                    return (hardware && e.m_wSlot != 0 ? e.m_wModuleNumber : e.m_wSlot) == slot;
                });
            }
        });
    return pe.Finish(pData, pcbData);
}
