// Diagnosis records: one DiagnosisData block per diagnosed submodule of a subslot, slot, API, AR or the
// whole device, with the channel entries of the submodule's state word and, on the hardware variant, the
// diagnosis the linked component keeps.
#include <cstring>
#include "cm/PnCm.h"
#include "component/PnStack.h"
#include "component/PnStackTypes.h"
#include "framework/BoundedBuffer.h"
#include "records/PnRecordServices.h"

namespace {

// Answers a diagnosis read with big-endian blocks built straight into the caller's buffer. The
// record index picks both the table to walk, the AR's expected submodules or the device's own, and
// the filter applied to it. An entry that passes the filter with a nonzero state word gets one
// block, and the bits of that word decide which entries follow the block's API. The hardware-only
// entries fetch their values from the linked component while the block is being written. Lack of
// room is remembered by the bounded writer and checked once per block.
constexpr uint16_t kBlockDiagnosisData = 0x0010;
constexpr uint16_t kUsiChannelDiagnosis = 0x8000;
constexpr uint16_t kUsiExtChannelDiagnosis = 0x8002;
constexpr uint16_t kUsiLinkedDiagnosis = 0x1006;
constexpr uint16_t kUsiModuleStateA = 0x1007;
constexpr uint16_t kUsiModuleStateB = 0x1008;
constexpr uint16_t kChannelWholeSubmodule = 0x8000;
constexpr uint16_t kChannelPropertiesAppearing = 0x0800;
constexpr uint32_t kLinkedDiagnosisLength = 56;
// The highest position in the layouts is 64 and a value takes 4 bytes, so 68 bytes cover every
// read; a layout reaching further needs a longer answer.
constexpr uint32_t kManufacturerAnswerLength = 68;
constexpr uint32_t kLinkedRequestDiagnosis = 37;

// The channel bits in the order their entries are written.
constexpr uint32_t kChannelOrder[] = {0x1,   0x2,   0x4,    0x20,   0x40,    0x80,   0x100,
                                      0x400, 0x800, 0x4000, 0x8000, 0x10000, 0x20000};

// Positions (bytes into the linked component's answer) of the values each manufacturer USI reports
// after USI - 0x1000.
struct ManufacturerLayout {
    uint16_t usi;
    uint8_t count;
    uint8_t at[8];
};
constexpr ManufacturerLayout kManufacturerLayouts[] = {
    {0x1000, 5, {52, 32, 36, 40, 44}},         {0x1001, 7, {52, 56, 60, 32, 36, 40, 44}},
    {0x1002, 7, {52, 56, 60, 32, 36, 40, 44}}, {0x1003, 7, {52, 56, 64, 32, 36, 40, 44}},
    {0x1004, 6, {52, 56, 32, 36, 40, 44}},     {0x1005, 8, {52, 56, 60, 64, 32, 36, 40, 44}},
};

bool IsDeviceAccessAr(const ArEntry* pAr)
{
    // The AR type is held byte-swapped, so the constant is swapped to match; the properties are
    // tested as they stand.
    return pAr->m_wARType == Swap16(kArTypeSupervisor) && (pAr->m_dwARProperties & kArPropertyDeviceAccess);
}

// The head of a hardware-variant entry: slot, subslot, channel 0, appearing, USI.
void WriteHardwareHead(CBoundedWriter& w, const SubmoduleEntry& e, uint16_t usi)
{
    w.Be16(e.m_wSlot);
    w.Be16(e.m_wSubslot);
    w.Be16(0);
    w.Be16(kChannelPropertiesAppearing);
    w.Be16(usi);
}

}  // namespace

// Having nothing to report is a success with length 0. An error also leaves the length at 0,
// although earlier blocks may already stand in pOut.
uint32_t CPnCm::ReadDiagnosisRecord(ArEntry* pAr, const uint8_t* pRequest, uint8_t* pOut, uint32_t cbOut,
                                    uint32_t* pcbData)
{
    *pcbData = 0;
    const uint32_t api = LoadBe32(pRequest + kRecApi);
    const uint16_t slot = LoadBe16(pRequest + kRecSlot);
    const uint16_t subslot = LoadBe16(pRequest + kRecSubslot);
    const uint16_t index = LoadBe16(pRequest + kRecIndex);
    const bool byAr = index == 0xE00B || index == 0xE00C;
    const bool bySubslot = index >= 0x800A && index <= 0x800C;
    const bool bySlot = index >= 0xC00A && index <= 0xC00C;
    const bool byApi = index >= 0xF00A && index <= 0xF00C;
    if (!byAr && !bySubslot && !bySlot && !byApi && index != 0xF80C)
        return PnioReadStatus(kPnioRwAccessInvalidIndex, 0x0A);  // index not served here

    SubmoduleEntry* table = m_pSubmodules;
    uint32_t count = m_nSubmoduleCount;
    if (byAr) {
        if (!pAr) return PnioReadError(kPnioRwInvalidParameter);
        if (IsDeviceAccessAr(pAr)) return 0;
        table = pAr->m_pExpectedSubmodules;
        count = pAr->m_nExpectedCount;
    } else if ((m_pStack->m_dwModeFlags & kPnModeHardware) && pAr && pAr->m_pExpectedSubmodules) {
        // A submodule the host refused in hardware mode has no diagnosis to show.
        for (uint32_t i = 0; i < pAr->m_nExpectedCount; ++i) {
            const SubmoduleEntry& x = pAr->m_pExpectedSubmodules[i];
            if (x.m_dwApi == api && x.m_wSlot == slot && x.m_wSubslot == subslot) {
                if (x.m_dwFlagWord & kSubmoduleFlagHwRefused) return PnioReadError(kPnioRwAccessDenied);
                break;
            }
        }
    }
    if (!table) return 0;

    const bool hardware = m_pStack->IsHardwareVariant();
    CBoundedWriter w(pOut, cbOut);
    for (uint32_t i = 0; i < count; ++i) {
        const SubmoduleEntry& e = table[i];
        const uint32_t state = e.m_dwState;
        if (state == 0) continue;
        if (bySubslot && (e.m_wSlot != slot || e.m_wSubslot != subslot)) continue;
        if (bySlot && e.m_wSlot != slot) continue;
        if (byApi && e.m_dwApi != api) continue;

        const size_t start = w.Offset();
        w.Be16(kBlockDiagnosisData);
        uint8_t* length = w.Reserve(2);
        w.U8(1);
        w.U8(1);
        w.Be32(e.m_dwApi);
        if (state & kDiagChannelBits) {
            // With the host error bit set, only its 6-byte entry is written and the other channel
            // bits are left out. Otherwise each listed bit that is set adds 12 bytes behind one
            // shared head.
            const bool linkOnly = (state & kDiagHostErrorType) != 0;
            w.Be16(e.m_wSlot);
            w.Be16(e.m_wSubslot);
            w.Be16(kChannelWholeSubmodule);
            w.Be16(kChannelPropertiesAppearing);
            w.Be16(linkOnly ? kUsiChannelDiagnosis : kUsiExtChannelDiagnosis);
            if (linkOnly) {
                if (uint8_t* p = w.Reserve(6)) FillChannelDiagnosis(&e, p, kDiagHostErrorType, 1);
            } else {
                for (uint32_t bit : kChannelOrder) {
                    if (!(state & bit)) continue;
                    if (uint8_t* p = w.Reserve(12)) FillChannelDiagnosis(&e, p, bit, 1);
                }
            }
        }
        if (hardware && (state & kDiagManufacturer)) {
            uint8_t answer[kManufacturerAnswerLength] = {};
            m_pStack->LinkedOp12(e.m_wSlot, answer, sizeof answer);
            const uint16_t usi = uint16_t(LoadLe32(answer + 48));
            WriteHardwareHead(w, e, usi);
            // USI 0x1001 writes the value 1, then the seven values at 52, 56, 60, 32, 36, 40 and
            // 44, each turned from little to big endian. A USI without a layout leaves just the
            // head.
            for (const ManufacturerLayout& m : kManufacturerLayouts) {
                if (m.usi != usi) continue;
                w.Be32(uint32_t(usi) - 0x1000);
                for (uint32_t k = 0; k < m.count; ++k) w.Be32(LoadLe32(answer + m.at[k]));
                break;
            }
        }
        if (hardware && (state & kDiagLinkedComponent)) {
            WriteHardwareHead(w, e, kUsiLinkedDiagnosis);
            if (uint8_t* p = w.Reserve(kLinkedDiagnosisLength)) {
                // The request's result is not checked, so bytes it does not fill go out as zero.
                std::memset(p, 0, kLinkedDiagnosisLength);
                m_pStack->LinkedRequest(kLinkedRequestDiagnosis, 0, p, kLinkedDiagnosisLength, 0);
            }
        }
        if (hardware && (state & (kDiagModuleStateA | kDiagModuleStateB)))
            WriteHardwareHead(w, e, (state & kDiagModuleStateA) ? kUsiModuleStateA : kUsiModuleStateB);
        // This has to come before the length is stored, because Reserve gives null when the room
        // has run out.
        if (w.Failed()) return PnioReadError(kPnioRwResourceUnavailable);
        // The length leaves out the type and length fields themselves: a block with one 6-byte
        // channel entry spans 26 bytes and stores 22.
        StoreBe16(length, uint16_t(w.Offset() - start - 4));
        // One block answers a subslot read. Matching entries with a zero state were skipped above
        // and do not end the search.
        if (bySubslot) break;
    }
    *pcbData = uint32_t(w.Offset());
    return 0;
}
