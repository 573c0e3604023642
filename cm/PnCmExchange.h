// One CM request as the responder serves it: where the request lies, how much of it was received,
// where the answer goes and through which transport. The transport may be absent: the answer then
// stays in the buffers and the exchange records what would have been sent, which is how tests and the
// fuzz harness drive the responder without an RPC or RSI engine.
#pragma once
#include <cstdint>
#include "cm/PnioStatus.h"

// Transport header in front of the blocks.
constexpr uint32_t kCmRpcDataOffset = 20;
constexpr uint32_t kCmRsiDataOffset = 4;
constexpr uint32_t kCmRsiTargetHeaderSize = 12;

struct CmExchange {
    uint16_t operation = 0;
    uint8_t kind = 0;  // kCmTransportRpc or kCmTransportRsi
    void* pTransport = nullptr;
    // The request from its transport header on (RPC: the NDR header; RSI: the allocation length).
    uint8_t* pRequest = nullptr;
    uint32_t cbRequest = 0;  // received bytes of the request
    uint32_t cbBuffer = 0;   // room of the request buffer, where the in-place answers are built
    // Where read answers are built (RPC: the activity's send buffer, which may be the request buffer).
    uint8_t* pReadBuffer = nullptr;
    uint32_t cbReadBuffer = 0;
    uint16_t port = 0xFFFF;  // receiving port

    // What was done with the transport.
    uint32_t nSent = 0;
    uint32_t cbSent = 0;             // last answer: transport header and data
    const uint8_t* pSent = nullptr;  // last answer's first byte
    PnioStatus sentStatus = {};
    uint32_t nResets = 0;  // call reset, binding kept
    uint32_t nEnds = 0;    // call ended and unbound
};
