// I&M records as they go on the wire: golden bytes of I&M0, and every I&M family (I&M0-I&M5,
// I&M0FilterData, the asset-management entry, the identity record) wrapped in an IODReadRes of a
// DCE/RPC response over UDP, dissected by tshark through pcap-lint and read back field by field.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include "sim/PcapTap.h"
#include "tests/records/RecordFixture.h"
#include "tests/support/PcapCheck.h"

// Its own namespace: the folder's sources may be compiled together.
namespace pn_cm_im_records_wire_test {

namespace {

using namespace rectest;
using namespace pcapcheck;

Bytes Hex(const char* text)
{
    Bytes b;
    for (const char* p = text; *p;) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        unsigned v = 0;
        std::sscanf(p, "%2x", &v);
        b.push_back(uint8_t(v));
        p += 2;
    }
    return b;
}

TEST_F(RecordFixture, Im0GoldenBytes)
{
    ReadResult r = Read(0xAFF0, 0, 1, false);
    ASSERT_EQ(StatusText(r.status), "0");
    // Block 0x0020, VendorID 0x1A2B, "ORD-4711" and "SN0001" blank-padded, revision 3, V7.7.4, counter 1,
    // profile 0, IM_Version 1.1, IM_Supported 0x003E at the interface.
    const Bytes want =
        Hex("0020 0038 0100 1a2b"
            "4f52442d3437313120202020 2020202020202020"
            "534e3030303120202020 202020202020"
            "0003 56 07 07 04 0001 0000 0000 0101 003e");
    ASSERT_EQ(want.size(), 60u);
    EXPECT_EQ(r.data, want);
    // Another slot reports the same data without IM_Supported; a revision above 255 reads as 255, and a
    // text without third number leaves the internal change at 0.
    std::strcpy(station->m_Texts.szSwRevision, "T300.  2");
    r = Read(0xAFF0, 2, 1, false);
    Bytes other = want;
    other[46] = 'T';
    other[47] = 255;
    other[48] = 2;
    other[49] = 0;
    other[58] = other[59] = 0;
    EXPECT_EQ(r.data, other);
}

// I&M5 carries the hardware revision the station configuration gives, whatever a write of I&M0's hardware
// revision (persisted key 0x1247) made of I&M0's; its software revision is the firmware version text's.
TEST_F(RecordFixture, Im5RevisionsAreTheConfiguredOnes)
{
    station->m_Texts.wDefaultHwRevision = 5;
    struct Case {
        const char* name;
        int written;  // -1: none; 0 takes the configured one back
        uint16_t im0, im5;
    };
    const Case cases[] = {
        {"I&M0 set apart by the fixture", -1, 3, 5},
        {"I&M0 written", 0x1234, 0x1234, 5},
        {"I&M0 written back to the default", 0, 5, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.written >= 0) station->SetHardwareRevision(uint16_t(c.written));
        const ReadResult im0 = Read(0xAFF0, 0, 1, false);
        const ReadResult im5 = Read(0xAFF5, 0, 1, false);
        ASSERT_EQ(StatusText(im5.status), "0");
        ASSERT_EQ(im0.data.size(), 60u);
        ASSERT_EQ(im5.data.size(), 166u);
        EXPECT_EQ(LoadBe16(&im0.data[44]), c.im0);
        // The data block 0x0034 from byte 8: IM_Hardware_Revision at 152, IM_Software_Revision at 154.
        EXPECT_EQ(LoadBe16(&im5.data[8]), 0x0034);
        EXPECT_EQ(LoadBe16(&im5.data[8 + 152]), c.im5);
        EXPECT_EQ(Bytes(im5.data.begin() + 8 + 154, im5.data.begin() + 8 + 158), Hex("56 07 07 04"));
    }
}

TEST_F(RecordFixture, Im0HardwareVariantFromTheLinkedComponent)
{
    Connect();
    host.linked = true;
    stack->m_dwModeFlags |= kPnModeHardware | 0x4000;  // terminal mode makes the stack a hardware variant
    Expected(2, 1)->m_wModuleNumber = 5;
    Expected(2, 1)->m_nModuleIndex = 5;
    Expected(2, 1)->m_wProfileId = 0x4600;
    Expected(2, 1)->m_wProfileSpecificType = 4;
    Bytes order(32, 'O');
    host.answers[73] = order;
    Bytes identity(16, 0);
    StoreBe32(&identity[12], 123456);
    host.answers[72] = identity;
    const char revision[] = "1234      56  BETA 78";  // 22 bytes with the terminator
    host.answers[74] = Bytes(revision, revision + sizeof revision);
    ReadResult r = Read(0xAFF0, 2, 1);
    ASSERT_EQ(StatusText(r.status), "0");
    ASSERT_EQ(r.data.size(), 60u);
    EXPECT_EQ(Bytes(r.data.begin() + 8, r.data.begin() + 28), Bytes(20, 'O'));
    EXPECT_EQ(std::string(r.data.begin() + 28, r.data.begin() + 44), "123456          ");
    EXPECT_EQ(LoadBe16(&r.data[44]), 12);
    EXPECT_EQ(r.data[46], 'T');
    EXPECT_EQ(r.data[47], 34);
    EXPECT_EQ(r.data[48], 56);
    EXPECT_EQ(r.data[49], 0);  // a test version has no internal change
    EXPECT_EQ(LoadBe16(&r.data[52]), 0x4600);
    EXPECT_EQ(LoadBe16(&r.data[54]), 4);
    EXPECT_EQ(LoadBe16(&r.data[58]), 0);
    // The linked requests were asked for module 5.
    bool asked = false;
    for (auto [code, arg] : host.requests) asked = asked || (code == 74 && arg == 5);
    EXPECT_TRUE(asked);
}

// ---- the records as tshark sees them ----

void PutUuidLe(uint8_t* p, const char* text)
{
    unsigned a, b, c, d[8];
    std::sscanf(text, "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &a, &b, &c, &d[0], &d[1], &d[2], &d[3], &d[4], &d[5],
                &d[6], &d[7]);
    StoreLe32(p, a);
    StoreLe16(p + 4, uint16_t(b));
    StoreLe16(p + 6, uint16_t(c));
    for (int i = 0; i < 8; ++i) p[8 + i] = uint8_t(d[i]);
}

uint16_t Checksum(const uint8_t* p, size_t n, uint32_t sum = 0)
{
    for (size_t i = 0; i + 1 < n; i += 2) sum += uint32_t(p[i]) << 8 | p[i + 1];
    if (n & 1) sum += uint32_t(p[n - 1]) << 8;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}

// Ethernet, IPv4 and UDP around a DCE/RPC connectionless PDU.
Bytes UdpFrame(bool toDevice, const Bytes& payload)
{
    const uint8_t dev[4] = {192, 168, 0, 11}, plc[4] = {192, 168, 0, 10};
    const uint8_t devMac[6] = {0x02, 0, 0x5e, 0x10, 0, 1}, plcMac[6] = {0x02, 0, 0x5e, 0x10, 0, 2};
    Bytes f(42 + payload.size(), 0);
    std::memcpy(&f[0], toDevice ? devMac : plcMac, 6);
    std::memcpy(&f[6], toDevice ? plcMac : devMac, 6);
    StoreBe16(&f[12], 0x0800);
    uint8_t* ip = &f[14];
    ip[0] = 0x45;
    StoreBe16(ip + 2, uint16_t(28 + payload.size()));
    ip[8] = 64;
    ip[9] = 17;
    std::memcpy(ip + 12, toDevice ? plc : dev, 4);
    std::memcpy(ip + 16, toDevice ? dev : plc, 4);
    StoreBe16(ip + 10, Checksum(ip, 20));
    uint8_t* udp = ip + 20;
    StoreBe16(udp, toDevice ? 0xC001 : 0x8894);
    StoreBe16(udp + 2, toDevice ? 0x8894 : 0xC001);
    StoreBe16(udp + 4, uint16_t(8 + payload.size()));
    std::memcpy(udp + 8, payload.data(), payload.size());
    uint32_t pseudo = 0;
    for (int i = 12; i < 20; i += 2) pseudo += uint32_t(ip[i]) << 8 | ip[i + 1];
    pseudo += 17 + 8 + uint32_t(payload.size());
    uint16_t sum = Checksum(udp, 8 + payload.size(), pseudo);
    StoreBe16(udp + 6, sum ? sum : 0xFFFF);
    return f;
}

// A DCE/RPC CL read request (opnum 2) or its response, little-endian NDR, with the PNIO arguments.
Bytes RpcPdu(bool response, uint32_t seq, const Bytes& args, uint32_t argsMaximum)
{
    Bytes body;
    auto u32 = [&](uint32_t v) {
        uint8_t b[4];
        StoreLe32(b, v);
        body.insert(body.end(), b, b + 4);
    };
    if (response)
        body.insert(body.end(), 4, 0);  // PNIOStatus
    else
        u32(argsMaximum);
    u32(uint32_t(args.size()));
    u32(argsMaximum);
    u32(0);
    u32(uint32_t(args.size()));
    body.insert(body.end(), args.begin(), args.end());

    Bytes h(80, 0);
    h[0] = 4;
    h[1] = response ? 2 : 0;
    h[2] = response ? 0x0A : 0x20;
    h[4] = 0x10;  // little-endian, ASCII, IEEE
    PutUuidLe(&h[8],
              "dea00000-6c97-11d1-8271-00010102"
              "1a2b");
    PutUuidLe(&h[24], "dea00001-6c97-11d1-8271-00a02442df7d");
    PutUuidLe(&h[40], "0c1d2e3f-4a5b-11ee-9000-0002a5000001");
    StoreLe32(&h[56], response ? 1 : 0);
    StoreLe32(&h[60], 1);
    StoreLe32(&h[64], seq);
    StoreLe16(&h[68], 2);
    StoreLe16(&h[70], 0xFFFF);
    StoreLe16(&h[72], 0xFFFF);
    StoreLe16(&h[74], uint16_t(body.size()));
    h.insert(h.end(), body.begin(), body.end());
    return h;
}

struct Dissected {
    std::string text;
    bool ok = false;
};

Dissected RunTshark(const std::string& path, const std::string& args)
{
    Dissected d;
    const std::string out = path + ".txt";
    d.ok = std::system(("tshark -r '" + path + "' " + args + " > '" + out + "' 2>/dev/null").c_str()) == 0;
    std::ifstream in(out);
    std::stringstream s;
    s << in.rdbuf();
    d.text = s.str();
    std::filesystem::remove(out);
    return d;
}

TEST_F(RecordFixture, ImRecordsDissectedByTshark)
{
    const std::string lint = PcapLint();
    if (lint.empty() || std::system("command -v tshark >/dev/null 2>&1") != 0) KOLVARIS_TOOL_MISSING() << "no tshark";
    Connect();
    station->m_wStationFlags2 = 0x20;
    Write(0xAFF1, ImBlock(0x0021, 60, std::string("feed pump") + std::string(23, ' ') + "hall 3"));
    Write(0xAFF2, ImBlock(0x0022, 22, "2024-05-01 10:00"));
    Write(0xAFF3, ImBlock(0x0023, 60, "spare part 7"));
    Write(0xAFF4, ImBlock(0x0024, 60, "sig"));
    // The module identity as station 0's configuration fills it: its device type, the model text of
    // the role, the serial number of its MAC and the module's asset id.
    const uint8_t mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    std::memcpy(station->m_abMac, mac, 6);
    station->FillModuleIdentity();

    const std::string path = ::testing::TempDir() + "im_records_" + std::to_string(getpid()) + ".pcap";
    sim::CSimPcapTap tap;
    ASSERT_TRUE(tap.Open(path)) << tap.Error();
    uint64_t t = 133000000000000000ull;
    uint32_t seq = 1;
    auto exchange = [&](uint16_t index, const Bytes& data) {
        Bytes req = RecordHeader(0x0009, index, 0, 1, ArUuid(kArSeed), 4096);
        StoreBe16(&req[6], uint16_t(seq));
        Bytes res = RecordHeader(0x8009, index, 0, 1, ArUuid(kArSeed), uint32_t(data.size()));
        StoreBe16(&res[6], uint16_t(seq));
        res.insert(res.end(), data.begin(), data.end());
        Bytes a = UdpFrame(true, RpcPdu(false, seq, req, 64 + 4096));
        Bytes b = UdpFrame(false, RpcPdu(true, seq, res, 64 + 4096));
        tap.Record(a.data(), a.size(), t += 10000);
        tap.Record(b.data(), b.size(), t += 10000);
        ++seq;
    };
    for (uint16_t index : {0xAFF0, 0xAFF1, 0xAFF2, 0xAFF3, 0xAFF4, 0xAFF5, 0xF840, 0xF8F1}) {
        ReadResult r = Read(index);
        ASSERT_EQ(StatusText(r.status), "0") << std::hex << index;
        exchange(index, r.data);
    }
    // The asset-management entry as the host path would start the record.
    Bytes asset(336);
    uint32_t cb = 0;
    PnRecordRequest req = {};
    ASSERT_EQ(cm->ReadAssetManagementEntry(req, asset.data(), uint32_t(asset.size()), &cb), 0u);
    ASSERT_EQ(cb, 336u);
    exchange(0xF880, asset);
    tap.Close();

    EXPECT_EQ(std::system(("bash '" + lint + "' '" + path + "'").c_str()), 0);
    Dissected v = RunTshark(path, "-V");
    ASSERT_TRUE(v.ok);
    for (const char* want :
         {"feed pump", "hall 3", "2024-05-01 10:00", "spare part 7", "ORD-4711", "SN0001",
          "IM Annotation: Orbalix PC   ", "IM Order ID: Orbalix PN Device   ", "IMSerialNumber: 51068085",
          "IM_UniqueIdentifier: 6e776f72-6261-4b11-9e3d-024b56003101", "IM_Supported: 0x003e", "VendorIDLow: 0x79",
          "NumberOfModules: 0x0003", "IMSWRevisionInternalChange: 0x04"})
        EXPECT_NE(v.text.find(want), std::string::npos) << want;
    if (::testing::Test::HasFailure() && std::getenv("KOLVARIS_KEEP_PCAP")) return;
    std::filesystem::remove(path);
}

}  // namespace

}  // namespace pn_cm_im_records_wire_test
