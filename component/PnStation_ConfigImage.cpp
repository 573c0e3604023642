// CPnStation::CompareConfigImage (station slot 18): the configuration image rebuilt from the station and
// compared byte for byte with a given one. Every step stays within the given length; an image too short
// for what the station holds counts as a difference.
#include <cstring>
#include "cm/PnCm.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "component/PnStationConfig.h"
#include "framework/BoundedBuffer.h"
#include "platform/ResultCodes.h"

namespace {

// Rebuilds the bytes the station's present state would give and compares them part by part with
// the given image: header, station part, then for each CM object its device entry, submodules,
// port records and extension. Values that must not decide the result are copied from the image
// into the rebuilt part first, so they match by construction. One position, pos, runs through the
// image, and the bytes left behind it are checked before a part is read. The first difference
// returns at once with the station unchanged; only a full match goes on to the linked requests and
// the compare state.
constexpr uint32_t kLinkedNameOfStation = 1;
constexpr uint32_t kLinkedIpSuite = 5;
// The image carries port-data records only while this much follows, and the extension record only
// while this much follows; the extension's place in the image is 72 bytes long.
constexpr uint32_t kPortRecordTail = 404;
constexpr uint32_t kExtensionTail = 444;
constexpr uint32_t kExtensionStride = 72;

bool Same(const uint8_t* a, const uint8_t* b, uint32_t n) { return std::memcmp(a, b, n) == 0; }

// The entry is cleared first, so every byte that no store below covers has to be zero in the image
// as well. The caller relies on this and passes an uninitialised buffer.
void BuildSubmodule(uint8_t* e, const SubmoduleEntry& s)
{
    std::memset(e, 0, kPnSubmoduleSize);
    StoreLe32(e + 0, s.m_dwApi);
    StoreLe32(e + 4, s.m_dwModuleIdent);
    StoreLe32(e + 8, s.m_dwSubmoduleIdent);
    StoreLe32(e + 12, s.m_dwInputLength);
    StoreLe32(e + 16, s.m_dwOutputLength);
    StoreLe16(e + 20, s.m_wConfigValue);
    StoreLe16(e + 22, s.m_wConfigValue2);
    StoreLe16(e + 24, s.m_wModuleProperties);
    StoreLe16(e + 26, s.m_wSlot);
    StoreLe16(e + 28, s.m_wSubmoduleProperties);
    StoreLe16(e + 30, s.m_wSubslot);
    StoreLe16(e + 32, s.m_nStartupRecordCount);
    StoreLe16(e + kPnSubmoduleKind, s.m_wKind);
    StoreLe16(e + kPnSubmoduleKind + 2, s.m_wHostKey);
    e[kPnSubmoduleOptions] = s.m_bPresence;
    StoreLe32(e + 40, s.m_nPortValue);
    StoreLe16(e + 44, s.m_wCrossLink);
}

// The next n bytes equal a block the CM object keeps (a missing block differs).
bool TakeSame(CBoundedReader& r, const uint8_t* block, uint32_t n)
{
    const uint8_t* p = r.Take(n);
    // A null p means that fewer than n bytes were left, which counts as a difference just like a
    // missing block.
    return block && p && Same(p, block, n);
}

// The variable part of a submodule entry, in the controller role only where the CM object keeps a copy.
bool SameBlocks(const uint8_t* image, uint32_t cbVariable, const SubmoduleEntry& s)
{
    CBoundedReader r(image, cbVariable);
    // The first kind bit that matches decides the layout, so the order of these tests matters. An
    // entry with none of the tested bits is accepted without looking at its variable part.
    if (s.m_wKind & 0x2) {
        // The presence bits tell which blocks the image carries, packed without gaps: with both
        // set the second starts at byte 32, with only 0x2 set it starts at byte 0.
        if ((s.m_bPresence & 0x1) && !TakeSame(r, s.m_pInterfaceBlock1, 32)) return false;
        if ((s.m_bPresence & 0x2) && !TakeSame(r, s.m_pInterfaceBlock2, 52)) return false;
        return true;
    }
    if (s.m_wKind & 0x4) return !(s.m_bPresence & 0x1) || TakeSame(r, s.m_pPortBlock, 28);
    if (s.m_wKind & (0x8 | 0x10)) {
        // The 28-byte extra block sits behind the records, so its size comes off first: of 100
        // variable bytes with the presence bit set, 72 belong to the records.
        uint32_t extra = (s.m_bPresence & 0x1) ? 28u : 0u;
        uint32_t cbRecords = cbVariable - extra;
        if (s.m_nStartupRecordCount && cbRecords) {
            // Against the records as configured: a record the host wrote since is no change of configuration.
            const uint8_t* records = s.m_pConfiguredRecords ? s.m_pConfiguredRecords : s.m_pStartupRecords;
            if (s.m_wStartupRecordLength != cbRecords || !TakeSame(r, records, cbRecords)) return false;
        } else if (!r.Skip(cbRecords)) {
            // Without start-up records on the station's side the bytes are only stepped over,
            // which leaves the reader at the extra block.
            return false;
        }
        if (extra && !TakeSame(r, s.m_pExtraBlock, 28)) return false;
    }
    return true;
}

} // namespace

QvResult CPnStation::CompareConfigImage(const uint8_t* image, uint32_t cb)
{
    // One code stands for every kind of mismatch, a missing stack included, so the caller cannot
    // tell from it which part differed.
    constexpr QvResult kDiffers = qv::QV_E_NOTINIT;
    if (!image || cb < kPnConfigHeaderSize + kPnStationPartSize || !m_pStack) return kDiffers;
    const bool controller = IsController();

    // 1. Header.
    uint8_t header[kPnConfigHeaderSize] = {};
    StoreLe16(header + kPnConfigHeaderStationCount, 1);
    // This word is taken from the image itself and so is not judged; the station count has to be
    // 1.
    std::memcpy(header + kPnConfigHeaderWord, image + kPnConfigHeaderWord, 2);
    StoreLe16(header + kPnConfigHeaderConfigWord, m_wConfigWord);
    if (!Same(header, image, kPnConfigHeaderSize)) return kDiffers;

    // 2. Station part.
    const uint8_t* given = image + kPnConfigHeaderSize;
    uint8_t part[kPnStationPartSize] = {};
    const uint16_t givenFlags2 = LoadLe16(given + kPnStationFlags2);
    // The MAC counts only when the image's own flags ask for the MAC filter. Otherwise the image's
    // MAC is copied in and matches itself.
    std::memcpy(part + kPnStationMac, (givenFlags2 & kStationFlags2MacFilter) ? m_abMac : given + kPnStationMac, 6);
    StoreLe16(part + kPnStationDeviceId, m_wDeviceId);
    // The address is compared for a controller or a station with the fixed-address flag. Any other
    // station accepts whatever address the image names, so an address assigned later is no
    // difference.
    const uint8_t* suite = ((m_wStationFlags & kStationFlagIpFixed) || controller) ? m_IpSuite : given + kPnStationIpSuite;
    std::memcpy(part + kPnStationIpAddress, suite + 4, 12);
    StoreLe16(part + kPnStationVendorId, m_wVendorId);
    StoreLe16(part + kPnStationDeviceCount, m_nCm);
    StoreLe16(part + kPnStationFlags, m_wStationFlags);
    StoreLe32(part + kPnStationConfigWordA, m_dwConfigWordA);
    StoreLe32(part + kPnStationConfigWordB, m_dwConfigWordB);
    std::memcpy(part + kPnStationName, m_Texts.szConfiguredName, kPnNameOfStationSize);
    StoreLe16(part + kPnStationPortCount, m_nConfiguredPorts);
    StoreLe16(part + kPnStationZemPort, m_nZemPort);
    std::memcpy(part + kPnStationStatWord, m_abStatistics, 2);
    StoreLe16(part + kPnStationFlags2, m_wStationFlags2);
    // In the other roles these fields stay zero in the rebuilt part, so the image must hold zeros
    // there too.
    if (controller) {
        StoreLe32(part + kPnStationSendClock, m_dwSendClockFactor);
        StoreLe16(part + kPnStationTimingC, m_wTimingC);
        StoreLe16(part + kPnStationTimingD, m_wTimingD);
        StoreLe16(part + kPnStationReduction, m_wReduction);
        StoreLe16(part + kPnStationOperatingKind, m_nOperatingKind);
        StoreLe32(part + kPnStationLimit, m_dwLimitWord);
    }
    if (!Same(part, given, kPnStationPartSize)) return kDiffers;

    // 3. Device entries, one per CM object.
    uint32_t pos = kPnConfigHeaderSize + kPnStationPartSize;
    for (uint16_t c = 0; c < m_nCm; ++c) {
        const CPnCm* cm = m_ppCm[c];
        if (!cm || cb - pos < kPnDeviceEntrySize) return kDiffers;
        const uint8_t* at = image + pos;
        uint8_t entry[kPnDeviceEntrySize] = {};
        StoreLe16(entry + kPnDeviceInstance, cm->m_wInstance);
        StoreLe16(entry + kPnDeviceServerPort, cm->m_wServerUdpPort);
        StoreLe16(entry + kPnDeviceClientPort, cm->m_wClientUdpPort);
        StoreLe16(entry + kPnDeviceSubmoduleCount, cm->m_nSubmoduleCount);
        // Bytes 8 to 11 of the entry are copied from the image and therefore left out of the
        // comparison.
        std::memcpy(entry + 8, at + 8, 4);
        StoreLe16(entry + 12, cm->m_nSlotCount);
        StoreLe16(entry + kPnDevicePortEntryCount, cm->m_nPdevPortCount);
        if (!Same(entry, at, kPnDeviceEntrySize)) return kDiffers;
        pos += kPnDeviceEntrySize;
        // The AR entries are stepped over, not compared. Their count comes from the image, so the
        // product is held against the bytes left before pos moves.
        uint32_t arBytes = uint32_t(LoadLe16(at + kPnDeviceArCount)) * kPnDeviceArSize;
        if (cb - pos < arBytes) return kDiffers;
        pos += arBytes;

        for (uint16_t s = 0; s < cm->m_nSubmoduleCount; ++s) {
            if (!cm->m_pSubmodules || cb - pos < kPnSubmoduleSize) return kDiffers;
            const SubmoduleEntry& sub = cm->m_pSubmodules[s];
            uint8_t rebuilt[kPnSubmoduleSize];
            BuildSubmodule(rebuilt, sub);
            if (!Same(rebuilt, image + pos, kPnSubmoduleSize)) return kDiffers;
            // The entry's length as the image gives it, walked within the image.
            CmSubmoduleLayout layout;
            // Only the walk knows how long the variable part is; its length leads to the next
            // entry even where the blocks are not compared, as in the device role.
            if (!CmWalkSubmodule(image + pos, cb - pos, &layout)) return kDiffers;
            uint32_t cbVariable = layout.cbEntry - kPnSubmoduleSize;
            if (controller && !SameBlocks(image + pos + kPnSubmoduleSize, cbVariable, sub)) return kDiffers;
            pos += layout.cbEntry;
        }
        for (uint16_t p = 0; p < cm->m_nPdevPortCount && cm->m_pPdevPorts; ++p) {
            // Too few bytes left ends the port records without a difference, because an image may
            // come without them.
            if (cb - pos < kPortRecordTail) break;
            uint8_t record[kPnDevicePortEntrySize] = {};
            // Five 16-bit values fill bytes 0 to 9; the rest of the record must be zero.
            for (uint32_t v = 0; v < 5; ++v) StoreLe16(record + 2 * v, cm->m_pPdevPorts[p].awValues[v]);
            if (!Same(record, image + pos, kPnDevicePortEntrySize)) return kDiffers;
            pos += kPnDevicePortEntrySize;
        }
        if ((m_wStationFlags2 & kStationFlags2Extension) && cb - pos >= kExtensionTail) {
            if (!Same(m_abExtension, image + pos, sizeof m_abExtension)) return kDiffers;
            // The position moves by the extension's full place in the image, not by the size of
            // the array compared.
            pos += kExtensionStride;
        }
    }

    // 4. Everything matches.
    if (!controller) {
        // A station that is not a controller passes on the name and address it uses now, which
        // need not be those of the image; the 12 address bytes start behind the suite's first
        // four.
        m_pStack->LinkedRequest(kLinkedNameOfStation, 0, m_Texts.szNameOfStation, kPnNameOfStationSize, 0);
        m_pStack->LinkedRequest(kLinkedIpSuite, 0, m_IpSuite + 4, 12, 0);
    }
    if (m_byConfigCompare == 1) {
        // Only a compare state of 1 moves on to 2, so a repeated match in another state leaves the
        // DCP state and the MAC alone.
        m_byConfigCompare = 2;
        m_byDcpState = 0;
        if (controller) {
            std::memset(m_abMac, 0, sizeof m_abMac);
            // Called after the MAC is cleared, so that the stack takes up the zero address and not
            // the old one.
            if (m_pStack) m_pStack->StationAddressChanged();
        }
    }
    return 0;
}
