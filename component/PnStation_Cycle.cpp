// The station's part of each acyclic cycle: its transports' complete calls go to its CM objects; plus the
// status word it publishes, the AR report it posts to the host's terminal services and the RSI error it
// sends for an AR.
#include "component/PnStation_Cycle.h"
#include <cstring>
#include "component/PnStack.h"
#include "framework/ByteOrder.h"

namespace {

constexpr uint16_t kTagPriorityRtClass3 = 5;
constexpr uint16_t kTagPriorityRtClass2 = 6;
constexpr uint16_t kTagPriorityRtClass1 = 3;
constexpr uint32_t kTerminalNameArReport = 11;
constexpr uint32_t kTerminalFrameArReport = 42;
constexpr uint32_t kAllPorts = 0xFFFF;
constexpr uint32_t kImageOffsetBias = 8;
constexpr uint32_t kImageOffsetMapped = 0x80000000u;
constexpr uint32_t kAccessPointInputLength = 16;

// Class and kind codes of the report by the IOCR's tag priority.
uint16_t ReportClassCode(uint16_t priority)
{
    switch (priority) {
        case kTagPriorityRtClass3:
            return 3;
        case kTagPriorityRtClass2:
            return 1;
        case kTagPriorityRtClass1:
            return 5;
        default:
            return 0;
    }
}
uint8_t ReportKindCode(uint16_t priority)
{
    switch (priority) {
        case kTagPriorityRtClass3:
            return 5;
        case kTagPriorityRtClass2:
            return 6;
        case kTagPriorityRtClass1:
            return 4;
        default:
            return 0;
    }
}

// Hardware mode: where the access point's 16 input bytes lie for the host, else 0.
uint32_t AccessPointImageOffset(const CPnStack* stack, const ArEntry* ar)
{
    if (!(stack->m_dwModeFlags & kPnModeHardware) || !ar->m_pExpectedSubmodules) return 0;
    for (uint16_t i = 0; i < ar->m_nExpectedCount; ++i) {
        const SubmoduleEntry& e = ar->m_pExpectedSubmodules[i];
        if (e.m_wSlot != 0 || e.m_wSubslot != 1) continue;
        if (e.m_dwExpectedInputLength != kAccessPointInputLength) return 0;
        uint32_t offset = uint32_t(e.m_wInputOffset) + kImageOffsetBias;
        if (stack->m_dwModeFlags & kPnModeStatusWordsMapped) offset |= kImageOffsetMapped;
        return offset;
    }
    return 0;
}

}  // namespace

void CPnStation::RunTransportSteps()
{
    // An activity with no call complete, none under way and no fragment waiting for its acknowledge has
    // nothing to hand over and no fragment timer to look at: a station whose activities are all so skips
    // the dispatch.
    if (m_nRpcActivities && m_ppRpcActivities && PnAnyRpcActivityBusy(m_ppRpcActivities, m_nRpcActivities))
        DispatchQueuedRequests();
    if ((m_nRsiInitiators && m_ppRsiInitiators) || (m_nRsiResponders && m_ppRsiResponders)) RunRsiConnections();
}

void CPnStation::DispatchQueuedRequests()
{
    if (!m_ppRpcActivities) return;
    CPnStationCycleCalls calls;
    PnDispatchQueuedRequests(*this, IsController(), calls);
}

void CPnStation::RunRsiConnections()
{
    CPnStationCycleCalls calls;
    PnRunRsiConnections(*this, calls);
}

// The station's 16-bit status word into its status location of the process image, as the timers write
// it there (in image mode the low half of the 32-bit word leads it as well).
void CPnStation::PublishStatusWord()
{
    PnStackStationState* state = m_pStack ? m_pStack->GetStationState(this) : nullptr;
    if (!state || !PnSpanFits(state->StatusImage, 0, sizeof(uint16_t))) return;
    StoreLe16(state->StatusImage.p, uint16_t(m_wStationStatus));
}

QvResult CPnStation::PostArReport(ArEntry* pAr, IocrEntry* pIocr)
{
    if (!pAr || !pIocr || !m_pStack) return 1;
    const bool nameService = m_pStack->HasTerminalNameService();
    if (!nameService && !m_pStack->HasTerminalFrameService()) return 1;

    ArReport report;
    std::memset(&report, 0, sizeof report);
    std::memcpy(report.abStackMac, m_pStack->m_abInterfaceMac, 6);
    report.byStationIndex = uint8_t(m_nStationIndex);
    report.byArIndex = uint8_t(pAr->m_nIndex);
    const uint16_t priority = pIocr->m_nTagPriority;
    const bool multicast = priority == kTagPriorityRtClass3 || priority == kTagPriorityRtClass2;
    std::memcpy(report.abDestinationMac, multicast ? pIocr->m_abMulticastMac : pAr->m_abPeerMac, 6);
    StoreLe16(report.abUpdateInterval, pIocr->m_nUpdateInterval);
    StoreLe16(report.abPhase, pIocr->m_nPhase);
    StoreLe16(report.abSendCycle, pIocr->m_wSendCycle);
    StoreLe16(report.abClassCode, ReportClassCode(priority));
    report.byKindCode = ReportKindCode(priority);
    StoreLe32(report.abImageOffset, AccessPointImageOffset(m_pStack, pAr));

    if (nameService) return m_pStack->TerminalNameOp8(&report, sizeof report, 1, kTerminalNameArReport, 0, 0, 0);
    return m_pStack->TerminalFrameOp6(&report, sizeof report, kTerminalFrameArReport, kAllPorts, 0);
}

void CPnStation::SendRsiErr(ArEntry* pAr, const PnioStatus& status)
{
    if (!pAr) return;
    CPnRsiEndpoint* endpoint = FindRsiInitiatorByArUuid(pAr->m_ARUUID);
    if (!endpoint) endpoint = FindRsiResponderByArUuid(pAr->m_ARUUID);
    if (endpoint) endpoint->SendErr(nullptr, status);
}
