// The RTA frame of the alarm CRs as this side sends it: tagged, the RTA header behind the FrameID.
// Offsets from the start of the Ethernet frame; received PDUs are read from AlarmDstEndpoint on
// (kAt... - kAtDstEndpoint).
#pragma once
#include <cstdint>

namespace pnrta {

constexpr uint32_t kAtTag = 12;
constexpr uint32_t kAtTagControl = 14;
constexpr uint32_t kAtEtherType = 16;
constexpr uint32_t kAtFrameId = 18;
constexpr uint32_t kAtDstEndpoint = 20;
constexpr uint32_t kAtSrcEndpoint = 22;
constexpr uint32_t kAtPduType = 24;
constexpr uint32_t kAtAddFlags = 25;
constexpr uint32_t kAtSendSeq = 26;
constexpr uint32_t kAtAckSeq = 28;
constexpr uint32_t kAtVarPartLength = 30;
constexpr uint32_t kAtVarPart = 32;
constexpr uint32_t kHeaderSize = kAtVarPart;  // ACK and NACK frames: the header alone
constexpr uint32_t kRtaHeaderSize = kAtVarPart - kAtDstEndpoint;  // a received PDU's header

// The same fields in a received PDU that starts at AlarmDstEndpoint.
constexpr uint32_t kPduPduType = kAtPduType - kAtDstEndpoint;
constexpr uint32_t kPduAddFlags = kAtAddFlags - kAtDstEndpoint;
constexpr uint32_t kPduSendSeq = kAtSendSeq - kAtDstEndpoint;
constexpr uint32_t kPduAckSeq = kAtAckSeq - kAtDstEndpoint;
constexpr uint32_t kPduVarPartLength = kAtVarPartLength - kAtDstEndpoint;
constexpr uint32_t kPduVarPart = kAtVarPart - kAtDstEndpoint;

constexpr uint8_t kPduData = 0x11;
constexpr uint8_t kPduNack = 0x12;
constexpr uint8_t kPduAck = 0x13;
constexpr uint8_t kPduErr = 0x14;
constexpr uint8_t kAddFlagsData = 0x11;  // window 1, immediate acknowledge
constexpr uint8_t kAddFlagsOther = 0x01;
constexpr uint8_t kAddFlagImmediateAck = 0x10;

constexpr uint16_t kVlanTpid = 0x8100;
constexpr uint16_t kEtherTypePnio = 0x8892;
constexpr uint16_t kTagHighPriority = 0xC000;  // priority 6
constexpr uint16_t kTagLowPriority = 0xA000;   // priority 5
constexpr uint16_t kFrameIdAlarmHigh = 0xFC01;
constexpr uint16_t kFrameIdAlarmLow = 0xFE01;

// Alarm notification and acknowledgement blocks (offsets from the block's start).
constexpr uint16_t kBlockNotificationHigh = 0x0001;
constexpr uint16_t kBlockNotificationLow = 0x0002;
constexpr uint16_t kBlockAckHigh = 0x8001;
constexpr uint16_t kBlockAckLow = 0x8002;
constexpr uint32_t kBlkType = 0;
constexpr uint32_t kBlkLength = 2;
constexpr uint32_t kBlkVersion = 4;
constexpr uint32_t kBlkAlarmType = 6;
constexpr uint32_t kBlkApi = 8;
constexpr uint32_t kBlkSlot = 12;
constexpr uint32_t kBlkSubslot = 14;
constexpr uint32_t kBlkModuleIdent = 16;
constexpr uint32_t kBlkSubmoduleIdent = 20;
constexpr uint32_t kBlkSpecifier = 24;
constexpr uint32_t kBlkUsi = 26;
constexpr uint32_t kBlkUserData = 28;
constexpr uint32_t kNotificationFixed = 26;  // header through AlarmSpecifier
constexpr uint32_t kAckBlockSize = 22;       // AlarmType, API, slot, subslot, specifier, PNIO status
constexpr uint32_t kAckSpecifier = 16;
constexpr uint32_t kAckStatus = 18;

constexpr uint32_t kNotificationFrame = kAtVarPart + kNotificationFixed;  // 58: no user data
constexpr uint32_t kAckFrame = kAtVarPart + kAckBlockSize;                // 54

// 15-bit sequence numbers; 0xFFFF and 0xFFFE are the start values.
constexpr uint16_t NextSeq(uint16_t n)
{
    return uint16_t((n + 1) & 0x7FFF);
}

}  // namespace pnrta
