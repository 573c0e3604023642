/*
 * Turns in-memory descriptions of stations, devices and submodules into the byte layout of the
 * configuration, with numbers stored low byte first apart from a few fields kept in wire order.
 * The station block is built by nesting: each station part is followed by its device entries, and
 * each of those holds its submodule entries. Fixed parts start as zeroed buffers filled by offset,
 * so unwritten bytes read as 0, while variable parts are appended in sequence. The setters at the
 * end prepare a submodule's optional blocks and must run before the build. Descriptions that break
 * a checked limit throw std::invalid_argument, whereas the text parsers return false.
 */
#include "sim/ConfigBuilder.h"
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include "cm/PnPortBlock.h"
#include "framework/ByteOrder.h"

namespace sim {

namespace {

// Does no bounds check: the buffer must already reach off + 2 bytes, which is why callers size it
// before the first write.
void Put16(std::vector<uint8_t>& v, size_t off, uint16_t x)
{
    StoreLe16(v.data() + off, x);
}
void Put32(std::vector<uint8_t>& v, size_t off, uint32_t x)
{
    StoreLe32(v.data() + off, x);
}

void Append16(std::vector<uint8_t>& v, uint16_t x)
{
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}

// Pads with zeros up to size, so what follows stays at a predictable place: a 20-byte block in a
// 28-byte field gets 8 zero bytes, and an empty one becomes 28 zeros.
void AppendFixed(std::vector<uint8_t>& v, const std::vector<uint8_t>& block, size_t size, const char* what)
{
    if (block.size() > size) throw std::invalid_argument(std::string(what) + " longer than its block");
    v.insert(v.end(), block.begin(), block.end());
    v.insert(v.end(), size - block.size(), 0);
}

}  // namespace

std::vector<uint8_t> BuildSubmoduleEntry(const SubmoduleDesc& sub, Role role)
{
    // The block sizes start-up records only for kinds 0x8 and 0x10 (checked before 0x2 and 0x4 lose).
    const bool extraKind =
        !(sub.kind & (kSubmoduleInterface | kSubmodulePort)) && (sub.kind & (kSubmoduleExtra | 0x10));
    // Refused here because the branches below would otherwise leave the records out without a
    // word.
    if (!sub.startupRecords.empty() && !extraKind)
        throw std::invalid_argument("start-up records belong to submodules of kind 0x8 or 0x10");
    std::vector<uint8_t> v(76, 0);
    Put32(v, 0, sub.api);
    Put32(v, 4, sub.moduleIdent);
    Put32(v, 8, sub.submoduleIdent);
    const bool controller = role == Role::Controller;
    // The two lengths swap places with the role. With outputLength 4 and inputLength 2, a
    // controller gets 4 at offset 12 and 2 at 16; the other side gets 2 and 4.
    Put32(v, 12, controller ? sub.outputLength : sub.inputLength);  // what this side sends
    Put32(v, 16, controller ? sub.inputLength : sub.outputLength);  // what it receives
    Put16(v, 20, sub.configValue);
    Put16(v, 22, sub.configValue2);
    Put16(v, 24, sub.moduleProperties);
    Put16(v, 26, sub.slot);
    Put16(v, 28, sub.submoduleProperties);
    Put16(v, 30, sub.subslot);
    Put16(v, 34, sub.kind);
    Put16(v, 36, sub.hostKey);
    v[38] = sub.options;
    Put32(v, 40, sub.portValue);
    Put16(v, 44, sub.crossLink);
    // The kinds are tested in order of precedence, so a submodule with both the interface and the
    // port bit gets interface blocks alone. Option bit 0x1 selects a different block in each
    // branch, and a reader needs kind and options to know the entry's length: an interface with
    // both bits set takes 76 + 32 + 52 = 160 bytes.
    if (sub.kind & kSubmoduleInterface) {
        if (sub.options & 0x1) AppendFixed(v, sub.interfaceBlockA, 32, "interface block A");
        if (sub.options & 0x2) AppendFixed(v, sub.interfaceBlockB, 52, "interface block B");
    } else if (sub.kind & kSubmodulePort) {
        if (sub.options & 0x1) AppendFixed(v, sub.portBlock, 28, "port block");
    } else if (sub.kind & (kSubmoduleExtra | 0x10)) {
        Put16(v, 32, uint16_t(sub.startupRecords.size()));
        for (const auto& rec : sub.startupRecords) {
            // The length field has 16 bits; a longer record would announce fewer bytes than follow
            // it and shift everything behind it.
            if (rec.data.size() > 0xFFFF) throw std::invalid_argument("start-up record too long");
            // Each record is an 8-byte header (index, length, two zero words) and then its data
            // without padding, so 3 data bytes take 11 bytes in all.
            Append16(v, rec.index);
            Append16(v, uint16_t(rec.data.size()));
            Append16(v, 0);
            Append16(v, 0);
            v.insert(v.end(), rec.data.begin(), rec.data.end());
        }
        if (sub.options & 0x1) AppendFixed(v, sub.extraBlock, 28, "extra block");
    }
    return v;
}

std::vector<uint8_t> BuildDeviceEntry(const DeviceEntryDesc& device, uint16_t flags2, Role role)
{
    std::vector<uint8_t> v(52, 0);
    Put16(v, 0, device.instance);
    Put16(v, 2, device.serverUdpPort);
    Put16(v, 4, device.clientUdpPort);
    Put16(v, 6, uint16_t(device.submodules.size()));
    Put16(v, 10, device.arCount);
    uint16_t slots = 0;
    if (device.slotCount) {
        slots = *device.slotCount;
    } else {
        // Without an explicit count, distinct slot numbers are counted: submodules in slots 0, 0,
        // 1 and 2 give 3.
        std::vector<uint16_t> seen;
        for (const auto& s : device.submodules)
            if (std::find(seen.begin(), seen.end(), s.slot) == seen.end()) seen.push_back(s.slot);
        slots = uint16_t(seen.size());
    }
    Put16(v, 12, slots);
    Put16(v, 14, uint16_t(device.pdevPorts.size()));
    std::memcpy(v.data() + 16, device.recordRoute.data(), 8);
    if (device.arUuids.size() > device.arCount) throw std::invalid_argument("more AR UUIDs than ARs");
    // Runs to arCount rather than to the number of UUIDs given, so the list is as long as the
    // count at offset 10 says; missing UUIDs are written as zeros.
    for (uint16_t i = 0; i < device.arCount; ++i) {
        Uuid u{};
        if (i < device.arUuids.size()) u = device.arUuids[i];
        v.insert(v.end(), u.begin(), u.end());
    }
    for (const auto& s : device.submodules) {
        auto e = BuildSubmoduleEntry(s, role);
        v.insert(v.end(), e.begin(), e.end());
    }
    for (const auto& p : device.pdevPorts) {
        // Five words fill the first 10 bytes of the 32-byte port record; the other 22 stay 0.
        std::vector<uint8_t> e(32, 0);
        for (size_t i = 0; i < 5; ++i) Put16(e, 2 * i, p[i]);
        v.insert(v.end(), e.begin(), e.end());
    }
    // The flag comes from the station, whose part carries the same word at offset 312, so a reader
    // can tell whether an extension follows. Without the bit, a filled extension is ignored.
    if (flags2 & 0x8000) v.insert(v.end(), device.extension.begin(), device.extension.end());
    return v;
}

std::vector<uint8_t> BuildStationPart(const StationDesc& s)
{
    std::vector<uint8_t> v(kStationPartSize, 0);
    std::memcpy(v.data(), s.mac.data(), 6);
    Put16(v, 6, s.deviceId);
    // 8: reserved prefix word (0), then address, mask, gateway in network order.
    std::memcpy(v.data() + 12, s.ip.data(), 4);
    std::memcpy(v.data() + 16, s.mask.data(), 4);
    std::memcpy(v.data() + 20, s.gateway.data(), 4);
    Put16(v, 24, s.vendorId);
    Put16(v, 26, uint16_t(s.devices.size()));
    Put16(v, 28, s.stationFlags);
    Put32(v, 32, s.configWordA);
    Put32(v, 36, s.configWordB);
    // At 240 characters the name ends at offset 280, short of the send clock factor at 284, and
    // still has a zero behind it.
    if (s.nameOfStation.size() > 240) throw std::invalid_argument("NameOfStation longer than 240 characters");
    std::memcpy(v.data() + 40, s.nameOfStation.data(), s.nameOfStation.size());
    Put32(v, 284, s.sendClockFactor);
    Put16(v, 288, s.timing288);
    Put16(v, 290, s.timing290);
    Put16(v, 292, s.timing292);
    Put16(v, 294, s.timing294);
    Put16(v, 296, s.portCount);
    Put16(v, 300, s.zemPort);
    Put16(v, 302, s.operatingKind);
    Put16(v, 304, s.reductionRatio);
    Put16(v, 306, s.statisticsWord);
    Put32(v, 308, s.limitWord);
    Put16(v, 312, s.flags2);
    Put16(v, 314, s.flags3);
    return v;
}

std::vector<uint8_t> BuildStationBlock(const StationBlockDesc& desc)
{
    std::vector<uint8_t> v(kStationBlockHeaderSize, 0);
    Put16(v, 4, uint16_t(desc.stations.size()));
    Put16(v, 6, desc.headerWord);
    Put16(v, 8, desc.configWord);
    for (const auto& s : desc.stations) {
        auto part = BuildStationPart(s);
        v.insert(v.end(), part.begin(), part.end());
        // Entries vary in length, so the next station is found only by walking through this one's
        // devices.
        for (const auto& d : s.devices) {
            auto e = BuildDeviceEntry(d, s.flags2, desc.role);
            v.insert(v.end(), e.begin(), e.end());
        }
    }
    return v;
}

std::vector<uint8_t> BuildRoleRecord(const RoleRecordDesc& d)
{
    const bool controller = d.role == Role::Controller;
    std::vector<uint8_t> v(controller ? kControllerRoleRecordSize : kDeviceRoleRecordSize, 0);
    std::memcpy(v.data(), d.zemNetId.data(), 6);
    Put16(v, 6, d.zemRecordPort);
    // 31 characters and the terminating zero fill offsets 8 to 39; the next field starts at 40.
    if (d.logSourceName.size() > 31) throw std::invalid_argument("log-source name longer than 31 characters");
    std::memcpy(v.data() + 8, d.logSourceName.data(), d.logSourceName.size());
    Put16(v, 40, d.componentPort);
    Put16(v, 42, d.limitA);
    Put16(v, 44, d.limitB);
    Put16(v, 46, d.stationCount);
    Put32(v, 48, d.cycleTime100ns);
    std::memcpy(v.data() + 54, d.singleStationIp.data(), 4);
    Put16(v, 60, d.initWord);
    Put16(v, 62, uint16_t(d.initFlags));
    if (controller) {
        Put16(v, 92, d.mrpRole);
        Put16(v, 94, d.mrpDomain);
        Put16(v, 96, d.mrpRingPorts);
        // BuildStationPart would write the device count into the part, but no entries are appended
        // here, so a count other than 0 would promise data that does not follow.
        if (!d.ownStation.devices.empty())
            throw std::invalid_argument("the controller's own station part carries no device entries");
        auto part = BuildStationPart(d.ownStation);
        std::copy(part.begin(), part.end(), v.begin() + 140);
    }
    return v;
}

std::vector<uint8_t> BuildMrpDomainTable(const std::vector<MrpDomainDesc>& domains)
{
    std::vector<uint8_t> v(4 + kMrpDomainRecordBytes * domains.size(), 0);
    Put32(v, 0, uint32_t(domains.size()));
    for (size_t i = 0; i < domains.size(); ++i) {
        const MrpDomainDesc& d = domains[i];
        const size_t at = 4 + kMrpDomainRecordBytes * i;
        // The name field holds 241 characters and its NUL.
        if (d.name.size() > 240) throw std::invalid_argument("MRP domain name longer than 240 characters");
        Put16(v, at, d.index);
        std::memcpy(v.data() + at + 2, d.name.data(), d.name.size());
        std::memcpy(v.data() + at + 244, d.uuid.data(), 16);
        v[at + 260] = uint8_t(d.priority >> 8);  // as sent: big-endian
        v[at + 261] = uint8_t(d.priority);
        // The order of this list is the layout: word w lands at offset 262 + 2 * w of the record,
        // so testCount, with w = 5, is at 272.
        const uint16_t words[] = {d.testIntervalMs, d.shortTestIntervalMs, d.topologyChange10ms, d.linkDownMs,
                                  d.linkUpMs,       d.testCount,           d.topologyChangeCount, d.linkChangeCount};
        for (size_t w = 0; w < std::size(words); ++w) Put16(v, at + 262 + 2 * w, words[w]);
    }
    return v;
}

bool ParseIpv4(const std::string& text, Ipv4& out)
{
    unsigned a, b, c, e;
    char tail;
    if (std::sscanf(text.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &e, &tail) != 4) return false;
    if (a > 255 || b > 255 || c > 255 || e > 255) return false;
    out = {uint8_t(a), uint8_t(b), uint8_t(c), uint8_t(e)};
    return true;
}

// Takes six two-digit groups with '-' or ':' between them, even mixed. Bytes are stored as they
// are read, so a failure can leave out partly overwritten.
bool ParseMac(const std::string& text, Mac& out)
{
    if (text.size() != 17) return false;
    for (size_t i = 0; i < 6; ++i) {
        if (i > 0 && text[3 * i - 1] != '-' && text[3 * i - 1] != ':') return false;
        unsigned byte;
        char hex[3] = {text[3 * i], text[3 * i + 1], 0};
        // Both characters must be hex digits before sscanf sees them, as %x alone would also
        // accept a sign or a space; after this check byte is sure to be set.
        if (!std::isxdigit(uint8_t(hex[0])) || !std::isxdigit(uint8_t(hex[1]))) return false;
        std::sscanf(hex, "%x", &byte);
        out[i] = uint8_t(byte);
    }
    return true;
}

// Resizing keeps what the block already holds, so this and SetIrtPortValues can be applied to one
// port in either order. The caller sets the kind: without the port bit the block is not written
// out.
void SetConfiguredPeer(SubmoduleDesc& sub, uint16_t station, uint16_t port)
{
    sub.options |= 0x1;
    sub.portBlock.resize(portblock::kSize);
    // The upper half holds the station plus one, the lower half the port: station 2, port 1 gives
    // 0x00030001. Station 0 therefore still yields a nonzero upper half.
    StoreLe32(sub.portBlock.data() + portblock::kPeerWord, (uint32_t(station + 1) << 16) | port);
}

void SetIrtInterfaceValues(SubmoduleDesc& sub, const IrtInterfaceValues& v)
{
    sub.options |= 0x1;
    sub.interfaceBlockA.resize(32);
    uint8_t* b = sub.interfaceBlockA.data();
    StoreLe16(b + interfaceblock::kOptionWord, v.options);
    StoreLe16(b + interfaceblock::kMaxBridgeDelay, v.maxBridgeDelay);
    StoreLe16(b + interfaceblock::kSyncFlags, v.syncFlags);
    StoreLe16(b + interfaceblock::kForwardingDelay, v.forwardingDelay);
    StoreLe16(b + interfaceblock::kGapA, v.gapA);
    StoreLe16(b + interfaceblock::kGapB, v.gapB);
}

void SetIrtPortValues(SubmoduleDesc& sub, const IrtPortValues& v)
{
    sub.options |= 0x1;
    sub.portBlock.resize(portblock::kSize);
    uint8_t* b = sub.portBlock.data();
    StoreLe16(b + portblock::kMaxPortRxDelay, v.maxPortRxDelay);
    StoreLe16(b + portblock::kMaxPortTxDelay, v.maxPortTxDelay);
    StoreLe16(b + portblock::kCableLength, v.cableLength);
}

void SetIsochronousValues(SubmoduleDesc& sub, const IsochronousValues& v)
{
    sub.options |= 0x1;
    // Unlike the resizing setters, this clears the whole block first, so bytes put there earlier
    // are lost.
    sub.extraBlock.assign(isoblock::kSize, 0);
    uint8_t* b = sub.extraBlock.data();
    StoreLe16(b + isoblock::kFactorA, v.factorA);
    StoreLe16(b + isoblock::kFactorB, v.factorB);
    StoreLe32(b + isoblock::kTimeBase, v.timeBase);
    StoreLe32(b + isoblock::kInputCount, v.inputCount);
    StoreLe32(b + isoblock::kOutputCount, v.outputCount);
    StoreLe16(b + isoblock::kInputOffset, v.inputOffset);
    StoreLe16(b + isoblock::kOutputOffset, v.outputOffset);
}

}  // namespace sim
