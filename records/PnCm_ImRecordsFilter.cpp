// I&M0FilterData (0xF840), the module's own asset-management entry (0xF880) and the identity record
// (0xF8F1). I&M0FilterData grows with the configuration and stops at the caller's buffer.
#include <cstdio>
#include <cstring>
#include "cm/PnCm.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "framework/BoundedBuffer.h"
#include "framework/ByteOrder.h"
#include "records/PnRecordServices.h"

namespace {

// Answers three reads with different shapes. The filter data has a variable length: a bounded
// writer appends the submodule list and then the device block, and the headers and the API count
// go in once the sizes are known. The other two records have a fixed size and are filled at fixed
// offsets over a zeroed buffer. Each method sets the byte count to 0 on entry and to the real
// length just before its final successful return.
constexpr uint16_t kBlockFilterSubmodule = 0x0030;
constexpr uint16_t kBlockFilterDevice = 0x0032;
constexpr uint16_t kBlockAssetManagement = 0x0035;
constexpr uint16_t kBlockAssetInformation = 0x0036;
constexpr uint16_t kBlockIdentity = 0x0241;
constexpr uint16_t kAssetEntrySize = 336;
constexpr uint16_t kIdentitySize = 96;
constexpr uint16_t kFreeSlot = 0xFFFF;

uint32_t NoRoom()
{
    return PnioReadError(kPnioRwResourceUnavailable);
}

}  // namespace

// Each API is walked twice by the same lambda, because its module count stands ahead of the
// modules. One API with one module of two submodules takes 8 + 6 + 8 + 12 = 34 bytes in the first
// block.
uint32_t CPnCm::ReadIm0FilterData(const PnRecordRequest& req, uint8_t* pData, uint32_t cbData, uint32_t* pcbData)
{
    (void)req;
    *pcbData = 0;
    const bool hardware = m_pStack && (m_pStack->m_dwModeFlags & kPnModeHardware);
    // In hardware mode the slot table is matched against module numbers, with slot 0 kept as 0. An
    // entry in slot 3 with module number 7 is found under table value 7, yet the record still
    // names slot 3.
    auto slotValue = [&](const SubmoduleEntry& e) -> uint16_t {
        if (!hardware) return e.m_wSlot;
        return e.m_wSlot == 0 ? 0 : e.m_wModuleNumber;
    };

    CBoundedWriter w(pData, cbData);
    w.Fill(0, 8);  // block header and NumberOfAPIs, written at the end
    // One pass per API lists its modules; with a null writer it only counts them.
    auto listApi = [&](uint32_t api, CBoundedWriter* out) -> uint16_t {
        uint16_t modules = 0;
        for (uint32_t s = 0; m_pSlots && s < m_nSlotCount; ++s) {
            if (m_pSlots[s] == kFreeSlot) continue;
            uint8_t* count = nullptr;
            uint16_t submodules = 0;
            for (uint32_t i = 0; m_pSubmodules && i < m_nSubmoduleCount; ++i) {
                const SubmoduleEntry& e = m_pSubmodules[i];
                // A zero module ident marks an entry that is not listed. Both passes share this
                // test, which keeps the module count equal to the modules written.
                if (e.m_dwModuleIdent == 0 || e.m_dwApi != api || slotValue(e) != m_pSlots[s]) continue;
                // The first match opens the module entry and leaves a gap for the submodule count,
                // known only after the inner loop.
                if (submodules++ == 0) {
                    ++modules;
                    if (out) {
                        out->Be16(e.m_wSlot);
                        out->Be32(e.m_dwModuleIdent);
                        count = out->Reserve(2);
                    }
                }
                if (out) {
                    out->Be16(e.m_wSubslot);
                    out->Be32(e.m_dwSubmoduleIdent);
                }
            }
            // Null in the counting pass and for a slot without a match, where there is no gap to
            // fill.
            if (count) StoreBe16(count, submodules);
        }
        return modules;
    };
    uint16_t apis = 0;
    for (uint32_t a = 0; a < m_nApiCount && a < sizeof m_adwApis / sizeof m_adwApis[0]; ++a) {
        const uint32_t api = m_adwApis[a];
        const uint16_t modules = listApi(api, nullptr);
        if (modules == 0) continue;  // an API without modules is not listed
        w.Be32(api);
        w.Be16(modules);
        listApi(api, &w);
        ++apis;
    }
    // Both the length of the first block and the place where the second begins.
    const size_t cbSubmoduleBlock = w.Offset();

    const SubmoduleEntry* device = PnFindSubmodule(m_pSubmodules, m_nSubmoduleCount, 0, 0, 1);
    w.Fill(0, 6);
    w.Be16(1);
    if (device) {
        // API 0 with one module in slot 0 and its submodule in subslot 1: these 20 bytes bring the
        // device block to 28.
        w.Be32(0);
        w.Be16(1);
        w.Be16(0);
        w.Be32(device->m_dwModuleIdent);
        w.Be16(1);
        w.Be16(1);
        w.Be32(device->m_dwSubmoduleIdent);
    }
    // Must come before the headers, which are stored straight into pData past the writer's bounds
    // check. Block lengths are 16-bit, so each block is also limited to 0xFFFF.
    if (w.Failed() || cbSubmoduleBlock > 0xFFFF || w.Offset() - cbSubmoduleBlock > 0xFFFF) return NoRoom();
    PnPutBlockHeader(pData, kBlockFilterSubmodule, uint16_t(cbSubmoduleBlock));
    StoreBe16(pData + 6, apis);
    PnPutBlockHeader(pData + cbSubmoduleBlock, kBlockFilterDevice, uint16_t(w.Offset() - cbSubmoduleBlock));
    *pcbData = uint32_t(w.Offset());
    return 0;
}

uint32_t CPnCm::ReadAssetManagementEntry(const PnRecordRequest& req, uint8_t* pData, uint32_t cbData, uint32_t* pcbData)
{
    (void)req;
    *pcbData = 0;
    if (!m_pStation || !m_pStack) return PnioReadError(kPnioRwAccessInvalidIndex);
    if (cbData < kAssetEntrySize) return NoRoom();
    const PnIdentityTexts& t = m_pStation->m_Texts;
    uint8_t* b = pData;
    std::memset(b, 0, kAssetEntrySize);
    PnPutBlockHeader(b, kBlockAssetManagement, kAssetEntrySize);
    StoreBe16(b + 6, 1);
    // The nested block starts after the outer header and the count, hence 336 - 8 = 328 bytes.
    PnPutBlockHeader(b + 8, kBlockAssetInformation, kAssetEntrySize - 8);
    std::memcpy(b + 16, m_pStack->m_ModuleIdentity.abUniqueIdentifier, 16);
    // These 16 bytes are constant and do not depend on the station's configuration.
    std::memset(b + 32, 0xFF, 13);
    b[45] = 0xFC;
    b[46] = 0x01;
    b[47] = 0x01;
    PnPutBlankText(b + 48, 64, t.szDeviceType, sizeof t.szDeviceType);
    PnPutBlankText(b + 112, 64, t.szOrderId, sizeof t.szOrderId);
    PnPutBlankText(b + 176, 64, t.szSwRevision, sizeof t.szSwRevision);
    char revision[8];
    // The hardware revision appears twice, as text here and as a number at offset 334; likewise
    // the software revision at 176 and 320.
    const int n = std::snprintf(revision, sizeof revision, "%d", int(m_pStation->m_wHardwareRevision));
    PnPutBlankText(b + 240, 64, revision, n > 0 ? uint32_t(n) : 0);
    // Unlike the texts above, the serial number is padded with the zeros of the memset; strnlen
    // keeps it within its 16 bytes.
    std::memcpy(b + 304, t.szSerialNumber, strnlen(t.szSerialNumber, 16));
    PnPutSoftwareRevision(b + 320, t.szSwRevision, sizeof t.szSwRevision);
    StoreBe16(b + 326, m_pStation->m_wVendorId);
    StoreBe16(b + 328, m_pStation->m_wDeviceId);
    StoreBe16(b + 334, m_pStation->m_wHardwareRevision);
    *pcbData = kAssetEntrySize;
    return 0;
}

uint32_t CPnCm::ReadIdentityRecord(const PnRecordRequest& req, uint8_t* pData, uint32_t cbData, uint32_t* pcbData)
{
    (void)req;
    *pcbData = 0;
    // Without the option the read succeeds with no data, whatever the buffer size.
    if (!m_pStation || !(m_pStation->m_wStationFlags2 & kStationOptionIdentityRecord)) return 0;
    if (cbData < kIdentitySize) return NoRoom();
    uint8_t* b = pData;
    std::memset(b, 0, kIdentitySize);
    PnPutBlockHeader(b, kBlockIdentity, kIdentitySize);
    StoreBe16(b + 6, 1);
    StoreBe16(b + 8, m_pStation->m_wVendorId);
    StoreBe16(b + 10, m_pStation->m_wDeviceId);
    StoreBe16(b + 12, m_wInstance);
    PnIdentityRecord record;
    m_pStation->FillIdentityRecord(&record);
    // The text has to fit in the 80 bytes between offset 16 and the end of the record.
    std::memcpy(b + 16, record.szText, sizeof record.szText);
    *pcbData = kIdentitySize;
    return 0;
}
