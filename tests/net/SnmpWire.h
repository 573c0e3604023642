// SNMP messages for the tests, built and taken apart here without the module's codec: dotted OIDs,
// requests in a UDP frame to port 161 and a decoder of the answers.
#pragma once
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace snmpwire {

using Bytes = std::vector<uint8_t>;

// BER definite length in the shortest form for sizes up to 65535: one byte below 128, otherwise
// 0x81 or 0x82 and the size in one or two big-endian bytes. 300 becomes 82 01 2C. Larger sizes
// lose their upper bits.
inline Bytes Len(size_t n)
{
    if (n < 128) return {uint8_t(n)};
    if (n < 256) return {0x81, uint8_t(n)};
    return {0x82, uint8_t(n >> 8), uint8_t(n)};
}
inline Bytes Tlv(uint8_t tag, const Bytes& v)
{
    Bytes b{tag};
    Bytes l = Len(v.size());
    b.insert(b.end(), l.begin(), l.end());
    b.insert(b.end(), v.begin(), v.end());
    return b;
}
inline Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes b;
    for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}
inline Bytes Int(int64_t v)
{
    Bytes b;
    // All eight big-endian bytes go in first; the loop below then drops leading 00 or FF bytes as
    // long as the next byte still carries the same sign. So 127 ends as 7F, 128 keeps its zero as
    // 00 80, and -1 ends as FF.
    for (int i = 7; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
    while (b.size() > 1 && ((b[0] == 0 && !(b[1] & 0x80)) || (b[0] == 0xFF && (b[1] & 0x80)))) b.erase(b.begin());
    return Tlv(0x02, b);
}
inline Bytes Str(const std::string& s) { return Tlv(0x04, Bytes(s.begin(), s.end())); }
// Empty parts are skipped, so a leading dot does no harm. A part that does not start with a number
// makes std::stoul throw.
inline std::vector<uint32_t> Parse(const std::string& dotted)
{
    std::vector<uint32_t> v;
    std::stringstream ss(dotted);
    std::string part;
    while (std::getline(ss, part, '.'))
        if (!part.empty()) v.push_back(uint32_t(std::stoul(part)));
    return v;
}
inline Bytes OidContent(const std::string& dotted)
{
    std::vector<uint32_t> v = Parse(dotted);
    Bytes b;
    auto sub = [&](uint32_t x) {
        // Base 128, built from the low end: the last byte has its top bit clear, and each higher
        // group is put in front with the top bit set. 311 becomes 82 37.
        Bytes t{uint8_t(x & 0x7F)};
        while (x >>= 7) t.insert(t.begin(), uint8_t(0x80 | (x & 0x7F)));
        b.insert(b.end(), t.begin(), t.end());
    };
    // The first two arcs share one subidentifier, so 1.3 is encoded as 43 (2B). The text must hold
    // at least one arc.
    sub(v.size() > 1 ? v[0] * 40 + v[1] : v[0] * 40);
    for (size_t i = 2; i < v.size(); ++i) sub(v[i]);
    return b;
}
inline Bytes Oid(const std::string& dotted) { return Tlv(0x06, OidContent(dotted)); }
inline Bytes Null() { return {0x05, 0x00}; }

struct Bind {
    std::string oid;
    // Requests that only ask for a value carry NULL here; a set supplies its own encoded value.
    Bytes value = Null();
};

// A message of version, community and PDU; field2 is error-status or non-repeaters, field3 error-index
// or max-repetitions.
inline Bytes Message(int version, const std::string& community, uint8_t pdu, const std::vector<Bind>& binds,
                     int32_t requestId = 0x1234, int64_t field3 = 0, int64_t field2 = 0)
{
    Bytes list;
    for (const Bind& b : binds) {
        Bytes one = Tlv(0x30, Cat({Oid(b.oid), b.value}));
        list.insert(list.end(), one.begin(), one.end());
    }
    // On the wire field2 comes before field3, the reverse of the parameter order.
    Bytes p = Tlv(pdu, Cat({Int(requestId), Int(field2), Int(field3), Tlv(0x30, list)}));
    return Tlv(0x30, Cat({Int(version), Str(community), p}));
}
// A v2c GetBulkRequest.
inline Bytes Bulk(const std::string& community, const std::vector<Bind>& binds, int64_t nonRepeaters,
                  int64_t maxRepetitions)
{
    // Version 1 on the wire means v2c. maxRepetitions is passed first because Message takes field3
    // ahead of field2.
    return Message(1, community, 0xA5, binds, 0x1234, maxRepetitions, nonRepeaters);
}

// SNMPv2 exceptions in an answer's binding.
constexpr uint8_t kNoSuchObject = 0x80, kNoSuchInstance = 0x81, kEndOfMibView = 0x82;

constexpr uint8_t kPeerMac[6] = {0x00, 0x0C, 0x29, 0x00, 0x00, 0x61};

// An untagged UDP frame from 10.0.0.99:40000 to ip:161 (checksums left 0: the receive path's check
// leaves a correct one so).
inline Bytes Frame(const uint8_t* dstMac, const uint8_t* dstIp, const Bytes& payload, uint16_t srcPort = 40000,
                   uint16_t dstPort = 161, const uint8_t* srcIp = nullptr)
{
    static const uint8_t kPeerIp[4] = {10, 0, 0, 99};
    if (!srcIp) srcIp = kPeerIp;
    // 14 bytes Ethernet, 20 bytes IPv4 without options and 8 bytes UDP. Fields not set below stay
    // 0, among them the low byte of EtherType 0x0800.
    Bytes f(42, 0);
    std::copy(dstMac, dstMac + 6, f.begin());
    std::copy(kPeerMac, kPeerMac + 6, f.begin() + 6);
    f[12] = 0x08;
    f[14] = 0x45;
    // The IP total length counts the IP and UDP headers but not the Ethernet header; the UDP
    // length further down counts its own 8 bytes.
    const size_t total = 28 + payload.size();
    f[16] = uint8_t(total >> 8);
    f[17] = uint8_t(total);
    f[22] = 64;
    f[23] = 17;
    std::copy(srcIp, srcIp + 4, f.begin() + 26);
    std::copy(dstIp, dstIp + 4, f.begin() + 30);
    f[34] = uint8_t(srcPort >> 8);
    f[35] = uint8_t(srcPort);
    f[36] = uint8_t(dstPort >> 8);
    f[37] = uint8_t(dstPort);
    f[38] = uint8_t((payload.size() + 8) >> 8);
    f[39] = uint8_t(payload.size() + 8);
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

// A decoded answer.
struct Value {
    uint8_t tag = 0;
    Bytes raw;
    // Reads the bytes as unsigned, which suits counters and gauges; an INTEGER of FF gives 255,
    // not -1.
    uint64_t Number() const
    {
        uint64_t v = 0;
        for (uint8_t b : raw) v = v << 8 | b;
        return v;
    }
    std::string Text() const { return std::string(raw.begin(), raw.end()); }
};
struct Answer {
    // Set only once the whole message has been decoded. After a failure the fields read up to then
    // keep their values, so check this first.
    bool ok = false;
    int64_t version = -1;
    std::string community;
    uint8_t pdu = 0;
    int64_t requestId = 0, status = -1, index = -1;
    std::vector<std::pair<std::string, Value>> binds;
};

// A cursor over one constructed item. Positions are absolute indices into the frame, which must
// outlive the reader; a nested item is read by a new Reader over its start and end.
struct Reader {
    const Bytes& b;
    size_t at;
    size_t end;
    bool Item(uint8_t* tag, size_t* start, size_t* length)
    {
        if (at + 2 > end) return false;
        *tag = b[at++];
        size_t n = b[at++];
        if (n == 0x81) {
            if (at + 1 > end) return false;
            n = b[at++];
        } else if (n == 0x82) {
            if (at + 2 > end) return false;
            n = size_t(b[at]) << 8 | b[at + 1];
            at += 2;
        } else if (n & 0x80) {
            // Refuses the indefinite form (0x80) and lengths of more than two bytes.
            return false;
        }
        // An item may not reach past its parent's end, which keeps nested readers inside the
        // frame.
        if (at + n > end) return false;
        *start = at;
        *length = n;
        at += n;
        return true;
    }
};

inline std::string OidText(const Bytes& b, size_t at, size_t n)
{
    std::string s;
    uint64_t v = 0;
    bool first = true;
    for (size_t i = at; i < at + n; ++i) {
        v = v << 7 | (b[i] & 0x7F);
        // The top bit says that more bytes of this subidentifier follow.
        if (b[i] & 0x80) continue;
        if (first) {
            // Undoes the 40 * first + second packing: 43 gives 1.3. From 80 on the first arc is 2,
            // whose second arc may exceed 39.
            const uint64_t top = v < 40 ? 0 : v < 80 ? 1 : 2;
            s = std::to_string(top) + "." + std::to_string(v - top * 40);
            first = false;
        } else {
            s += "." + std::to_string(v);
        }
        v = 0;
    }
    return s;
}

// The SNMP message of an answer frame (UDP payload at 42).
inline Answer Decode(const Bytes& frame)
{
    Answer a;
    if (frame.size() < 42) return a;
    Reader top{frame, 42, frame.size()};
    uint8_t tag;
    size_t s, n;
    if (!top.Item(&tag, &s, &n) || tag != 0x30) return a;
    Reader m{frame, s, s + n};
    // Overwrites the shared tag, s and n, so a Reader over an item must be built from s and n
    // before the next call.
    auto integer = [&](Reader& r, int64_t* out) {
        if (!r.Item(&tag, &s, &n) || tag != 0x02) return false;
        // Starting from -1 extends the sign: a single byte 80 gives -256 + 128 = -128.
        int64_t v = (frame[s] & 0x80) ? -1 : 0;
        for (size_t i = 0; i < n; ++i) v = v * 256 + frame[s + i];
        *out = v;
        return true;
    };
    if (!integer(m, &a.version)) return a;
    if (!m.Item(&tag, &s, &n) || tag != 0x04) return a;
    a.community.assign(frame.begin() + long(s), frame.begin() + long(s + n));
    // The PDU type is not checked here but left in the answer for the test to compare.
    if (!m.Item(&a.pdu, &s, &n)) return a;
    Reader p{frame, s, s + n};
    if (!integer(p, &a.requestId) || !integer(p, &a.status) || !integer(p, &a.index)) return a;
    if (!p.Item(&tag, &s, &n) || tag != 0x30) return a;
    Reader list{frame, s, s + n};
    // Item never moves past the end, so the loop stops exactly there or returns with ok still
    // false.
    while (list.at < list.end) {
        if (!list.Item(&tag, &s, &n) || tag != 0x30) return a;
        Reader one{frame, s, s + n};
        if (!one.Item(&tag, &s, &n) || tag != 0x06) return a;
        const std::string oid = OidText(frame, s, n);
        Value v;
        if (!one.Item(&v.tag, &s, &n)) return a;
        v.raw.assign(frame.begin() + long(s), frame.begin() + long(s + n));
        a.binds.push_back({oid, v});
    }
    a.ok = true;
    return a;
}

}  // namespace snmpwire
