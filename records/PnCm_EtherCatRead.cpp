// Records of EtherCAT slaves that stand in for submodules: where a slave is reached, which CoE object
// a record index names, and the object read that parks the record request until the station has read
// the object from the slave (the entry count first when the slave's object table does not give it).
#include <cstring>
#include "cm/PnCm.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "framework/ByteOrder.h"
#include "records/PnRecordServices.h"

namespace {

constexpr uint32_t kLinkedSlaveNetId = 110;
constexpr uint16_t kSlaveBasePort = 1001;
constexpr uint16_t kSlaveBasePortHardware = 1000;
constexpr uint8_t kSlaveNetIdByte4 = 2;
constexpr uint32_t kObjectTableEntrySize = 6;
constexpr uint32_t kObjectTableMinSize = 8;
constexpr uint16_t kDefaultBlockSize = 16;
constexpr uint8_t kDescriptorBlockSize = 0x04;  // module descriptor byte 0: blocks of 16 objects

}  // namespace

HuxAddr PnEtherCatSlaveAddress(CPnCm& cm, uint16_t moduleNumber, uint8_t netIdByte5)
{
    CPnStack* stack = cm.m_pStack;
    HuxAddr a = {};
    stack->GetOwnHuxAddress(&a);
    a.netId.b[4] = kSlaveNetIdByte4;
    a.netId.b[5] = netIdByte5;
    uint16_t base = kSlaveBasePort;
    if (stack->m_dwModeFlags & kPnModeHardware) {
        uint8_t netId[sizeof a.netId.b] = {};
        if (stack->LinkedRequest(kLinkedSlaveNetId, 0, netId, sizeof netId, 0) == 0)
            std::memcpy(a.netId.b, netId, sizeof netId);
        base = kSlaveBasePortHardware;
    }
    a.port = uint16_t(base + moduleNumber);
    return a;
}

uint16_t PnCoeIndexOf(const PnRecordRequest& req)
{
    const uint16_t index = req.wIndex;
    if (!PnIndexIn(index, 0x3000, 0x3FFF)) return uint16_t(index + 0xB000);
    uint16_t coe = uint16_t(index + 0x5000);
    if (req.wSubslot <= 2 || !req.pAr) return coe;
    // Subslots from 3 on address blocks of the module's objects: the block size comes from the
    // module's first submodule.
    const SubmoduleEntry* first =
        PnFindSubmodule(req.pAr->m_pExpectedSubmodules, req.pAr->m_nExpectedCount, req.dwApi, req.wSlot, 1);
    if (!first) return coe;
    uint16_t stride = first->m_awOwnValues[1];
    const uint8_t* descriptor = first->m_apStoredCopies[3];
    if (!stride && descriptor && first->m_acbStoredCopies[3] && (descriptor[0] & kDescriptorBlockSize))
        stride = kDefaultBlockSize;
    if (!stride) return coe;
    const uint16_t block = req.pExpected ? req.pExpected->m_wCoeBlockIndex : 0;
    // Stride and block come from record writes: their product is taken modulo the 16-bit index, in
    // unsigned arithmetic (as int it could overflow).
    return uint16_t(coe + uint32_t(stride) * (block ? block : req.wSubslot - 2u));
}

bool PnCoeEntryCount(const SubmoduleEntry* real, uint16_t coeIndex, uint16_t* pCount)
{
    if (!real || !real->m_pCoeObjectTable || real->m_cbCoeObjectTable < kObjectTableMinSize) return false;
    const uint8_t* t = real->m_pCoeObjectTable;
    const uint32_t cb = real->m_cbCoeObjectTable;
    const uint32_t entries = LoadLe16(t);
    uint32_t at = 2;
    for (uint32_t i = 0; i < entries && at + kObjectTableEntrySize <= cb; ++i) {
        const uint16_t length = LoadLe16(t + at);
        if (LoadLe16(t + at + 2) == coeIndex) {
            *pCount = LoadLe16(t + at + 4);
            return true;
        }
        // An entry shorter than its own fields would walk in place.
        if (length < kObjectTableEntrySize) break;
        at += length;
    }
    return false;
}

uint32_t PnReadEtherCatObject(CPnCm& cm, const PnRecordRequest& req, uint32_t cbData, uint32_t* pbSendNow)
{
    if (req.byHwRefusal) return PnioReadStatus(kPnioRwAccessDenied, req.byHwRefusal);
    PnPendingRecord& p = PnReadWaitSet(cm, req);
    // A second forwarded read on an open set would take the first one's answer.
    if (p.m_dwRecordWait & kRecordWaitOpenMask) return PnioReadStatus(kPnioRwResourceBusy, 1);
    const HuxAddr target = PnEtherCatSlaveAddress(cm, req.wSlotValue, 1);
    const uint16_t coe = PnCoeIndexOf(req);
    uint16_t count = 0;
    const bool known = PnCoeEntryCount(req.pReal, coe, &count);
    const uint16_t key = known ? kInvokeKeyCoeRead : kInvokeKeyCoeCountRead;

    p = {};
    p.m_dwRecordWaitOffset = uint32_t(coe) << 16;
    // Until the object arrives the response length holds the length asked for, never past the room.
    p.m_cbResponse = req.dwRecordDataLength < cbData ? req.dwRecordDataLength : cbData;
    p.m_nRecordWaitTimer = kRecordWaitForwardedReadUs;
    p.m_dwRecordWait = kRecordWaitHostWrite;
    p.m_nRecordWaitCount = known ? count + 1u : 0;
    p.m_dwRecordWaitCode = uint32_t(key) << 16 | PnTransportDataOffset(req.byTransportKind);
    *pbSendNow = 0;
    const uint16_t handle = PnTransportHandle(req.pTransport, req.byTransportKind);
    // One that does not go out stays parked until its time runs out.
    if (cm.m_pStation)
        cm.m_pStation->ZemReadReq(target, uint32_t(key) << 16 | handle, kZemGroupCoe, uint32_t(coe) << 16, 1);
    return 0;
}
