// Host-and-own path and gateway tunnel of the record write service: user records go to the host by a
// ZEM write whose confirmation answers the request; records of a gateway submodule go to its ZEM peer.
#include <cstring>
#include "cm/PnCm.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "framework/ByteOrder.h"
#include "records/PnRecordServices.h"

namespace {

constexpr uint32_t kTunnelHeaderSize = 20;
constexpr uint16_t kTunnelOperation = 1;
constexpr uint16_t kTunnelVersion = 0x0100;
constexpr uint32_t kArStatusDataExchange = 1;

}  // namespace

// Bits 0-2 open (bit), bit 15 cleared, the response length of the transport under key 0x1239.
void PnStartRecordWait(PnPendingRecord& p, uint32_t bit, int32_t timer, uint8_t transportKind)
{
    p.m_dwRecordWait = (p.m_dwRecordWait | bit) & ~kRecordWaitAnswered;
    p.m_nRecordWaitResult = 0;
    p.m_nRecordWaitTimer = timer;
    p.m_dwRecordWaitCode = uint32_t(kInvokeKeyRecordCall) << 16 | PnTransportDataOffset(transportKind);
    p.m_nRemainingParts = 0;
}

uint32_t PnWriteHostAndOwn(CPnCm& cm, const PnRecordRequest& req, const uint8_t* pData, uint32_t cbData,
                           bool bInWriteMultiple, uint32_t* pbSendNow, bool bPeOwn)
{
    CPnStack* stack = cm.m_pStack;
    CPnStation* station = cm.m_pStation;
    ArEntry* ar = req.pAr;
    const uint16_t index = req.wIndex;
    const bool hardware = (stack->m_dwModeFlags & kPnModeHardware) != 0;

    // Record 0x0080 of a submodule bound to a host IO object is that object's parameter.
    if (index == 0x0080 && req.pReal && (req.pReal->m_wKind & kSubmoduleKindIoObject) &&
        stack->HasIoObject(req.pReal->m_nPortIndex))
        return stack->WriteHostRecord(kHostRecordIoObject, pData, cbData, req.pReal->m_nPortIndex) == 0
                   ? 0
                   : PnioWriteStatus(kPnioRwAccessDenied, 2);

    // The own range stays in the module unless the host takes it (never in hardware mode).
    if (PnIndexIn(index, 0x2000, 0x7FFF) && !((stack->m_dwHostOptions & kPnHostOptionOwnRecords) && !hardware)) {
        if (PnIsEtherCatIndex(index)) return PnWriteEtherCatRecord(cm, req, pData, cbData, bInWriteMultiple, pbSendNow);
        if (PnIndexIn(index, 0x2000, 0x2003) || PnIndexIn(index, 0x2006, 0x2017) || PnIndexIn(index, 0x201A, 0x2022))
            return PnWriteOwnRecord(cm, req, pData, cbData);
        if (index == 0x2800) return PnWriteMessageTunnel(cm, req, pData, cbData);
        if (index == 0x2019) return PnWriteFrameGatewayObject(cm, req, pData, cbData);
        if (index == 0x2018) return PnioWriteError(kPnioRwAccessInvalidIndex);  // a call record, not an own one
        return PnioWriteError(kPnioRwAccessInvalidIndex);
    }

    const PnHostRecordAddress a = PnHostRecordAddressOf(cm, req, index == kIndexProfiEnergy);
    const HuxAddr& target = a.target;
    const uint32_t group = a.group;
    const uint32_t offset = a.offset;
    const uint32_t invoke = uint32_t(kInvokeKeyRecordCall) << 16 | a.handle;

    if (index == 0x1001 && stack->HasLinkedCallback()) {
        if (ar->m_nARStatus == kArStatusDataExchange) return PnioWriteStatus(kPnioRwAccessDenied, 1);
        const uint32_t terminalWord = station ? station->m_nPortSubmodules : 0;
        return stack->LinkedCallbackOp4(group, offset, cbData, pData, terminalWord, ar->m_nIndex) == 0
                   ? 0
                   : PnioWriteStatus(kPnioRwAccessDenied, 2);
    }

    // Outside a WriteMultiple the response waits for the host's confirmation.
    if (!bInWriteMultiple) {
        PnStartRecordWait(ar->m_PendingHostRecord, kRecordWaitHostWrite, kRecordWaitHostWriteUs, req.byTransportKind);
        *pbSendNow = 0;
    }
    if (stack->m_dwModeFlags & kPnModeTerminal && station) station->m_nDeferredInvokeId = invoke;
    // The own PROFIenergy entity's command is read-written: the host's answer is the command's answer.
    if (bPeOwn) cm.m_dwCmFlags |= kCmFlagProfiEnergyPending;
    const QvResult sent = !station ? 1
                          : bPeOwn ? station->ZemReadWriteReq(target, invoke, group, offset, kPeResponseCapacity,
                                                              cbData, pData)
                                   : station->ZemWriteReq(target, invoke, group, offset, cbData, pData);
    // A record of a WriteMultiple answers at once: one that did not go out is no success. A held
    // response answers when its wait runs out.
    if (sent != 0 && bInWriteMultiple) return PnioWriteError(kPnioRwResourceUnavailable);
    return 0;
}

uint32_t PnWriteGatewayTunnel(CPnCm& cm, const PnRecordRequest& req, const uint8_t* pData, uint32_t cbData,
                              uint32_t* pbSendNow)
{
    if (req.pExpected && (req.pExpected->m_dwState & kSubmoduleStateTunnelBypass)) return 0;
    PnPendingRecord& p = req.pAr->m_PendingHostRecord;
    if (p.m_dwRecordWait & kRecordWaitOpenMask) return PnioWriteStatus(kPnioRwResourceBusy, 1);
    // The block describes the record length in 16 bits.
    if (cbData > 0xFFFF - kTunnelHeaderSize) return PnioWriteError(kPnioRwWriteLengthError);
    const uint32_t total = cbData + kTunnelHeaderSize;
    uint8_t* block = static_cast<uint8_t*>(cm.m_pStack->AllocMessage(total));
    // Without the block nothing can be tunnelled: that is no success.
    if (!block) return PnioWriteError(kPnioRwResourceUnavailable);
    std::memset(block, 0, total);
    StoreLe16(block, kTunnelOperation);
    StoreLe32(block + 2, req.dwApi);
    StoreLe16(block + 6, req.wSlot);
    StoreLe16(block + 8, req.wSubslot);
    StoreLe16(block + 10, req.wIndex);
    StoreLe16(block + 12, uint16_t(cbData));
    StoreLe16(block + 14, kTunnelVersion);
    if (cbData) std::memcpy(block + kTunnelHeaderSize, pData, cbData);

    PnStartRecordWait(p, kRecordWaitReadWrite, kRecordWaitTunnelUs, req.byTransportKind);
    *pbSendNow = 0;
    const uint16_t handle = PnTransportHandle(req.pTransport, req.byTransportKind);
    if (cm.m_pStation)
        cm.m_pStation->ZemReadWriteReq(cm.m_RecordRoute, uint32_t(kInvokeKeyRecordCall) << 16 | handle,
                                       kZemGroupGatewayTunnel, 0, total, total, block);
    cm.m_pStack->FreeMessage(block);
    return 0;
}
