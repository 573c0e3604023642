/*
 * Reads DCP requests and writes the blocks of answers. Parsing copies only the XID; the other
 * pointers lead into the received frame, which must therefore outlive the request and its blocks.
 * An answer is written header first with a data length of 0, then block by block, and
 * PnDcpSetDataLength fills in the length once the size is known.
 */
#include "net/PnDcpFrame.h"
#include <cstring>
#include "framework/ByteOrder.h"

bool PnDcpParseRequest(const uint8_t* frame, uint32_t length, PnDcpRequest* pOut)
{
    // At least one byte must follow the header, so cbAfterHeader is never 0 after a successful
    // parse.
    if (!frame || !pOut || length <= kPnDcpReqBlocks) return false;
    if (LoadBe16(frame + 12) != kPnEtherTypeDcp) return false;
    PnDcpRequest& r = *pOut;
    r.pDestination = frame;
    r.pSource = frame + 6;
    r.wFrameId = LoadBe16(frame + kPnDcpReqFrameId);
    r.bServiceId = frame[kPnDcpReqServiceId];
    r.bServiceType = frame[kPnDcpReqServiceType];
    std::memcpy(r.abXid, frame + kPnDcpReqXid, 4);
    r.wResponseDelay = LoadBe16(frame + kPnDcpReqDelay);
    r.pBlocks = frame + kPnDcpReqBlocks;
    r.cbAfterHeader = length - kPnDcpReqBlocks;
    // A DCPDataLength that runs past the frame is cut to it.
    const uint32_t declared = LoadBe16(frame + kPnDcpReqDataLength);
    r.cbBlocks = declared < r.cbAfterHeader ? declared : r.cbAfterHeader;
    return true;
}

// Example: a Set block with 3 data bytes takes 4 + 3 = 7 bytes and 8 with its pad. If 8 is
// declared and 7 arrived, the walk ends exactly at the odd block and the result is true. oddLast
// is overwritten for each block, so only the last one counts.
bool PnDcpOnlyLastPadMissing(const PnDcpRequest& req, uint32_t declared)
{
    if (declared != req.cbAfterHeader + 1 || req.cbBlocks != req.cbAfterHeader) return false;
    // Get asks with (option, suboption) pairs, not blocks: nothing there is a pad byte.
    if (req.bServiceId != kPnDcpServiceSet && req.bServiceId != kPnDcpServiceIdentify) return false;
    CPnDcpBlockWalk walk(req.pBlocks, req.cbBlocks);
    PnDcpBlock block;
    bool oddLast = false;
    while (walk.Next(&block))
        oddLast = (block.cbData & 1) != 0 && block.pData + block.cbData == req.pBlocks + req.cbBlocks;
    return !walk.Malformed() && oddLast;
}

// False means either the end or a broken block, so callers must ask Malformed() after the loop.
bool CPnDcpBlockWalk::Next(PnDcpBlock* pBlock)
{
    if (m_bMalformed || m_Reader.Remaining() == 0) return false;
    uint16_t cb = 0;
    if (!m_Reader.U8(pBlock->bOption) || !m_Reader.U8(pBlock->bSuboption) || !m_Reader.Be16(cb)) {
        m_bMalformed = true;
        return false;
    }
    pBlock->cbData = cb;
    pBlock->pData = m_Reader.Take(cb);
    if (!pBlock->pData && cb != 0) {
        m_bMalformed = true;
        return false;
    }
    // An empty block still gets a pointer into the frame, so callers can pass it to memcmp with
    // length 0.
    if (!pBlock->pData) pBlock->pData = m_Reader.Current();
    // The pad byte of an odd block may be missing at the very end.
    if ((cb & 1) && m_Reader.Remaining() > 0) m_Reader.Skip(1);
    return true;
}

// The answer carries a VLAN tag that the parsed request lacks, so its fields after the MACs lie 4
// bytes further on. The last two words, one of them DCPDataLength, start as 0.
bool PnDcpWriteAnswerHeader(CBoundedWriter& w, const uint8_t* pDestination, const uint8_t* pSource, uint16_t frameId,
                            uint8_t serviceId, const uint8_t* pXid)
{
    return w.Bytes(pDestination, 6) && w.Bytes(pSource, 6) && w.Be16(kPnEtherTypeVlan) && w.Be16(0) &&
           w.Be16(kPnEtherTypeDcp) && w.Be16(frameId) && w.U8(serviceId) && w.U8(kPnDcpTypeResponse) &&
           w.Bytes(pXid, 4) && w.Be16(0) && w.Be16(0);
}

void PnDcpSetDataLength(uint8_t* frame, uint32_t cbFrame)
{
    const uint32_t cb = cbFrame > kPnDcpAnswerHeader ? cbFrame - kPnDcpAnswerHeader : 0;
    StoreBe16(frame + kPnDcpAnswerHeader - 2, uint16_t(cb));
}

bool PnDcpWriteBlock(CBoundedWriter& w, uint8_t option, uint8_t suboption, uint16_t blockInfo, const void* data,
                     uint32_t cbData)
{
    // The length field counts BlockInfo and data but not the pad: 5 data bytes give 7, and the
    // block occupies 4 + 7 + 1 = 12 bytes. Room for all of it is checked first, so no partial
    // block is written.
    const uint32_t cbBlock = cbData + 2;
    if (cbBlock > 0xFFFF) return false;
    const size_t need = 4 + cbBlock + (cbBlock & 1);
    if (!w.Need(need)) return false;
    w.U8(option);
    w.U8(suboption);
    w.Be16(uint16_t(cbBlock));
    w.Be16(blockInfo);
    w.Bytes(data, cbData);
    if (cbBlock & 1) w.U8(0);
    return true;
}

bool PnDcpWriteErrorBlock(CBoundedWriter& w, uint8_t option, uint8_t suboption, uint8_t blockError)
{
    if (!w.Need(kPnDcpErrorBlockSize)) return false;
    w.U8(kPnDcpOptControl);
    w.U8(kPnDcpSubResponse);
    // The length 3 covers option, suboption and error; the final 0 is the pad byte, making 8 bytes
    // in all.
    w.Be16(3);
    w.U8(option);
    w.U8(suboption);
    w.U8(blockError);
    w.U8(0);
    return true;
}
