// IsochronousModeData (0x8030): the isochronous timing of one submodule, from its isochronous
// parameter block, the AR's input cycle and the station's delays.
#include "cm/PnCm.h"
#include "cm/PnPortBlock.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "framework/ByteOrder.h"
#include "records/PnRecordServices.h"

namespace {

constexpr uint16_t kBlockIsochronousModeData = 0x0204;
constexpr uint32_t kIsochronousModeDataSize = 32;
constexpr int16_t kInitFlagIsochronous = 0x100;
constexpr uint32_t kSendClockUnitNs = 31250;

// Input or output: count × T, plus the whole time bases up to and past the valid time.
uint32_t IoTime(uint32_t count, uint32_t valid, uint32_t base)
{
    uint64_t t = uint64_t(count) * base;
    if (valid) t += (uint64_t(valid) / base + 1) * base;
    return uint32_t(t);
}

}  // namespace

uint32_t PnBuildIsochronousModeData(const PnIsochronousTiming& t, uint8_t* pData, uint32_t cbData)
{
    // Every time is a multiple of the time base: without one there is nothing to state.
    if (t.dwTimeBase == 0) return 0;
    if (cbData < kIsochronousModeDataSize) return 0;
    const uint32_t byFactors = uint32_t(t.wFactorA) * t.wFactorB * 31250u / 1000u;
    const uint32_t byCycle = uint32_t(uint64_t(t.wInputCycle) * t.dwCycleValue / 1000u);
    const uint32_t dataCycle = byCycle < byFactors ? byCycle : byFactors;
    const uint32_t inputValid = uint32_t(t.wInputOffsetUs) * 1000u + t.dwInputDelay;
    const uint32_t outputValid = uint32_t(t.wOutputOffsetUs) * 1000u + t.dwOutputDelay;
    PnPutBlockHeader(pData, kBlockIsochronousModeData, kIsochronousModeDataSize);
    StoreBe16(pData + 6, 0);
    StoreBe16(pData + 8, t.wSlot);
    StoreBe16(pData + 10, t.wSubslot);
    StoreBe16(pData + 12, 1);  // ControllerApplicationCycleFactor
    StoreBe16(pData + 14, uint16_t(dataCycle));
    StoreBe32(pData + 16, IoTime(t.dwInputCount, inputValid, t.dwTimeBase));
    StoreBe32(pData + 20, IoTime(t.dwOutputCount, outputValid, t.dwTimeBase));
    StoreBe32(pData + 24, inputValid);
    StoreBe32(pData + 28, outputValid);
    return kIsochronousModeDataSize;
}

uint32_t PnReadIsochronousModeData(CPnCm& cm, const PnRecordRequest& req, uint8_t* pData, uint32_t cbData,
                                   uint32_t* pcbData)
{
    *pcbData = 0;
    if (cm.m_pStack->GetRole() != kPnRoleController && !(cm.m_pStack->m_wInitFlags & kInitFlagIsochronous))
        return PnioReadError(kPnioRwAccessInvalidIndex);
    const ArEntry* ar = req.pAr;
    const SubmoduleEntry* real = nullptr;
    for (uint32_t i = 0; cm.m_pSubmodules && i < cm.m_nSubmoduleCount && !real; ++i) {
        const SubmoduleEntry& e = cm.m_pSubmodules[i];
        if (e.m_wSlot == req.wSlot && e.m_wSubslot == req.wSubslot) real = &e;
    }
    if (!ar || !real || !real->m_pExtraBlock) return 0;
    const uint8_t* b = real->m_pExtraBlock;
    const CPnStation* station = cm.m_pStation;
    PnIsochronousTiming t = {};
    t.wSlot = req.wSlot;
    t.wSubslot = req.wSubslot;
    t.wFactorA = LoadLe16(b + isoblock::kFactorA);
    t.wFactorB = LoadLe16(b + isoblock::kFactorB);
    t.dwTimeBase = LoadLe32(b + isoblock::kTimeBase);
    t.dwInputCount = LoadLe32(b + isoblock::kInputCount);
    t.dwOutputCount = LoadLe32(b + isoblock::kOutputCount);
    t.wInputOffsetUs = LoadLe16(b + isoblock::kInputOffset);
    t.wOutputOffsetUs = LoadLe16(b + isoblock::kOutputOffset);
    // The station's delays as its ZEM view 0xF837 reports them: the outputs are valid once the cycle's
    // IRT output part has ended (the IRT plan's end time); the inputs have no delay of their own.
    t.dwInputDelay = 0;
    t.dwOutputDelay = station ? station->m_IrtPlan.dwEndTime : 0;
    // The input CR's cycle (reduction × send clock) counts 31.25-µs units.
    t.wInputCycle = ar->m_nInputCrCount && ar->m_pInputCrs ? ar->m_pInputCrs[0].m_wSendCycle : 0;
    t.dwCycleValue = kSendClockUnitNs;
    *pcbData = PnBuildIsochronousModeData(t, pData, cbData);
    if (*pcbData == 0 && t.dwTimeBase != 0) return PnioReadError(kPnioRwResourceUnavailable);
    return 0;
}
