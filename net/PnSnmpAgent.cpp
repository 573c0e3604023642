// The station's SNMP agent: one request datagram (UDP 161) checked item by item within its bounds,
// the community by the stack's mode word, the bindings answered from the MIB or written to the store,
// and the GetResponse sent back to the requester in the request's version.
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
// Roots a GetNext may start a walk at: mib-2, the LLDP MIB, and the one-byte OID 0.
constexpr uint32_t kMib2[6] = {1, 3, 6, 1, 2, 1};
constexpr uint32_t kLldpMib[6] = {1, 0, 8802, 1, 1, 2};
constexpr uint8_t kWalkEndMib2 = 3;
constexpr uint8_t kWalkEndAll = kGroupCount;

uint32_t V1ErrorStatus(uint32_t status)
{
    if (status == kErrWrongType || status == kErrWrongLength) return kErrBadValue;
    if (status == kErrNotWritable) return kErrNoSuchName;
    return status;
}

bool IsExactly(const Oid& oid, const uint32_t* sub, uint32_t n) { return oid.n == n && oid.StartsWith(sub, n); }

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

}  // namespace

uint32_t CPnStation::HandleSnmpMib(uint32_t group, const Oid& requested, Oid* pAnswered, CBerWriter& w, bool next)
{
    const Oid* from = &requested;
    Oid start;
    for (uint32_t g = group; g >= 1 && g <= kGroupCount; ++g) {
        CMibSearch s(*from, next);
        snmp::WalkGroup(this, g, s);
        if (s.Found()) {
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
        if (!next) return 0;
        // The end of a group: a walk started at its root, or at mib-2 for the snmp group, ends here.
        if (m_bySnmpGroupWalk == g) {
            m_bySnmpGroupWalk = 0;
            return 0;
        }
        if (m_bySnmpMibWalkEnd == g) {
            m_bySnmpMibWalkEnd = 0;
            return 0;
        }
        if (g == kGroupCount) return 0;
        start = Oid();
        start.Append(kGroupPrefixes[g].sub, kGroupPrefixes[g].n);
        from = &start;
    }
    return 0;
}

uint32_t CPnStation::SetSnmpObject(uint32_t group, uint32_t leaf, const Tlv& value, uint32_t row, bool fromAgent,
                                   uint32_t column)
{
    if (!fromAgent) return StoreSnmpAnswer(group, leaf, value, row, column);
    if (group == 1) {
        if (row != 0 || leaf < 1 || leaf > 7) return kErrNoSuchName;
        if (leaf < 4 || leaf > 6) return kErrNotWritable;
        if (value.tag != kTagOctetString) return kErrWrongType;
        // The ZEM path's bound and persistence: keys 0x1241-0x1243; longer than the field: wrongLength.
        const uint32_t r = WriteSnmpText(leaf, uint32_t(value.content.Remaining()), value.content.Current());
        return r == qv::ZEMERR_INVALIDSIZE ? kErrWrongLength : r ? kErrGenErr : 0;
    }
    return group == 2 ? kErrGenErr : kErrNotWritable;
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
    if (type != kPduGetRequest && type != kPduGetNextRequest && type != kPduSetRequest && type != kPduGetBulkRequest) {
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
    // The error answer: the request's bindings as they came, else (when they do not fit) none and tooBig.
    auto fail = [&](uint32_t status, uint32_t index) {
        head(status, index);
        if (status != kErrTooBig) {
            w.Raw(list.content.Current(), uint32_t(list.content.Remaining()));
            if (!w.Failed()) return;
            head(kErrTooBig, 0);
        }
        ++c[kOutTooBigs];
    };

    head(0, 0);
    if (type == kPduSetRequest) {
        uint32_t index = 0;
        for (CBoundedReader r = list.content; r.Remaining() != 0;) {
            Binding b;
            ReadBinding(r, &b);
            ++index;
            const uint32_t group = ClassifyOid(b.oid);
            uint32_t status = kErrGenErr;
            if (group != 0) {
                const uint32_t at = kGroupPrefixes[group - 1].n;
                // Scalars of the system group: leaf and instance.
                const uint32_t leaf = b.oid.n > at ? b.oid.sub[at] : 0;
                const uint32_t row = b.oid.n == at + 2 ? b.oid.sub[at + 1] : 0xFFFFFFFFu;
                status = SetSnmpObject(group, leaf, b.value, row, true, 0);
            }
            if (status != 0) {
                // SNMPv1 knows statuses 1-5 only: the v2c ones map as RFC 3584 4.4 has it. In v2c an
                // object that is not there cannot be written either (RFC 3416 4.2.5).
                if (version == kVersion1)
                    status = V1ErrorStatus(status);
                else if (status == kErrNoSuchName)
                    status = kErrNotWritable;
                if (status == kErrGenErr) ++c[kOutGenErrs];
                if (status == kErrBadValue) ++c[kOutBadValues];
                if (status == kErrNoSuchName) ++c[kOutNoSuchNames];
                fail(status, index);
                return SendSnmpAnswer(answer, w, outer, pduMark, listMark, port);
            }
            ++c[kInTotalSetVars];
            ++c[kInSetRequests];
            w.Raw(b.raw, b.cbRaw);
            ++c[kOutGetResponses];
        }
        if (w.Failed()) fail(kErrTooBig, 0);
        return SendSnmpAnswer(answer, w, outer, pduMark, listMark, port);
    }

    const bool next = type != kPduGetRequest;
    // GetBulk answers the list again from the previous repetition's answers, as often as asked and as
    // fits one frame (RFC 3416 4.2.3: the bindings that do not fit are left off the end); non-repeaters
    // are not used.
    uint32_t repetitions = 1;
    if (type == kPduGetBulkRequest && errorIndex > 1 && nBindings != 0) repetitions = uint32_t(errorIndex);
    uint32_t previousAt = 0;
    bool ended = false;
    for (uint32_t rep = 0; rep < repetitions && !ended; ++rep) {
        const uint32_t repAt = w.Offset();
        // Bindings of the first round come from the request, later ones from the answer itself.
        CBoundedReader source = rep == 0 ? list.content
                                         : CBoundedReader(w.Data() + previousAt, repAt - previousAt);
        for (uint32_t index = 1; source.Remaining() != 0 && !ended; ++index) {
            Binding b;
            if (!ReadBinding(source, &b)) break;
            if (type == kPduGetRequest) ++c[kInGetRequests];
            else ++c[kInGetNexts];
            uint32_t group = ClassifyOid(b.oid);
            if (next && group == 0) {
                if (IsExactly(b.oid, kMib2, 6)) {
                    group = 1;
                    m_bySnmpMibWalkEnd = kWalkEndMib2;
                    m_bySnmpGroupWalk = 0;
                } else if (IsExactly(b.oid, kLldpMib, 6)) {
                    group = 4;
                    m_bySnmpMibWalkEnd = kWalkEndAll;
                    m_bySnmpGroupWalk = 0;
                } else if (b.oid.n <= 2 && b.oid.sub[0] == 0 && (b.oid.n == 1 || b.oid.sub[1] == 0)) {
                    group = 1;
                    m_bySnmpMibWalkEnd = kWalkEndAll;
                    m_bySnmpGroupWalk = 0;
                }
            } else if (next && IsExactly(b.oid, kGroupPrefixes[group - 1].sub, kGroupPrefixes[group - 1].n)) {
                m_bySnmpGroupWalk = uint8_t(group);
                m_bySnmpMibWalkEnd = 0;
            }
            const uint32_t bindingAt = w.Offset();
            Oid answered;
            const uint32_t cb = group == 0 ? 0 : HandleSnmpMib(group, b.oid, &answered, w, next);
            if (cb == 0 && rep > 0) {
                // The end of the walk, or no room left: the answer ends with the bindings before it.
                w.Rewind(bindingAt);
                ended = true;
                break;
            }
            if (group == 0) {
                ++c[kOutGenErrs];
                fail(kErrGenErr, index);
                return SendSnmpAnswer(answer, w, outer, pduMark, listMark, port);
            }
            if (cb == 0 && w.Failed()) {
                fail(kErrTooBig, 0);
                return SendSnmpAnswer(answer, w, outer, pduMark, listMark, port);
            }
            if (cb == 0) {
                ++c[kInNoSuchNames];
                fail(kErrNoSuchName, index);
                return SendSnmpAnswer(answer, w, outer, pduMark, listMark, port);
            }
            ++c[kInTotalReqVars];
            ++c[kOutGetResponses];
        }
        previousAt = repAt;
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
