// Gateway calls of the EtherCAT slaves behind the module: the call records 0x2018 and 0xB400 (a frame
// exchange of a frame gateway, or a CoE access of a CoE gateway) and own record 0x2019 (a read-write of
// a frame gateway's object). The slave answers through the station; a later read of the call record
// returns the answer.
#include <cstring>
#include "cm/PnCm.h"
#include "cm/PnCmLifecycle.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "framework/ByteOrder.h"
#include "records/PnRecordServices.h"

namespace {

constexpr uint16_t kProfileFrameGateway = 0x4600;
constexpr uint16_t kProfileFrameGatewayType = 4;
constexpr uint16_t kProfileCoeGateway = 0x4E01;
constexpr uint32_t kFrameHeaderLength = 2;
constexpr uint32_t kCoeHeaderLength = 8;
constexpr uint32_t kCallDataMaximum = 256;
constexpr uint16_t kPortBase = 1001;
constexpr uint16_t kPortBaseHardware = 1000;
constexpr uint16_t kCoePortBase = 0x1001;
constexpr uint16_t kCoePortBaseHardware = 0x1000;
constexpr uint32_t kLinkedNetId = 110;
constexpr uint32_t kGroupFrames = 0xF603;
constexpr uint32_t kGroupCoe = 0xF302;
constexpr uint32_t kFrameReadLength = 254;
constexpr uint32_t kCoeReadLength = 248;
constexpr uint8_t kCoeCommandWrite = 2;
constexpr uint8_t kCoeCommandRead = 3;
constexpr uint8_t kCoeCommandReadAll = 4;

bool IsFrameGateway(const SubmoduleEntry& e)
{
    return e.m_wProfileId == kProfileFrameGateway && e.m_wProfileSpecificType == kProfileFrameGatewayType;
}

bool IsCoeGateway(const SubmoduleEntry& e)
{
    return e.m_wProfileId == kProfileCoeGateway && e.m_wProfileSpecificType == 0;
}

// The slave's net id: the component's own with byte 4 = 2 (hardware mode: the terminals' net id the
// linked object names), byte 5 the entry's ZoE net-id byte of its route (own record 0x2009); an entry
// without one counts as 1.
HuxAddr SlaveAddress(CPnCm& cm, bool hardware, const SubmoduleEntry& e, uint16_t port)
{
    HuxAddr a = {};
    cm.m_pStack->GetOwnHuxAddress(&a);
    if (hardware) {
        uint8_t netId[6] = {};
        if (cm.m_pStack->LinkedRequest(kLinkedNetId, 0, netId, sizeof netId, 0) == 0)
            std::memcpy(a.netId.b, netId, sizeof netId);
    }
    a.netId.b[4] = 2;
    a.netId.b[5] = e.m_byZoeNetId ? e.m_byZoeNetId : 1;
    a.port = port;
    return a;
}

// The frame gateway's port: one for each gateway entry of the module, in table order.
uint16_t FrameGatewayPort(const ArEntry& ar, const SubmoduleEntry& target, bool hardware)
{
    uint16_t earlier = 0;
    for (uint16_t i = 0; ar.m_pExpectedSubmodules && i < ar.m_nExpectedCount; ++i) {
        const SubmoduleEntry& e = ar.m_pExpectedSubmodules[i];
        if (&e == &target) break;
        if (e.m_wModuleNumber == target.m_wModuleNumber && IsFrameGateway(e)) ++earlier;
    }
    return uint16_t(earlier + (hardware ? kPortBaseHardware : kPortBase));
}

void ClearCallAnswer(CPnCm& cm)
{
    std::memset(cm.m_abHostRecordData, 0, sizeof cm.m_abHostRecordData);
    cm.m_wHostRecordLength = 0;
}

}  // namespace

uint32_t PnWriteGatewayCall(CPnCm& cm, const PnRecordRequest& req, const uint8_t* pData, uint32_t cbData)
{
    ArEntry* ar = req.pAr;
    if (!ar || ar->m_nARStatus != kArStatusDataExchange) return 0;
    if (!req.pExpected) return PnioWriteError(kPnioRwAccessDenied);
    const SubmoduleEntry& e = *req.pExpected;
    const bool hardware = (cm.m_pStack->m_dwModeFlags & kPnModeHardware) != 0;
    const bool frames = IsFrameGateway(e);
    if (!frames && !IsCoeGateway(e)) return PnioWriteError(kPnioRwInvalidArea);
    const uint32_t header = frames ? kFrameHeaderLength : kCoeHeaderLength;
    if (frames && cbData > 0 && pData[0] != 0) return PnioWriteError(kPnioRwAccessDenied);
    // A record without its header, or with more than a call carries, is no call: it is refused rather
    // than taken and never sent.
    if (cbData < header || cbData - header > kCallDataMaximum) return PnioWriteError(kPnioRwInvalidParameter);
    if (!cm.m_pStation) return PnioWriteError(kPnioRwResourceUnavailable);

    ClearCallAnswer(cm);
    QvResult sent = 0;
    if (frames) {
        cm.m_CallTarget = SlaveAddress(cm, hardware, e, FrameGatewayPort(*ar, e, hardware));
        cm.m_nHostRecordState = kCallStateFrameSent;
        sent = cm.m_pStation->ZemReadWriteReq(cm.m_CallTarget, uint32_t(kInvokeKeyGatewayCall) << 16, kGroupFrames, 0,
                                              kFrameReadLength, cbData - header, pData + header);
    } else {
        const uint16_t port = uint16_t(pData[1] + (hardware ? kCoePortBaseHardware : kCoePortBase));
        const uint8_t command = pData[4];
        const uint32_t offset = uint32_t(LoadBe16(pData + 5)) << 16 | pData[7];
        if (command != kCoeCommandWrite && command != kCoeCommandRead && command != kCoeCommandReadAll)
            return PnioWriteError(kPnioRwInvalidParameter);
        cm.m_CallTarget = SlaveAddress(cm, hardware, e, port);
        // The call's header leads its answer.
        std::memcpy(cm.m_abHostRecordData, pData, kCoeHeaderLength);
        cm.m_wHostRecordLength = kCoeHeaderLength;
        const uint32_t invoke = uint32_t(kInvokeKeyCoeCall) << 16;
        if (command == kCoeCommandWrite) {
            cm.m_nHostRecordState = kCallStateCoeWriteSent;
            sent =
                cm.m_pStation->ZemWriteReq(cm.m_CallTarget, invoke, kGroupCoe, offset, cbData - header, pData + header);
        } else {
            cm.m_nHostRecordState = kCallStateCoeReadSent;
            sent = cm.m_pStation->ZemReadReq(cm.m_CallTarget, invoke, kGroupCoe, offset, kCoeReadLength);
        }
    }
    if (sent != 0) {
        // Nothing went out: no answer will come.
        cm.m_nHostRecordState = 0;
        ClearCallAnswer(cm);
        return PnioWriteError(kPnioRwResourceUnavailable);
    }
    return 0;
}

uint32_t PnWriteFrameGatewayObject(CPnCm& cm, const PnRecordRequest& req, const uint8_t* pData, uint32_t cbData)
{
    ArEntry* ar = req.pAr;
    if (!ar || ar->m_nARStatus != kArStatusDataExchange || !req.pExpected || cbData < 4) return 0;
    const SubmoduleEntry& e = *req.pExpected;
    if (!IsFrameGateway(e)) return PnioWriteError(kPnioRwInvalidArea);
    // The write length names the data behind the 4 leading bytes; it must lie inside the record.
    const uint32_t writeLength = LoadBe16(pData + 2);
    if (writeLength > cbData - 4) return PnioWriteError(kPnioRwInvalidParameter);
    if (!cm.m_pStation) return PnioWriteError(kPnioRwResourceUnavailable);
    const bool hardware = (cm.m_pStack->m_dwModeFlags & kPnModeHardware) != 0;
    cm.m_CallTarget = SlaveAddress(cm, hardware, e, FrameGatewayPort(*ar, e, hardware));
    ClearCallAnswer(cm);
    cm.m_nHostRecordState = kCallStateFrameSent;
    const QvResult sent = cm.m_pStation->ZemReadWriteReq(cm.m_CallTarget, uint32_t(kInvokeKeyGatewayCall) << 16,
                                                         kGroupCoe, LoadBe16(pData), kFrameReadLength, writeLength,
                                                         writeLength ? pData + 4 : nullptr);
    if (sent != 0) {
        cm.m_nHostRecordState = 0;
        return PnioWriteError(kPnioRwResourceUnavailable);
    }
    return 0;
}
