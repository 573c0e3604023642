// Reading the ARUUID of a received connectionless RPC call, bounded by what was received.
#pragma once
#include <cstdint>

// Connectionless RPC header (80 bytes; the stack has converted its integers to host order).
constexpr uint32_t kRpcHeaderSize = 80;
constexpr uint32_t kRpcPacketType = 1;
constexpr uint32_t kRpcObjectUuid = 8;
constexpr uint32_t kRpcInterfaceUuid = 24;
constexpr uint32_t kRpcActivityUuid = 40;
constexpr uint32_t kRpcBootTime = 56;
constexpr uint32_t kRpcOpnum = 68;
constexpr uint32_t kRpcFragmentLength = 74;
constexpr uint8_t kRpcPacketRequest = 0;
constexpr uint8_t kRpcPacketResponse = 2;
// The NDR header in front of the PNIO blocks of a body.
constexpr uint32_t kRpcNdrHeaderSize = 20;
// Where the ARUUID stands in the body of Release, Control, Read, Write and implicit Read calls.
constexpr uint32_t kRpcBodyArUuid = 28;
constexpr uint16_t kBlockTypeArBlockReq = 0x0101;

// The ARUUID of a request or response PDU: for Connect (opnum 0) from the first ARBlockReq of its body,
// for opnums 1 to 5 from body offset 28. The body is what was received behind the header, cut to the
// header's fragment length. False for other PDUs or when any step would leave the received bytes.
bool PnGetRpcCallArUuid(const uint8_t* pdu, uint32_t cbReceived, uint8_t* arUuid);
