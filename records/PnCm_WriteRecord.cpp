// Record write service: checks that the writing AR may write the addressed submodule, then routes the
// record to the local records (PDev, I&M, containers), to the gateway tunnel or to the host.
#include <cstring>
#include "cm/PnCm.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "framework/ByteOrder.h"
#include "records/PnRecordServices.h"

namespace {

constexpr uint16_t kBlockWriteReqHeader = 0x0008;
constexpr uint16_t kWriteReqHeaderLength = 60;

bool IsSupervisorAr(const ArEntry* pAr)
{
    return pAr->m_wARType == Swap16(kArTypeSupervisor);
}

}  // namespace

uint32_t CPnCm::WriteRecord(uint8_t* pRequest, void* pTransport, uint32_t cbRecordData, uint32_t bInWriteMultiple,
                            uint32_t* pbSendNow, uint8_t transportKind)
{
    uint32_t sendNowUnused = 1;
    if (!pbSendNow) pbSendNow = &sendNowUnused;
    if (!pRequest || !m_pStack) return PnioWriteError(kPnioRwAccessInvalidIndex);
    // Every header that reaches the service is an IODWriteReqHeader, those of a WriteMultiple included.
    if (LoadBe16(pRequest) != kBlockWriteReqHeader || LoadBe16(pRequest + 2) != kWriteReqHeaderLength)
        return PnioWriteError(kPnioRwAccessInvalidIndex);

    PnRecordRequest req = RecordRequestOf(pRequest, pTransport, transportKind);
    req.dwRecordDataLength = cbRecordData;
    const uint8_t* data = pRequest + kCmRecordHeaderSize;

    // 1. The AR: unknown, or on its way out.
    ArEntry* ar = FindArByUuid(pRequest + kRecArUuid);
    if (!ar || (ar->m_dwFlags & kArFlagReleasePending)) return PnioWriteStatus(kPnioRwStateConflict, 0);
    req.pAr = ar;

    // 2. The real submodule belongs to this AR, or the AR is a supervisor; the backup side of a system
    // redundancy pair writes nothing.
    req.pReal = PnFindSubmodule(m_pSubmodules, m_nSubmoduleCount, req.dwApi, req.wSlot, req.wSubslot);
    if (req.pReal) {
        if (ar->m_wARType == Swap16(kArTypeSystemRedundancy)) {
            if (ar->m_dwFlags & kArFlagSrBackup) return PnioWriteStatus(kPnioRwBackup, 0);
        } else if (req.pReal->m_pOwnerAr != ar && !IsSupervisorAr(ar)) {
            return PnioWriteStatus(kPnioRwAccessDenied, 5);
        }
    }

    // 3. A locked submodule is written only by a supervisor.
    req.pExpected =
        PnFindSubmodule(ar->m_pExpectedSubmodules, ar->m_nExpectedCount, req.dwApi, req.wSlot, req.wSubslot);
    if (req.pExpected && (Swap16(req.pExpected->m_wSubmoduleProperties) & kSubmodulePropertyLocked) &&
        !IsSupervisorAr(ar))
        return PnioWriteStatus(kPnioRwAccessDenied, 0);

    // 4. The linked component hears of every write on the hardware variant.
    if (m_pStack->IsHardwareVariant()) {
        uint8_t notice[kLinkedNoticeSize];
        PnBuildRecordNotice(notice, ar, req);
        m_pStack->LinkedRequest(kLinkedWriteNotice, 0, notice, sizeof notice, 0);
    }

    // 5. Hardware mode: the module of the submodule must be usable; its number stands for the slot.
    if ((m_pStack->m_dwModeFlags & kPnModeHardware) && req.pExpected) {
        SubmoduleEntry* first = nullptr;
        for (uint32_t i = 0; ar->m_pExpectedSubmodules && i < ar->m_nExpectedCount; ++i) {
            SubmoduleEntry& e = ar->m_pExpectedSubmodules[i];
            if (PnModuleNumberOf(e) == PnModuleNumberOf(*req.pExpected) && e.m_wSubslot == 1) {
                first = &e;
                break;
            }
        }
        if (first) {
            const uint16_t diagnosis = first->m_wDiffCode;
            if (req.pExpected->m_dwFlagWord & kSubmoduleFlagHwRefused) return PnioWriteStatus(kPnioRwAccessDenied, 1);
            const bool bad = req.pExpected->m_bIops == kIoxsBadByDevice || req.pExpected->m_bIocs == kIoxsBadByDevice ||
                             (diagnosis && !(diagnosis & kSubmoduleDiagnosisModuleOk));
            if (bad && req.wSlot != 0) return PnioWriteStatus(kPnioRwAccessDenied, 2);
            m_pHardwareModuleEntry = (diagnosis & kSubmoduleDiagnosisModuleOk) ? first : nullptr;
            req.wSlotValue = PnModuleNumberOf(*req.pExpected);
        }
    }

    // 6. PROFIenergy: the command is kept for the AR's read and goes to the host.
    if (req.wIndex == kIndexProfiEnergy) {
        bool own = false;
        const uint32_t s = PnProfiEnergyIntake(*this, req, data, cbRecordData, &own);
        if (s) return s;
        return PnWriteHostAndOwn(*this, req, data, cbRecordData, bInWriteMultiple != 0, pbSendNow, own);
    }

    // 7. Gateway tunnel.
    if (m_pStack->GetRole() == kPnRoleDevice && m_pStation && m_pStation->m_wDeviceId == kCmRecordRouteDeviceId &&
        req.pReal && (req.pReal->m_wKind & kSubmoduleKindGatewayTunnel))
        return PnWriteGatewayTunnel(*this, req, data, cbRecordData, pbSendNow);

    // 8. Routing by index.
    const uint16_t index = req.wIndex;
    const uint32_t options = m_pStack->m_dwHostOptions;
    bool local;
    if (index < 0x8000)
        local = index == 0x2018 && !(options & kPnHostOptionOwnRecords);
    else if (PnIndexIn(index, 0xB000, 0xBFFF))
        local = !(options & kPnHostOptionVendorRecords);
    else
        local = true;
    if (local) return PnWriteLocalRecords(*this, req, data, cbRecordData);
    return PnWriteHostAndOwn(*this, req, data, cbRecordData, bInWriteMultiple != 0, pbSendNow);
}
