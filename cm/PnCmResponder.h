// Internal helpers of the CM responder's files: the transport calls and the common answers.
#pragma once
#include <cstdint>
#include "cm/PnCm.h"
#include "cm/PnCmExchange.h"

// Block types and control commands the responder handles.
constexpr uint16_t kBlockArReq = 0x0101;
constexpr uint16_t kBlockIocrReq = 0x0102;
constexpr uint16_t kBlockAlarmCrReq = 0x0103;
constexpr uint16_t kBlockExpectedReq = 0x0104;
constexpr uint16_t kBlockIrInfo = 0x0109;
constexpr uint16_t kBlockSrInfo = 0x010A;
constexpr uint16_t kBlockCompactAr = 0x010E;
constexpr uint16_t kBlockOwn06E0 = 0x06E0;
constexpr uint16_t kBlockOwnOption = 0x06E2;
constexpr uint16_t kBlockOwn06E3 = 0x06E3;
constexpr uint16_t kBlockOwnAr = 0x06E4;
constexpr uint16_t kBlockArRes = 0x8101;
constexpr uint16_t kBlockIocrRes = 0x8102;
constexpr uint16_t kBlockAlarmCrRes = 0x8103;
constexpr uint16_t kBlockArServer = 0x8106;
constexpr uint16_t kBlockWriteReqHeader = 0x0008;
constexpr uint16_t kBlockWriteResHeader = 0x8008;
constexpr uint16_t kBlockReadResHeader = 0x8009;
constexpr uint16_t kResponderUdpPort = 0x8892;
constexpr uint16_t kIndexWriteMultiple = 0xE040;
constexpr uint16_t kIndexArReadyRecord = 0xE041;

// Operations of the CM interface.
constexpr uint16_t kCmOperationConnect = 0;
constexpr uint16_t kCmOperationRelease = 1;
constexpr uint16_t kCmOperationRead = 2;
constexpr uint16_t kCmOperationWrite = 3;
constexpr uint16_t kCmOperationControl = 4;
constexpr uint16_t kCmOperationReadImplicit = 5;
constexpr uint16_t kCmOperationReadNotification = 7;
constexpr uint16_t kCmOperationEndOfParameters = 9;
constexpr uint16_t kCmOperationOwnConnectA = 10;
constexpr uint16_t kCmOperationOwnConnectB = 11;

namespace cmresp {

inline uint32_t DataOffset(const CmExchange& x)
{
    return x.kind == kCmTransportRsi ? kCmRsiDataOffset : kCmRpcDataOffset;
}

// Sends cbData bytes of data behind the transport header at pStart (the header is written here).
// fromReceive: the answer lies in the request buffer. argsLength (RPC) is written as ArgsLength and
// ActualCount. Returns true when the transport took it (always without transport).
bool Send(CmExchange& x, uint8_t* pStart, uint32_t cbData, const PnioStatus& status, bool fromReceive);
// The call is over, the binding (ARUUID) kept: RPC ResetCall.
void ResetCall(CmExchange& x);
// The call is over and the transport unbound: RPC EndCall, RSI Reset.
void EndTransport(CmExchange& x);
void BindArUuid(CmExchange& x, const uint8_t* uuid);
// The ARUUID the transport is bound to, null when none.
const uint8_t* BoundArUuid(const CmExchange& x);
// RSI: the endpoint's own reference.
uint16_t TransportRef(const CmExchange& x);

// The answer of a request that ends with a status; releases what the request took, or resets or ends
// its transport. takenAr: the AR this request took (kCmNoAr when none).
void SendErrorResponse(CPnCm* cm, CmExchange& x, const PnioStatus& status, uint8_t takenAr);

void ServeConnect(CPnCm* cm, CmExchange& x, uint32_t dataOffset, uint32_t end, uint32_t allocation);
void ServeControl(CPnCm* cm, CmExchange& x, uint32_t dataOffset, uint32_t end);
void ServeWrite(CPnCm* cm, CmExchange& x, uint32_t dataOffset, uint32_t end, uint32_t allocation);
void ServeRead(CPnCm* cm, CmExchange& x, uint32_t dataOffset, uint32_t end, uint32_t allocation);

}  // namespace cmresp
