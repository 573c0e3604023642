// The endpoint mapper of a station: ept_lookup (with the station's entry, or none left) and
// ept_lookup_handle_free, answered in little-endian NDR.
#include <cstring>
#include "cm/PnCm.h"
#include "cm/PnRpcActivity.h"
#include "cm/PnioStatus.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "framework/BoundedBuffer.h"
#include "framework/ByteOrder.h"

using namespace pnrpc;

namespace {

constexpr uint32_t kUuidSize = 16;

constexpr uint32_t kLookupNoEntriesSize = 40;
constexpr uint32_t kHandleFreeSize = 24;
constexpr uint32_t kEntriesFixedSize = 140;
constexpr uint32_t kTowerSize = 75;
constexpr uint32_t kAnnotationSize = 64;
constexpr uint32_t kTowerPointer = 3;
constexpr uint16_t kTowerFloors = 5;
constexpr uint16_t kUuidFloorLhs = 19;
constexpr uint8_t kProtocolUuid = 0x0D;
constexpr uint8_t kProtocolRpcCl = 0x0A;
constexpr uint8_t kProtocolUdp = 0x08;
constexpr uint8_t kProtocolIp = 0x09;
constexpr uint16_t kNdrVersion = 2;

// NDR transfer syntax 8a885d04-1ceb-11c9-9fe8-08002b104860 (first three fields little-endian).
const uint8_t kUuidNdr[16] = {0x04, 0x5D, 0x88, 0x8A, 0xEB, 0x1C, 0xC9, 0x11,
                              0x9F, 0xE8, 0x08, 0x00, 0x2B, 0x10, 0x48, 0x60};

// Annotation fields: device type, order id, hardware revision, software revision prefix and numbers.
constexpr uint32_t kAnnDeviceType = 0;
constexpr uint32_t kAnnOrderId = 26;
constexpr uint32_t kAnnHwRevision = 47;
constexpr uint32_t kAnnSwPrefix = 53;

void PutText(uint8_t* at, const char* text, uint32_t cbField, uint32_t cbMax)
{
    const uint32_t n = uint32_t(strnlen(text, cbField));
    std::memcpy(at, text, n < cbMax ? n : cbMax);
}

void BuildAnnotation(const PnIdentityTexts& t, uint8_t* out)
{
    std::memset(out, ' ', kAnnotationSize);
    PutText(out + kAnnDeviceType, t.szDeviceType, sizeof t.szDeviceType, kAnnOrderId - 1);
    PutText(out + kAnnOrderId, t.szOrderId, sizeof t.szOrderId, kAnnHwRevision - kAnnOrderId - 1);
    PutText(out + kAnnHwRevision, t.szHwRevision, sizeof t.szHwRevision, 5);
    // Prefix letter, then the three 3-character numbers of "%c%3d.%3d.%3d" without the dots.
    const uint32_t len = uint32_t(strnlen(t.szSwRevision, sizeof t.szSwRevision));
    if (len > 0) out[kAnnSwPrefix] = uint8_t(t.szSwRevision[0]);
    for (uint32_t field = 0; field < 3; ++field)
        for (uint32_t i = 0; i < 3; ++i) {
            const uint32_t from = 1 + field * 4 + i;
            if (from < len) out[kAnnSwPrefix + 1 + field * 3 + i] = uint8_t(t.szSwRevision[from]);
        }
    out[kAnnotationSize - 1] = 0;
}

void PutUuidFloor(CBoundedWriter& w, const uint8_t* uuid, uint16_t major, uint16_t minor)
{
    w.Le16(kUuidFloorLhs);
    w.U8(kProtocolUuid);
    w.Bytes(uuid, 16);
    w.Le16(major);
    w.Le16(2);
    w.Le16(minor);
}

// The ept_lookup arguments the answer needs.
struct LookupRequest {
    uint32_t inquiryType = 0;
    uint8_t interfaceUuid[kUuidSize] = {};  // nil: the request names no interface (any)
    uint16_t minorVersion = 0;
    uint8_t entryHandle[kUuidSize] = {};
};

// ept_lookup request in NDR: inquiry type, object (unique pointer, then the UUID when non-null),
// interface (unique pointer, then UUID and versions when non-null), version option, entry handle
// (attributes and UUID). A null pointer has no referent, so the fields move up. False when the
// request ends early.
bool ParseLookupRequest(const uint8_t* p, uint32_t cb, LookupRequest* out)
{
    CBoundedReader r(p, cb);
    uint32_t objectRef = 0, interfaceRef = 0, versionOption, attributes;
    uint16_t major;
    if (!r.Le32(out->inquiryType) || !r.Le32(objectRef)) return false;
    if (objectRef && !r.Skip(kUuidSize)) return false;
    if (!r.Le32(interfaceRef)) return false;
    if (interfaceRef && (!r.Bytes(out->interfaceUuid, kUuidSize) || !r.Le16(major) || !r.Le16(out->minorVersion)))
        return false;
    return r.Le32(versionOption) && r.Le32(attributes) && r.Bytes(out->entryHandle, kUuidSize);
}

}  // namespace

void CPnRpcActivity::SendEpmResponse(int16_t opnum, uint8_t* pRequest, CPnRpcActivity* pActivity)
{
    m_dwEndAfterAck = 0;
    // Every path ends the call: an unanswered lookup must not keep the endpoint mapper bound.
    if (!pRequest || !pActivity) {
        ResetCall();
        return;
    }
    if (opnum == int16_t(kOpnumEptLookupHandleFree)) {
        uint8_t* out = GetTxBuffer(kFrameBody + kHandleFreeSize, 0);
        if (!out) {
            ResetCall();
            return;
        }
        std::memset(out, 0, kHandleFreeSize);
        SendResponse(kHandleFreeSize, 0);
        return;
    }
    // Taken before the answer is built over the request.
    LookupRequest lookup;
    if (opnum != int16_t(kOpnumEptLookup) || !ParseLookupRequest(pRequest, m_cbReceivedBody, &lookup) ||
        lookup.inquiryType != 0) {
        ResetCall();
        return;
    }
    const uint8_t* interfaceUuid = lookup.interfaceUuid;
    const uint16_t minor = lookup.minorVersion;
    const bool nilHandle = PnIsNilUuid(lookup.entryHandle);
    if (nilHandle) m_dwDeliverEntries = 1;

    if (m_dwDeliverEntries) {
        if (!nilHandle) m_dwDeliverEntries = 0;
        const CPnStation* station = SendStation();
        const uint32_t size = kEntriesFixedSize + (kTowerSize + 1) * (station ? station->m_nCm.Get() : 0);
        uint8_t* out = GetTxBuffer(kFrameBody + size, 0);
        const uint32_t length = out ? BuildEpmEntries(interfaceUuid, minor, out, size, m_dwDeliverEntries) : 0;
        if (length == 0) {
            ResetCall();
            return;
        }
        SendResponse(length, 0);
        return;
    }
    uint8_t* out = GetTxBuffer(kFrameBody + kLookupNoEntriesSize, 0);
    if (!out) {
        ResetCall();
        return;
    }
    CBoundedWriter w(out, kLookupNoEntriesSize);
    w.Le32(0);
    w.Fill(0, 16);
    w.Le32(0);
    w.Le32(1);
    w.Le32(0);
    w.Le32(0);
    w.Le32(kRpcStatusEptNotRegistered);
    SendResponse(kLookupNoEntriesSize, 0);
    m_dwDeliverEntries = 1;
    m_dwEndAfterAck = 1;
}

uint32_t CPnRpcActivity::BuildEpmEntries(const uint8_t* interfaceUuid, uint16_t minorVersion, uint8_t* answer,
                                         uint32_t cbAnswer, uint32_t first)
{
    const CPnStation* station = SendStation();
    if (!station || !answer || !interfaceUuid) return 0;
    const uint32_t n = station->m_nCm;
    const uint32_t size = kEntriesFixedSize + (kTowerSize + 1) * n;
    if (cbAnswer < size) return 0;
    const bool pnio = first == 0 || std::memcmp(interfaceUuid, kUuidPnioDeviceInterface, 16) == 0;

    CBoundedWriter w(answer, size);
    uint8_t handle[16];
    NewActivityUuid(handle);
    w.Le32(0);
    w.Bytes(handle, 16);
    w.Le32(1);  // number of entries
    w.Le32(1);  // maximum count
    w.Le32(0);  // offset
    w.Le32(1);  // actual count
    uint8_t object[16] = {0x00, 0x00, 0xA0, 0xDE, 0x97, 0x6C, 0xD1, 0x11, 0x82, 0x71};
    if (pnio) {
        StoreBe16(object + 10, station->m_nFirstInstance);
        StoreBe16(object + 12, station->m_wDeviceId);
        StoreBe16(object + 14, station->m_wVendorId);
    } else {
        std::memset(object, 0, sizeof object);
    }
    w.Bytes(object, 16);
    w.Le32(kTowerPointer);
    w.Le32(0);
    w.Le32(kAnnotationSize);
    uint8_t annotation[kAnnotationSize];
    BuildAnnotation(station->m_Texts, annotation);
    w.Bytes(annotation, sizeof annotation);
    w.Le32(kTowerSize * n);
    w.Le32(kTowerSize * n);
    const uint32_t ip = station->GetIpAddress();
    for (uint32_t c = 0; c < n; ++c) {
        const CPnCm* cm = station->m_ppCm ? station->m_ppCm[c] : nullptr;
        w.Le16(kTowerFloors);
        PutUuidFloor(w, pnio ? kUuidPnioDeviceInterface : kUuidEpmInterface,
                     uint16_t(pnio ? kPnioInterfaceVersion : kEpmInterfaceVersion), minorVersion);
        PutUuidFloor(w, kUuidNdr, kNdrVersion, minorVersion);
        w.Le16(1);
        w.U8(kProtocolRpcCl);
        w.Le16(2);
        w.Le16(minorVersion);
        w.Le16(1);
        w.U8(kProtocolUdp);
        w.Le16(2);
        w.Be16(cm ? cm->m_wServerUdpPort : 0);
        w.Le16(1);
        w.U8(kProtocolIp);
        w.Le16(4);
        w.Bytes(&ip, 4);
        w.U8(0);
    }
    w.Le32(0);
    return w.Failed() ? 0 : uint32_t(w.Offset());
}
