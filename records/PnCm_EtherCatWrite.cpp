// Record writes of the user ranges to the EtherCAT slave behind a submodule: an optional byte-order
// descriptor is kept in the real entry's start-up record list and converts the payload to the slave's
// order; before data exchange the payload goes into the linked component's object dictionary, in data
// exchange to the slave as CoE writes whose confirmations answer the request. A record mapping list
// (own record 0x2012) splits the payload over the object's subindexes.
#include <cstring>
#include "cm/PnCm.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "framework/ByteOrder.h"
#include "records/PnRecordServices.h"
#include "records/SwapStructByDescriptor.h"

namespace {

constexpr uint32_t kArStatusDataExchange = 1;
constexpr uint32_t kArFlagParameterPhase = 0x8;
constexpr uint32_t kArFlagParameterPhase2 = 0x40000;
constexpr uint32_t kCmFlagDictionaryWrites = 0x200;
constexpr uint32_t kStartupEntrySize = 8;
constexpr uint32_t kSkippedBytes = 2;  // the two bytes in front of the payload that are not passed on
constexpr uint32_t kMappingHeader = 6;
constexpr uint32_t kMappingPart = 4;
constexpr uint32_t kLinkedDescriptorChanged = 101;
constexpr uint32_t kAccessWhole = 3;
constexpr uint32_t kAccessPart = 0x8003;
constexpr uint32_t kCompleteAccessFromOne = 0x0101;

// DF 80 B8 00: a descriptor or mapping that does not fit the record.
uint32_t LengthError()
{
    return PnioWriteError(kPnioRwInvalidParameter);
}

// Keeps the record written with a descriptor in the real entry's start-up record list. True when the
// descriptor counts as changed.
bool KeepDescriptorRecord(CPnStack* stack, SubmoduleEntry* real, uint16_t index, uint16_t d, const uint8_t* pData,
                          uint32_t cb)
{
    if (!real) return false;
    for (uint32_t i = 0; real->m_pStartupList && i < real->m_nStartupListCount; ++i) {
        const uint8_t* e = real->m_pStartupList + i * kStartupEntrySize;
        if (LoadLe16(e) != index) continue;
        const uint32_t at = LoadLe16(e + 6);
        if (LoadLe16(e + 4) != cb || at + cb > real->m_cbStartupBlob) return true;
        if (std::memcmp(real->m_pStartupBlob + at, pData, cb) == 0) return false;
        std::memcpy(real->m_pStartupBlob + at, pData, cb);
        return true;
    }
    PnAppendStartupRecord(stack, *real, index, d, pData, cb);
    return true;
}

// The mapping entry of a CoE index in the real entry's list: its parts and their count. False when
// there is none; an entry with no parts, or parts past the list's end, has count 0.
bool FindMapping(const SubmoduleEntry* real, uint16_t coe, const uint8_t** ppParts, uint32_t* pCount)
{
    if (!real || !real->m_pMappingList || real->m_cbMappingList < 2) return false;
    const uint8_t* list = real->m_pMappingList;
    const uint32_t cb = real->m_cbMappingList;
    const uint32_t entries = LoadLe16(list);
    uint32_t at = 2;
    for (uint32_t i = 0; i < entries && at + kMappingHeader <= cb; ++i) {
        const uint32_t size = LoadLe16(list + at);
        if (LoadLe16(list + at + 2) == coe) {
            const uint32_t n = LoadLe16(list + at + 4);
            *ppParts = list + at + kMappingHeader;
            *pCount = at + kMappingHeader + n * kMappingPart <= cb ? n : 0;
            return true;
        }
        if (size < kMappingHeader) break;
        at += size;
    }
    return false;
}

}  // namespace

uint32_t PnWriteEtherCatRecord(CPnCm& cm, const PnRecordRequest& req, const uint8_t* pData, uint32_t cbData,
                               bool bInWriteMultiple, uint32_t* pbSendNow)
{
    CPnStack* stack = cm.m_pStack;
    ArEntry* ar = req.pAr;
    // 1. Descriptor: its L + 2 bytes and the two skipped bytes must lie inside the record.
    uint32_t d = 0;
    if (cbData >= 4 && LoadLe16(pData) == kSwapDescriptorMarker) d = LoadLe16(pData + 2) + 2u;
    if (d + kSkippedBytes > cbData) return LengthError();
    const uint32_t cbPayload = cbData - d - kSkippedBytes;
    const bool changed = d && KeepDescriptorRecord(stack, req.pReal, req.wIndex, uint16_t(d), pData, cbData);

    // 2. The payload in the slave's order, in a copy of the record.
    auto* record = static_cast<uint8_t*>(stack->AllocMessage(cbData ? cbData : 1));
    if (!record) return PnioWriteError(kPnioRwResourceUnavailable);
    std::memcpy(record, pData, cbData);
    SwapStructByDescriptor(&cm, record, cbData);
    const uint8_t* payload = record + d + kSkippedBytes;

    // 3. The object and the parts it is written in; the parts must lie inside the payload.
    const uint16_t coe = PnCoeIndexOf(req);
    const uint8_t* parts = nullptr;
    uint32_t count = 0;
    const bool mapped = FindMapping(req.pReal, coe, &parts, &count);
    uint32_t sum = 0;
    for (uint32_t i = 0; i < count; ++i) sum += LoadLe16(parts + i * kMappingPart + 2);
    uint32_t status = 0;
    if (mapped && sum > cbPayload) {
        status = LengthError();
    } else if (ar && (ar->m_nARStatus != kArStatusDataExchange || (cm.m_dwCmFlags & kCmFlagDictionaryWrites))) {
        // 4. Before data exchange: into the linked component's dictionary.
        const uint32_t module = uint32_t(req.wSlotValue) - 1;
        if ((ar->m_dwFlags & (kArFlagParameterPhase | kArFlagParameterPhase2)) && stack->IsHardwareVariant()) {
            if (!mapped) {
                stack->WriteLinkedObjectEntry(module, coe, 1, payload, cbPayload, kAccessWhole);
            } else {
                uint32_t at = 0;
                for (uint32_t i = 0; i < count; ++i) {
                    const uint8_t* part = parts + i * kMappingPart;
                    const uint32_t n = LoadLe16(part + 2);
                    stack->WriteLinkedObjectEntry(module, coe, part[0], payload + at, n, kAccessPart);
                    at += n;
                }
            }
        }
    } else if (ar) {
        // 5. In data exchange: CoE writes to the slave, answered when all are confirmed.
        const HuxAddr target = PnEtherCatSlaveAddress(cm, req.wSlotValue, 1);
        const uint32_t invoke =
            uint32_t(kInvokeKeyRecordCall) << 16 | PnTransportHandle(req.pTransport, req.byTransportKind);
        const uint32_t writes = mapped ? count : 1;
        if (writes && !bInWriteMultiple) {
            PnStartRecordWait(ar->m_PendingHostRecord, kRecordWaitHostWrite, kRecordWaitHostWriteUs,
                              req.byTransportKind);
            ar->m_PendingHostRecord.m_nRemainingParts = uint16_t(writes);
            *pbSendNow = 0;
        }
        CPnStation* station = cm.m_pStation;
        if (station && !mapped) {
            station->ZemWriteReq(target, invoke, kZemGroupCoe, uint32_t(coe) << 16 | kCompleteAccessFromOne,
                                 cbPayload, payload);
        } else if (station) {
            uint32_t at = 0;
            for (uint32_t i = 0; i < count; ++i) {
                const uint8_t* part = parts + i * kMappingPart;
                const uint32_t n = LoadLe16(part + 2);
                station->ZemWriteReq(target, invoke, kZemGroupCoe, uint32_t(coe) << 16 | part[0], n, payload + at);
                at += n;
            }
        }
    }
    stack->FreeMessage(record);
    // 6. The linked component rereads the descriptors of a module whose descriptor changed.
    if (status == 0 && changed && stack->IsHardwareVariant()) {
        uint8_t module[4];
        StoreLe32(module, uint32_t(req.wSlotValue) - 1);
        stack->LinkedRequest(kLinkedDescriptorChanged, 0, module, sizeof module, 0);
    }
    return status;
}
