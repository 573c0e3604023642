/*
 * Walks one configuration entry from front to back through a bounded reader and records where its
 * variable-length parts begin. The CmConfig constructor steps over the header, the AR UUIDs, the
 * submodules, the ports and the optional extension, using the counts it reads from the header. A
 * submodule's length depends on its kind, options and record headers, so CmWalkSubmodule measures
 * each one before the next can be found. The first part that does not fit ends the walk, and the
 * entry then stays invalid.
 */
#include "cm/CmConfig.h"
#include "framework/BoundedBuffer.h"

namespace {

constexpr uint32_t kSubmoduleRecordCount = 32;
constexpr uint32_t kSubmoduleKind = 34;
constexpr uint32_t kSubmoduleOptions = 38;
constexpr uint32_t kPortBlockSize = 28;
constexpr uint32_t kInterfaceBlock1Size = 32;
constexpr uint32_t kInterfaceBlock2Size = 52;
constexpr uint32_t kExtraBlockSize = 28;

}  // namespace

bool CmWalkSubmodule(const uint8_t* p, uint32_t cb, CmSubmoduleLayout* pLayout)
{
    // Filled locally and copied out only at the end, so a failed walk leaves the caller's layout
    // as it was.
    CmSubmoduleLayout layout{};
    CBoundedReader r(p, cb);
    const uint8_t* head = r.Take(kCmConfigSubmoduleSize);
    if (!head) return false;
    uint16_t kind = LoadLe16(head + kSubmoduleKind);
    uint8_t options = head[kSubmoduleOptions];
    if (kind & kSubmoduleKindInterface) {
        if (options & 0x1) {
            layout.offInterfaceBlock1 = uint32_t(r.Offset());
            if (!r.Skip(kInterfaceBlock1Size)) return false;
        }
        if (options & 0x2) {
            layout.offInterfaceBlock2 = uint32_t(r.Offset());
            if (!r.Skip(kInterfaceBlock2Size)) return false;
        }
    } else if (kind & kSubmoduleKindPort) {
        if (options & 0x1) {
            layout.offPortBlock = uint32_t(r.Offset());
            if (!r.Skip(kPortBlockSize)) return false;
        }
    } else if (kind & (kSubmoduleKindExtraA | kSubmoduleKindExtraB)) {
        layout.nRecords = LoadLe16(head + kSubmoduleRecordCount);
        layout.offRecords = uint32_t(r.Offset());
        for (uint32_t i = 0; i < layout.nRecords; ++i) {
            const uint8_t* h = r.Take(kCmConfigRecordHeaderSize);
            // A record is its 8-byte header plus two parts whose lengths stand at header offsets 2
            // and 6: lengths 4 and 10 make a record of 22 bytes.
            if (!h || !r.Skip(uint32_t(LoadLe16(h + 2)) + LoadLe16(h + 6))) return false;
        }
        layout.cbRecords = uint32_t(r.Offset()) - layout.offRecords;
        if (options & 0x1) {
            layout.offExtraBlock = uint32_t(r.Offset());
            if (!r.Skip(kExtraBlockSize)) return false;
        }
    }
    // The offset counts the fixed 76 bytes too: a port submodule with option bit 0 gives 76 + 28 =
    // 104.
    layout.cbEntry = uint32_t(r.Offset());
    if (pLayout) *pLayout = layout;
    return true;
}

CmConfig::CmConfig(const uint8_t* p, uint32_t cb, uint16_t wStationFlags2) : m_p(p), m_cb(p ? cb : 0)
{
    CBoundedReader r(m_p, m_cb);
    const uint8_t* head = r.Take(kCmConfigHeaderSize);
    if (!head) return;
    uint16_t ars = LoadLe16(head + 10);
    uint16_t submodules = LoadLe16(head + 6);
    uint16_t ports = LoadLe16(head + 14);
    if (!r.Skip(uint32_t(ars) * kCmConfigArSize)) return;
    m_offSubmodules = uint32_t(r.Offset());
    for (uint32_t i = 0; i < submodules; ++i) {
        CmSubmoduleLayout layout;
        if (!CmWalkSubmodule(r.Current(), uint32_t(m_cb - r.Offset()), &layout) || !r.Skip(layout.cbEntry)) return;
    }
    m_offPorts = uint32_t(r.Offset());
    if (!r.Skip(uint32_t(ports) * kCmConfigPortEntrySize)) return;
    if (wStationFlags2 & kCmConfigFlags2Extension) {
        m_offExtension = uint32_t(r.Offset());
        if (!r.Skip(kCmConfigExtensionSize)) return;
    }
    m_cbEntry = uint32_t(r.Offset());
    // Set only after the last step fitted; until then Word() reads every count as 0.
    m_bValid = true;
}
