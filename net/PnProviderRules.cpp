/*
 * Works out the DataStatus byte of provider frames from a snapshot of stack and station words and
 * from the AR. A caller takes the rules first and passes them to a status function, which adds run
 * and problem bits to the AR's base. For a device, two of these functions consult the host's
 * status record, which can also change the station's state flags.
 */
#include "net/PnProviderRules.h"
#include "cm/PnCmTypes.h"
#include "component/PnStack.h"
#include "component/PnStackFrames.h"
#include "component/PnStation.h"
#include "framework/ByteOrder.h"
#include "net/PnDataStatusBase.h"

namespace {

constexpr uint32_t kHostStatusWordA = 2;
constexpr uint32_t kHostStatusWordB = 4;
constexpr uint16_t kHostStatusHold = 0x400;
constexpr uint16_t kHostStatusNewEvents = 0x10;

}  // namespace

PnProviderRules PnTakeProviderRules(const CPnStack& stack, const CPnStation* pStation, bool bController)
{
    // Without a station the image flags stay false and the mode word 0, so HoldsObjects and
    // TerminalZeros are both false.
    PnProviderRules r = PnStationlessProviderRules(stack.IsRunning(), stack.m_nRunWord != 0, bController);
    if (pStation) {
        r.bTerminalImage = pStation->m_bTerminalImage != 0;
        r.bIopsFromImage = r.bTerminalImage && (pStation->m_wImageKind == kPnImageKindStatusBehindA ||
                                                pStation->m_wImageKind == kPnImageKindStatusBehindB);
        r.wModeWord = pStation->ModeWord();
    }
    return r;
}

bool PnHostHoldsProblem(CPnStation* pStation)
{
    if (!pStation || pStation->m_wOperatingState != kPnOperatingStateHostCheck) return false;
    const uint16_t a = LoadLe16(pStation->m_abHostStatus + kHostStatusWordA);
    const uint16_t b = LoadLe16(pStation->m_abHostStatus + kHostStatusWordB);
    // While the new-events flag stands, a forwarding flag set again is left alone. Bit 0x10 by
    // itself marks the station but holds nothing back.
    if ((b & kHostStatusNewEvents) && !(pStation->m_wStateFlags & kStationStateNewEvents)) {
        pStation->m_wStateFlags |= kStationStateNewEvents;
        pStation->m_wStateFlags &= uint16_t(~kStationStateForwarding);
    }
    return a != 0 || (b & kHostStatusHold) != 0;
}

// ProviderState run and the problem indicator of a frame built whole, while the stack runs.
static uint8_t BuiltRunBits(const PnProviderRules& rules, bool problem)
{
    if (!rules.bController) return uint8_t(kPnDataStatusRun | (problem ? 0 : kPnDataStatusNoProblem));
    if (!rules.bTerminalImage || rules.bProviderRun) return kPnDataStatusRun | kPnDataStatusNoProblem;
    // Reached for a controller's terminal station with provider-run 0: mode word 1 keeps run
    // without the problem indicator, other values give neither.
    return rules.wModeWord == kPnModeWordHold ? kPnDataStatusRun : 0;
}

uint8_t PnBuiltDataStatus(const PnProviderRules& rules, const ArEntry* pAr, bool problem, CPnStation* pStation)
{
    if (rules.bController && !rules.bTerminalImage) return PnControllerBuiltDataStatus(rules.bRuns, pAr);
    if (PnDataStatusOverridden(pAr)) return pAr->m_byOverrideStatus;
    const uint8_t base = PnBaseDataStatus(pAr);
    if (!rules.bRuns) return base;
    // Asked even when problem is already true, because the call also updates the station's flags.
    if (!rules.bController && PnHostHoldsProblem(pStation)) problem = true;
    return uint8_t(base | BuiltRunBits(rules, problem));
}

uint8_t PnInPlaceDataStatus(const PnProviderRules& rules, const ArEntry* pAr, bool problem, CPnStation* pStation,
                            bool bHardwareMode)
{
    if (PnDataStatusOverridden(pAr)) return pAr->m_byOverrideStatus;
    uint8_t status = PnBaseDataStatus(pAr);
    if (!rules.bRuns) return status;
    // Run is withheld only when all five tests fail, so mode word 1 keeps it.
    if (!rules.bTerminalImage || !bHardwareMode || rules.bProviderRun || rules.wModeWord == kPnModeWordHold)
        status |= kPnDataStatusRun;
    if (!rules.bController && PnHostHoldsProblem(pStation)) problem = true;
    return uint8_t(status | (problem ? 0 : kPnDataStatusNoProblem));
}

uint8_t PnCyclicOutputDataStatus(const PnProviderRules& rules, const ArEntry* pAr, bool problem)
{
    const uint8_t base = PnBaseDataStatus(pAr);
    return rules.bRuns ? uint8_t(base | BuiltRunBits(rules, problem)) : base;
}

const uint8_t* PnImageStatusByte(const PnProviderRules& rules, const uint8_t* data, uint32_t cbSpan, uint32_t cbData)
{
    // The sum is 64 bits wide so that cbData 0xFFFFFFFF cannot wrap to 0 and pass; 4 data bytes
    // need a span of 5.
    if (!rules.bIopsFromImage || !data || uint64_t(cbData) + 1 > cbSpan) return nullptr;
    return data + cbData;
}
