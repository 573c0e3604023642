// The headers of record read (IODReadReqHeader 0x0009) and write (IODWriteReqHeader 0x0008) requests.
#include <cstring>
#include "cm/PnCm.h"
#include "framework/ByteOrder.h"

namespace {

// Four bytes of type and length plus the BlockLength of 60 that the checks demand.
constexpr uint32_t kHeaderSize = 64;

bool ApiKnown(const CPnCm* cm, uint32_t api)
{
    // At most ten entries are compared, however large the count is.
    for (uint32_t k = 0; k < cm->m_nApiCount && k < 10; ++k)
        if (cm->m_adwApis[k] == api) return true;
    return false;
}

// API, slot and subslot by index (ErrorCode 0xDE read, 0xDF write); 0 when they pass.
uint32_t CheckAddress(const CPnCm* cm, const uint8_t* h, uint8_t code)
{
    const uint32_t api = LoadBe32(h + 24);
    const uint16_t slot = LoadBe16(h + 28);
    const uint16_t subslot = LoadBe16(h + 30);
    const uint16_t index = LoadBe16(h + 34);
    const bool known = ApiKnown(cm, api);
    if (LoadBe16(h + 32) != 0) return PnioStatusValue(code, kPnioDecodePnioRw, 0xB7, 0x09);
    // Indexes up to 0xBFFF need a known API, a slot below 0x8000 and a subslot below 0xA000;
    // 0xC000 to 0xDFFF drop the subslot; 0xF000 to 0xF7FF need the API only, as a known one skips
    // that branch. The rest, such as 0xE041, pass here.
    if (index <= 0xBFFF) {
        if (!known) return PnioStatusValue(code, kPnioDecodePnioRw, 0xB4, 0x06);
        if (slot >= 0x8000) return PnioStatusValue(code, kPnioDecodePnioRw, 0xB2, 0x07);
        if (subslot >= 0xA000) return PnioStatusValue(code, kPnioDecodePnioRw, 0xB2, 0x08);
    } else if ((index >= 0xC000 && index <= 0xDFFF) || (index >= 0xF000 && index <= 0xF7FF && !known)) {
        if (!known) return PnioStatusValue(code, kPnioDecodePnioRw, 0xB4, 0x06);
        if (slot >= 0x8000) return PnioStatusValue(code, kPnioDecodePnioRw, 0xB2, 0x07);
    }
    return 0;
}

}  // namespace

// Only type 0x0009 has its fields checked; 0x0500 passes at once, and other types go straight to
// the AR and address checks. No buffer length comes in, so the caller must provide at least 56
// readable bytes.
uint32_t CPnCm::CheckReadRequestHeader(const uint8_t* header, uint16_t operation, uint32_t allocationLength)
{
    if (!header) return PnioStatusValue(kPnioErrRead, kPnioDecodePnio, kPnioCode1RecordHeader, 1);
    const uint16_t type = LoadBe16(header);
    if (type == 0x0500) return 0;
    if (type == 0x0009) {
        auto fail = [](uint8_t field) {
            return PnioStatusValue(kPnioErrRead, kPnioDecodePnio, kPnioCode1RecordHeader, field);
        };
        if (LoadBe16(header + 2) != 60) return fail(0x01);
        if (header[4] != 1) return fail(0x02);
        if (header[5] != 0) return fail(0x03);
        if (operation == 5 && !PnIsNilUuid(header + 8)) return fail(0x05);
        // The first test keeps the subtraction from wrapping; an allocation of 1000 leaves 936
        // bytes for the record data.
        if (allocationLength < kHeaderSize || allocationLength - kHeaderSize < LoadBe32(header + 36)) return fail(0x0B);
        if (operation == 2 && !PnIsNilUuid(header + 40)) return fail(0x0C);
    }
    if (operation == 2) {
        ArEntry* ar = FindArByUuid(header + 8);
        // An AR with its release pending is answered like an unknown one.
        if (!ar || (ar->m_dwFlags & kArFlagReleasePending))
            return PnioStatusValue(kPnioErrRead, kPnioDecodePnio, kPnioCode1Cmrpc, kPnioCode2UnknownAr);
    }
    return CheckAddress(this, header, kPnioErrRead);
}

uint32_t CPnCm::CheckWriteRequestHeader(const uint8_t* header, uint32_t available)
{
    // With 64 bytes present, each fixed offset read below lies inside the buffer.
    if (!header || available < kHeaderSize)
        return PnioStatusValue(kPnioErrWrite, kPnioDecodePnio, kPnioCode1RecordHeader, 1);
    if (LoadBe16(header) == 0x0008) {
        auto fail = [](uint8_t field) {
            return PnioStatusValue(kPnioErrWrite, kPnioDecodePnio, kPnioCode1RecordHeader, field);
        };
        if (LoadBe16(header + 2) != 60) return fail(0x01);
        if (header[4] != 1) return fail(0x02);
        if (header[5] != 0) return fail(0x03);
    }
    // Whatever the block type, the record data it announces must have been received.
    if (uint64_t(LoadBe32(header + 36)) + kHeaderSize > available)
        return PnioStatusValue(kPnioErrWrite, kPnioDecodePnio, kPnioCode1RecordHeader, 0x0B);
    // The outer header of a WriteMultiple addresses no submodule (SendStartupRecords writes API,
    // slot and subslot as 0), so the address check is passed over.
    if (LoadBe16(header + 34) == 0xE040) return 0;
    return CheckAddress(this, header, kPnioErrWrite);
}
