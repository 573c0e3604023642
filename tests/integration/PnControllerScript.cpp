/*
 * Turns PROFINET blocks into complete Ethernet frames and takes received frames apart again. On
 * the way out CWriter appends big-endian fields to a byte vector, Request puts an RPC header and
 * NDR lengths before the blocks, and Frame wraps the result in UDP, IPv4 and Ethernet. On the way
 * in ParseRpcFrame checks and strips those layers, and Args and ParseBlocks take over the payload.
 * Layout fixes the byte offsets once, and both Connect and Output rely on them. Builders advance
 * sequence numbers and counters held in the script, so building a frame counts even if it is not
 * sent.
 */
#include "tests/integration/PnControllerScript.h"
#include <cstdio>
#include <cstring>
#include <filesystem>
#include "framework/ByteOrder.h"
#include "tests/support/PcapCheck.h"

namespace pnscript {

namespace {

const char* const kDeviceInterface = "dea00001-6c97-11d1-8271-00a02442df7d";
const char* const kControllerObject = "dea00000-6c97-11d1-8271-0001ffff7eee";
// An array rather than a pointer, because Connect takes the name's length from sizeof minus the
// terminator: 22 - 1 = 21.
const char kStationName[] = "kvx-script-controller";

// Big-endian fields appended to a buffer; blocks get their length patched when they end.
class CWriter {
public:
    // Keeps a reference, so the buffer must outlive the writer. Writing starts behind whatever the
    // buffer already holds: AnswerControl hands over 20 reserved bytes, AlarmAck a finished
    // 32-byte header. No position is cached, so callers may also resize the buffer between writes.
    explicit CWriter(Bytes& out) : m_out(out) {}
    void U8(uint8_t v) { m_out.push_back(v); }
    void U16(uint16_t v)
    {
        size_t n = Grow(2);
        StoreBe16(&m_out[n], v);
    }
    void U32(uint32_t v)
    {
        size_t n = Grow(4);
        StoreBe32(&m_out[n], v);
    }
    // The source must not lie in the target buffer itself, since the insert may move that buffer
    // while it grows.
    void Put(const uint8_t* p, size_t cb) { m_out.insert(m_out.end(), p, p + cb); }
    template <size_t N>
    void Put(const std::array<uint8_t, N>& a)
    {
        Put(a.data(), N);
    }
    // BlockType, BlockLength (patched by End), version 1.0.
    size_t Begin(uint16_t type)
    {
        size_t start = m_out.size();
        U16(type);
        U16(0);
        U8(1);
        U8(0);
        return start;
    }
    // BlockLength leaves out the type and length fields but counts the two version bytes: a block
    // with 26 body bytes is 32 bytes long and gets 28. Call it before appending anything that is
    // not part of the block.
    void End(size_t start) { StoreBe16(&m_out[start + 2], uint16_t(m_out.size() - start - 4)); }

private:
    // Returns the index of the first new byte, not a pointer, because the resize may move the
    // storage.
    size_t Grow(size_t n)
    {
        m_out.resize(m_out.size() + n);
        return m_out.size() - n;
    }
    Bytes& m_out;
};

// A UUID in the little-endian representation: the first three fields reversed.
void PutUuidLe(uint8_t* p, const Uuid& u)
{
    for (int i = 0; i < 4; ++i) p[i] = u[3 - i];
    p[4] = u[5], p[5] = u[4], p[6] = u[7], p[7] = u[6];
    std::memcpy(p + 8, u.data() + 8, 8);
}

// The result is in written order whichever way the PDU was encoded, so UUIDs can be compared
// directly. With little set, the bytes 01 00 a0 de become de a0 00 01; the last eight bytes are
// never swapped.
Uuid GetUuid(const uint8_t* p, bool little)
{
    Uuid u;
    std::memcpy(u.data(), p, 16);
    if (little) {
        for (int i = 0; i < 4; ++i) u[i] = p[3 - i];
        u[4] = p[5], u[5] = p[4], u[6] = p[7], u[7] = p[6];
    }
    return u;
}

// Adds big-endian 16-bit words to a running sum, so that pieces can be chained; each piece but the
// last must have an even length. An odd last byte counts as the high half of a word: 01 02 03
// gives 0x0102 + 0x0300 = 0x0402.
uint32_t Sum16(const uint8_t* p, size_t cb, uint32_t sum)
{
    for (size_t i = 0; i + 1 < cb; i += 2) sum += LoadBe16(p + i);
    if (cb & 1) sum += uint32_t(p[cb - 1]) << 8;
    return sum;
}

// Adds the carries back into the low 16 bits until none are left, then complements: 0x1FFFE
// becomes 0xFFFF and returns 0. A header summed together with its own correct checksum therefore
// gives 0, which is what ParseRpcFrame tests.
uint16_t Fold(uint32_t sum)
{
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}

// UDP checksum over the pseudo header and the datagram (its checksum field zero while summing).
uint16_t UdpChecksum(const uint8_t* ip, const uint8_t* udp, size_t cb)
{
    // The pseudo header is the two IPv4 addresses (8 bytes from offset 12), protocol 17 and the
    // UDP length.
    uint32_t sum = Sum16(ip + 12, 8, 0) + 17 + uint32_t(cb);
    uint16_t c = Fold(Sum16(udp, cb, sum));
    // A zero checksum field means "not computed" in UDP, so a computed 0 is sent as its equivalent
    // 0xFFFF.
    return c ? c : 0xFFFF;
}

// Data objects of submodules with input data or none, then the IOCS of those with output data; the
// output frame the other way round.
void Layout(DeviceModel& d)
{
    // Each data object is followed by one IOPS byte, each IOCS is one byte. With A (2 input bytes)
    // and B (4 output bytes), the input frame has A's data at 0, its IOPS at 2 and B's IOCS at 3;
    // the output frame has B's data at 0, its IOPS at 4 and A's IOCS at 5. A submodule without any
    // data is treated as an input of length 0 and still gets its status bytes.
    int off = 0;
    for (auto& s : d.subs)
        if (s.inLen || !s.outLen) s.inData = off, off += int(s.inLen) + 1;
    for (auto& s : d.subs)
        if (s.outLen) s.inIocs = off++;
    // With 40 data bytes even an untagged frame reaches the Ethernet minimum: 14 header, 2
    // FrameID, 40 data and 4 trailer bytes make 60.
    d.inLength = uint16_t(off < 40 ? 40 : off);
    off = 0;
    for (auto& s : d.subs)
        if (s.outLen) s.outData = off, off += int(s.outLen) + 1;
    for (auto& s : d.subs)
        if (s.inLen || !s.outLen) s.outIocs = off++;
    d.outLength = uint16_t(off < 40 ? 40 : off);
}

// Type 1 describes the input frame, type 2 the output frame; the type decides which length and
// which offsets of the model are written.
void IocrBlock(CWriter& w, const DeviceModel& d, const Timing& t, uint16_t type, uint16_t frameId, const Mac& multicast)
{
    const bool input = type == 1;
    size_t b = w.Begin(0x0102);
    w.U16(type);
    w.U16(type);  // IOCRReference
    w.U16(kEtherPnio);
    w.U32(1);  // RT class 1
    w.U16(input ? d.inLength : d.outLength);
    w.U16(frameId);
    w.U16(t.sendClock);
    w.U16(t.reduction);
    w.U16(1);  // phase
    w.U16(0);  // sequence
    w.U32(0xFFFFFFFF);
    w.U16(t.watchdog);
    w.U16(t.watchdog);
    w.U16(0xC000);  // priority 6, VLAN 0
    w.Put(multicast);
    w.U16(1);  // NumberOfAPIs
    w.U32(0);
    uint16_t n = 0;
    // The count goes before the entries, so the list is walked twice. Both walks must use the same
    // test (offset not negative), or the count would not match the entries.
    for (const auto& s : d.subs) n += (input ? s.inData : s.outData) >= 0;
    w.U16(n);
    for (const auto& s : d.subs) {
        int off = input ? s.inData : s.outData;
        if (off < 0) continue;
        w.U16(s.slot), w.U16(s.subslot), w.U16(uint16_t(off));
    }
    n = 0;
    for (const auto& s : d.subs) n += (input ? s.inIocs : s.outIocs) >= 0;
    w.U16(n);
    for (const auto& s : d.subs) {
        int off = input ? s.inIocs : s.outIocs;
        if (off < 0) continue;
        w.U16(s.slot), w.U16(s.subslot), w.U16(uint16_t(off));
    }
    w.End(b);
}

// One ExpectedSubmoduleBlockReq per slot.
void ExpectedBlocks(CWriter& w, const DeviceModel& d, const SubmoduleModel* wrong)
{
    // Collects the distinct API and slot pairs in order of first appearance, so the submodules of
    // a slot need not be adjacent in the model.
    std::vector<std::pair<uint32_t, uint16_t>> slots;
    for (const auto& s : d.subs) {
        std::pair<uint32_t, uint16_t> k{s.api, s.slot};
        bool seen = false;
        for (const auto& x : slots) seen = seen || x == k;
        if (!seen) slots.push_back(k);
    }
    for (const auto& [api, slot] : slots) {
        size_t b = w.Begin(0x0104);
        w.U16(1);
        w.U32(api);
        w.U16(slot);
        uint32_t ident = 0;
        uint16_t count = 0;
        for (const auto& s : d.subs)
            if (s.api == api && s.slot == slot) ident = s.moduleIdent, ++count;
        w.U32(ident);
        w.U16(0);
        w.U16(count);
        for (const auto& s : d.subs) {
            if (s.api != api || s.slot != slot) continue;
            w.U16(s.subslot);
            // The wrong submodule is recognised by its address, not by its content. The script
            // holds its own copy of the model, so the pointer has to come from Device().subs; one
            // into the caller's original model matches nothing and the Connect goes out with
            // correct idents.
            w.U32(&s == wrong ? s.submoduleIdent + 0x100 : s.submoduleIdent);
            // Bit 0 stands for input, bit 1 for output: 3 for both, 0 for a submodule without
            // data. The latter still gets an input description of length 0 below, in line with the
            // place Layout gives it.
            w.U16(uint16_t((s.inLen ? 1 : 0) | (s.outLen ? 2 : 0)));
            if (s.inLen || !s.outLen) w.U16(1), w.U16(uint16_t(s.inLen)), w.U8(1), w.U8(1);
            if (s.outLen) w.U16(2), w.U16(uint16_t(s.outLen)), w.U8(1), w.U8(1);
        }
        w.End(b);
    }
}

// A frame of `size` bytes from src to dst with a VLAN tag of the TCI, the PNIO EtherType and the frame ID.
Bytes TaggedFrame(size_t size, const Mac& dst, const Mac& src, uint16_t tci, uint16_t frameId)
{
    Bytes f(size);
    std::memcpy(&f[0], dst.data(), 6);
    std::memcpy(&f[6], src.data(), 6);
    StoreBe16(&f[12], 0x8100);
    StoreBe16(&f[14], tci);
    StoreBe16(&f[16], kEtherPnio);
    StoreBe16(&f[18], frameId);
    return f;
}

// An alarm frame to the device (high priority on 0xFC01) with its RTA header; the data follows at 32.
Bytes AlarmFrame(size_t size, const Mac& dst, const Mac& src, uint16_t frameId, uint16_t dstRef, uint8_t pduType,
                 uint8_t addFlags, uint16_t sendSeq, uint16_t ackSeq, uint16_t dataLength)
{
    // The top three bits of the TCI are the VLAN priority: 0xC000 is 6 for the high alarm, 0xA000
    // is 5 for any other. The RTA header fills bytes 20 to 31, so size must be at least 32.
    Bytes f = TaggedFrame(size, dst, src, frameId == 0xFC01 ? 0xC000 : 0xA000, frameId);
    StoreBe16(&f[20], dstRef);
    StoreBe16(&f[22], kLocalAlarmRef);
    f[24] = pduType;
    f[25] = addFlags;
    StoreBe16(&f[26], sendSeq);
    StoreBe16(&f[28], ackSeq);
    StoreBe16(&f[30], dataLength);
    return f;
}

}  // namespace

// Dashes are skipped and at most 32 digits are read, the high half of each byte first: "de" makes
// 0x0d, then 0xde. A shorter text leaves the remaining bytes zero, and a letter that is no hex
// digit counts as 0.
Uuid ParseUuid(const char* text)
{
    Uuid u{};
    size_t n = 0;
    for (const char* p = text; *p && n < 32; ++p) {
        if (*p == '-') continue;
        unsigned v = 0;
        std::sscanf(p, "%1x", &v);
        u[n / 2] = uint8_t(u[n / 2] << 4 | v);
        ++n;
    }
    return u;
}

std::string UuidText(const Uuid& u)
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", u[0], u[1],
                  u[2], u[3], u[4], u[5], u[6], u[7], u[8], u[9], u[10], u[11], u[12], u[13], u[14], u[15]);
    return buf;
}

DeviceModel DeviceModel::FromStation(const sim::StationDesc& station)
{
    DeviceModel d;
    d.mac = station.mac;
    d.ip = station.ip;
    d.vendorId = station.vendorId;
    d.deviceId = station.deviceId;
    d.name = station.nameOfStation;
    if (!station.devices.empty()) {
        const auto& dev = station.devices[0];
        d.instance = dev.instance;
        for (const auto& s : dev.submodules) {
            SubmoduleModel m;
            m.api = s.api;
            m.slot = s.slot;
            m.subslot = s.subslot;
            m.moduleIdent = s.moduleIdent;
            m.submoduleIdent = s.submoduleIdent;
            m.inLen = s.inputLength;
            m.outLen = s.outputLength;
            d.subs.push_back(m);
        }
    }
    // Must follow the loop, as the offsets depend on the whole list. A station without devices
    // ends up with no submodules and two frames of the minimum length.
    Layout(d);
    return d;
}

Uuid DeviceModel::ObjectUuid() const
{
    Uuid u = ParseUuid("dea00000-6c97-11d1-8271-000000000000");
    // These three fields lie in the last eight bytes, which PutUuidLe copies unswapped, so they
    // stay big-endian on the wire. Instance 1, device 1 and vendor 0x1A2B end the UUID in
    // 000100011a2b.
    StoreBe16(&u[10], instance);
    StoreBe16(&u[12], deviceId);
    StoreBe16(&u[14], vendorId);
    return u;
}

bool ParseBlocks(const uint8_t* p, size_t cb, std::vector<Block>& out)
{
    size_t off = 0;
    while (off + 6 <= cb) {
        // The length includes the version bytes, so it is at least 2 and the next block starts 4 +
        // len further on. Blocks read before a bad length stay in out, which is appended to and
        // not cleared.
        size_t len = LoadBe16(p + off + 2);
        if (len < 2 || off + 4 + len > cb) return false;
        Block b;
        b.type = LoadBe16(p + off);
        b.versionHigh = p[off + 4];
        b.versionLow = p[off + 5];
        b.body.assign(p + off + 6, p + off + 4 + len);
        b.whole.assign(p + off, p + off + 4 + len);
        out.push_back(std::move(b));
        off += 4 + len;
    }
    // One to five stray bytes end the loop early and fail here; an empty input succeeds without
    // blocks.
    return off == cb;
}

uint32_t RpcPdu::Ndr(size_t i) const
{
    // A word beyond the body reads as 0, the same as a real zero.
    if (body.size() < (i + 1) * 4) return 0;
    return little ? LoadLe32(&body[i * 4]) : LoadBe32(&body[i * 4]);
}

Bytes RpcPdu::Args() const
{
    // This check comes first because the subtraction below would wrap around for a body under 20
    // bytes. An empty result can mean a body that is too short, a length beyond it, or no
    // arguments at all.
    if (body.size() < 20) return {};
    size_t n = Ndr(1);
    if (n > body.size() - 20) return {};
    return Bytes(body.begin() + 20, body.begin() + 20 + long(n));
}

bool ParseRpcFrame(const Bytes& frame, RpcPdu& out, std::string& why)
{
    size_t off = 12;
    if (frame.size() < 14) return why = "short frame", false;
    uint16_t type = LoadBe16(&frame[12]);
    // A VLAN tag moves everything behind it by four bytes. A tagged frame too short for the inner
    // type gets type 0 and is refused below, which also keeps avail from wrapping around.
    if (type == 0x8100) off += 4, type = frame.size() >= 18 ? LoadBe16(&frame[16]) : 0;
    if (type != 0x0800) return why = "not IPv4", false;
    const uint8_t* ip = &frame[off + 2];
    size_t avail = frame.size() - off - 2;
    // 0x45 means IPv4 with a header of exactly 20 bytes; headers with options are refused, so UDP
    // can be read at a fixed offset.
    if (avail < 20 || ip[0] != 0x45 || ip[9] != 17) return why = "not a plain IPv4 UDP header", false;
    size_t total = LoadBe16(ip + 2);
    // The total must cover the 20-byte IPv4 and the 8-byte UDP header. It may be smaller than what
    // the frame holds, since short frames carry padding.
    if (total < 28 || total > avail) return why = "IPv4 total length beyond the frame", false;
    if (Fold(Sum16(ip, 20, 0)) != 0) return why = "IPv4 header checksum", false;
    const uint8_t* udp = ip + 20;
    out.srcPort = LoadBe16(udp);
    out.dstPort = LoadBe16(udp + 2);
    size_t ulen = LoadBe16(udp + 4);
    if (ulen != total - 20) return why = "UDP length differs from the IPv4 length", false;
    if (LoadBe16(udp + 6) != 0) {
        Bytes copy(udp, udp + ulen);
        StoreBe16(&copy[6], 0);
        if (UdpChecksum(ip, copy.data(), ulen) != LoadBe16(udp + 6)) return why = "UDP checksum", false;
    }
    std::memcpy(out.srcMac.data(), &frame[6], 6);
    std::memcpy(out.srcIp.data(), ip + 12, 4);
    std::memcpy(out.dstIp.data(), ip + 16, 4);
    const uint8_t* r = udp + 8;
    size_t rlen = ulen - 8;
    if (rlen < 80 || r[0] != 4) return why = "not a connectionless RPC PDU", false;
    out.ptype = r[1];
    out.flags1 = r[2];
    // The sender chooses the byte order of the RPC header and NDR words; the lambdas and GetUuid
    // below follow this bit. The PNIO blocks inside stay big-endian either way.
    out.little = (r[4] & 0x10) != 0;
    auto u16 = [&](size_t o) { return out.little ? LoadLe16(r + o) : LoadBe16(r + o); };
    auto u32 = [&](size_t o) { return out.little ? LoadLe32(r + o) : LoadBe32(r + o); };
    out.object = GetUuid(r + 8, out.little);
    out.iface = GetUuid(r + 24, out.little);
    out.activity = GetUuid(r + 40, out.little);
    out.boot = u32(56);
    out.seq = u32(64);
    out.opnum = u16(68);
    size_t frag = u16(74);
    out.fragNum = u16(76);
    if (80 + frag != rlen) return why = "RPC fragment length differs from the datagram", false;
    out.body.assign(r + 80, r + 80 + frag);
    return true;
}

bool ParseRtFrame(const Bytes& frame, RtFrame& out)
{
    size_t off = 12;
    if (frame.size() < 18) return false;
    uint16_t type = LoadBe16(&frame[12]);
    if (type == 0x8100) off += 4, type = frame.size() >= 20 ? LoadBe16(&frame[16]) : 0;
    if (type != kEtherPnio || frame.size() < off + 4) return false;
    std::memcpy(out.dst.data(), &frame[0], 6);
    std::memcpy(out.src.data(), &frame[6], 6);
    out.frameId = LoadBe16(&frame[off + 2]);
    // Runs to the end of the frame, so pdu also holds the cycle counter and status bytes of a
    // cyclic frame and any padding.
    out.pdu.assign(frame.begin() + long(off + 4), frame.end());
    return true;
}

CControllerScript::CControllerScript(const DeviceModel& device, const Mac& ownMac, const Ipv4& ownIp,
                                     const Timing& timing)
    : m_dev(device), m_mac(ownMac), m_ip(ownIp), m_timing(timing)
{
    // Fixed identities: every run is the same.
    m_ar = ParseUuid("6a7e1c52-31d0-4b6e-9a55-0c0ffee0a001");
    m_activity = ParseUuid("6a7e1c52-31d0-4b6e-9a55-0c0ffee0b001");
}

Uuid CControllerScript::InitiatorObject()
{
    return ParseUuid(kControllerObject);
}

Bytes CControllerScript::Frame(const Ipv4& dstIp, uint16_t dstPort, const Bytes& rpc)
{
    Bytes f(14 + 20 + 8);
    std::memcpy(&f[0], m_dev.mac.data(), 6);
    std::memcpy(&f[6], m_mac.data(), 6);
    StoreBe16(&f[12], 0x0800);
    uint8_t* ip = &f[14];
    ip[0] = 0x45;
    StoreBe16(ip + 2, uint16_t(28 + rpc.size()));
    StoreBe16(ip + 4, m_ipId++);
    ip[8] = 64;
    ip[9] = 17;
    std::memcpy(ip + 12, m_ip.data(), 4);
    std::memcpy(ip + 16, dstIp.data(), 4);
    // Has to come after all other header fields are set and while the checksum field itself is
    // still zero.
    StoreBe16(ip + 10, Fold(Sum16(ip, 20, 0)));
    f.insert(f.end(), rpc.begin(), rpc.end());
    // The insert may have moved the buffer, so the pointer is taken again.
    ip = &f[14];
    uint8_t* udp = ip + 20;
    StoreBe16(udp, kPnioUdpPort);
    StoreBe16(udp + 2, dstPort);
    StoreBe16(udp + 4, uint16_t(8 + rpc.size()));
    StoreBe16(udp + 6, UdpChecksum(ip, udp, 8 + rpc.size()));
    if (f.size() < 60) f.resize(60);
    return f;
}

Bytes CControllerScript::Request(uint16_t opnum, const Bytes& blocks, uint32_t argsMax)
{
    Bytes r(80 + 20);
    r[0] = 4;
    r[1] = 0;     // request
    r[2] = 0x20;  // idempotent
    r[4] = 0x10;  // little-endian
    PutUuidLe(&r[8], m_dev.ObjectUuid());
    PutUuidLe(&r[24], ParseUuid(kDeviceInterface));
    PutUuidLe(&r[40], m_activity);
    StoreLe32(&r[56], m_serverBoot);
    StoreLe32(&r[60], 1);
    // LastSeq gives the number used here once the counter has moved on.
    StoreLe32(&r[64], m_seq++);
    StoreLe16(&r[68], opnum);
    StoreLe16(&r[70], 0xFFFF);
    StoreLe16(&r[72], 0xFFFF);
    // The fragment length covers the 20 NDR bytes and the blocks. For a 32-byte control block it
    // is 52, and the NDR words are 16384, 32, 32, 0, 32. Everything goes into a single fragment.
    StoreLe16(&r[74], uint16_t(20 + blocks.size()));
    uint8_t* ndr = &r[80];
    StoreLe32(ndr, argsMax);
    StoreLe32(ndr + 4, uint32_t(blocks.size()));
    StoreLe32(ndr + 8, uint32_t(blocks.size()));
    StoreLe32(ndr + 12, 0);
    StoreLe32(ndr + 16, uint32_t(blocks.size()));
    r.insert(r.end(), blocks.begin(), blocks.end());
    return Frame(m_dev.ip, kPnioUdpPort, r);
}

Bytes CControllerScript::Connect(const SubmoduleModel* wrong)
{
    Bytes blocks;
    CWriter w(blocks);
    size_t b = w.Begin(0x0101);
    w.U16(1);  // IOCAR
    w.Put(m_ar);
    w.U16(m_session);
    w.Put(m_mac);
    w.Put(InitiatorObject());
    w.U32(0x00000011);  // State active, parameterisation server
    w.U16(100);         // activity timeout: 10 s
    w.U16(0x8892);
    w.U16(uint16_t(sizeof kStationName - 1));
    w.Put(reinterpret_cast<const uint8_t*>(kStationName), sizeof kStationName - 1);
    w.End(b);
    IocrBlock(w, m_dev, m_timing, 1, kInputFrameId, m_inputMulticast);
    // FrameID 0xFFFF leaves the choice to the device. Output carries ID 0 until the test passes
    // the one from the response to SetOutputFrameId.
    IocrBlock(w, m_dev, m_timing, 2, 0xFFFF, kDcpIdentifyGroup);
    b = w.Begin(0x0103);
    w.U16(1);
    w.U16(kEtherPnio);
    w.U32(0);
    w.U16(1);  // RTATimeoutFactor
    w.U16(3);  // RTARetries
    w.U16(kLocalAlarmRef);
    w.U16(200);
    w.U16(0xC000);
    w.U16(0xA000);
    w.End(b);
    ExpectedBlocks(w, m_dev, wrong);
    return Request(0, blocks, 16384);
}

Bytes CControllerScript::Control(uint16_t blockType, uint16_t command, uint16_t opnum, uint16_t alarmSeq)
{
    Bytes blocks;
    CWriter w(blocks);
    size_t b = w.Begin(blockType);
    w.U16(0);
    w.Put(m_ar);
    w.U16(m_session);
    w.U16(alarmSeq);
    w.U16(command);
    w.U16(0);
    w.End(b);
    return Request(opnum, blocks, 16384);
}

Bytes CControllerScript::Write(uint16_t slot, uint16_t subslot, uint16_t index, const Bytes& data)
{
    return RecordRequest(0x0008, slot, subslot, index, data, uint32_t(data.size()));
}

Bytes CControllerScript::Read(uint16_t slot, uint16_t subslot, uint16_t index, uint32_t length)
{
    return RecordRequest(0x0009, slot, subslot, index, {}, length);
}

Bytes CControllerScript::RecordRequest(uint16_t blockType, uint16_t slot, uint16_t subslot, uint16_t index,
                                       const Bytes& data, uint32_t length)
{
    Bytes blocks;
    CWriter w(blocks);
    size_t b = w.Begin(blockType);
    // Read before Request advances the counter, so it equals the low 16 bits of the RPC sequence
    // number of the same frame.
    w.U16(uint16_t(m_seq));  // SeqNumber
    w.Put(m_ar);
    w.U32(0);  // API
    w.U16(slot);
    w.U16(subslot);
    w.U16(0);
    w.U16(index);
    w.U32(length);
    blocks.resize(blocks.size() + 24, 0);
    w.End(b);
    // Written after End because the record data is not part of the header block, whose length
    // stays 60 (64 bytes in all) whatever the data size.
    w.Put(data.data(), data.size());
    return Request(blockType == 0x0009 ? 2 : 3, blocks, 16384);
}

Bytes CControllerScript::AnswerControl(const RpcPdu& request, const Block& control)
{
    // Room for the five NDR words, filled in once the size of the block is known. The control body
    // is read up to byte 21 without a check, so the caller must pass one of at least 22 bytes.
    Bytes body(20);
    CWriter w(body);
    size_t b = w.Begin(uint16_t(0x8000 | control.type));
    w.U16(0);
    w.Put(control.body.data() + 2, 16);  // ARUUID
    w.U16(LoadBe16(control.body.data() + 18));
    w.U16(LoadBe16(control.body.data() + 20));  // AlarmSequenceNumber
    w.U16(0x0008);  // Done
    w.U16(0);
    w.End(b);
    const uint32_t n = uint32_t(body.size() - 20);
    StoreLe32(&body[0], 0);
    StoreLe32(&body[4], n);
    StoreLe32(&body[8], request.Ndr(0));
    StoreLe32(&body[12], 0);
    StoreLe32(&body[16], n);
    Bytes r(80);
    r[0] = 4;
    r[1] = 2;     // response
    r[2] = 0x0A;  // last fragment, no FACK
    r[4] = 0x10;
    // Object, interface, activity, sequence number and opnum are repeated from the request so that
    // the device can match the answer to its call. They are written little-endian even if the
    // request was not.
    PutUuidLe(&r[8], request.object);
    PutUuidLe(&r[24], request.iface);
    PutUuidLe(&r[40], request.activity);
    StoreLe32(&r[56], 0x4B565801);  // own boot time
    StoreLe32(&r[60], 1);
    StoreLe32(&r[64], request.seq);
    StoreLe16(&r[68], request.opnum);
    StoreLe16(&r[70], 0xFFFF);
    StoreLe16(&r[72], 0xFFFF);
    StoreLe16(&r[74], uint16_t(body.size()));
    r.insert(r.end(), body.begin(), body.end());
    return Frame(request.srcIp, request.srcPort, r);
}

Bytes CControllerScript::Output()
{
    Bytes f = TaggedFrame(18 + 2 + m_dev.outLength + 4, m_dev.mac, m_mac, 0xC000, m_outputFrameId);
    uint8_t* sdu = &f[20];
    for (const auto& s : m_dev.subs) {
        if (s.outData >= 0) {
            // The data is a ramp that starts one higher with each frame, so a test can work out
            // the expected bytes from OutputsSent: the third frame gives a 4-byte output 2, 3, 4,
            // 5.
            for (uint32_t i = 0; i < s.outLen; ++i) sdu[s.outData + int(i)] = uint8_t(m_outputs + i);
            sdu[s.outData + int(s.outLen)] = 0x80;
        }
        if (s.outIocs >= 0) sdu[s.outIocs] = 0x80;
    }
    // Advances by one cycle in send-clock units and wraps at 16 bits: with 32 x 128 = 4096 the
    // first frame carries 4096 and the sixteenth 0.
    m_outputCounter = uint16_t(m_outputCounter + m_timing.CounterStep());
    StoreBe16(sdu + m_dev.outLength, m_outputCounter);
    sdu[m_dev.outLength + 2] = 0x35;  // primary, valid, run, no problem
    sdu[m_dev.outLength + 3] = 0;
    ++m_outputs;
    return f;
}

Bytes CControllerScript::RtaAck(uint16_t frameId, uint16_t dstRef, uint16_t ackSeq)
{
    // Remembered for AlarmAck, which repeats it as its own acknowledged number; call RtaAck first
    // for the same notification.
    m_rtaLastRx = ackSeq;
    Bytes f = AlarmFrame(18 + 14, m_dev.mac, m_mac, frameId, dstRef, 0x13, 0x01, m_rtaLastSent, ackSeq, 0);
    f.resize(64);
    return f;
}

Bytes CControllerScript::AlarmAck(uint16_t frameId, uint16_t dstRef, const Bytes& n)
{
    // Too short to hold the AlarmSpecifier at 24; returns before any sequence number is used up.
    if (n.size() < 26) return {};
    // The first DATA of a CR carries 0xFFFF, the next 0x0000.
    Bytes f = AlarmFrame(32, m_dev.mac, m_mac, frameId, dstRef, 0x11, 0x11, m_rtaSeq, m_rtaLastRx, 22);
    m_rtaLastSent = m_rtaSeq;
    // The mask takes the initial 0xFFFF to 0 and wraps 0x7FFF to 0.
    m_rtaSeq = uint16_t((m_rtaSeq + 1) & 0x7FFF);
    CWriter w(f);
    size_t b = w.Begin(uint16_t(0x8000 | LoadBe16(n.data())));
    w.Put(n.data() + 6, 2);   // AlarmType
    w.Put(n.data() + 8, 8);   // API, slot, subslot
    w.Put(n.data() + 24, 2);  // AlarmSpecifier
    w.U32(0);
    // The block is 6 + 2 + 8 + 2 + 4 = 22 bytes, the data length already given to AlarmFrame
    // above; a change to its fields must change that number too.
    w.End(b);
    if (f.size() < 64) f.resize(64);
    return f;
}

std::string LintCapture(const std::string& path, bool* skipped)
{
    *skipped = !pcapcheck::HaveTshark();
    if (*skipped) return "";
    int rc = -1;
    const std::string report = pcapcheck::RunCommand(pcapcheck::PcapLint() + " " + path + " 2>&1", &rc);
    if (rc == -1) return "pcap-lint did not start";
    return rc == 0 ? "" : report;
}

}  // namespace pnscript
