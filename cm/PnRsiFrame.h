// The RSI PDU: an RTA version 2 PDU with FrameID 0xFE02 whose variable part starts with the RSI word
// (call sequence, opnum, fragment offset). Sent frames are tagged (pnrta::kAt... offsets, RSI word at
// 32, data at 36); received frames are untagged with the RTA header and RSI word in host order.
#pragma once
#include <cstdint>
#include <cstring>

namespace pnrsi {

constexpr uint16_t kFrameId = 0xFE02;
constexpr uint16_t kTagControl = 0x4000;  // priority 2, VLAN 0
constexpr uint16_t kNoEndpoint = 0xFFFF;
constexpr uint8_t kNoOpnum = 255;

// A message lies behind a 36-byte frame image; the service buffer holds image and message up to 64,500
// bytes, larger ones go to an overflow buffer up to the largest message the CM serves.
constexpr uint32_t kServiceBufferSize = 64500;
constexpr uint32_t kFrameImage = 36;
constexpr uint32_t kMaxBufferSize = 0x20000;
constexpr uint32_t kAtRsiWord = 32;
constexpr uint32_t kAtData = 36;
constexpr uint32_t kSinglePduData = 1432;
constexpr uint32_t kFragmentData = 1428;
constexpr uint32_t kAckFrameSize = 32;
constexpr uint32_t kErrFrameSize = 36;

// Received (untagged) offsets.
constexpr uint32_t kRxSrcMac = 6;
constexpr uint32_t kRxEtherType = 12;
constexpr uint32_t kRxDstEndpoint = 16;
constexpr uint32_t kRxSrcEndpoint = 18;
constexpr uint32_t kRxPduType = 20;
constexpr uint32_t kRxAddFlags = 21;
constexpr uint32_t kRxSendSeq = 22;
constexpr uint32_t kRxAckSeq = 24;
constexpr uint32_t kRxVarPartLength = 26;
constexpr uint32_t kRxRsiWord = 28;
constexpr uint32_t kRxData = 32;
constexpr uint32_t kRxHeaderEnd = kRxRsiWord;  // ACK: the header alone
// The received frame from its EtherType on lands behind the MACs and a 4-byte gap.
constexpr uint32_t kStoreGap = 4;

constexpr uint8_t kPduVersion = 0x20;
constexpr uint8_t kTypeAck = 3;
constexpr uint8_t kTypeErr = 4;
constexpr uint8_t kTypeFreq = 5;
constexpr uint8_t kTypeFrsp = 6;

constexpr uint8_t kAddLast = 0x02;
constexpr uint8_t kAddMore = 0x32;  // more follow, acknowledge requested
constexpr uint8_t kAddFlagMoreFollows = 0x20;
constexpr uint8_t kAddFlagAckRequested = 0x10;
constexpr uint8_t kAddFlagNotification = 0x40;
constexpr uint8_t kAddNotify = 0x42;
constexpr uint8_t kAddEchoMask = 0x07;

// Purposes of an initiator's binding.
constexpr uint8_t kPurposeArTraffic = 3;
constexpr uint8_t kPurposeStartupRead = 4;

constexpr uint16_t kRoleInitiator = 1;
constexpr uint16_t kRoleResponder = 2;

// Endpoint flags.
constexpr uint32_t kFlagFragmenting = 0x01;
constexpr uint32_t kFlagFragmentAcked = 0x02;
constexpr uint32_t kFlagRequestPending = 0x04;
constexpr uint32_t kFlagComplete = 0x08;
constexpr uint32_t kFlagFromReceive = 0x10;
constexpr uint32_t kFlagNotified = 0x20;
constexpr uint32_t kFlagSeqTaken = 0x100;  // m_wLastTakenSeq holds a taken number

constexpr int32_t kBindCountdownUs = 8000000;
constexpr int32_t kFragmentCountdownUs = 2000000;

// Opnums.
constexpr uint8_t kOpConnect = 0;
constexpr uint8_t kOpReadImplicit = 5;
constexpr uint8_t kOpReadConnectionless = 6;
constexpr uint8_t kOpOwnConnect = 10;

// 15-bit sequence numbers, compared and advanced modulo 0x8000.
constexpr uint16_t kSeqMask = 0x7FFF;
constexpr uint16_t kSeqInitialSend = 0xFFFF;
constexpr uint16_t kSeqInitialAck = 0xFFFE;
constexpr uint16_t kSeqInitialResponder = 0xFFFE;
constexpr uint16_t kFirstRequestStep = 11;
constexpr uint16_t SeqAdd(uint16_t n, uint16_t k)
{
    return uint16_t((n + k) & kSeqMask);
}
// n - m modulo 0x8000.
constexpr uint16_t SeqDistance(uint16_t n, uint16_t m)
{
    return uint16_t((n - m) & kSeqMask);
}

// The RSI word.
constexpr uint32_t RsiWord(uint8_t callSeq, uint8_t opnum, uint32_t offset)
{
    return uint32_t(callSeq & 7) << 29 | uint32_t(opnum & 0x1F) << 24 | (offset & 0xFFFFFF);
}
constexpr uint8_t RsiCallSeq(uint32_t w)
{
    return uint8_t(w >> 29);
}
constexpr uint8_t RsiOpnum(uint32_t w)
{
    return uint8_t((w >> 24) & 0x1F);
}
constexpr uint32_t RsiOffset(uint32_t w)
{
    return w & 0xFFFFFF;
}

// Fields of a received frame in host order.
inline uint16_t RxU16(const uint8_t* frame, uint32_t at)
{
    uint16_t v;
    std::memcpy(&v, frame + at, 2);
    return v;
}
inline uint32_t RxU32(const uint8_t* frame, uint32_t at)
{
    uint32_t v;
    std::memcpy(&v, frame + at, 4);
    return v;
}
constexpr uint8_t PduType(uint8_t typeByte)
{
    return typeByte & 0x0F;
}

}  // namespace pnrsi
