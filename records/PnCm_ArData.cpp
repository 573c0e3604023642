// ARData: the CM object's ARs with their IOCRs, alarm references and APIs, in the entry form of
// version 1.0, or of 1.1 as soon as one AR asks for it.
#include <cstring>
#include "cm/PnCm.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "framework/BoundedBuffer.h"
#include "records/PnRecordServices.h"
#include "records/SwapStructByDescriptor.h"

namespace {

constexpr uint16_t kBlockArData = 0x0018;
constexpr uint16_t kBlockSrReserved = 0x001B;
constexpr uint16_t kBlockIrInfo = 0x0109;
constexpr uint16_t kBlockSrInfo = 0x010A;
constexpr uint16_t kBlockOwnVariant = 0x06E2;
constexpr uint32_t kArPropertyArDataVersion11 = 0x40000000;
constexpr uint16_t kResponderUdpRtPort = 0x8892;

bool IsDeviceAccess(const ArEntry& ar)
{
    // The AR type is stored in network byte order, hence the swapped constant, while the
    // properties are in host order and tested directly.
    return ar.m_wARType == Swap16(kArTypeSupervisor) && (ar.m_dwARProperties & kArPropertyDeviceAccess);
}

// Decides which ARs appear: an entry of type 0 is skipped, a device access AR is left out of a
// single-API answer, and a system redundancy AR needs its flag set. ReadArData uses it both to
// count and to write, so the count in the answer matches the entries.
bool Listed(const ArEntry& ar, bool oneApi)
{
    if (ar.m_wARType == 0) return false;
    if (oneApi && IsDeviceAccess(ar)) return false;
    if (ar.m_wARType == Swap16(kArTypeSystemRedundancy) && !(ar.m_dwFlags & kArFlagSystemRedundancy)) return false;
    return true;
}

// Holds a reference to the AR, so it is valid only while the AR table stays in place; ReadArData
// builds a new one for each entry.
struct EntryContext {
    const ArEntry& ar;
    bool oneApi;
    uint32_t api;  // the request's API (0xF020)
    const CPnStack* stack;
    const CPnStation* station;  // the own variant's values (null: none)
};

void PutStationName(CBoundedWriter& w, const ArEntry& ar)
{
    uint16_t n = Swap16(ar.m_wNameLength);
    // The clamp keeps a stored length beyond the array from reading past it. The clamped value is
    // also what gets written, so length and characters agree.
    if (n > sizeof ar.m_szStationName) n = sizeof ar.m_szStationName;
    w.Be16(n);
    w.Bytes(ar.m_szStationName, n);
}

void PutInitiatorUuid(CBoundedWriter& w, const ArEntry& ar)
{
    uint8_t uuid[16];
    // Swapped in a copy, because swapping in place would change the AR itself.
    std::memcpy(uuid, ar.m_InitiatorObjectUuid, 16);
    SwapUuidFields(uuid);
    w.Bytes(uuid, 16);
}

uint16_t IocrCount(const ArEntry& ar)
{
    return IsDeviceAccess(ar) ? 0 : uint16_t(ar.m_nInputCrCount + ar.m_nOutputCrCount);
}

// Input IOCRs first, then the output IOCRs; the field order differs between the versions.
void PutIocrs(CBoundedWriter& w, const ArEntry& ar, bool v11)
{
    // Writes nothing, in step with the 0 that IocrCount gives for such an AR.
    if (IsDeviceAccess(ar)) return;
    for (int output = 0; output < 2; ++output) {
        const IocrEntry* crs = output ? ar.m_pOutputCrs : ar.m_pInputCrs;
        const uint32_t n = crs ? (output ? ar.m_nOutputCrCount : ar.m_nInputCrCount) : 0;
        for (uint32_t i = 0; i < n; ++i) {
            const IocrEntry& cr = crs[i];
            // Version 1.1 puts the properties before the type, version 1.0 after it.
            if (v11) w.Bytes(&cr.m_dwIocrProperties, 4);
            // Gives 1 for an input IOCR and 2 for an output IOCR.
            w.Be16(uint16_t(output + 1));
            if (!v11) w.Bytes(&cr.m_dwIocrProperties, 4);
            // Bytes copies a field as it is stored, already in wire order; Be16 and Be32 convert
            // from host order. Mixing them up would swap the value.
            w.Bytes(&cr.m_wFrameId, 2);
            w.Be16(uint16_t(cr.m_nCycleCounter));
            w.U8(cr.m_bDataStatus);
            w.U8(0);  // TransferStatus
        }
    }
}

void PutAlarmCr(CBoundedWriter& w, const ArEntry& ar)
{
    const AlarmCrEntry* cr = IsDeviceAccess(ar) ? nullptr : ar.m_pAlarmCrHigh;
    // The count is 1 even when the AR has no alarm entry; four zero bytes then stand in for the
    // two references, so the layout keeps its length.
    w.Be16(IsDeviceAccess(ar) ? 0 : 1);
    if (!cr) {
        w.Be32(0);
        return;
    }
    w.Bytes(&cr->m_wLocalAlarmRef, 2);
    w.Bytes(&cr->m_wRemoteAlarmRef, 2);
}

void PutApis(CBoundedWriter& w, const EntryContext& c, bool v11)
{
    const ArEntry& ar = c.ar;
    // At most ten APIs are written, even if the AR counts more.
    const uint16_t count = ar.m_nApiListCount < 10 ? ar.m_nApiListCount : 10;
    const uint16_t number = IsDeviceAccess(ar) ? 0 : c.oneApi ? 1 : count;
    w.Be16(number);
    if (v11) w.Be16(0);
    // Listed has already dropped device access ARs from a single-API answer, so number is 1 here
    // and matches the one API written.
    if (c.oneApi)
        w.Be32(c.api);
    else if (number)
        for (uint16_t i = 0; i < count; ++i) w.Be32(ar.m_adwArApis[i]);
}

void PutEntry10(CBoundedWriter& w, const EntryContext& c)
{
    const ArEntry& ar = c.ar;
    w.Bytes(ar.m_ARUUID, 16);
    w.Bytes(&ar.m_wARType, 2);
    w.Be32(ar.m_dwARProperties);
    PutInitiatorUuid(w, ar);
    PutStationName(w, ar);
    w.Be16(IocrCount(ar));
    PutIocrs(w, ar, false);
    w.Bytes(&ar.m_wInitiatorUdpPort, 2);
    w.Be16(kResponderUdpRtPort);
    PutAlarmCr(w, ar);
    w.Fill(0, 16);  // ParameterServerObjectUUID
    w.Be16(0);
    PutApis(w, c, false);
}

void PutArDataInfo(CBoundedWriter& w, const EntryContext& c)
{
    const ArEntry& ar = c.ar;
    const bool sr = ar.m_wARType == Swap16(kArTypeSystemRedundancy);
    const bool ir = (ar.m_dwFlags & kArFlagIrInfo) != 0;
    const bool own = c.station && c.station->m_bCmOptionPairsStored;
    // Must equal the number of blocks written below: system redundancy adds two, the others one
    // each, so an AR with all three gives 4.
    w.Be16(uint16_t((sr ? 2 : 0) + (ir ? 1 : 0) + (own ? 1 : 0)));
    w.Be16(0);
    if (sr) {
        // The header's place is reserved first and filled once the body is written; the null test
        // covers a full buffer. Block lengths include the 6 header bytes: 6 + 2 is 8 here, and 6 +
        // 2 + 4 is 12 for the next block.
        uint8_t* h = w.Reserve(6);
        w.Be16(0);
        if (h) PnPutBlockHeader(h, kBlockSrReserved, 8);
        h = w.Reserve(6);
        w.Be16(ar.m_wSrDataHoldFactor);
        w.Be32(ar.m_wSrProperties);
        if (h) PnPutBlockHeader(h, kBlockSrInfo, 12);
    }
    if (ir) {
        // Without a list the count is 0, so no entry is copied and the length stays 28.
        const uint16_t n = ar.m_pIrIocrs ? ar.m_nIrIocrCount : 0;
        uint8_t* h = w.Reserve(6);
        w.Be16(0);
        w.Bytes(c.stack->m_abIrDataUuid, 16);
        w.Be16(0);
        w.Be16(n);
        w.Bytes(ar.m_pIrIocrs, 8u * n);
        // 28 is 6 header bytes, 2 padding, 16 UUID, 2 padding and 2 count; two IOCRs of 8 bytes
        // make 44.
        if (h) PnPutBlockHeader(h, kBlockIrInfo, uint16_t(28 + 8u * n));
    }
    if (own) {
        uint8_t* h = w.Reserve(6);
        w.Be16(0);
        w.Bytes(c.station->m_abCmOptionPairs, sizeof c.station->m_abCmOptionPairs);
        w.Be16(0);
        // The fixed 20 holds only while the option pairs take 10 bytes: 6 + 2 + 10 + 2.
        if (h) PnPutBlockHeader(h, kBlockOwnVariant, 20);
    }
}

void PutEntry11(CBoundedWriter& w, const EntryContext& c)
{
    const ArEntry& ar = c.ar;
    w.Bytes(ar.m_ARUUID, 16);
    PutInitiatorUuid(w, ar);
    w.Fill(0, 16);  // ParameterServerObjectUUID
    w.Be32(ar.m_dwARProperties);
    w.Bytes(&ar.m_wARType, 2);
    PutAlarmCr(w, ar);
    w.Bytes(&ar.m_wInitiatorUdpPort, 2);
    w.Be16(kResponderUdpRtPort);
    PutStationName(w, ar);
    // Pads the variable-length name to a multiple of 4, counted from the start of the answer:
    // offset 58 gets 2 bytes, offset 60 none.
    w.Fill(0, (4 - w.Offset() % 4) % 4);
    w.Be32(0);  // ParameterServerStationNameLength, padding
    w.Be16(IocrCount(ar));
    w.Be16(0);
    PutIocrs(w, ar, true);
    PutApis(w, c, true);
    PutArDataInfo(w, c);
}

}  // namespace

// Works in two passes, first choosing the version and counting the entries, then writing them,
// since both values come before the entries in the answer.
uint32_t CPnCm::ReadArData(const PnRecordRequest& req, uint8_t* pData, uint32_t cbData, uint32_t* pcbData)
{
    *pcbData = 0;
    const bool oneApi = req.wIndex == 0xF020;
    bool v11 = false;
    uint16_t listed = 0;
    for (uint32_t i = 0; m_pArs && i < m_nArCount; ++i) {
        // Tested before Listed, so an AR that is itself left out can still switch the whole answer
        // to version 1.1.
        if (m_pArs[i].m_dwARProperties & kArPropertyArDataVersion11) v11 = true;
        if (Listed(m_pArs[i], oneApi)) ++listed;
    }
    // No AR to show is a success with length 0, without even a block header.
    if (!listed) return 0;

    CBoundedWriter w(pData, cbData);
    w.Reserve(6);
    w.Be16(listed);
    // m_pArs needs no test here: a non-zero count proves that it is not null.
    for (uint32_t i = 0; i < m_nArCount; ++i) {
        if (!Listed(m_pArs[i], oneApi)) continue;
        const EntryContext c{m_pArs[i], oneApi, req.dwApi, m_pStack, m_pStation};
        v11 ? PutEntry11(w, c) : PutEntry10(w, c);
    }
    // Many ARs with long station names can outgrow the answer buffer.
    if (w.Failed() || w.Offset() > 0xFFFF) return PnioReadError(kPnioRwResourceUnavailable);
    // Written last because the length is known only now; the check above makes sure it fits 16
    // bits.
    PnPutBlockHeader(pData, kBlockArData, uint16_t(w.Offset()));
    // Sets the low version byte, the last of the 6 header bytes, so it has to follow
    // PnPutBlockHeader.
    pData[5] = v11 ? 1 : 0;
    *pcbData = uint32_t(w.Offset());
    return 0;
}
