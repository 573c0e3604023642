// Time synchronisation records: 0x80F5 written and handed to a terminal name service (requests 7, 8 and
// 13), read back through it as 0x80F5 and 0x80F0, the port data 0x80F3 and assignment 0x80F2, hostile
// counts and names.
#include <gtest/gtest.h>
#include "component/PnStationPortSubmodule.h"
#include "records/PnRecordServices.h"
#include "tests/records/BlockBuilder.h"
#include "tests/records/PdevTestFixture.h"

// Its own namespace: the folder's sources may be compiled together.
namespace time_sync_records_test {

namespace {

using namespace pdevtest;
using namespace blockbuilder;

const uint32_t kDenied = Status(0xDF, 0x80, 0xB6, 0x00);
const uint32_t kBadParameter = Status(0xDF, 0x80, 0xB8, 0x00);

Bytes Values(uint16_t count, uint8_t seed)
{
    Bytes b;
    Be16(b, count);
    for (uint32_t i = 0; i < 8u * count; ++i) b.push_back(uint8_t(seed + i));
    return b;
}

// A port entry: slot 0, subslot, value 3, five values, `swapped` values, four values.
Bytes PortEntry(uint16_t subslot, uint16_t swapped)
{
    Bytes b;
    Be16(b, 0);
    Be16(b, subslot);
    b.insert(b.end(), {3, 0, 0, 0});
    Append(b, BlockNoPad(0x027B, 0, Values(5, 0x10)));
    Append(b, BlockNoPad(0x0273, 0, Values(swapped, 0x40)));
    Append(b, BlockNoPad(0x027C, 0, Values(4, 0x80)));
    return b;
}

Bytes TimeDomain(const std::string& name)
{
    Bytes b;
    Be16(b, 7);
    Be32(b, 1000);
    Be32(b, 2000);
    Be16(b, 3);
    Be16(b, 4);
    for (int i = 0; i < 16; ++i) b.push_back(uint8_t(0xC0 + i));
    b.push_back(uint8_t(name.size()));
    b.insert(b.end(), name.begin(), name.end());
    while ((b.size() + 6) % 4) b.push_back(0);
    return BlockNoPad(0x0274, 0, b);
}

struct Record {
    std::vector<Bytes> ports;
    std::vector<Bytes> domains;
    std::string name = "clock-a";
};

Bytes TimeRecord(const Record& r)
{
    Bytes body;
    for (int i = 0; i < 32; ++i) body.push_back(uint8_t(i + 1));
    Bytes ports;
    Be16(ports, uint16_t(r.ports.size()));
    for (const Bytes& p : r.ports) Append(ports, p);
    Append(body, BlockNoPad(0x0272, 0, ports));
    Be32(body, 0x01020304);
    Be16(body, 0x0506);
    Be16(body, uint16_t(r.domains.size()));
    for (const Bytes& d : r.domains) Append(body, d);
    const size_t from = body.size();
    for (int i = 0; i < 24; ++i) body.push_back(uint8_t(0x60 + i));
    Be16(body, uint16_t(r.name.size()));
    body.insert(body.end(), r.name.begin(), r.name.end());
    while ((body.size() - from) % 4) body.push_back(0);
    return Block(0x0271, 0, body);
}

class TimeSyncRecords : public PdevFixture {
protected:
    ReadResult ReadTime(uint16_t index, uint16_t subslot = 0x8000, uint8_t transport = 0)
    {
        PnRecordRequest req = {};
        req.pAr = ar;
        req.wIndex = index;
        req.wSubslot = subslot;
        req.byTransportKind = transport;
        Bytes out(4096, 0xAA);
        uint32_t cb = 0;
        const uint32_t status = PnReadTimeSyncRecord(*cm, req, out.data(), uint32_t(out.size()), &cb);
        out.resize(cb);
        return {status, out};
    }
};

TEST_F(TimeSyncRecords, WrittenRecordGoesToTheNameServiceAndReadsBack)
{
    Build(2);
    host.nameService = true;
    const Bytes record =
        TimeRecord({{PortEntry(0x8001, 2), PortEntry(0x8002, 0)}, {TimeDomain("domain-1"), TimeDomain("d2")}});
    EXPECT_EQ(Write(0x80F5, 0, 0x8001, record), kDenied);
    ASSERT_EQ(Write(0x80F5, 0, 0x8000, record), 0u);
    EXPECT_NE(stack->m_wPdevOptions & 0x40, 0);
    EXPECT_EQ(stack->m_bTimeSync, 1);

    // Each port's area with request 7 and its port, the domains with 8, the parameters with 13.
    ASSERT_EQ(host.nameRequests.size(), 4u);
    EXPECT_EQ(host.nameRequests[0].code, 7u);
    EXPECT_EQ(host.nameRequests[1].code, 7u);
    EXPECT_EQ(host.nameRequests[1].port, 1u);
    EXPECT_EQ(host.nameRequests[2].code, 8u);
    EXPECT_EQ(host.nameRequests[3].code, 13u);
    const Bytes area = host.nameRequests[0].data;
    ASSERT_EQ(area.size(), 144u);
    EXPECT_EQ(LoadLe16(&area[2]), 0x8001u);
    EXPECT_EQ(area[4], 3);
    EXPECT_EQ(area[6], 0x10);
    EXPECT_EQ(area[46], 0x80);
    EXPECT_EQ(LoadLe16(&area[78]), 2u);
    EXPECT_EQ(area[80], 0x47);  // the first swapped value, byte-reversed
    const Bytes parameters = host.nameRequests[3].data;
    ASSERT_EQ(parameters.size(), 616u);
    EXPECT_EQ(parameters[0], 1);
    EXPECT_EQ(parameters[32], 0x01);
    EXPECT_EQ(parameters[38], 0x60);
    EXPECT_EQ(parameters[56], 0x70);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&parameters[64])), "clock-a");

    // The service answers the parameters it was given: the record reads back as written.
    host.nameServiceData = parameters;
    const ReadResult back = ReadTime(0x80F5);
    ASSERT_EQ(back.status, 0u);
    EXPECT_EQ(ToHex(back.data), ToHex(record));
    EXPECT_EQ(host.nameRequests.back().code, 13u);
    EXPECT_EQ(host.nameRequests.back().read, 1u);

    // 0x80F0 adds the second name part and the trailer block.
    const ReadResult f0 = ReadTime(0x80F0);
    ASSERT_EQ(f0.status, 0u);
    EXPECT_EQ(LoadBe16(&f0.data[0]), 0x0270u);
    EXPECT_EQ(f0.data.size(), record.size() + 16 + 4 + 56);
    EXPECT_EQ(LoadBe16(&f0.data[2]) + 4u, f0.data.size());

    // tshark's dissector knows these blocks up to the time domains; it lacks the 8-byte value behind the
    // name UUID, so the capture is not linted, only the part it decodes is checked.
    if (!HaveTshark()) KOLVARIS_TOOL_MISSING() << "tshark not available";
    const std::string path = ::testing::TempDir() + "/timesync_" + std::to_string(getpid()) + ".pcap";
    WritePcap(path, {ReadResponseFrame(0x80F5, 0, 0x8000, back.data)});
    const std::string text = RunCommand("tshark -r " + path + " -V 2>/dev/null");
    std::filesystem::remove(path);
    EXPECT_EQ(BlockTypes(text), (Types{"0x0271", "0x0272", "0x027b", "0x0273", "0x027c", "0x027b", "0x0273",
                                       "0x027c", "0x0274", "0x0274"}))
        << text;
    EXPECT_NE(text.find("TimeDomainName: domain-1"), std::string::npos) << text;
    EXPECT_NE(text.find("TimeDomainName: d2"), std::string::npos) << text;
    EXPECT_NE(text.find("NetworkDeadline: The Deadline in Microseconds (16909060)"), std::string::npos) << text;
}

TEST_F(TimeSyncRecords, PortDataAndAssignment)
{
    Build(2);
    Port(0)->m_wOperationalMauType = 16;
    Port(1)->m_wOperationalMauType = 16;
    Port(1)->m_bLinkState = 2;  // down: no MAU type reported
    StoreLe16(Port(0)->m_abPortRecord + 2, 0x8001);
    Port(0)->m_abPortRecord[78] = 2;
    Port(0)->SetTxDelayLocal(120);
    Port(1)->SetTxDelayLocal(130);
    Port(1)->SetRxDelayLocal(170);

    EXPECT_EQ(ReadTime(0x80F3, 0x8001).status, Status(0xDE, 0x80, 0xB0, 0x00));
    const ReadResult rpc = ReadTime(0x80F3);
    ASSERT_EQ(rpc.status, 0u);
    EXPECT_EQ(ToHex(rpc.data), ToHex(Hex("0277 0046 0100 0000"
                                         "027d 001c 0100 0002"
                                         "0000 8001 0010 0000 02 05 0000"
                                         "0000 0000 0000 0000 00 05 0000"
                                         "0000f3de 00000082 000000aa"
                                         "0278 0004 0100 0000"
                                         "640000ff 640000ff 0040 0060 0000")));
    const ReadResult rsi = ReadTime(0x80F3, 0x8000, kCmTransportRsi);
    EXPECT_EQ(LoadBe32(&rsi.data[40]), 64500u);

    std::memset(stack->m_aTimeDomains[1] + 16, 1, 16);
    StoreLe16(stack->m_aTimeDomains[1], 0x0042);
    Port(1)->m_wTimeDomainNumber = 1;
    Port(1)->m_bTimeSyncValue = 9;
    const ReadResult assignment = ReadTime(0x80F2);
    ASSERT_EQ(assignment.status, 0u);
    EXPECT_EQ(ToHex(assignment.data), ToHex(Hex("0276 0024 0100 0002"
                                                "0000 8001 0000 00 00"
                                                "0000 8002 0042 09 00"
                                                "00000000000000000000000000000000")));

    if (!HaveTshark()) KOLVARIS_TOOL_MISSING() << "tshark not available";
    DecodeWithTshark("timeports", {ReadResponseFrame(0x80F3, 0, 0x8000, rpc.data),
                                   ReadResponseFrame(0x80F2, 0, 0x8000, assignment.data)});
}

// A name service that answers no bytes leaves the module's zeroed blocks: the records read as without
// the service.
TEST_F(TimeSyncRecords, NameServiceWithoutAnswerBytes)
{
    Build(2);
    for (uint16_t index : {0x80F5, 0x80F0, 0x80F2}) {
        SCOPED_TRACE(index);
        host.nameService = false;
        const ReadResult plain = ReadTime(index);
        host.nameService = true;
        const ReadResult served = ReadTime(index);
        ASSERT_EQ(plain.status, 0u);
        EXPECT_EQ(served.status, 0u);
        EXPECT_EQ(ToHex(served.data), ToHex(plain.data));
        ASSERT_FALSE(host.nameRequests.empty());
        EXPECT_EQ(host.nameRequests.back().read, 1u);
        host.nameRequests.clear();
    }
}

TEST_F(TimeSyncRecords, HostileCountsAndNames)
{
    Build(2);
    host.nameService = true;
    const Record good = {{PortEntry(0x8001, 1)}, {TimeDomain("a")}};
    Record threeDomains = good;
    threeDomains.domains = {TimeDomain("a"), TimeDomain("b"), TimeDomain("c")};
    Record unknownPort = good;
    unknownPort.ports = {PortEntry(0x8005, 1)};
    Record longName = good;
    longName.name = std::string(241, 'n');
    Record longDomainName = good;
    longDomainName.domains = {TimeDomain(std::string(241, 'd'))};
    Bytes cut = TimeRecord(good);
    cut.resize(cut.size() - 6);  // the name runs past the record
    Bytes morePorts = TimeRecord(good);
    StoreBe16(&morePorts[46], 40);  // 40 port entries counted, one there
    Bytes manySwapped = TimeRecord(good);
    StoreBe16(&manySwapped[48 + 8 + 6 + 2 + 40 + 6], 0x4000);
    struct Case {
        const char* name;
        Bytes data;
    };
    const Case cases[] = {{"three time domains", TimeRecord(threeDomains)},
                          {"unknown port", TimeRecord(unknownPort)},
                          {"name above 240", TimeRecord(longName)},
                          {"domain name above 240", TimeRecord(longDomainName)},
                          {"cut record", cut},
                          {"more ports than entries", morePorts},
                          {"swapped values past the record", manySwapped},
                          {"header only", Bytes(8, 0)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Write(0x80F5, 0, 0x8000, c.data), kBadParameter);
        EXPECT_TRUE(host.nameRequests.empty());
        EXPECT_EQ(stack->m_bTimeSync, 0);
        EXPECT_EQ(Port(0)->m_abPortRecord[4], 0);
    }
    // Nine swapped values keep eight.
    ASSERT_EQ(Write(0x80F5, 0, 0x8000, TimeRecord({{PortEntry(0x8001, 9)}, {}})), 0u);
    EXPECT_EQ(LoadLe16(Port(0)->m_abPortRecord + 78), 8u);
}

// Port-submodule mode: 0x80F2 names the station's port submodules; the one with a port object passes the
// values on to it. An entry naming none answers DF 80 B8 00 and keeps the earlier entries.
TEST_F(TimeSyncRecords, PortAssignmentWrittenToPortSubmodules)
{
    Build(2);
    stack->m_dwModeFlags |= kPnModePortSubmodules;
    CPnPortSubmodule a(Station(), stack.get(), 0), b(Station(), stack.get(), 1);
    SubmoduleEntry ea{}, eb{};
    ea.m_wSubslot = 0x8001;
    eb.m_wSubslot = 0x8002;
    a.m_pSubmodule = &ea;
    b.m_pSubmodule = &eb;
    b.m_pPort = Port(1);
    CPnPortSubmodule* list[2] = {&a, &b};
    Station()->m_ppPortSubmodules = list;
    Station()->m_nPortSubmodules = 2;

    ASSERT_EQ(Write(0x80F2, 0, 0x8000, Hex("0276 0014 0100 0002 0000 8001 0003 05 00 0000 8002 0001 06 00")), 0u);
    EXPECT_EQ(a.m_wTimeDomainNumber, 3u);
    EXPECT_EQ(a.m_bTimeSyncValue, 5);
    EXPECT_EQ(b.m_wTimeDomainNumber, 1u);
    EXPECT_EQ(Port(1)->m_bTimeSyncValue, 6);
    EXPECT_EQ(Port(0)->m_bTimeSyncValue, 0);  // the adapter port of subslot 0x8001 is not the one named

    EXPECT_EQ(Write(0x80F2, 0, 0x8000, Hex("0276 0014 0100 0002 0000 8001 0007 05 00 0000 8009 0001 06 00")),
              kBadParameter);
    EXPECT_EQ(a.m_wTimeDomainNumber, 7u);

    a.FreeBuffers();
    b.FreeBuffers();
    Station()->m_ppPortSubmodules = nullptr;
    Station()->m_nPortSubmodules = 0;
}

}  // namespace

}  // namespace time_sync_records_test
