// PTCP frames: the header behind the FrameID, the TLV walk over a received frame and the templates a
// port sends. A TLV whose header or value runs past the frame, or that is too short for its fields,
// makes the frame malformed.
#pragma once
#include <cstdint>
#include "framework/BoundedBuffer.h"

namespace ptcp {

// FrameIDs.
constexpr uint16_t kSyncWithFollowUp = 0x0020;
constexpr uint16_t kSyncWithFollowUpAlt = 0x0021;
constexpr uint16_t kSync = 0x0080;
constexpr uint16_t kSyncAlt = 0x0081;
constexpr uint16_t kSyncFollowUp = 0xFF20;
constexpr uint16_t kSyncFollowUpAlt = 0xFF21;
constexpr uint16_t kDelayReq = 0xFF40;
constexpr uint16_t kDelayResFollowUpMode = 0xFF41;
constexpr uint16_t kDelayFollowUp = 0xFF42;
constexpr uint16_t kDelayRes = 0xFF43;

// Frame offsets (Ethernet header, FrameID, PTCP header, TLVs).
constexpr uint32_t kFrameIdAt = 14;
constexpr uint32_t kHeaderAt = 16;
constexpr uint32_t kHeaderLength = 20;
// Inside the header.
constexpr uint32_t kDelay10ns = 8;
constexpr uint32_t kSequenceId = 12;
constexpr uint32_t kDelay1nsByte = 14;
constexpr uint32_t kDelay1ns = 16;

// Frame lengths.
constexpr uint32_t kSyncLength = 94;
constexpr uint32_t kDelayReqLength = 46;
constexpr uint32_t kDelayResLength = 66;
constexpr uint32_t kFollowUpLength = 46;

// TLV types.
constexpr uint8_t kTlvEnd = 0;
constexpr uint8_t kTlvSubdomain = 1;
constexpr uint8_t kTlvTime = 2;
constexpr uint8_t kTlvTimeExtension = 3;
constexpr uint8_t kTlvMaster = 4;
constexpr uint8_t kTlvPortParameter = 5;
constexpr uint8_t kTlvDelayParameter = 6;
constexpr uint8_t kTlvPortTime = 7;

extern const uint8_t kSyncDestination[6];
extern const uint8_t kDelayDestination[6];

// What a walk over a frame's TLVs found (pointers into the frame; null: TLV absent).
struct Tlvs {
    const uint8_t* subdomain = nullptr;      // master MAC (6), subdomain UUID (16)
    const uint8_t* time = nullptr;           // seconds high (2), seconds (4), nanoseconds (4)
    const uint8_t* portParameter = nullptr;  // 2 zero, receive delay (4), transmit delay (4)
    const uint8_t* requester = nullptr;      // requester MAC (6)
    const uint8_t* portTime = nullptr;       // 2 zero, request receive time (4)
};

// Walks the TLVs behind the header (tlvs: length bytes from the first TLV on) up to the End TLV or
// the end. False when a TLV is malformed.
bool WalkTlvs(const uint8_t* tlvs, uint32_t length, Tlvs& out);

// Writers of the templates (the whole frame, source MAC and values filled in by the caller's arguments).
// Each writes exactly its length into a buffer of that size.
void WriteDelayReq(uint8_t* f, const uint8_t* portMac);
void WriteDelayRes(uint8_t* f, const uint8_t* portMac, uint16_t frameId, uint32_t rxDelay, uint32_t txDelay);
void WriteFollowUp(uint8_t* f, const uint8_t* portMac);
void WriteSync(uint8_t* f, const uint8_t* portMac, const uint8_t* masterMac, const uint8_t* subdomainUuid);

// Offsets of the fields set at send time.
constexpr uint32_t kResRequesterAt = 36 + 2;
constexpr uint32_t kResPortTimeAt = 36 + 8 + 12 + 2 + 2;
constexpr uint32_t kFollowUpRequesterAt = 36 + 2;
constexpr uint32_t kSyncTimeAt = 36 + 24 + 2;  // seconds high, seconds, nanoseconds
constexpr uint32_t kSyncCycleCounterAt = 90;

// Float to u32 with the out-of-range cases defined: NaN and negatives give 0, too large the maximum.
uint32_t ClampToU32(double v);

}  // namespace ptcp
