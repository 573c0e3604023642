// A device (or controller) with a CM object of an interface, port and IO submodules, adapter ports, an
// AR and MRP domain records, for the record builders and writers; plus the frames and captures that
// let tshark decode what the builders wrote.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>
#include "cm/PnCm.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "framework/ByteOrder.h"
#include "net/PnPort.h"
#include "sim/MemoryView.h"
#include "tests/component/PnStackTestHost.h"
#include "tests/support/ConnectedAr.h"
#include "tests/support/PcapCheck.h"

namespace pdevtest {

using Bytes = std::vector<uint8_t>;

inline Bytes Hex(const std::string& text)
{
    Bytes b;
    std::string digits;
    for (char c : text)
        if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        b.push_back(uint8_t(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return b;
}

inline std::string ToHex(const uint8_t* p, size_t cb)
{
    std::string s;
    char t[4];
    for (size_t i = 0; i < cb; ++i) {
        std::snprintf(t, sizeof t, "%02x", p[i]);
        s += t;
    }
    return s;
}
inline std::string ToHex(const Bytes& b)
{
    return ToHex(b.data(), b.size());
}

// A stack whose MRP domain table the test owns (the MRP state machine is not there to make one).
class CMrpStack : public CPnStack {
public:
    uint8_t domains[2][300] = {};
    bool hasDomains = true;
    MrpDomainRecord* GetMrpDomain(uint32_t index) override
    {
        return hasDomains && index < 2 ? reinterpret_cast<MrpDomainRecord*>(domains[index]) : nullptr;
    }
};

// Captures what the station persists.
class CRegistryHost : public CPnStationHost {
public:
    std::vector<std::pair<uint32_t, std::string>> writes;
    QvResult WriteRegistryParameter(uint32_t key, const void* data, uint32_t length) override
    {
        writes.emplace_back(key, std::string(static_cast<const char*>(data), length));
        return 0;
    }
};

// A port with a filter log: the DCP boundary adjusts multicast filters.
class CFilterPort : public CPnPort {
public:
    explicit CFilterPort(uint16_t index) : CPnPort(index) {}
    std::vector<std::string> filters;
    QvResult SetMulticastFilter(const uint8_t* mac, uint32_t deleteFlag, uint32_t enable) override
    {
        filters.push_back(ToHex(mac, 6) + "/" + std::to_string(deleteFlag) + "/" + std::to_string(enable));
        return 0;
    }
};

constexpr uint16_t kIoSlot = 1;

class PdevFixture : public ::testing::Test {
protected:
    void SetUp() override { m_liveBefore = sim::LiveAllocations(); }
    void TearDown() override
    {
        for (CPnStation* s : host.stations)
            if (s->m_ppCm == &m_pHeldCm) {
                s->m_ppCm = nullptr;
                s->m_nCm = 0;
            }
        cm.reset();
        for (CPnStation* s : host.stations) delete s;
        for (CPnPort* p : host.ports) delete p;
        host.stations.clear();
        host.ports.clear();
        stack.reset();
        EXPECT_EQ(sim::LiveAllocations(), m_liveBefore);
    }

    // A device entry: the interface (slot 0, 0x8000), one port submodule per port (0x8001 + k) bound
    // to the adapter ports in order, and an IO submodule in slot 1; one AR.
    // mrpInstances: the MRP instances the interface's configured data announces (0: the interface
    // carries no configured data).
    void Build(uint32_t ports, uint32_t role = kPnRoleDevice, std::vector<std::vector<uint16_t>> mrpTable = {},
               uint16_t mrpInstances = 0)
    {
        host.role = role;
        stack = std::make_unique<CMrpStack>();
        stack->SetOwner(&host);
        auto* station = new CPnStation();
        station->m_pStack = stack.get();
        station->SetOwner(&registry);
        std::strcpy(station->m_Texts.szNameOfStation, "dev-a");
        const uint8_t mac[6] = {0x00, 0x0E, 0xCF, 0x01, 0x02, 0x03};
        std::memcpy(station->m_abMac, mac, 6);
        const uint8_t suite[16] = {0, 0, 0, 0, 192, 168, 0, 10, 255, 255, 255, 0, 192, 168, 0, 1};
        std::memcpy(station->m_IpSuite, suite, 16);
        host.stations.push_back(station);
        host.stationCount = 1;
        for (uint16_t k = 0; k < ports; ++k) {
            auto* p = new CFilterPort(k);
            p->m_pStack = stack.get();
            p->m_pStation = station;
            p->m_bLinkState = kPnLinkUp;
            host.ports.push_back(p);
        }

        Bytes e(52, 0);
        const uint16_t submodules = uint16_t(2 + ports);
        StoreLe16(&e[0], 1);
        StoreLe16(&e[6], submodules);
        StoreLe16(&e[10], 1);
        StoreLe16(&e[12], 4);
        StoreLe16(&e[14], uint16_t(mrpTable.size()));
        for (int i = 0; i < 16; ++i) e.push_back(uint8_t(0x10 + i));  // ARUUID
        auto submodule = [&](uint16_t slot, uint16_t subslot, uint16_t kind) {
            Bytes s(76, 0);
            StoreLe32(&s[4], 0x10);
            StoreLe32(&s[8], 0x20);
            StoreLe16(&s[26], slot);
            StoreLe16(&s[30], subslot);
            StoreLe16(&s[34], kind);
            const bool configured = kind == kSubmoduleKindInterface && mrpInstances;
            if (configured) s[38] = 0x1;  // the first interface block follows
            e.insert(e.end(), s.begin(), s.end());
            if (configured) {
                Bytes block(32, 0);
                StoreLe16(&block[12], mrpInstances);
                e.insert(e.end(), block.begin(), block.end());
            }
        };
        submodule(0, 0x8000, kSubmoduleKindInterface);
        for (uint16_t k = 0; k < ports; ++k) submodule(0, uint16_t(0x8001 + k), kSubmoduleKindPort);
        submodule(kIoSlot, 1, 0);
        for (const auto& t : mrpTable) {
            Bytes p(32, 0);
            for (size_t k = 0; k < t.size() && k < 5; ++k) StoreLe16(&p[2 * k], t[k]);
            e.insert(e.end(), p.begin(), p.end());
        }
        uint16_t frameId = 0x8000;
        cm.reset(new (std::nothrow) CPnCm(stack.get(), station, e.data(), uint32_t(e.size()), &frameId));
        ASSERT_TRUE(cm && cm->m_pArs && cm->m_nSubmoduleCount == submodules);
        ar = &cm->m_pArs[0];
        ar->m_dwFlags |= kArFlagPrimary;
    }

    // The AR holds the real submodules as a Connect gives them, and the station knows the CM object: a
    // port's changes reach the ARs that hold its submodule.
    void HoldSubmodules()
    {
        ASSERT_TRUE(pnsupport::ExpectRealSubmodules(cm.get(), *ar, *stack));
        m_pHeldCm = cm.get();
        Station()->m_ppCm = &m_pHeldCm;
        Station()->m_nCm = 1;
    }

    CPnPort* Port(uint32_t k) { return host.ports[k]; }
    CFilterPort* FilterPort(uint32_t k) { return static_cast<CFilterPort*>(host.ports[k]); }
    CPnStation* Station() { return host.stations[0]; }

    // A neighbour seen on a port; its texts come from the stack's allocator as LLDP keeps them.
    void SetNeighbour(uint32_t port, uint32_t i, const std::string& chassis, const std::string& portId,
                      const uint8_t* mac = nullptr)
    {
        PnPortNeighbour& n = Port(port)->m_aNeighbours[i];
        auto copy = [&](const std::string& t) {
            auto* p = static_cast<uint8_t*>(stack->AllocMessage(uint32_t(t.size())));
            std::memcpy(p, t.data(), t.size());
            return p;
        };
        n.SetU16(PnPortNeighbour::kSlot, uint16_t(i + 1));
        n.SetPointer(PnPortNeighbour::kChassisId, copy(chassis));
        n.SetU16(PnPortNeighbour::kChassisIdLength, uint16_t(chassis.size()));
        n.SetPointer(PnPortNeighbour::kPortId, copy(portId));
        n.SetU16(PnPortNeighbour::kPortIdLength, uint16_t(portId.size()));
        const size_t dot = portId.find('.');
        n.SetU16(PnPortNeighbour::kDotPosition, dot == std::string::npos || portId.size() <= 8 ? 0 : uint16_t(dot));
        if (mac) std::memcpy(n.Bytes() + PnPortNeighbour::kChassisMac, mac, 6);
    }

    // A 64-byte IODReadReq (0x0009) or IODWriteReq (0x0008) header.
    static Bytes Header(uint16_t index, uint16_t slot, uint16_t subslot, uint16_t blockType = 0x0009, uint32_t api = 0)
    {
        Bytes h(64, 0);
        StoreBe16(&h[0], blockType);
        StoreBe16(&h[2], 60);
        h[4] = 1;
        for (int i = 0; i < 16; ++i) h[8 + i] = uint8_t(0x10 + i);
        StoreBe32(&h[24], api);
        StoreBe16(&h[28], slot);
        StoreBe16(&h[30], subslot);
        StoreBe16(&h[34], index);
        return h;
    }

    struct ReadResult {
        uint32_t status;
        Bytes data;
    };
    // A read into a buffer full of stale bytes: whatever the answer holds must have been written.
    ReadResult Read(uint16_t index, uint16_t slot, uint16_t subslot, uint32_t capacity = 4096,
                    uint16_t blockType = 0x0009)
    {
        const Bytes h = Header(index, slot, subslot, blockType);
        Bytes out(capacity, 0xAA);
        uint32_t cb = 0xFFFF;
        const uint32_t status = cm->ReadPdevRecord(ar, h.data(), out.data(), capacity, &cb);
        EXPECT_LE(cb, capacity);
        out.resize(cb);
        return {status, out};
    }
    uint32_t Write(uint16_t index, uint16_t slot, uint16_t subslot, const Bytes& data)
    {
        const Bytes h = Header(index, slot, subslot, 0x0008);
        return cm->WritePdevRecord(ar, h.data(), data.data(), uint32_t(data.size()));
    }

    pntest::CTestStackHost host;
    CRegistryHost registry;
    std::unique_ptr<CMrpStack> stack;
    std::unique_ptr<CPnCm> cm;
    ArEntry* ar = nullptr;
    CPnCm* m_pHeldCm = nullptr;
    uint64_t m_liveBefore = 0;
};

// PnioStatus values as bytes in memory order.
inline uint32_t Status(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    return PnioStatusValue(a, b, c, d);
}

// --- tshark ---

using pcapcheck::HaveTshark;
using pcapcheck::PcapLint;
using pcapcheck::RunCommand;
using pcapcheck::WritePcap;

// A DCE/RPC (UDP, little-endian data representation) response of the PNIO device interface to a read:
// status OK, IODReadResHeader for the record, then the record data.
inline Bytes ReadResponseFrame(uint16_t index, uint16_t slot, uint16_t subslot, const Bytes& record)
{
    Bytes blocks(64, 0);
    StoreBe16(&blocks[0], 0x8009);
    StoreBe16(&blocks[2], 60);
    blocks[4] = 1;
    StoreBe16(&blocks[6], 1);
    for (int i = 0; i < 16; ++i) blocks[8 + i] = uint8_t(i);
    StoreBe16(&blocks[28], slot);
    StoreBe16(&blocks[30], subslot);
    StoreBe16(&blocks[34], index);
    StoreBe32(&blocks[36], uint32_t(record.size()));
    blocks.insert(blocks.end(), record.begin(), record.end());

    Bytes stub(20, 0);
    StoreLe32(&stub[4], uint32_t(blocks.size()));
    StoreLe32(&stub[8], uint32_t(blocks.size()));
    StoreLe32(&stub[16], uint32_t(blocks.size()));
    stub.insert(stub.end(), blocks.begin(), blocks.end());

    // Object, interface (PNIO device) and activity UUIDs in little-endian field order.
    const Bytes object = Hex("0000a0de 976c d111 8271 00010002002a");
    const Bytes iface = Hex("0100a0de 976c d111 8271 00a02442df7d");
    const Bytes activity = Hex("78563412 3412 3412 1234 123456789abc");
    Bytes dce = {4, 2, 0x0A, 0, 0x10, 0, 0, 0};
    dce.insert(dce.end(), object.begin(), object.end());
    dce.insert(dce.end(), iface.begin(), iface.end());
    dce.insert(dce.end(), activity.begin(), activity.end());
    Bytes tail(24, 0);
    StoreLe32(&tail[4], 1);        // interface version
    StoreLe16(&tail[12], 2);       // opnum: read
    StoreLe16(&tail[14], 0xFFFF);  // interface hint
    StoreLe16(&tail[16], 0xFFFF);  // activity hint
    StoreLe16(&tail[18], uint16_t(stub.size()));
    dce.insert(dce.end(), tail.begin(), tail.end());
    dce.insert(dce.end(), stub.begin(), stub.end());

    Bytes f = Hex("020000000001 020000000002 0800");
    Bytes ip = Hex("4500 0000 0001 0000 4011 0000 c0a8000a c0a80001");
    StoreBe16(&ip[2], uint16_t(20 + 8 + dce.size()));
    uint32_t sum = 0;
    for (int i = 0; i < 20; i += 2) sum += LoadBe16(&ip[i]);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    StoreBe16(&ip[10], uint16_t(~sum));
    Bytes udp(8, 0);
    StoreBe16(&udp[0], 34964);
    StoreBe16(&udp[2], 49153);
    StoreBe16(&udp[4], uint16_t(8 + dce.size()));
    f.insert(f.end(), ip.begin(), ip.end());
    f.insert(f.end(), udp.begin(), udp.end());
    f.insert(f.end(), dce.begin(), dce.end());
    return f;
}

// Writes the frames to a capture, which must pass pcap-lint; returns tshark's full decode.
inline std::string DecodeWithTshark(const std::string& name, const std::vector<Bytes>& frames)
{
    const std::string path = ::testing::TempDir() + "/" + name + "_" + std::to_string(getpid()) + ".pcap";
    WritePcap(path, frames);
    const std::string lint = RunCommand(PcapLint() + " " + path + " 2>&1; echo rc=$?");
    EXPECT_NE(lint.find("rc=0"), std::string::npos) << lint;
    const std::string text = RunCommand("tshark -r " + path + " -V 2>/dev/null");
    std::filesystem::remove(path);
    return text;
}

// The block types tshark decoded, in order ("0x0211"), without the IODReadResHeader of each frame.
inline std::vector<std::string> BlockTypes(const std::string& text)
{
    std::vector<std::string> types;
    size_t at = 0;
    while ((at = text.find("BlockType: ", at)) != std::string::npos) {
        const size_t open = text.find("(0x", at);
        const size_t end = text.find('\n', at);
        at = end;
        if (open == std::string::npos || open > end) continue;
        const std::string type = text.substr(open + 1, 6);
        if (type != "0x8009") types.push_back(type);
    }
    return types;
}
using Types = std::vector<std::string>;

}  // namespace pdevtest
