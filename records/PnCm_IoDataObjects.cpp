// The process data of one submodule read acyclically: its inputs (0x8028) and the outputs the
// controller sent it, with the substitute values that stand in for them (0x8029).
#include <cstring>
#include "cm/PnCm.h"
#include "component/PnStack.h"
#include "component/PnStackStationState.h"
#include "framework/BoundedBuffer.h"
#include "records/PnRecordServices.h"

namespace {

// Serves both reads from one method, which branches on the index. Inputs come from the real
// submodule and need no AR. Outputs need one, and the kind of AR decides whether the real or the
// expected submodule describes them. The stored output status and difference code then settle the
// status bytes and whether the image or a replacement is written. Headers are added last, when the
// writer's offset gives the lengths.
constexpr uint16_t kBlockInputDataObject = 0x0015;
constexpr uint16_t kBlockOutputDataObject = 0x0016;
constexpr uint16_t kBlockSubstituteValue = 0x0014;
constexpr uint8_t kIoxsGood = 0x80;
constexpr uint8_t kIocsBadByDevice = 0x40;
constexpr uint16_t kDiagnosisSubstitute = 0x80;
// Two bits; an AR counts as primary only when both are set.
constexpr uint32_t kArFlagsSrPrimary = 0x200008;
constexpr uint32_t kModuleStateSubstitute = 2;
constexpr uint32_t kStartupValueSubstitute = 2;

// Writes cb bytes of the span when it holds them, else zeros.
void PutData(CBoundedWriter& w, const PnSubmoduleImage* image, bool input, bool take, uint32_t cb)
{
    const PnImageSpan* span = image ? (input ? &image->Input : &image->Output) : nullptr;
    // Either branch writes cb bytes, so the fields behind the data keep their places when the
    // image is missing or too short.
    if (take && span && PnSpanFits(*span, 0, cb))
        w.Bytes(span->p, cb);
    else
        w.Fill(0, cb);
}

// The primary AR of a system-redundancy pair as the backup side sees it (null: none).
ArEntry* SrPrimaryOf(CPnCm& cm, ArEntry* ar)
{
    if ((ar->m_dwFlags & kArFlagsSrPrimary) == kArFlagsSrPrimary) return ar;
    if (!(ar->m_dwFlags & kArFlagSrBackup)) return nullptr;
    for (uint32_t i = 0; cm.m_pArs && i < cm.m_nArCount; ++i) {
        ArEntry& other = cm.m_pArs[i];
        // The type is held byte-swapped, hence the swapped constant. The two ARs of a pair are
        // matched by the first six bytes of their UUIDs alone.
        if (other.m_wARType == Swap16(kArTypeSystemRedundancy) &&
            (other.m_dwFlags & kArFlagsSrPrimary) == kArFlagsSrPrimary &&
            std::memcmp(other.m_ARUUID, ar->m_ARUUID, 6) == 0)
            return &other;
    }
    return nullptr;
}

}  // namespace

uint32_t CPnCm::ReadIoDataObjectRecord(const PnRecordRequest& req, uint8_t* pData, uint32_t cbData, uint32_t* pcbData)
{
    *pcbData = 0;
    CBoundedWriter w(pData, cbData);
    w.Fill(0, 6);
    ArEntry* ar = req.pAr;
    const bool deviceAccess = PnIsDeviceAccessAr(ar);

    if (req.wIndex == 0x8028) {
        const SubmoduleEntry* real = req.pReal;
        // A submodule with outputs but no inputs is refused; one with neither gives a record with
        // data length 0.
        if (!real || (real->m_dwInputLength == 0 && real->m_dwOutputLength != 0))
            return PnioReadError(kPnioRwAccessInvalidIndex);
        const uint32_t cb = real->m_dwInputLength;
        if (cb > 0xFFFF) return PnioReadError(kPnioRwResourceUnavailable);
        w.U8(1);
        // The consumer status is good only when an AR that is not a device access asks; the
        // provider status below is good in either case.
        w.U8(ar && !deviceAccess ? kIoxsGood : 0);
        w.U8(1);
        w.U8(kIoxsGood);
        w.Be16(uint16_t(cb));
        PutData(w, m_pStack->FindSubmoduleImage(m_pStation, real), true, true, cb);
        if (w.Failed() || w.Offset() > 0xFFFF) return PnioReadError(kPnioRwResourceUnavailable);
        PnPutBlockHeader(pData, kBlockInputDataObject, uint16_t(w.Offset()));
        *pcbData = uint32_t(w.Offset());
        return 0;
    }

    // The second status value tells the refusals apart: 1 no AR, 2 device access without a real
    // output submodule, 3 no outputs, 4 submodule not expected.
    if (!ar) return PnioReadStatus(kPnioRwAccessInvalidIndex, 1);
    const SubmoduleEntry* e = nullptr;
    bool srWithoutPrimary = false;
    if (deviceAccess) {
        e = req.pReal;
        if (!e || e->m_dwOutputLength == 0) return PnioReadStatus(kPnioRwAccessInvalidIndex, 2);
    } else {
        // A backup AR reads through the expected configuration of its primary. If none is found it
        // uses its own and is reported as having no primary.
        ArEntry* source = ar;
        if (ar->m_wARType == Swap16(kArTypeSystemRedundancy)) {
            ArEntry* primary = SrPrimaryOf(*this, ar);
            srWithoutPrimary = primary == nullptr;
            if (primary) source = primary;
        }
        e = PnFindSubmodule(source->m_pExpectedSubmodules, source->m_nExpectedCount, req.dwApi, req.wSlot,
                            req.wSubslot);
        if (!e) return PnioReadStatus(kPnioRwAccessInvalidIndex, 4);
        if (e->m_dwOutputLength == 0) return PnioReadStatus(kPnioRwAccessInvalidIndex, 3);
    }
    const uint32_t cb = e->m_dwOutputLength;
    if (cb > 0xFFFF) return PnioReadError(kPnioRwResourceUnavailable);
    const uint8_t fill =
        (m_wModuleState == kModuleStateSubstitute && e->m_wStartupValue == kStartupValueSubstitute) ? 0xFF : 0;
    const PnSubmoduleImage* image = m_pStack->FindSubmoduleImage(m_pStation, e);
    const uint8_t status = e->m_bOutputStatus;
    const uint16_t diagnosis = e->m_wDiffCode;
    const bool valid = (status & kIoxsGood) != 0;

    // These defaults stand for device access: substitute active, zero data with provider status 0,
    // and a good substitute.
    uint16_t substituteActive = 1;
    uint8_t iocs = kIoxsGood, iops = 0, substituteIoxs = kIoxsGood;
    bool takeData = false;
    if (!deviceAccess) {
        // With status 0x80 and no difference code, the substitute is inactive and the image is
        // copied. Difference code 0x80 makes it active and the consumer status 0x40, though the
        // image data is still written.
        substituteActive = (diagnosis == kDiagnosisSubstitute || !valid || srWithoutPrimary) ? 1 : 0;
        iocs = diagnosis ? kIocsBadByDevice : srWithoutPrimary ? 0 : status;
        takeData = valid;
        iops = srWithoutPrimary ? 0 : status;
        substituteIoxs = diagnosis ? kIoxsGood : status;
    }
    w.Be16(substituteActive);
    w.U8(1);
    w.U8(1);
    w.Be16(uint16_t(cb));
    w.U8(iocs);
    PutData(w, image, false, takeData, cb);
    w.U8(iops);
    // Kept for the nested header, whose length is not yet known. The pointer is used only after
    // the failure check below.
    uint8_t* sub = w.Reserve(6);
    w.Be16(0);  // SubstitutionMode
    w.U8(substituteIoxs);
    // A difference code puts the fill pattern here; otherwise the current outputs are repeated, or
    // zeros when their status is not good.
    if (deviceAccess || diagnosis)
        w.Fill(fill, cb);
    else
        PutData(w, image, false, valid, cb);
    w.U8(substituteIoxs);
    // The record takes 24 + 2 * cb bytes, so a length that passed the earlier check can still be
    // too long: 40000 would need 80024.
    if (w.Failed() || w.Offset() > 0xFFFF) return PnioReadError(kPnioRwResourceUnavailable);
    PnPutBlockHeader(sub, kBlockSubstituteValue, uint16_t(w.Offset() - size_t(sub - pData)));
    PnPutBlockHeader(pData, kBlockOutputDataObject, uint16_t(w.Offset()));
    *pcbData = uint32_t(w.Offset());
    return 0;
}
