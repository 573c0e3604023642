// DCP Identify: the filter blocks of the request are checked in order, each matching filter puts the
// station's own block in its place, the remaining blocks follow in a fixed order, and the answer waits in
// one of the five delayed-answer slots until the upkeep sends it.
#include <cstring>
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "framework/BoundedBuffer.h"
#include "net/PnDcpDevice.h"
#include "net/PnDcpFrame.h"
#include "net/PnDcpIdentity.h"
#include "net/PnPort.h"

namespace {

struct OptionPair {
    uint8_t option;
    uint8_t suboption;
};

// The append phase, in this order; a block written by a filter is not appended again.
constexpr OptionPair kAppendOrder[] = {{2, 5}, {2, 1},  {2, 2}, {2, 3}, {2, 7}, {2, 4}, {1, 2},
                                       {2, 8}, {2, 10}, {7, 1}, {7, 2}, {7, 3}, {7, 4}, {7, 5}};

// Bit i of *pWritten stands for entry i of kAppendOrder, so (2, 3) sets bit 3, mask 0x08. A pair
// outside the table, such as (1, 1), sets nothing. The append loop tests the same index, so the
// table can be reordered freely as long as it stays within 32 entries.
void MarkWritten(uint8_t option, uint8_t suboption, uint32_t* pWritten)
{
    for (uint32_t i = 0; i < sizeof kAppendOrder / sizeof kAppendOrder[0]; ++i)
        if (kAppendOrder[i].option == option && kAppendOrder[i].suboption == suboption) *pWritten |= 1u << i;
}

constexpr uint32_t kTerminalTextBuffer = 257;
constexpr uint32_t kTerminalValueSize = 16;

}  // namespace

// The filter may name an alias held by a neighbour entry on any adapter port, not just the port
// the request came in on. Lengths are compared first, which keeps memcmp inside the stored alias.
// An empty filter does not match.
bool CPnDcpDevice::MatchesAlias(const uint8_t* data, uint16_t cb) const
{
    CPnStack* stack = m_pStation->m_pStack;
    if (!stack || cb == 0) return false;
    const uint32_t ports = stack->GetAdapterPortCount();
    for (uint32_t p = 0; p < ports; ++p) {
        const CPnPort* port = stack->GetAdapterPort(p);
        if (!port) continue;
        for (const PnNeighbourTlvValues& tlv : port->m_aNeighbourTlvs)
            if (tlv.pAlias && tlv.wAliasLength == cb && std::memcmp(tlv.pAlias, data, cb) == 0) return true;
    }
    return false;
}

// False means the whole request goes unanswered, because the filters are joined by AND. True means
// the filter passed, whether or not it wrote a block. An option or suboption that no branch
// handles leaves match false and so also silences the station.
bool CPnDcpDevice::ApplyIdentifyFilter(CBoundedWriter& w, const PnDcpRequest& req, uint8_t option, uint8_t suboption,
                                       const uint8_t* data, uint16_t cb, uint16_t port, uint32_t* pWritten)
{
    const CPnStation& s = *m_pStation;
    bool match = false;
    bool writeOwn = true;
    switch (option) {
        case kPnDcpOptAll:
            // This selector needs the same value in both bytes. It writes and marks nothing, so
            // the append loop still supplies the blocks.
            return suboption == kPnDcpOptAll;

        case kPnDcpOptIp:
            if (suboption == kPnDcpSubMac) {
                match = cb == 6 && std::memcmp(data, req.pDestination, 6) == 0;
            } else if (suboption == kPnDcpSubIp) {
                // Address, mask and gateway; requesters send them as 12 bytes, some with 6 more.
                match = s.GetIpAddress() != 0 && (cb == 12 || cb == 18) && std::memcmp(data, s.m_IpSuite + 4, 12) == 0;
            }
            break;

        case kPnDcpOptDevice:
            switch (suboption) {
                case kPnDcpSubName: {
                    // The filter data is the bare name without a terminator, so for a stored name
                    // of 5 characters only cb 5 can match. A station with an empty name matches a
                    // filter of length 0.
                    const size_t n = strnlen(s.m_Texts.szNameOfStation, sizeof s.m_Texts.szNameOfStation - 1);
                    match = cb == n && std::memcmp(data, s.m_Texts.szNameOfStation, n) == 0;
                    break;
                }
                case kPnDcpSubDeviceId:
                    match = cb == 4 && LoadBe16(data) == s.m_wVendorId && LoadBe16(data + 2) == s.m_wDeviceId;
                    break;
                case kPnDcpSubRole:
                    match = cb == 2 && data[0] == RoleByte();
                    break;
                case kPnDcpSubAlias:
                    if (!MatchesAlias(data, cb)) return false;
                    // The alias goes back from the request's own bytes with BlockInfo 0. Returning
                    // here bypasses WriteOwnBlock and MarkWritten, which serve the station's own
                    // blocks.
                    PnDcpWriteBlock(w, option, suboption, 0, data, cb);
                    return true;
                case kPnDcpSubInstance:
                    match = cb == 4 && HasCm();
                    break;
                case kPnDcpSubOemId:
                    match = cb == 4 && LoadBe16(data) == kPnDcpMakerVendorId && LoadBe16(data + 2) == OemDeviceId();
                    break;
                case kPnDcpSubRsi:
                    // Without the RSI flag the filter passes and carries nothing: an empty response block
                    // would have no BlockInfo.
                    if (RsiFlag()) return false;
                    match = true;
                    writeOwn = false;
                    break;
                default:
                    break;
            }
            break;

        case kPnDcpOptTerminal: {
            if (!HasTerminalNames()) return false;
            uint8_t buffer[kTerminalTextBuffer] = {};
            if (suboption == 1) {
                if (ReadTerminalItem(2, port, buffer, sizeof buffer) != 0) return false;
                // The item is a fixed 16-byte part followed by text. With the text "abc" n is 16 +
                // 3 = 19, and the filter must be those 19 bytes. The text is limited to 257 - 16 -
                // 1 = 240 bytes, so n is at most 256.
                const size_t n =
                    kTerminalValueSize + strnlen(reinterpret_cast<const char*>(buffer) + kTerminalValueSize,
                                                 sizeof buffer - kTerminalValueSize - 1);
                match = cb == n && std::memcmp(data, buffer, n) == 0;
            } else if (suboption == 2) {
                match = ReadTerminalItem(4, port, buffer, 2) == 0;
            } else if (suboption == 3 || suboption == 4) {
                // The numbering is crossed: suboption 3 reads item 3, suboption 4 reads item 1.
                // All 16 bytes are compared, padding included, so a filter shortened to the
                // visible text fails.
                match = ReadTerminalItem(suboption == 3 ? 3 : 1, port, buffer, kTerminalValueSize) == 0 &&
                        cb == kTerminalValueSize && std::memcmp(data, buffer, kTerminalValueSize) == 0;
            }
            break;
        }

        default:
            break;
    }
    if (!match) return false;
    if (writeOwn) {
        // An overrun while writing is not reported by the return value; the caller finds it
        // through w.Failed(). Marking keeps the append loop from sending the same block twice.
        WriteOwnBlock(w, option, suboption, port, true);
        MarkWritten(option, suboption, pWritten);
    }
    return true;
}

// The answer is built in m_abAnswer and then copied into a slot, so the next request can reuse the
// buffer while this answer waits. When a slot takes the answer, m_bRequestPending is left as it
// is; a failed filter or a lack of free slots clears it.
void CPnDcpDevice::HandleIdentifyRequest(const uint8_t* frame, uint32_t length, uint16_t port)
{
    CPnStation& s = *m_pStation;
    PnDcpRequest req;
    if (!OpenRequest(frame, length, &req)) return;
    // A multicast address ending in 0 counts with the other group. The counter and the state flag
    // are updated before the filters run, so they change even when the station stays silent.
    const bool nameMulticast = PnDcpIsIdentifyMulticast(req.pDestination) && req.pDestination[5] != 0;
    if (nameMulticast) {
        ++m_Counters.nIdentifyNameMulticast;
        s.m_wStateFlags |= kStationStateNameMulticast;
    } else {
        ++m_Counters.nIdentifyOther;
        s.m_wStateFlags &= ~kStationStateNameMulticast;
    }

    CBoundedWriter w(m_abAnswer, sizeof m_abAnswer);
    // The source is the station's own MAC, not the request's destination as in Get and Set,
    // because an Identify destination can be a multicast or broadcast address.
    PnDcpWriteAnswerHeader(w, req.pSource, s.m_abMac, kPnDcpFrameIdIdentifyResponse, kPnDcpServiceIdentify, req.abXid);
    uint32_t written = 0;
    CPnDcpBlockWalk walk(req.pBlocks, req.cbBlocks);
    PnDcpBlock block;
    while (walk.Next(&block)) {
        if (!ApplyIdentifyFilter(w, req, block.bOption, block.bSuboption, block.pData, block.cbData, port, &written)) {
            m_bRequestPending = 0;
            return;
        }
        // After an overrun the walk is not malformed, so control passes the next check, the append
        // loop does not start, and the check behind it drops the request.
        if (w.Failed()) break;
    }
    if (walk.Malformed()) {
        DropRequest();
        return;
    }

    const bool terminal = HasTerminalNames();
    for (uint32_t i = 0; i < sizeof kAppendOrder / sizeof kAppendOrder[0] && !w.Failed(); ++i) {
        if (written & (1u << i)) continue;
        const OptionPair& pair = kAppendOrder[i];
        if (pair.option == kPnDcpOptDevice && pair.suboption == kPnDcpSubRsi && !RsiFlag()) continue;
        if (pair.option == kPnDcpOptTerminal) {
            if (!terminal) continue;
            if (pair.suboption == 5 && !RsiFlag()) continue;
            // The block (7, 2) is appended only when item 5 can be read and holds 1. A filter on
            // (7, 2) does not depend on item 5.
            if (pair.suboption == 2) {
                uint16_t kind5 = 0;
                if (ReadTerminalItem(5, port, &kind5, sizeof kind5) != 0 || kind5 != 1) continue;
            }
        }
        WriteOwnBlock(w, pair.option, pair.suboption, port, true);
    }
    if (w.Failed()) {
        // Filters and own blocks together would overrun the answer buffer: no answer.
        DropRequest();
        return;
    }
    const uint32_t cbFrame = uint32_t(w.Offset());
    PnDcpSetDataLength(m_abAnswer, cbFrame);

    // A slot is free only while no answer waits in it.
    for (uint32_t i = 0; i < kPnDcpSlotCount; ++i) {
        PnDcpDelayedAnswer& slot = m_aSlots[i];
        if (slot.wMarker == kPnDcpSlotMarker) continue;
        std::memcpy(slot.abFrame, m_abAnswer, cbFrame);
        slot.cbFrame = uint16_t(cbFrame);
        slot.nCountdown = int32_t(PnDcpIdentifyDelayUs(s.m_abMac, req.wResponseDelay));
        slot.nPort = port;
        // The marker is what makes the slot count as taken, so it is set after the frame, length,
        // countdown and port are in place. The bit mask mirrors it: slot 2 gives 0x04.
        slot.wMarker = kPnDcpSlotMarker;
        m_byMarkedSlots |= uint8_t(1u << i);
        return;
    }
    // Every slot is occupied, so the finished answer is discarded.
    m_bRequestPending = 0;
}
