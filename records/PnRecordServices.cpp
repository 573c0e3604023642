// Helpers shared by the record read and write services.
#include "records/PnRecordServices.h"
#include <cstring>
#include "component/PnStationTransports.h"
#include "framework/ByteOrder.h"

namespace {

constexpr uint16_t kRtaV3HandleBase = 0x2000;
// Each offset is the transport's own header plus the 64-byte record header: 20 + 64 for RPC, 4 +
// 64 for RSI and 12 + 64 for RTA v3.
constexpr uint16_t kDataOffsetRpc = 84;
constexpr uint16_t kDataOffsetRsi = 68;
constexpr uint16_t kDataOffsetRtaV3 = 76;
// Four 16-bit numbers fill bytes 240 to 247; the remaining bytes up to 260 stay zero.
constexpr uint32_t kNoticeApiAt = 240;
constexpr uint32_t kNoticeSlotAt = 242;
constexpr uint32_t kNoticeSubslotAt = 244;
constexpr uint32_t kNoticeIndexAt = 246;
constexpr uint32_t kNoticeNameMax = 239;  // the name and its terminator stay in front of the numbers

}  // namespace

// Single indexes are matched first, then the ranges, so an index listed in the switch never
// reaches the range tests. 0x8053, for example, has no case of its own and becomes Pdev through
// 0x8050-0x8054.
PnReadRoute PnLocalReadRoute(uint16_t index)
{
    using R = PnReadRoute;
    if (index < 0x8000) return R::HostAndOwn;
    switch (index) {
        case 0x8000:
        case 0x8001:
        case 0xC000:
        case 0xC001:
        case 0xE000:
        case 0xE001:
        case 0xF000:
            return R::Identification;
        case 0xE002:
        case 0xE041:
            return R::ModuleDiff;
        case 0xF821:
            return R::ApiData;
        case 0x8028:
        case 0x8029:
            return R::IoDataObject;
        case 0x8030:
            return R::Isochronous;
        case 0x802A:
        case 0x802B:
        case 0x802D:
        case 0x802F:
        case 0x8031:
        case 0x8070:
        case 0x8071:
        case 0x8072:
        case 0x8080:
        case 0x8200:
        case 0x8201:
        case 0xF841:
        case 0xF842:
            return R::Pdev;
        case 0x802C:
        case 0xF831:
            return R::IrData;
        case 0x80F0:
        case 0x80F2:
        case 0x80F3:
        case 0x80F5:
            return R::TimeSync;
        case 0x80A0:
            return R::HostAndOwn;
        case 0x80AF:
        case 0xE030:
        case 0xE031:
        case 0xF870:
        case 0xF871:
            return R::PeEntity;
        case 0xF850:
            return R::AutoConfiguration;
        case 0x80F1:
        case 0xFBFF:
            return R::Empty;
        case 0xE00A:
            return R::EmptyWithAr;
        case 0xE00B:
        case 0xE00C:
        case 0xF80C:
            return R::Diagnosis;
        case 0xF020:
        case 0xF820:
            return R::ArData;
        case 0xF830:
            return R::LogBook;
        case 0xF840:
            return R::Im0FilterData;
        case 0xF8F1:
            return R::IdentityRecord;
        default:
            break;
    }
    if (PnIndexIn(index, 0x800A, 0x800C) || PnIndexIn(index, 0xC00A, 0xC00C) || PnIndexIn(index, 0xF00A, 0xF00C))
        return R::Diagnosis;
    if (PnIndexIn(index, 0x8010, 0x8013) || PnIndexIn(index, 0xC010, 0xC013) || PnIndexIn(index, 0xF010, 0xF013))
        return R::Empty;
    if (PnIndexIn(index, 0xE010, 0xE013)) return R::EmptyWithAr;
    if (PnIndexIn(index, 0x8050, 0x8054)) return R::Pdev;
    if (PnIndexIn(index, kIndexIm0, kIndexIm5)) return R::Im;
    if (PnIndexIn(index, 0xF880, 0xF889)) return R::HostAndOwn;
    // Reached only while the vendor-record option is clear, because PnReadRouteOf otherwise sends
    // 0xB400 to the host first.
    if (index == 0xB400) return R::NotServed;  // call record of a gateway submodule
    return R::Invalid;
}

PnReadRoute PnReadRouteOf(uint16_t index, uint32_t hostOptions)
{
    // This test must precede the table lookup, which knows nothing of the options. The I&M indexes
    // end at 0xAFF5, just below the range, so they keep their local route.
    if (PnIndexIn(index, 0xB000, 0xBFFF) && (hostOptions & kPnHostOptionVendorRecords)) return PnReadRoute::HostAndOwn;
    return PnLocalReadRoute(index);
}

// The kind selects the cast, so it must match the object behind the pointer. Without a transport
// the handle is 0.
uint16_t PnTransportHandle(const void* pTransport, uint8_t transportKind)
{
    if (!pTransport) return 0;
    switch (transportKind) {
        case kCmTransportRpc:
            return static_cast<const CPnRpcActivity*>(pTransport)->m_nIndex;
        case kCmTransportRsi:
            return static_cast<const CPnRsiEndpoint*>(pTransport)->m_wLocalRef;
        default:
            // An RTA v3 connection: received RTA v3 frames are dropped after noting their port, so no
            // such transport carries a request here; its handles start at 0x2000.
            return kRtaV3HandleBase;
    }
}

uint16_t PnTransportDataOffset(uint8_t transportKind)
{
    switch (transportKind) {
        case kCmTransportRpc:
            return kDataOffsetRpc;
        case kCmTransportRsi:
            return kDataOffsetRsi;
        default:
            return kDataOffsetRtaV3;
    }
}

void PnPutBlockHeader(uint8_t* p, uint16_t type, uint16_t total)
{
    StoreBe16(p, type);
    // BlockLength leaves out the type and length fields themselves: a 32-byte block stores 28. A
    // total below 4 would wrap around in 16 bits.
    StoreBe16(p + 2, uint16_t(total - 4));
    p[4] = 1;
    p[5] = 0;
}

// A null text leaves the field all blanks, and a text as long as the field or longer fills it
// without a terminator.
void PnPutBlankText(uint8_t* field, uint32_t cbField, const char* text, uint32_t cbText)
{
    std::memset(field, ' ', cbField);
    uint32_t n = text ? uint32_t(strnlen(text, cbText)) : 0;
    if (n > cbField) n = cbField;
    if (n) std::memcpy(field, text, n);
}

bool PnScanNumber(const char* text, uint32_t cbText, uint32_t width, int32_t* pValue)
{
    uint32_t i = 0;
    while (i < cbText && (text[i] == ' ' || text[i] == '\t')) ++i;
    // The width counts from the first non-blank character and includes the sign: "  -123" with
    // width 3 gives -12. A width of up to 9 keeps the value within 32 bits.
    const uint32_t end = i + width < cbText ? i + width : cbText;
    bool negative = false;
    if (i < end && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    int32_t value = 0;
    bool digits = false;
    for (; i < end && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        digits = true;
    }
    // The target is written only when a digit was read, so callers can preset a default.
    if (digits) *pValue = negative ? -value : value;
    return digits;
}

// The positions are fixed, so short numbers need blank padding: "V  1. 12.300" gives 'V', 1, 12
// and 255, the 300 being capped.
void PnPutSoftwareRevision(uint8_t* out4, const char* text, uint32_t cbText)
{
    const uint32_t n = uint32_t(strnlen(text, cbText));
    std::memset(out4, 0, 4);
    if (n == 0) return;
    out4[0] = uint8_t(text[0]);
    auto number = [&](uint32_t at, uint8_t* out) {
        int32_t v = 0;
        if (at >= n || !PnScanNumber(text + at, n - at, 3, &v)) return;
        *out = uint8_t(v > 255 ? 255 : v);
    };
    number(1, &out4[1]);
    number(5, &out4[2]);
    // The length test comes first so that position 8 is read only when the text reaches that far.
    if (n > 8 && text[8] == '.') number(9, &out4[3]);
}

SubmoduleEntry* PnFindSubmodule(SubmoduleEntry* pTable, uint32_t count, uint32_t api, uint16_t slot, uint16_t subslot)
{
    // A null table counts as empty. The result points into the caller's table, so it is valid only
    // as long as that entry is.
    for (uint32_t i = 0; pTable && i < count; ++i) {
        SubmoduleEntry& e = pTable[i];
        if (e.m_dwApi == api && e.m_wSlot == slot && e.m_wSubslot == subslot) return &e;
    }
    return nullptr;
}

void PnBuildRecordNotice(uint8_t* out260, const ArEntry* pAr, const PnRecordRequest& req)
{
    // Clearing first also supplies the terminator after the copied name, which is never written
    // separately.
    std::memset(out260, 0, kLinkedNoticeSize);
    const char* name = pAr ? pAr->m_szStationName : "Unknown";
    const uint32_t cbName = pAr ? sizeof pAr->m_szStationName : 8;
    uint32_t n = uint32_t(strnlen(name, cbName));
    if (n > kNoticeNameMax) n = kNoticeNameMax;
    std::memcpy(out260, name, n);
    // The notice is little-endian, unlike the record headers, and keeps only the low 16 bits of
    // the API: 0x00013E00 is stored as 0x3E00.
    StoreLe16(out260 + kNoticeApiAt, uint16_t(req.dwApi));
    StoreLe16(out260 + kNoticeSlotAt, req.wSlot);
    StoreLe16(out260 + kNoticeSubslotAt, req.wSubslot);
    StoreLe16(out260 + kNoticeIndexAt, req.wIndex);
}
