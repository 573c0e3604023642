// I&M0 to I&M5 (0xAFF0-0xAFF5) from the station's identity and I&M texts, the stack's module identity
// and, in the hardware variant, the linked component's module data.
#include <cstdio>
#include <cstring>
#include "cm/PnCm.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "framework/ByteOrder.h"
#include "net/PnDcpIdentity.h"
#include "records/PnRecordServices.h"

namespace {

// Builds one I&M record per call in the caller's buffer. ReadImRecord first tells I&M0, which it
// answers for whatever slot is asked, from the higher records, which only slot 0 subslot 1 has. On
// both paths the size is checked first, the block is zeroed, and fixed offsets are then filled, so
// a field that gets no value reads as zero. The byte count stays 0 until the record is complete.
// Nothing in the station or the stack is changed here.
constexpr uint16_t kBlockIm0 = 0x0020;
constexpr uint16_t kBlockIm5Data = 0x0034;
constexpr uint16_t kIm0Size = 60;
constexpr uint16_t kIm1Size = 60;
constexpr uint16_t kIm2Size = 22;
constexpr uint16_t kIm3Size = 60;
constexpr uint16_t kIm4Size = 60;
// 8 + 158: the outer header and a 16-bit count take 8 bytes, then the nested block of kIm5DataSize
// follows.
constexpr uint16_t kIm5Size = 166;
constexpr uint16_t kIm5DataSize = 158;
constexpr uint16_t kImRevisionCounter = 1;
constexpr uint16_t kImVersion = 0x0101;
// Bits 1 to 5 are set, one for each of I&M1 to I&M5. This has to match the indexes that the
// interface submodule answers further down.
constexpr uint16_t kImSupportedAtInterface = 0x003E;
constexpr uint32_t kRevisionTextSize = 22;
constexpr uint32_t kBetaAt = 14;

// A short buffer fails the whole read; no truncated record is returned.
uint32_t NoRoom()
{
    return PnioReadError(kPnioRwResourceUnavailable);
}

// "%d.%d.%d" after the prefix character: each number's low byte, 0 when missing.
void PutFirmwareRevision(uint8_t* out4, const char* text, uint32_t cbText)
{
    std::memset(out4, 0, 4);
    const uint32_t n = uint32_t(strnlen(text, cbText));
    // An empty text leaves the prefix byte 0 as well, not a default letter.
    if (n == 0) return;
    out4[0] = uint8_t(text[0]);
    uint32_t at = 1;
    for (uint32_t k = 0; k < 3 && at < n; ++k) {
        int32_t v = 0;
        // A part that does not scan ends the parse, and the bytes not reached keep the zeros from
        // the memset. "V8.3.1" gives 'V', 8, 3, 1, while "V8.3" gives 'V', 8, 3, 0.
        if (!PnScanNumber(text + at, n - at, 10, &v)) return;
        out4[1 + k] = uint8_t(v);
        while (at < n && text[at] != '.') ++at;  // past the number to its dot
        if (at >= n) return;
        ++at;
    }
}

}  // namespace

uint32_t CPnCm::ReadImRecord(const PnRecordRequest& req, uint8_t* pData, uint32_t cbData, uint32_t* pcbData)
{
    *pcbData = 0;
    if (!m_pStation || !m_pStack) return PnioReadError(kPnioRwAccessInvalidIndex);
    const PnIdentityTexts& t = m_pStation->m_Texts;
    const bool interfaceSubmodule = req.wSlot == 0 && req.wSubslot == 1;
    const uint16_t index = req.wIndex;

    if (index == kIndexIm0) {
        // Tested before the buffer size, so a refused module reports access denied even to a
        // caller whose buffer is too short.
        if (req.byHwRefusal == 1) return PnioReadStatus(kPnioRwAccessDenied, 0);
        if (cbData < kIm0Size) return NoRoom();
        uint8_t* b = pData;
        std::memset(b, 0, kIm0Size);
        PnPutBlockHeader(b, kBlockIm0, kIm0Size);
        StoreBe16(b + 6, m_pStation->m_wVendorId);
        StoreBe16(b + 50, kImRevisionCounter);
        StoreBe16(b + 56, kImVersion);
        // Slot 0 is the station itself, so it takes the station's texts even in the hardware
        // variant.
        const bool hardware =
            (m_pStack->m_dwModeFlags & kPnModeHardware) && req.wSlot != 0 && m_pStack->IsHardwareVariant();
        if (!hardware) {
            PnPutBlankText(b + 8, 20, t.szOrderId, sizeof t.szOrderId);
            PnPutBlankText(b + 28, 16, t.szSerialNumber, sizeof t.szSerialNumber);
            StoreBe16(b + 44, m_pStation->m_wHardwareRevision);
            PnPutSoftwareRevision(b + 46, t.szSwRevision, sizeof t.szSwRevision);
            StoreBe16(b + 58, interfaceSubmodule ? kImSupportedAtInterface : 0);
        } else {
            // The slot value, when set, replaces the slot number both in the linked requests and
            // in the profile search below.
            const uint16_t n = req.wSlotValue ? req.wSlotValue : req.wSlot;
            // The order text may run up to 32 bytes; what lies past the 20-byte field is the serial
            // number's place, which is written next.
            char order[32];
            // Blanks first, so whatever the request leaves unwritten reads as padding.
            std::memset(order, ' ', sizeof order);
            m_pStack->LinkedRequest(kLinkedModuleOrderId, n, order, sizeof order, 0);
            std::memcpy(b + 8, order, 20);

            uint8_t identity[16] = {};
            m_pStack->LinkedRequest(kLinkedModuleSerial, n, identity, sizeof identity, 0);
            char serial[16];
            // The last four of the 16 bytes are a big-endian number printed as signed decimal: 00
            // 00 30 39 becomes "12345". The longest result has 11 characters and fits.
            const int cb = std::snprintf(serial, sizeof serial, "%d", int32_t(LoadBe32(identity + 12)));
            PnPutBlankText(b + 28, 16, serial, cb > 0 ? uint32_t(cb) : 0);

            char revision[kRevisionTextSize + 1] = {};
            m_pStack->LinkedRequest(kLinkedModuleRevision, n, revision, kRevisionTextSize, 0);
            const bool beta = std::memcmp(revision + kBetaAt, "BETA", 4) == 0;
            int32_t v = 0;
            // The numbers sit at fixed places in the revision text: offset 0 feeds the hardware
            // revision, offsets 2, 10 and 19 the three bytes after the prefix letter. A number
            // that does not scan is stored as 0.
            StoreBe16(b + 44, PnScanNumber(revision, kRevisionTextSize, 2, &v) ? uint16_t(v) : 0);
            b[46] = beta ? 'T' : 'V';
            v = 0;
            b[47] = PnScanNumber(revision + 2, kRevisionTextSize - 2, 2, &v) ? uint8_t(v) : 0;
            v = 0;
            b[48] = PnScanNumber(revision + 10, kRevisionTextSize - 10, 2, &v) ? uint8_t(v) : 0;
            v = 0;
            // In a beta text the third number is not read, and its byte stays 0 from the memset.
            if (!beta) b[49] = PnScanNumber(revision + 19, kRevisionTextSize - 19, 2, &v) ? uint8_t(v) : 0;

            // The first expected submodule of this module with a nonzero profile wins. Without an
            // AR or a match, both profile fields stay 0.
            for (uint32_t i = 0; req.pAr && req.pAr->m_pExpectedSubmodules && i < req.pAr->m_nExpectedCount; ++i) {
                const SubmoduleEntry& e = req.pAr->m_pExpectedSubmodules[i];
                if (e.m_nModuleIndex == n && e.m_wProfileId != 0) {
                    StoreBe16(b + 52, e.m_wProfileId);
                    StoreBe16(b + 54, e.m_wProfileSpecificType);
                    break;
                }
            }
        }
        *pcbData = kIm0Size;
        return 0;
    }

    // I&M1 to I&M5 belong to the interface submodule.
    if (!interfaceSubmodule) return PnioReadError(kPnioRwAccessInvalidIndex);
    uint16_t size = 0;
    switch (index) {
        case 0xAFF1:
            size = kIm1Size;
            break;
        case 0xAFF2:
            size = kIm2Size;
            break;
        case 0xAFF3:
            size = kIm3Size;
            break;
        case 0xAFF4:
            size = kIm4Size;
            break;
        case kIndexIm5:
            size = kIm5Size;
            break;
        default:
            return PnioReadStatus(kPnioRwAccessInvalidIndex, 0x0A);
    }
    if (cbData < size) return NoRoom();
    uint8_t* b = pData;
    std::memset(b, 0, size);
    // The block types run parallel to the indexes: 0xAFF3 gives 0x0023.
    PnPutBlockHeader(b, uint16_t(0x0020 + (index - kIndexIm0)), size);
    switch (index) {
        case 0xAFF1:
            PnPutBlankText(b + 6, 32, t.szImFunction, sizeof t.szImFunction);
            PnPutBlankText(b + 38, 22, t.szImLocation, sizeof t.szImLocation);
            break;
        case 0xAFF2:
            PnPutBlankText(b + 6, 16, t.szImDate, sizeof t.szImDate);
            break;
        case 0xAFF3:
            PnPutBlankText(b + 6, 54, t.szImDescriptor, sizeof t.szImDescriptor);
            break;
        case 0xAFF4:
            // The signature is binary: copied whole over zeros.
            std::memcpy(b + 6, t.szImSignature, 54);
            break;
        // Just I&M5 gets here, because the first switch has already returned for unknown indexes.
        default: {
            const PnModuleIdentity& id = m_pStack->m_ModuleIdentity;
            StoreBe16(b + 6, 1);
            uint8_t* d = b + 8;
            PnPutBlockHeader(d, kBlockIm5Data, kIm5DataSize);
            std::memcpy(d + 6, id.abAnnotation, 64);
            std::memcpy(d + 70, id.abOrderId, 64);
            // The maker's constant vendor ID, high byte first; I&M0 reports the station's
            // configured one instead.
            d[134] = uint8_t(kPnDcpMakerVendorId >> 8);
            d[135] = uint8_t(kPnDcpMakerVendorId);
            std::memcpy(d + 136, id.abSerialNumber, 16);
            // The configured hardware revision, not I&M0's (which a write may have changed).
            StoreBe16(d + 152, t.wDefaultHwRevision);
            PutFirmwareRevision(d + 154, t.szVersionSource, sizeof t.szVersionSource);
            break;
        }
    }
    *pcbData = size;
    return 0;
}
