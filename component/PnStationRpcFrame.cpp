/*
 * Picks the ARUUID out of an RPC PDU, with the opnum deciding between a fixed body offset and a
 * walk over the length-prefixed blocks.
 */
#include "component/PnStationRpcFrame.h"
#include <cstring>
#include "framework/BoundedBuffer.h"

namespace {

// Copies bytes, so p needs no alignment; no swap, as the header is already in host order, unlike
// the big-endian block fields.
uint16_t LoadHost16(const uint8_t* p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

} // namespace

bool PnGetRpcCallArUuid(const uint8_t* pdu, uint32_t cbReceived, uint8_t* arUuid)
{
    // A full header keeps the subtraction below from wrapping.
    if (!pdu || !arUuid || cbReceived < kRpcHeaderSize) return false;
    uint8_t type = pdu[kRpcPacketType];
    if (type != kRpcPacketRequest && type != kRpcPacketResponse) return false;
    uint16_t opnum = LoadHost16(pdu + kRpcOpnum);
    uint32_t cbBody = cbReceived - kRpcHeaderSize;
    uint16_t fragment = LoadHost16(pdu + kRpcFragmentLength);
    if (fragment < cbBody) cbBody = fragment;
    CBoundedReader body(pdu + kRpcHeaderSize, cbBody);

    if (opnum >= 1 && opnum <= 5) return body.Seek(kRpcBodyArUuid) && body.Bytes(arUuid, 16);
    if (opnum != 0) return false;

    if (!body.Skip(kRpcNdrHeaderSize)) return false;
    // Even an empty block uses up its 4 header bytes, so the loop ends.
    while (body.Remaining() >= 4) {
        uint16_t blockType = 0, blockLength = 0;
        body.Be16(blockType);
        body.Be16(blockLength);
        CBoundedReader block = body.Sub(blockLength);
        if (body.Failed()) return false;
        // Version (2 bytes) and ARType (2 bytes) stand in front of the ARUUID.
        if (blockType == kBlockTypeArBlockReq) return block.Skip(4) && block.Bytes(arUuid, 16);
    }
    return false;
}
