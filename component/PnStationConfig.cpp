/*
 * Measures a station configuration without storing it. PnCheckStationImage finds the device count
 * and flags in the station part, PnWalkDeviceEntries steps from entry to entry, and
 * PnWalkDeviceEntry moves one bounded reader over the variable parts. Entries carry no total
 * length, so the next one is found only by walking the current one.
 */
#include "component/PnStationConfig.h"
#include "component/PnStationTypes.h"
#include "framework/BoundedBuffer.h"
#include "platform/ResultCodes.h"

namespace {

// Size of one submodule entry at the reader's position; false when it does not fit.
bool SkipSubmodule(CBoundedReader& r)
{
    const uint8_t* p = r.Take(kPnSubmoduleSize);
    if (!p) return false;
    uint16_t kind = LoadLe16(p + kPnSubmoduleKind);
    uint16_t options = LoadLe16(p + kPnSubmoduleOptions);
    // The kind bits are tested in this order and the first match decides the layout. With 0x2 set,
    // options 0x3 add 32 + 52 = 84 bytes, making the entry 160 bytes long.
    if (kind & 0x2) {
        uint32_t extra = ((options & 0x1) ? 32u : 0u) + ((options & 0x2) ? 52u : 0u);
        return r.Skip(extra);
    }
    if (kind & 0x4) return (options & 0x1) ? r.Skip(104 - kPnSubmoduleSize) : true;
    if (kind & (0x8 | 0x10)) {
        uint16_t records = LoadLe16(p + kPnSubmoduleRecordCount);
        for (uint32_t i = 0; i < records; ++i) {
            const uint8_t* h = r.Take(kPnSubmoduleRecordHeader);
            if (!h) return false;
            // The sum is formed in 32 bits, as two 16-bit lengths can reach 131070.
            if (!r.Skip(uint32_t(LoadLe16(h + 2)) + LoadLe16(h + 6))) return false;
        }
        return (options & 0x1) ? r.Skip(28) : true;
    }
    return true;
}

} // namespace

QvResult PnWalkDeviceEntry(const uint8_t* data, uint32_t cb, uint16_t wFlags2, PnDeviceEntryInfo* pInfo)
{
    CBoundedReader r(data, cb);
    const uint8_t* head = r.Take(kPnDeviceEntrySize);
    if (!head) return qv::ZEMERR_INVALIDSIZE;
    PnDeviceEntryInfo info{};
    info.wInstance = LoadLe16(head + kPnDeviceInstance);
    info.wServerPort = LoadLe16(head + kPnDeviceServerPort);
    info.wClientPort = LoadLe16(head + kPnDeviceClientPort);
    info.nSubmodules = LoadLe16(head + kPnDeviceSubmoduleCount);
    info.nArs = LoadLe16(head + kPnDeviceArCount);
    info.nPortEntries = LoadLe16(head + kPnDevicePortEntryCount);
    if (!r.Skip(uint32_t(info.nArs) * kPnDeviceArSize)) return qv::ZEMERR_INVALIDSIZE;
    for (uint32_t i = 0; i < info.nSubmodules; ++i)
        if (!SkipSubmodule(r)) return qv::ZEMERR_INVALIDSIZE;
    if (!r.Skip(uint32_t(info.nPortEntries) * kPnDevicePortEntrySize)) return qv::ZEMERR_INVALIDSIZE;
    if ((wFlags2 & kStationFlags2Extension) && !r.Skip(kPnDeviceExtensionSize)) return qv::ZEMERR_INVALIDSIZE;
    // One AR, one plain 76-byte submodule and one port entry give 52 + 16 + 76 + 32 = 176, or 208
    // with the extension.
    info.cbEntry = uint32_t(r.Offset());
    if (pInfo) *pInfo = info;
    return 0;
}

QvResult PnWalkDeviceEntries(const uint8_t* data, uint32_t cb, uint16_t n, uint16_t wFlags2, uint32_t* pcbTotal)
{
    uint32_t pos = 0;
    for (uint32_t i = 0; i < n; ++i) {
        PnDeviceEntryInfo info;
        // Each entry was measured within cb - pos, so pos cannot pass cb and the subtraction
        // cannot wrap. With n = 0 even null data succeeds.
        if (!data || PnWalkDeviceEntry(data + pos, cb - pos, wFlags2, &info) != 0) return qv::ZEMERR_INVALIDSIZE;
        pos += info.cbEntry;
    }
    if (pcbTotal) *pcbTotal = pos;
    return 0;
}

QvResult PnCheckStationImage(const uint8_t* data, uint32_t cb)
{
    // The 372 bytes must be checked first: the words below are read from them and the remaining
    // length is found by subtraction.
    if (!data || cb < kPnConfigHeaderSize + kPnStationPartSize) return qv::ZEMERR_INVALIDSIZE;
    const uint8_t* part = data + kPnConfigHeaderSize;
    uint16_t n = LoadLe16(part + kPnStationDeviceCount);
    uint16_t flags2 = LoadLe16(part + kPnStationFlags2);
    return PnWalkDeviceEntries(part + kPnStationPartSize, cb - kPnConfigHeaderSize - kPnStationPartSize, n, flags2,
                               nullptr);
}
