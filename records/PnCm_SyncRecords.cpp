// PDSyncData (0x802D, and 0x8031 of the same layout): the write that sets the interface's sync domain,
// send clock and PTCP time-outs, and its read-back.
#include <cstring>
#include "cm/PnCm.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "framework/BoundedBuffer.h"
#include "records/PnCm_PdevRead.h"
#include "records/PnRecordServices.h"

namespace {

constexpr uint16_t kBlockSyncData = 0x0203;
constexpr uint16_t kInterfaceSubslot = 0x8000;
constexpr uint16_t kCapabilitySyncRecords = 0x100;
constexpr uint16_t kPdevCheckSyncData = 0x04;
constexpr uint32_t kNameLengthAt = 52;
constexpr uint32_t kNameAt = 53;
constexpr uint32_t kMaxNameLength = 240;
constexpr uint64_t kSendClockUnitNs = 31250;
constexpr uint64_t kMaxCountdownUs = 0x7FFFFFFF;

// A time-out factor in µs: factor x SyncSendFactor x 31,250 ns, in 64 bits; false when it does not fit
// the signed 32-bit countdown.
bool TimeoutUs(uint16_t factor, uint32_t syncSendFactor, uint32_t* pUs)
{
    const uint64_t us = uint64_t(factor) * syncSendFactor * kSendClockUnitNs / 1000;
    if (us > kMaxCountdownUs) return false;
    *pUs = uint32_t(us);
    return true;
}

}  // namespace

uint32_t PnWriteSyncData(CPnCm& cm, ArEntry* pAr, uint16_t subslot, const uint8_t* pData, uint32_t cbData)
{
    CPnStack* stack = cm.m_pStack;
    if (!stack) return PnioWriteError(kPnioRwAccessInvalidIndex);
    const bool controller = stack->GetRole() == kPnRoleController;
    if (subslot != kInterfaceSubslot || (!controller && !(stack->m_wAdapterCapabilities & kCapabilitySyncRecords)))
        return PnioWriteError(kPnioRwAccessInvalidIndex);
    // The block and its name lie inside the record.
    const uint32_t invalid = PnioWriteError(kPnioRwInvalidParameter);
    if (cbData < kNameAt || LoadBe16(pData) != kBlockSyncData) return invalid;
    const uint32_t cbName = pData[kNameLengthAt];
    if (cbName > kMaxNameLength || kNameAt + cbName > cbData) return invalid;
    const uint32_t syncSendFactor = LoadBe32(pData + 36);
    uint32_t timeoutUs = 0, takeoverUs = 0;
    if (!TimeoutUs(LoadBe16(pData + 42), syncSendFactor, &timeoutUs) ||
        !TimeoutUs(LoadBe16(pData + 44), syncSendFactor, &takeoverUs))
        return invalid;

    if (std::memcmp(stack->m_abSubdomainUuid, pData + 8, 16) != 0) {
        std::memcpy(stack->m_abSubdomainUuid, pData + 8, 16);
        cm.m_dwCmFlags |= kCmFlagSyncUuidChanged;
    }
    CPnStack::PnSyncData& d = stack->m_SyncData;
    d.dwReservedIntervalBegin = LoadBe32(pData + 24);
    d.dwReservedIntervalEnd = LoadBe32(pData + 28);
    d.dwPllWindow = LoadBe32(pData + 32);
    if (d.dwPllWindow) stack->m_dwPhaseTolerance = d.dwPllWindow;
    d.dwSyncSendFactor = syncSendFactor;
    stack->m_wSendClockFactor = LoadBe16(pData + 40);
    // The send clock in task cycles; without a cycle time there is none.
    const uint64_t cycle = uint64_t(stack->m_nCycleTimeUs) * 100;
    stack->m_nSendClockCycles = cycle ? uint32_t(uint64_t(stack->m_wSendClockFactor) * 3125 / cycle) : 0;
    d.wPtcpTimeoutFactor = LoadBe16(pData + 42);
    d.wTakeoverTimeoutFactor = LoadBe16(pData + 44);
    d.wMasterStartupTime = LoadBe16(pData + 46);
    d.wSyncProperties = LoadBe16(pData + 48);
    d.byMasterPriority1 = pData[50];
    d.byMasterPriority2 = pData[51];
    if (cbName != stack->m_cbSubdomainName || !stack->m_pSubdomainName) {
        stack->FreeMessage(stack->m_pSubdomainName);
        stack->m_pSubdomainName = nullptr;
        stack->m_cbSubdomainName = 0;
        if (cbName) {
            stack->m_pSubdomainName = static_cast<uint8_t*>(stack->AllocMessage(cbName));
            if (!stack->m_pSubdomainName) return PnioWriteError(kPnioRwResourceUnavailable);
        }
        stack->m_cbSubdomainName = cbName;
    }
    if (cbName) std::memcpy(stack->m_pSubdomainName, pData + kNameAt, cbName);
    stack->m_nSyncTimeoutReload = timeoutUs;
    stack->m_nTakeoverTimeoutReload = takeoverUs;
    if (pAr) std::memcpy(stack->m_abSyncArUuid, pAr->m_ARUUID, 16);
    // The sync part only: 0x2 stays PDIRData's, so the parameter file never claims IR blocks it lacks.
    stack->m_wPdevContent |= kPdevCheckSyncData;
    return 0;
}

bool PnBuildSyncData(CBoundedWriter& w, CPnStack* stack, const CPnStation* station)
{
    static const uint8_t kZero[16] = {};
    const bool controller = stack->GetRole() == kPnRoleController;
    if (!controller && std::memcmp(stack->m_abSubdomainUuid, kZero, 16) == 0) return false;
    const CPnStack::PnSyncData& d = stack->m_SyncData;
    const pdev::Block b = pdev::BeginBlock(w, kBlockSyncData, 1, 2);
    w.Be16(0);
    w.Bytes(stack->m_abSubdomainUuid, 16);
    w.Be32(0);
    w.Be32(0);
    w.Be32(d.dwPllWindow);
    // A controller that no PDSyncData configured sends its sync every sync cycle factor send clocks:
    // with 0 the device's PTCP time-outs would run out at once.
    w.Be32(controller && d.dwSyncSendFactor == 0 ? stack->m_wSyncCycleFactor : d.dwSyncSendFactor);
    w.Be16(controller && station ? uint16_t(station->m_dwSendClockFactor) : stack->m_wSendClockFactor);
    w.Be16(controller ? 6 : d.wPtcpTimeoutFactor);
    w.Be16(controller ? 3 : d.wTakeoverTimeoutFactor);
    w.Be16(controller ? 0 : d.wMasterStartupTime);
    w.Be16(controller ? 1 : d.wSyncProperties);
    w.U8(controller ? 0 : d.byMasterPriority1);
    w.U8(controller ? 0xFF : d.byMasterPriority2);
    pdev::CountedText(w, stack->m_pSubdomainName, stack->m_cbSubdomainName);
    pdev::PadTo4(w, b.start);
    pdev::EndBlock(w, b);
    return true;
}
