// MRP frames of a ring port: MRP_Test, MRP_LinkDown/LinkUp and MRP_TopologyChange, 64 bytes each,
// with the stack's sequence counter and the current domain's UUID.
#include <cstring>
#include "cm/PnCmTypes.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "framework/BoundedBuffer.h"
#include "net/PnMrpFrame.h"
#include "net/PnPort.h"

namespace mrp {

// The test and control groups differ only in the last octet. SendMrpFrame takes the first for test
// frames and the second for link and topology changes.
const uint8_t kMacTest[6] = {0x01, 0x15, 0x4E, 0x00, 0x00, 0x01};
const uint8_t kMacControl[6] = {0x01, 0x15, 0x4E, 0x00, 0x00, 0x02};

// Walks the TLVs behind the version word and keeps the first one that is neither common nor end. A
// wrong version or a TLV value cut short returns before ok is set, so callers must check ok before
// using the other fields.
PduView ReadPdu(const uint8_t* pdu, uint32_t length, const uint8_t* domainUuid)
{
    PduView v;
    CBoundedReader r(pdu, length);
    uint16_t version = 0;
    if (!r.Be16(version) || version != kVersion) return v;
    // Type and length take two bytes, so a single leftover byte ends the walk without an error, as
    // does a missing end TLV.
    while (r.Remaining() >= 2) {
        uint8_t type = 0, cb = 0;
        r.U8(type);
        r.U8(cb);
        if (type == kTlvEnd) break;
        const uint8_t* value = r.Take(cb);
        if (!value) return v;
        if (type == kTlvCommon) {
            // The value is a 2-byte sequence number and the 16-byte UUID, hence at least 18 bytes
            // and the compare from offset 2.
            if (cb >= 18 && domainUuid) v.domainMatches = std::memcmp(value + 2, domainUuid, 16) == 0;
        } else if (v.type == kTlvEnd) {
            v.type = type;
            v.value = value;
            v.cbValue = cb;
        }
    }
    v.ok = !r.Failed();
    return v;
}

}  // namespace mrp

// Builds the frame in the port's own m_abMrpFrame, so each call overwrites the previous frame. The
// kind's timer and the stack's sequence counter move on even when the send then fails; the early
// returns touch neither.
QvResult CPnPort::SendMrpFrame(uint32_t kind, uint32_t interval)
{
    if (!m_pStack) return 1;
    CPnStack& stack = *m_pStack;
    const MrpDomainRecord* domain = stack.GetMrpDomain(stack.m_nMrpDomain);
    if (!domain || kind < mrp::kKindTest || kind > mrp::kKindTopologyChange) return 1;

    uint8_t* frame = m_abMrpFrame;
    std::memset(frame, 0, mrp::kFrameSize);
    CBoundedWriter w(frame, mrp::kFrameSize);
    w.Bytes(kind == mrp::kKindTest ? mrp::kMacTest : mrp::kMacControl, 6);
    w.Bytes(m_abPortMac, 6);
    w.Be16(0x8100);
    w.Be16(mrp::kTagControl);
    w.Be16(0x88E3);
    w.Be16(mrp::kVersion);
    uint8_t sa[6] = {};
    if (m_pStation) std::memcpy(sa, m_pStation->m_abMac, 6);

    switch (kind) {
        case mrp::kKindTest:
            w.U8(mrp::kTlvTest);
            // 18 = priority 2 + address 6 + port role 2 + ring state 2 + transitions 2 + time
            // stamp 4.
            w.U8(18);
            w.Bytes(domain->abPrio, 2);
            w.Bytes(sa, 6);
            w.Be16(m_nPortIndex == stack.m_anMrpRingPort[1] ? 1 : 0);
            w.Be16(stack.m_nMrpState == kMrpManagerClosed ? 1 : 0);
            w.Be16(stack.m_nMrpTransitions);
            w.Be32(stack.m_nUptime10ms * 10u);
            stack.m_anMrpTimers[0] = int32_t(interval * 1000u);
            break;
        case mrp::kKindLinkChange:
            // Reports the secondary ring port's link; without that port the frame has no first TLV.
            if (CPnPort* reported = stack.AdapterPortOp76(stack.m_nMrpSecondary)) {
                w.U8(reported->GetLinkState() == kPnLinkUp ? mrp::kTlvLinkUp : mrp::kTlvLinkDown);
                w.U8(14);
                w.Bytes(sa, 6);
                w.Be16(0);
                w.Be16(uint16_t(interval));
                w.Be16((stack.m_wMrpFlags & kMrpFlagLinkReact) ? 1 : 0);
                w.Be16(0);
            }
            stack.m_anMrpTimers[2] = int32_t(interval * 1000u);
            break;
        default:
            w.U8(mrp::kTlvTopologyChange);
            w.U8(10);
            w.Bytes(domain->abPrio, 2);
            w.Bytes(sa, 6);
            // The field is ten times the interval and the timer a thousand times the field:
            // interval 3 gives 30 and 30000.
            w.Be16(uint16_t(interval * 10u));
            stack.m_anMrpTimers[1] = int32_t(interval * 10000u);
            break;
    }
    ++stack.m_wMrpSequence;
    w.U8(mrp::kTlvCommon);
    w.U8(18);
    w.Be16(stack.m_wMrpSequence);
    w.Bytes(domain->abUuid, 16);
    w.Be16(0);  // MRP_End

    const QvResult r = stack.HasTerminalFrameService()
                           ? stack.SendTerminalFrame(frame, mrp::kFrameSize, m_nPortIndex, 0, 2)
                           : SendFrame(frame, mrp::kFrameSize, 0);
    CountSentFrame(r, mrp::kFrameSize);
    return r;
}
