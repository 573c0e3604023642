// DCP wire layout: the fields of a received request (untagged) and of a sent answer (802.1Q tag with
// VLAN 0), blocks with their even padding, and the error block.
#pragma once
#include <cstdint>
#include "framework/BoundedBuffer.h"

constexpr uint16_t kPnEtherTypeDcp = 0x8892;
constexpr uint16_t kPnEtherTypeVlan = 0x8100;

constexpr uint16_t kPnDcpFrameIdHello = 0xFEFC;
constexpr uint16_t kPnDcpFrameIdGetSet = 0xFEFD;
constexpr uint16_t kPnDcpFrameIdIdentify = 0xFEFE;
constexpr uint16_t kPnDcpFrameIdIdentifyResponse = 0xFEFF;

constexpr uint8_t kPnDcpServiceGet = 3;
constexpr uint8_t kPnDcpServiceSet = 4;
constexpr uint8_t kPnDcpServiceIdentify = 5;
constexpr uint8_t kPnDcpTypeRequest = 0;
constexpr uint8_t kPnDcpTypeResponse = 1;

// Options and suboptions.
constexpr uint8_t kPnDcpOptIp = 1;
constexpr uint8_t kPnDcpSubMac = 1;
constexpr uint8_t kPnDcpSubIp = 2;
constexpr uint8_t kPnDcpOptDevice = 2;
constexpr uint8_t kPnDcpSubVendor = 1;
constexpr uint8_t kPnDcpSubName = 2;
constexpr uint8_t kPnDcpSubDeviceId = 3;
constexpr uint8_t kPnDcpSubRole = 4;
constexpr uint8_t kPnDcpSubOptions = 5;
constexpr uint8_t kPnDcpSubAlias = 6;
constexpr uint8_t kPnDcpSubInstance = 7;
constexpr uint8_t kPnDcpSubOemId = 8;
constexpr uint8_t kPnDcpSubRsi = 10;
constexpr uint8_t kPnDcpSubInitiative = 11;
constexpr uint8_t kPnDcpOptDhcp = 3;
constexpr uint8_t kPnDcpOptControl = 5;
constexpr uint8_t kPnDcpSubStart = 1;
constexpr uint8_t kPnDcpSubStop = 2;
constexpr uint8_t kPnDcpSubSignal = 3;
constexpr uint8_t kPnDcpSubResponse = 4;
constexpr uint8_t kPnDcpSubFactoryReset = 5;
constexpr uint8_t kPnDcpSubResetToFactory = 6;
constexpr uint8_t kPnDcpOptTerminal = 7;
constexpr uint8_t kPnDcpOptAll = 0xFF;

// BlockError values.
constexpr uint8_t kPnDcpErrNone = 0;
constexpr uint8_t kPnDcpErrOption = 1;
constexpr uint8_t kPnDcpErrSuboption = 2;
constexpr uint8_t kPnDcpErrNotSet = 3;
constexpr uint8_t kPnDcpErrLocal = 5;
constexpr uint8_t kPnDcpErrOperation = 6;

// Request (untagged) offsets.
constexpr uint32_t kPnDcpReqFrameId = 14;
constexpr uint32_t kPnDcpReqServiceId = 16;
constexpr uint32_t kPnDcpReqServiceType = 17;
constexpr uint32_t kPnDcpReqXid = 18;
constexpr uint32_t kPnDcpReqDelay = 22;
constexpr uint32_t kPnDcpReqDataLength = 24;
constexpr uint32_t kPnDcpReqBlocks = 26;
// Answer (tagged) header size: the blocks begin here.
constexpr uint32_t kPnDcpAnswerHeader = 30;
constexpr uint32_t kPnDcpMinFrame = 60;
// The error block with its pad byte.
constexpr uint32_t kPnDcpErrorBlockSize = 8;

// A request as the device side reads it. The blocks are DCPDataLength bytes, cut to the frame.
struct PnDcpRequest {
    const uint8_t* pDestination;
    const uint8_t* pSource;
    uint16_t wFrameId;
    uint8_t bServiceId;
    uint8_t bServiceType;
    uint8_t abXid[4];
    uint16_t wResponseDelay;
    const uint8_t* pBlocks;
    uint32_t cbBlocks;
    // What the frame holds from the blocks on (at least cbBlocks).
    uint32_t cbAfterHeader;
};

// False for a frame of 26 bytes or less or one that is not DCP.
bool PnDcpParseRequest(const uint8_t* frame, uint32_t length, PnDcpRequest* pOut);
// Whether the request's blocks are whole and all that DCPDataLength counts beyond the frame is the pad
// byte of its last, odd-length block: a short frame that nothing padded (a NIC pads it on a wire).
bool PnDcpOnlyLastPadMissing(const PnDcpRequest& req, uint32_t declared);

// One block of a request as the walk finds it.
struct PnDcpBlock {
    uint8_t bOption;
    uint8_t bSuboption;
    uint16_t cbData;
    const uint8_t* pData;
};

// Walks request blocks: each is option, suboption, length and data, padded to an even length. Next
// answers false at the end and on a block that runs past the data (Malformed then tells which).
class CPnDcpBlockWalk {
public:
    CPnDcpBlockWalk(const uint8_t* p, uint32_t cb) : m_Reader(p, cb) {}
    bool Next(PnDcpBlock* pBlock);
    bool Malformed() const { return m_bMalformed; }

private:
    CBoundedReader m_Reader;
    bool m_bMalformed = false;
};

// Answer header: destination, source, the VLAN-0 tag, EtherType, FrameID, ServiceID, ServiceType 1,
// Xid, 0, DCPDataLength. The writer stands at the first block afterwards.
bool PnDcpWriteAnswerHeader(CBoundedWriter& w, const uint8_t* pDestination, const uint8_t* pSource, uint16_t frameId,
                            uint8_t serviceId, const uint8_t* pXid);
// Patches DCPDataLength into a written answer of cbFrame bytes.
void PnDcpSetDataLength(uint8_t* frame, uint32_t cbFrame);

// A response block: option, suboption, length = 2 + cbData, BlockInfo, data, and a pad byte when the
// length is odd.
bool PnDcpWriteBlock(CBoundedWriter& w, uint8_t option, uint8_t suboption, uint16_t blockInfo, const void* data,
                     uint32_t cbData);
// The 8-byte error block (5/4) for the option and suboption concerned.
bool PnDcpWriteErrorBlock(CBoundedWriter& w, uint8_t option, uint8_t suboption, uint8_t blockError);
