// Record read service: finds the AR and the submodules of an IODReadReq, applies the module-wide rules
// (hardware-mode refusals, PROFIenergy, the gateway tunnel, host routing) and dispatches by index to
// the record builders. Record families this build does not serve answer DE 80 B0 0A.
#include <cstring>
#include "cm/PnCm.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "framework/ByteOrder.h"
#include "records/PnRecordServices.h"

namespace {

constexpr uint16_t kRecordWriteHeader = 0x0008;

constexpr uint32_t kPeHostEntityModuleIdent = 0x000100FF;
constexpr uint32_t kPeOwnEntitySubmoduleIdent = 2;

uint32_t NotServed()
{
    return PnioReadStatus(kPnioRwAccessInvalidIndex, 0x0A);
}

// Local records that a submodule refused in hardware mode (first kind) answers with DE 80 B6 00.
bool RefusedLocally(uint16_t index)
{
    return index == 0x8001 || index == 0xC001 || PnIndexIn(index, 0x800A, 0x800C) || PnIndexIn(index, 0xC00A, 0xC00C) ||
           PnIndexIn(index, 0xF00A, 0xF00C) || index == 0xF80C || index == 0x8028 || index == 0x8029 ||
           index == kIndexIm0;
}

// Records of one subslot and of one slot that the submodule tables answer; the PDev, I&M1-I&M5, PE
// entity and IO data object records have their own answers for a place without a submodule.
bool AddressesSubslot(uint16_t index)
{
    return index == 0x8000 || index == 0x8001 || PnIndexIn(index, 0x800A, 0x800C) || PnIndexIn(index, 0x8010, 0x8013) ||
           index == kIndexIm0;
}
bool AddressesSlot(uint16_t index)
{
    return index == 0xC000 || index == 0xC001 || PnIndexIn(index, 0xC00A, 0xC00C) || PnIndexIn(index, 0xC010, 0xC013);
}

// 0 when the slot (and, wantSubslot, the subslot) exists in the device or in the AR's expected
// configuration; else "invalid slot/subslot" naming the one missing.
uint32_t CheckRecordPlace(const CPnCm& cm, const PnRecordRequest& req, bool wantSubslot)
{
    bool slot = false;
    auto look = [&](const SubmoduleEntry* table, uint32_t count) {
        for (uint32_t i = 0; table && i < count; ++i) {
            if (table[i].m_wSlot != req.wSlot) continue;
            slot = true;
            if (!wantSubslot || table[i].m_wSubslot == req.wSubslot) return true;
        }
        return false;
    };
    if (look(cm.m_pSubmodules, cm.m_nSubmoduleCount)) return 0;
    if (req.pAr && look(req.pAr->m_pExpectedSubmodules, req.pAr->m_nExpectedCount)) return 0;
    return PnioReadStatus(kPnioRwInvalidSlot, slot ? 0x08 : 0x07);
}

}  // namespace

uint32_t CPnCm::ReadRecord(uint8_t* pRequest, void* pTransport, uint32_t* pcbData, uint32_t* pbSendNow,
                           uint16_t operation, uint8_t transportKind, uint8_t* pDestination, uint32_t cbDestination)
{
    uint32_t cbUnused = 0;
    uint32_t sendNowUnused = 1;
    if (!pcbData) pcbData = &cbUnused;
    if (!pbSendNow) pbSendNow = &sendNowUnused;
    *pcbData = 0;
    if (!pRequest || !m_pStack) return NotServed();
    // Only the module's own start-up requests are built with a write header, and only they may carry
    // the SNMP communities: a peer's read with one is refused.
    if (pTransport && LoadBe16(pRequest) == kRecordWriteHeader)
        return PnioStatusValue(kPnioErrRead, kPnioDecodePnio, kPnioCode1RecordHeader, 1);
    uint8_t* pData = pDestination ? pDestination : pRequest + kCmRecordHeaderSize;

    PnRecordRequest req = RecordRequestOf(pRequest, pTransport, transportKind);
    req.dwRecordDataLength = LoadBe32(pRequest + kRecDataLength);
    req.wOperation = operation;

    // An AR whose release is under way counts as absent for records.
    ArEntry* ar = FindArByUuid(pRequest + (operation == kRecImplicitRead ? kRecTargetArUuid : kRecArUuid));
    if (ar && (ar->m_dwFlags & kArFlagReleasePending)) ar = nullptr;
    req.pAr = ar;

    if (m_pStack->IsHardwareVariant()) {
        uint8_t notice[kLinkedNoticeSize];
        PnBuildRecordNotice(notice, ar, req);
        m_pStack->LinkedRequest(kLinkedReadNotice, 0, notice, sizeof notice, 0);
    }

    req.pReal = PnFindSubmodule(m_pSubmodules, m_nSubmoduleCount, req.dwApi, req.wSlot, req.wSubslot);
    if (ar)
        req.pExpected =
            PnFindSubmodule(ar->m_pExpectedSubmodules, ar->m_nExpectedCount, req.dwApi, req.wSlot, req.wSubslot);

    const bool hardwareMode = (m_pStack->m_dwModeFlags & kPnModeHardware) != 0;
    if (hardwareMode && ar && req.pExpected) {
        if (req.pExpected->m_dwFlagWord & kSubmoduleFlagHwRefused) {
            req.byHwRefusal = 1;
        } else {
            req.wSlotValue = PnModuleNumberOf(*req.pExpected);
            SubmoduleEntry* first = nullptr;
            for (uint32_t i = 0; ar->m_pExpectedSubmodules && i < ar->m_nExpectedCount; ++i) {
                SubmoduleEntry& e = ar->m_pExpectedSubmodules[i];
                if (PnModuleNumberOf(e) == req.wSlotValue && e.m_wSubslot == 1) {
                    first = &e;
                    break;
                }
            }
            const uint16_t diagnosis = first ? first->m_wDiffCode : 0;
            if (diagnosis && !(diagnosis & kSubmoduleDiagnosisModuleOk)) req.byHwRefusal = 2;
            m_pHardwareModuleEntry = (first && (diagnosis & kSubmoduleDiagnosisModuleOk)) ? first : nullptr;
        }
    }

    // PROFIenergy of the module's own entity is answered here; a host entity goes to the host.
    if (req.wIndex == kIndexProfiEnergy) {
        if (!ar) return PnioReadStatus(kPnioRwStateConflict, 1);
        SubmoduleEntry* pe = PnIsDeviceAccessAr(ar) ? req.pReal : req.pExpected;
        if (pe) {
            const bool own =
                pe->m_wSlot == 0 && pe->m_wSubslot == 1 && pe->m_dwSubmoduleIdent == kPeOwnEntitySubmoduleIdent;
            const bool hostEntity = pe->m_dwModuleIdent == kPeHostEntityModuleIdent;
            if (!own && !hostEntity) return PnioReadStatus(kPnioRwAccessInvalidIndex, 1);
            if (!ar->m_pProfiEnergyRequest) return PnioReadStatus(kPnioRwStateConflict, 1);
            if (own) {
                if (m_dwCmFlags & kCmFlagProfiEnergyPending) return PnioReadStatus(kPnioRwBusy, 1);
                if (ar->m_pPeResponse && ar->m_nPeResponseLength) {
                    const uint32_t cb =
                        ar->m_nPeResponseLength < kPeResponseCapacity ? ar->m_nPeResponseLength : kPeResponseCapacity;
                    if (cb > cbDestination) return PnioReadError(kPnioRwResourceUnavailable);
                    std::memcpy(pData, ar->m_pPeResponse, cb);
                    *pcbData = cb;
                    ar->m_nPeResponseLength = 0;
                } else {
                    *pcbData = HandleProfiEnergyCommand(pData, cbDestination, ar, pe);
                }
                m_pStack->FreeMessage(ar->m_pProfiEnergyRequest);
                ar->m_pProfiEnergyRequest = nullptr;
                return 0;
            }
        }
    }

    // Every record of a gateway submodule goes through the tunnel.
    if (m_pStack->GetRole() == kPnRoleDevice && m_pStation && m_pStation->m_wDeviceId == kCmRecordRouteDeviceId &&
        req.pReal && (req.pReal->m_wKind & kSubmoduleKindGatewayTunnel))
        return PnReadGatewayTunnel(*this, req, cbDestination, pbSendNow);

    const uint16_t index = req.wIndex;
    if (req.byHwRefusal == 1 && RefusedLocally(index)) return PnioReadStatus(kPnioRwAccessDenied, 0);
    if (AddressesSubslot(index) || AddressesSlot(index))
        if (const uint32_t missing = CheckRecordPlace(*this, req, AddressesSubslot(index))) return missing;

    if (index == 0xB400 && !(m_pStack->m_dwHostOptions & kPnHostOptionVendorRecords))
        return PnReadCallRecord(*this, req, pData, cbDestination, pcbData, pbSendNow);
    switch (PnReadRouteOf(index, m_pStack->m_dwHostOptions)) {
        case PnReadRoute::Empty:
            return 0;
        case PnReadRoute::EmptyWithAr:
            return ar ? 0 : PnioReadError(kPnioRwInvalidParameter);
        case PnReadRoute::Im:
            return ReadImRecord(req, pData, cbDestination, pcbData);
        case PnReadRoute::Im0FilterData:
            return ReadIm0FilterData(req, pData, cbDestination, pcbData);
        case PnReadRoute::IdentityRecord:
            return ReadIdentityRecord(req, pData, cbDestination, pcbData);
        case PnReadRoute::Pdev:
            return ReadPdevRecord(ar, pRequest, pData, cbDestination, pcbData);
        case PnReadRoute::Diagnosis:
            return ReadDiagnosisRecord(ar, pRequest, pData, cbDestination, pcbData);
        case PnReadRoute::ArData:
            return ReadArData(req, pData, cbDestination, pcbData);
        case PnReadRoute::AutoConfiguration:
            return ReadAutoConfiguration(pData, cbDestination, pcbData);
        case PnReadRoute::Identification:
            return ReadIdentificationRecord(req, pData, cbDestination, pcbData);
        case PnReadRoute::ModuleDiff:
            return ReadModuleDiffRecord(req, pData, cbDestination, pcbData);
        case PnReadRoute::ApiData:
            return ReadApiData(pData, cbDestination, pcbData);
        case PnReadRoute::PeEntity:
            return ReadPeEntityRecord(req, pData, cbDestination, pcbData);
        case PnReadRoute::IoDataObject:
            return ReadIoDataObjectRecord(req, pData, cbDestination, pcbData);
        case PnReadRoute::Isochronous:
            return PnReadIsochronousModeData(*this, req, pData, cbDestination, pcbData);
        case PnReadRoute::LogBook:
            return ReadLogBookData(pData, cbDestination, pcbData);
        case PnReadRoute::IrData:
            return PnReadIrData(*this, req, pData, cbDestination, pcbData);
        case PnReadRoute::TimeSync:
            return PnReadTimeSyncRecord(*this, req, pData, cbDestination, pcbData);
        case PnReadRoute::HostAndOwn:
            return PnReadHostAndOwn(*this, req, pData, cbDestination, pcbData, pbSendNow);
        case PnReadRoute::NotServed:
        case PnReadRoute::Invalid:
        default:
            return NotServed();
    }
}
