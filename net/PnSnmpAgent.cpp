// The station's SNMP agent: one request datagram (UDP 161) checked item by item within its bounds,
// the community by the stack's mode word, the bindings answered from the MIB or written to the store,
// and the GetResponse sent back to the requester in the request's version. Every answer depends on the
// request alone: GetNext and GetBulk walk the MIB in ascending OID order from whatever OID they carry.
#include <cstring>
#include "component/PnStack.h"
#include "component/PnStackFrames.h"
#include "component/PnStation.h"
#include "framework/ByteOrder.h"
#include "net/PnSnmpMib.h"
#include "platform/ResultCodes.h"

using namespace snmp;
using namespace pnframe;

namespace {

constexpr uint32_t kUdpAt = kEthHeader + kIpHeader;
constexpr uint32_t kPayloadAt = kUdpAt + 8;
constexpr uint32_t kAnswerBuffer = 1536;
// An answer goes out in one untagged frame within the 1,500-byte IP MTU: the payload stops there (the
// buffer would hold a frame no Ethernet carries).
constexpr uint32_t kMaxPayload = 1500 - kIpHeader - 8;
constexpr uint16_t kModeOff = 0;
constexpr uint16_t kModeReadOnly = 1;
constexpr uint16_t kModeNoCheck = 255;
constexpr int32_t kVersion1 = 0;
constexpr int32_t kVersion2c = 1;
constexpr uint8_t kIpTtl = 128;
constexpr uint32_t kSnmpTextMax = sizeof PnIdentityTexts::szSysName;
constexpr uint32_t kNoInstance = 0xFFFFFFFFu;

// SNMPv1 knows statuses 1-5 only: the v2c ones map as RFC 3584 4.4 has it.
uint32_t V1ErrorStatus(uint32_t status)
{
    switch (status) {
        case kErrWrongType:
        case kErrWrongLength:
        case kErrWrongValue:
            return kErrBadValue;
        case kErrNotWritable:
        case kErrNoCreation:
            return kErrNoSuchName;
        default:
            return status;
    }
}

bool SameText(const uint8_t* p, uint32_t cb, const char* field, uint32_t cbField)
{
    return strnlen(field, cbField) == cb && (cb == 0 || std::memcmp(p, field, cb) == 0);
}

// One binding: its OID and its value item; raw spans the whole binding.
struct Binding {
    Oid oid;
    Tlv value;
    const uint8_t* raw = nullptr;
    uint32_t cbRaw = 0;
};

bool ReadBinding(CBoundedReader& list, Binding* b)
{
    b->raw = list.Current();
    const size_t before = list.Offset();
    Tlv seq, oid;
    if (!ReadTlv(list, &seq) || seq.tag != kTagSequence) return false;
    b->cbRaw = uint32_t(list.Offset() - before);
    if (!ReadTlv(seq.content, &oid) || oid.tag != kTagOid) return false;
    if (!DecodeOid(oid.content.Current(), uint32_t(oid.content.Remaining()), &b->oid)) return false;
    return ReadTlv(seq.content, &b->value) && seq.content.Remaining() == 0;
}

// What a Set of one object would answer, before anything is written, in the order of RFC 3416 4.2.5:
// only sysContact, sysName and sysLocation take a value, and only as instance 0 (an OID without it, or
// with another, names an instance that can never be created); everything else is read-only. The texts
// are kept NUL-terminated: a NUL in the value would cut it short after the Set was answered as taken.
uint32_t SetStatus(uint32_t group, uint32_t leaf, const Tlv& value, uint32_t row)
{
    if (group != 1 || leaf < 4 || leaf > 6) return kErrNotWritable;
    if (value.tag != kTagOctetString) return kErrWrongType;
    const size_t cb = value.content.Remaining();
    if (cb > kSnmpTextMax) return kErrWrongLength;
    if (cb != 0 && std::memchr(value.content.Current(), 0, cb)) return kErrWrongValue;
    return row == 0 ? 0 : kErrNoCreation;
}

// What a Set's OID names: its group, and the leaf and instance below the group's prefix (row
// kNoInstance: none, or more than one sub-identifier).
struct SetTarget {
    uint32_t group, leaf, row;
};

SetTarget TargetOf(const Oid& oid)
{
    const uint32_t group = ClassifyOid(oid);
    if (group == 0) return {0, 0, kNoInstance};
    const uint32_t at = kGroupPrefixes[group - 1].n;
    return {group, oid.n > at ? oid.sub[at] : 0, oid.n == at + 2 ? oid.sub[at + 1] : kNoInstance};
}

}  // namespace

uint32_t CPnStation::HandleSnmpMib(uint32_t group, const Oid& requested, Oid* pAnswered, CBerWriter& w, bool next,
                                   uint8_t* pException)
{
    *pException = next ? kTagEndOfMibView : kTagNoSuchObject;
    CMibSearch s(requested, next);
    if (!next) {
        if (group >= 1 && group <= kGroupCount) snmp::WalkGroup(this, group, s);
        if (!s.Found() && s.TypeMatched()) *pException = kTagNoSuchInstance;
    } else {
        // The groups that follow in OID order; the first one holding a later object answers.
        bool from = false;
        for (uint32_t i = 0; i < kGroupCount && !s.Found(); ++i) {
            from = from || kGroupOrder[i] == group;
            if (from) snmp::WalkGroup(this, kGroupOrder[i], s);
        }
    }
    if (!s.Found()) return 0;
    const uint32_t at = w.Offset();
    const uint32_t mark = w.Open(kTagSequence);
    w.OidItem(s.Answer());
    const Value& v = s.value;
    if (v.tag == kTagInteger)
        w.Integer(int32_t(v.number));
    else if (v.tag == kTagCounter32 || v.tag == kTagGauge32 || v.tag == kTagTimeTicks)
        w.Number(v.tag, v.number);
    else
        w.Item(v.tag, v.p, v.cb);
    w.Close(mark);
    if (w.Failed()) return 0;
    if (pAnswered) *pAnswered = s.Answer();
    return w.Offset() - at;
}

uint32_t CPnStation::SetSnmpObject(uint32_t group, uint32_t leaf, const Tlv& value, uint32_t row, bool fromAgent,
                                   uint32_t column)
{
    if (!fromAgent) return StoreSnmpAnswer(group, leaf, value, row, column);
    if (const uint32_t status = SetStatus(group, leaf, value, row)) return status;
    // The ZEM path's bound and persistence: keys 0x1241-0x1243.
    const uint32_t r = WriteSnmpText(leaf, uint32_t(value.content.Remaining()), value.content.Current());
    return r == qv::ZEMERR_INVALIDSIZE ? kErrWrongLength : r ? kErrGenErr : 0;
}

uint32_t CPnStation::BuildSnmpIpUdpHeader(uint8_t* frame, uint32_t payloadLength, uint16_t port)
{
    CPnStack* stack = m_pStack;
    if (!frame || !stack || payloadLength > kMaxPayload) return 1;
    const CPnStation* source = this;
    if (stack->GetRole() != kPnRoleDevice && m_nStationIndex != 0)
        if (const CPnStation* station0 = stack->GetStation(0)) source = station0;
    uint8_t* ip = frame + kEthHeader;
    uint8_t* udp = frame + kUdpAt;
    ip[0] = 0x45;
    ip[1] = 0;
    StoreBe16(ip + kIpTotalLength, uint16_t(payloadLength + kIpHeader + 8));
    PnStationReceiveState* rx = stack->GetReceiveState(this);
    StoreBe16(ip + kIpIdentification, rx ? rx->wIpIdentification++ : 0);
    StoreBe16(ip + 6, 0);
    ip[8] = kIpTtl;
    ip[kIpProtocol] = kIpProtoUdp;
    StoreBe16(ip + kIpChecksum, 0);
    const uint32_t address = source->GetIpAddress();
    std::memcpy(ip + kIpSource, &address, 4);
    StoreBe16(udp + kUdpLength, uint16_t(payloadLength + 8));
    StoreBe16(udp + kUdpChecksum, 0);
    std::memcpy(frame + kEthSrc, source->m_abMac, 6);
    StoreBe16(frame + kEthType, kEtherTypeIpv4);
    const uint32_t length = payloadLength + kPayloadAt;
    if (!stack->UpdateIpChecksums(frame, length, 1, 0)) return 1;
    const uint32_t result = stack->SendFrame(frame, length, port);
    stack->CountPortFrame(port);
    return result;
}

uint32_t CPnStation::HandleSnmpRequest(const uint8_t* frame, uint32_t length, uint16_t port)
{
    CPnStack* stack = m_pStack;
    if (!stack || !frame || stack->m_wSnmpMode == kModeOff || length < kPayloadAt) return 0;
    const uint32_t udpLength = LoadBe16(frame + kUdpAt + kUdpLength);
    if (udpLength < 8 || kUdpAt + udpLength > length) return 0;
    uint32_t* c = m_adwSnmpCounters;
    ++c[kInPkts];

    CBoundedReader datagram(frame + kPayloadAt, udpLength - 8);
    Tlv message, community, pdu;
    int32_t version = -1;
    if (!ReadTlv(datagram, &message) || message.tag != kTagSequence) {
        ++c[kInASNParseErrs];
        return 1;
    }
    CBoundedReader& m = message.content;
    if (!ReadInteger(m, &version)) {
        ++c[kInASNParseErrs];
        return 1;
    }
    if (version != kVersion1 && version != kVersion2c) {
        ++c[kInBadVersions];
        return 1;
    }
    if (!ReadTlv(m, &community) || community.tag != kTagOctetString || !ReadTlv(m, &pdu)) {
        ++c[kInASNParseErrs];
        return 1;
    }
    const uint8_t* name = community.content.Current();
    const uint32_t cbName = uint32_t(community.content.Remaining());
    const uint16_t mode = stack->m_wSnmpMode;
    const bool ro = SameText(name, cbName, m_szSnmpCommunityRO, sizeof m_szSnmpCommunityRO);
    const bool rw = SameText(name, cbName, m_szSnmpCommunityRW, sizeof m_szSnmpCommunityRW);
    if (mode != kModeNoCheck && !ro && !(mode != kModeReadOnly && rw)) {
        ++c[kInBadCommunityNames];
        return 0;
    }
    const uint8_t type = pdu.tag;
    // GetBulk is no SNMPv1 PDU: a v1 message carrying one is malformed.
    if ((type != kPduGetRequest && type != kPduGetNextRequest && type != kPduSetRequest &&
         type != kPduGetBulkRequest) ||
        (type == kPduGetBulkRequest && version == kVersion1)) {
        ++c[kInASNParseErrs];
        return 1;
    }
    if (type == kPduSetRequest && (mode == kModeReadOnly || (mode != kModeNoCheck && !rw))) {
        ++c[kInBadCommunityUses];
        return 1;
    }
    CBoundedReader& p = pdu.content;
    int32_t requestId = 0, errorStatus = 0, errorIndex = 0;
    if (!ReadInteger(p, &requestId) || !ReadInteger(p, &errorStatus) || !ReadInteger(p, &errorIndex)) {
        ++c[kInASNParseErrs];
        return 1;
    }
    if (p.Remaining() == 0) {
        ++c[kInTooBigs];  // the bindings do not begin inside the datagram
        return 1;
    }
    Tlv list;
    if (!ReadTlv(p, &list) || list.tag != kTagSequence) {
        ++c[kInASNParseErrs];
        return 1;
    }
    // Every binding must read cleanly before any is answered or written.
    uint32_t nBindings = 0;
    for (CBoundedReader r = list.content; r.Remaining() != 0; ++nBindings) {
        Binding b;
        if (!ReadBinding(r, &b)) {
            ++c[kInASNParseErrs];
            return 1;
        }
    }

    uint8_t answer[kAnswerBuffer];
    std::memcpy(answer, frame, kPayloadAt);
    CBerWriter w(answer + kPayloadAt, kMaxPayload);
    const uint32_t outer = w.Open(kTagSequence);
    w.Integer(version);
    w.Item(kTagOctetString, name, cbName);
    const uint32_t pduAt = w.Offset();
    uint32_t pduMark = 0, listMark = 0;
    auto head = [&](uint32_t status, uint32_t index) {
        w.Rewind(pduAt);
        pduMark = w.Open(kPduGetResponse);
        w.Integer(requestId);
        w.Integer(int32_t(status));
        w.Integer(int32_t(index));
        listMark = w.Open(kTagSequence);
    };
    // The error answer: the request's bindings as they came; tooBig has none (RFC 3416 4.2.1), and so
    // has any error answer that would not fit.
    auto fail = [&](uint32_t status, uint32_t index) {
        if (version == kVersion1) status = V1ErrorStatus(status);
        if (status == kErrGenErr) ++c[kOutGenErrs];
        if (status == kErrBadValue) ++c[kOutBadValues];
        if (status == kErrNoSuchName) ++c[kOutNoSuchNames];
        head(status, index);
        if (status != kErrTooBig) {
            w.Raw(list.content.Current(), uint32_t(list.content.Remaining()));
            if (!w.Failed()) return SendSnmpAnswer(answer, w, outer, pduMark, listMark, port);
            head(kErrTooBig, 0);
        }
        ++c[kOutTooBigs];
        return SendSnmpAnswer(answer, w, outer, pduMark, listMark, port);
    };

    head(0, 0);
    if (type == kPduSetRequest) {
        // Every binding is checked before any is written: a refused Set changes nothing.
        uint32_t index = 0;
        for (CBoundedReader r = list.content; r.Remaining() != 0;) {
            Binding b;
            ReadBinding(r, &b);
            ++index;
            const SetTarget t = TargetOf(b.oid);
            if (const uint32_t status = SetStatus(t.group, t.leaf, b.value, t.row)) return fail(status, index);
        }
        index = 0;
        for (CBoundedReader r = list.content; r.Remaining() != 0;) {
            Binding b;
            ReadBinding(r, &b);
            ++index;
            const SetTarget t = TargetOf(b.oid);
            if (const uint32_t status = SetSnmpObject(t.group, t.leaf, b.value, t.row, true, 0))
                return fail(status, index);
            ++c[kInTotalSetVars];
            ++c[kInSetRequests];
            w.Raw(b.raw, b.cbRaw);
            ++c[kOutGetResponses];
        }
        if (w.Failed()) return fail(kErrTooBig, 0);
        return SendSnmpAnswer(answer, w, outer, pduMark, listMark, port);
    }

    // One answered binding of a Get or GetNext: the object, else in v2c the exception under the asked
    // name (RFC 3416 4.2.1-4.2.2); SNMPv1 has only noSuchName for the whole request (RFC 1157 4.1.2).
    // Returns 0, kErrNoSuchName (v1) or kErrTooBig (no room left); *pEnd: the walk is past the end.
    auto bind = [&](const Oid& oid, bool next, bool* pEnd) -> uint32_t {
        const uint32_t at = w.Offset();
        uint8_t exception = 0;
        *pEnd = false;
        const uint32_t group = next ? FirstGroupAfter(oid) : ClassifyOid(oid);
        if (HandleSnmpMib(group, oid, nullptr, w, next, &exception) == 0) {
            if (w.Failed()) return kErrTooBig;
            ++c[kInNoSuchNames];
            *pEnd = exception == kTagEndOfMibView;
            if (version == kVersion1) return kErrNoSuchName;
            w.Rewind(at);
            const uint32_t mark = w.Open(kTagSequence);
            w.OidItem(oid);
            w.Item(exception, nullptr, 0);
            w.Close(mark);
            if (w.Failed()) return kErrTooBig;
        } else {
            ++c[kInTotalReqVars];
        }
        ++c[kOutGetResponses];
        return 0;
    };

    if (type != kPduGetBulkRequest) {
        const bool next = type == kPduGetNextRequest;
        uint32_t index = 0;
        for (CBoundedReader r = list.content; r.Remaining() != 0;) {
            Binding b;
            ReadBinding(r, &b);
            ++index;
            ++c[next ? kInGetNexts : kInGetRequests];
            bool end = false;
            if (const uint32_t status = bind(b.oid, next, &end)) return fail(status, status == kErrTooBig ? 0 : index);
        }
        return SendSnmpAnswer(answer, w, outer, pduMark, listMark, port);
    }

    // GetBulk (RFC 3416 4.2.3): the first non-repeaters bindings once, then the others max-repetitions
    // times, each round from the previous round's answers. What does not fit one frame is left off the
    // end, and the rounds stop once every repeater is past the end of the MIB.
    uint32_t nonRepeaters = errorStatus < 0 ? 0 : uint32_t(errorStatus);
    if (nonRepeaters > nBindings) nonRepeaters = nBindings;
    const uint32_t repetitions = errorIndex < 0 ? 0 : uint32_t(errorIndex);
    CBoundedReader source = list.content;
    bool full = false;
    for (uint32_t i = 0; i < nonRepeaters && !full; ++i) {
        Binding b;
        ReadBinding(source, &b);
        ++c[kInGetNexts];
        const uint32_t at = w.Offset();
        bool end = false;
        full = bind(b.oid, true, &end) != 0;  // in v2c only for want of room
        if (full) w.Rewind(at);
    }
    for (uint32_t rep = 0; rep < repetitions && !full && source.Remaining() != 0; ++rep) {
        const uint32_t roundAt = w.Offset();
        bool allEnded = true;
        while (source.Remaining() != 0) {
            Binding b;
            ReadBinding(source, &b);
            ++c[kInGetNexts];
            const uint32_t at = w.Offset();
            bool end = true;
            bool room = true;
            if (rep > 0 && b.value.tag == kTagEndOfMibView) {
                w.Raw(b.raw, b.cbRaw);  // stays past the end, under the same name
                room = !w.Failed();
                if (room) ++c[kOutGetResponses];
            } else {
                room = bind(b.oid, true, &end) == 0;
            }
            if (!room) {
                w.Rewind(at);
                full = true;
                break;
            }
            allEnded = allEnded && end;
        }
        if (allEnded) break;
        source = CBoundedReader(w.Data() + roundAt, w.Offset() - roundAt);
    }
    return SendSnmpAnswer(answer, w, outer, pduMark, listMark, port);
}

uint32_t CPnStation::SendSnmpAnswer(uint8_t* answer, CBerWriter& w, uint32_t outer, uint32_t pduMark,
                                    uint32_t listMark, uint16_t port)
{
    w.Close(listMark);
    w.Close(pduMark);
    w.Close(outer);
    if (w.Failed()) return 1;
    // Back to the requester: its MAC, address and port; from port 161.
    uint8_t* ip = answer + kEthHeader;
    uint8_t* udp = answer + kUdpAt;
    std::memcpy(answer + kEthDst, answer + kEthSrc, 6);
    std::memcpy(ip + kIpDestination, ip + kIpSource, 4);
    std::memcpy(udp + kUdpDestinationPort, udp + kUdpSourcePort, 2);
    StoreBe16(udp + kUdpSourcePort, kUdpPortSnmp);
    BuildSnmpIpUdpHeader(answer, w.Offset(), port);
    ++m_adwSnmpCounters[kOutPkts];
    return 1;
}
