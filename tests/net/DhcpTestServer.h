// A scripted DHCP server for the client tests: reads what the device sent, answers OFFER and ACK as
// told, and lets a test spoil a reply before it goes on the wire.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>
#include "framework/ByteOrder.h"

namespace dhcptest {

using Bytes = std::vector<uint8_t>;

// Adds the bytes as big-endian 16-bit words, folds the carries back in and returns the complement
// in host order. A checksum field inside the range must be zero during the sum; a partial sum can
// be passed as the start value.
inline uint16_t InternetChecksum(const uint8_t* p, size_t cb, uint32_t sum = 0)
{
    for (size_t i = 0; i + 1 < cb; i += 2) sum += uint32_t(p[i] << 8 | p[i + 1]);
    // An odd last byte counts as the high half of a word whose low half is zero.
    if (cb & 1) sum += uint32_t(p[cb - 1] << 8);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}

// What the client sent, read independently of the module's own parser.
struct Sent {
    bool dhcp = false;
    uint8_t type = 0;
    Bytes dstMac, srcMac;
    uint32_t srcIp = 0, dstIp = 0, xid = 0, ciaddr = 0;
    uint16_t flags = 0;
    Bytes chaddr;
    std::vector<std::pair<uint8_t, Bytes>> options;  // in order, 255 last
    const Bytes* Option(uint8_t code) const
    {
        for (const auto& o : options)
            if (o.first == code) return &o.second;
        return nullptr;
    }
};

// Uses fixed offsets for an untagged frame with a 20-byte IP header: IP at 14, UDP at 34, BOOTP at
// 42, options at 282. A frame that doesn't match returns with dhcp still false and the other
// fields at their defaults.
inline Sent Read(const Bytes& f)
{
    Sent s;
    // The size test comes first so that the later tests don't index past a short frame. 282 is 14
    // + 20 + 8 + 236 fixed BOOTP bytes + the 4-byte cookie.
    if (f.size() < 282 || LoadBe16(f.data() + 12) != 0x0800 || f[23] != 17 || LoadBe16(f.data() + 36) != 67) return s;
    s.dhcp = true;
    s.dstMac.assign(f.begin(), f.begin() + 6);
    s.srcMac.assign(f.begin() + 6, f.begin() + 12);
    s.srcIp = LoadBe32(f.data() + 26);
    s.dstIp = LoadBe32(f.data() + 30);
    const uint8_t* b = f.data() + 42;
    s.xid = LoadBe32(b + 4);
    s.flags = LoadBe16(b + 10);
    s.ciaddr = LoadBe32(b + 12);
    s.chaddr.assign(b + 28, b + 34);
    // The UDP length bounds the options, so Ethernet padding after the datagram isn't read as
    // options.
    const size_t end = 34 + LoadBe16(f.data() + 38);
    for (size_t i = 282; i < end && i < f.size();) {
        const uint8_t c = f[i];
        if (c == 255) {
            // The end marker is kept with an empty value, so a test can check that the list was
            // terminated.
            s.options.push_back({255, {}});
            break;
        }
        // Option 0 is a pad byte without a length, so the walk moves on by one byte.
        if (c == 0 || i + 1 >= end) {
            ++i;
            continue;
        }
        const uint8_t len = f[i + 1];
        s.options.push_back({c, Bytes(f.begin() + long(i) + 2, f.begin() + long(i) + 2 + len)});
        if (c == 53 && len == 1) s.type = f[i + 2];
        i += 2 + len;
    }
    return s;
}

struct Reply {
    uint8_t type = 2;
    uint32_t xid = 0;
    Bytes chaddr;
    uint32_t yiaddr = 0;
    Bytes dstMac;            // broadcast when empty
    Bytes options;           // raw options after the cookie (the builder's own when empty)
};

class CScriptedServer {
public:
    uint8_t mac[6] = {0x02, 0xD0, 0, 0, 0, 0x67};
    uint32_t ip = 0xC0A80A01;       // 192.168.10.1
    uint32_t offer = 0xC0A80A32;    // 192.168.10.50
    uint32_t mask = 0xFFFFFF00;
    uint32_t router = 0xC0A80A01;
    uint32_t lease = 3600;
    bool answerDiscover = true;
    bool answerRequest = true;
    // REQUESTs are refused with a DHCPNAK (broadcast, no address, no lease).
    bool nakRequest = false;
    // Called on each reply before it is sent.
    std::function<void(Reply&)> spoil;

    Bytes StandardOptions(uint8_t type) const
    {
        Bytes o{53, 1, type, 54, 4};
        Put32(o, ip);
        o.insert(o.end(), {51, 4});
        Put32(o, lease);
        o.insert(o.end(), {1, 4});
        Put32(o, mask);
        o.insert(o.end(), {3, 4});
        Put32(o, router);
        o.push_back(255);
        return o;
    }

    // The answer to a client frame, or nothing.
    bool Answer(const Sent& s, Bytes* out)
    {
        if (!s.dhcp) return false;
        Reply r;
        // DISCOVER (1) gets an OFFER (2). REQUEST (3) gets a NAK (6) if nakRequest is set, even
        // when answerRequest is also true, and otherwise an ACK (5).
        if (s.type == 1 && answerDiscover) r.type = 2;
        else if (s.type == 3 && nakRequest) r.type = 6;
        else if (s.type == 3 && answerRequest) r.type = 5;
        else return false;
        r.xid = s.xid;
        r.chaddr = s.chaddr;
        if (r.type == 6) {
            r.options = {53, 1, 6, 54, 4};
            Put32(r.options, ip);
            r.options.push_back(255);
        } else {
            r.yiaddr = offer;
            // When the client set the broadcast flag, dstMac stays empty, which Build turns into
            // broadcast MAC and IP addresses.
            if (!(s.flags & 0x8000)) r.dstMac = s.srcMac;
            r.options = StandardOptions(r.type);
        }
        // Runs before Build, so lengths and the IP checksum match whatever the test changed.
        if (spoil) spoil(r);
        *out = Build(r);
        return true;
    }

    Bytes Build(const Reply& r) const
    {
        Bytes f(282 + r.options.size(), 0);
        if (r.dstMac.empty()) std::memset(f.data(), 0xFF, 6);
        else std::memcpy(f.data(), r.dstMac.data(), 6);
        std::memcpy(f.data() + 6, mac, 6);
        StoreBe16(f.data() + 12, 0x0800);
        std::copy(r.options.begin(), r.options.end(), f.begin() + 282);
        // With the 28 bytes of StandardOptions the frame has 310 bytes, giving a UDP length of 276
        // and an IP total length of 296.
        const uint16_t udpLength = uint16_t(f.size() - 34);
        uint8_t* ip4 = f.data() + 14;
        ip4[0] = 0x45;
        StoreBe16(ip4 + 2, uint16_t(udpLength + 20));
        ip4[8] = 64;
        ip4[9] = 17;
        StoreBe32(ip4 + 12, ip);
        StoreBe32(ip4 + 16, r.dstMac.empty() ? 0xFFFFFFFF : r.yiaddr);
        // Computed once the other header fields are in place and while its own field is still
        // zero.
        StoreBe16(ip4 + 10, InternetChecksum(ip4, 20));
        uint8_t* udp = ip4 + 20;
        StoreBe16(udp, 67);
        StoreBe16(udp + 2, 68);
        // The UDP checksum after this field stays zero, which over IPv4 means that none was
        // computed.
        StoreBe16(udp + 4, udpLength);
        uint8_t* b = udp + 8;
        b[0] = 2;
        b[1] = 1;
        b[2] = 6;
        StoreBe32(b + 4, r.xid);
        StoreBe32(b + 16, r.yiaddr);
        // A shorter chaddr leaves the remaining bytes zero; a longer one is cut to six.
        std::memcpy(b + 28, r.chaddr.data(), std::min<size_t>(6, r.chaddr.size()));
        StoreBe32(b + 236, 0x63825363);
        return f;
    }

private:
    static void Put32(Bytes& o, uint32_t v)
    {
        o.insert(o.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
    }
};

}  // namespace dhcptest
