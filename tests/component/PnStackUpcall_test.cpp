// The upcall bases: fixed answers without a host, logging through the object server, the host records
// and the port's multicast filter fallback.
#include "component/PnStackUpcall.h"
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include "component/PnPortUpcall.h"
#include "tests/component/PnStackTestHost.h"

// Its own namespace: the folder's sources may be compiled together.
namespace pn_stack_upcall_test {

namespace {

using pntest::CIoObject;
using pntest::CLogServer;
using pntest::CTestStackHost;

// With no SetOwner call there is no host to ask, so the defaults differ by slot: role and log
// answer 0, the request slots answer 1, MapIoArea answers an interface error and GetStation a null
// pointer.
TEST(StackUpcall, WithoutOwnerEverySlotAnswersItsFixedValue)
{
    CPnStackUpcall up;
    HuxAddr a{};
    // Preset to a nonzero port, so the 0 expected below proves that the call overwrote the address
    // rather than left it alone.
    a.port = 7;
    up.GetOwnHuxAddress(&a);
    EXPECT_EQ(a.port, 0);
    EXPECT_EQ(up.GetRole(), 0u);
    EXPECT_EQ(up.Log(17, "x"), 0u);
    EXPECT_EQ(up.LinkedRequest(50, 0, nullptr, 0, 0), 1u);
    EXPECT_EQ(up.MapIoArea(1, 0, 0, nullptr), qv::E_NOINTERFACE);
    EXPECT_EQ(up.GetStation(0), nullptr);
    EXPECT_EQ(up.RequestParameterSave(), 1u);
    EXPECT_EQ(up.ApplyPortMauTypes(), 1u);
    uint32_t word = 0;
    EXPECT_EQ(up.ReadInfoWord(&word), 1u);
    // A host record written with nobody to take it is a failure.
    EXPECT_NE(up.WriteHostRecord(0x1234, "ab", 2, 0), 0u);
}

// A nonnegative answer, 1 included, comes back as 0. An answer with the top bit set comes back as
// a small error code: 0x98110705 gives 0x705, while 0x80004005 gives 0x700.
TEST(StackUpcall, LogMapsTheObjectServersAnswer)
{
    CTestStackHost host;
    CPnStackUpcall up;
    up.SetOwner(&host);
    EXPECT_EQ(up.Log(18, "%s: Profinet IO -> %d", "pn", 5), 0x712u);  // no object server
    CLogServer server;
    host.server = &server;
    struct Case {
        QvResult answer;
        QvResult expected;
    };
    for (const Case& c : {Case{0, 0}, Case{1, 0}, Case{0x98110705, 0x705}, Case{0x80004005, 0x700}}) {
        server.answer = c.answer;
        EXPECT_EQ(up.Log(18, "%s: Profinet IO -> %d", "pn", 5), c.expected);
    }
    // back() on an empty vector is undefined, hence the fatal check. The recorded line holds the
    // first argument, then the text with its placeholders already filled in.
    ASSERT_FALSE(server.lines.empty());
    EXPECT_EQ(server.lines.back(), "18 pn: Profinet IO -> 5");
}

TEST(StackUpcall, StationIndexBeyondTheTableFindsNothing)
{
    CTestStackHost host;
    CPnStackUpcall up;
    up.SetOwner(&host);
    host.stations.resize(2, nullptr);
    // Any recognisable non-null address will do, because the test only compares the pointer.
    host.stations[1] = reinterpret_cast<CPnStation*>(&host);
    EXPECT_EQ(up.GetStation(1), reinterpret_cast<CPnStation*>(&host));
    EXPECT_EQ(up.GetStation(2), nullptr);
    // The largest index would turn into -1 in a signed comparison and slip under the table size.
    EXPECT_EQ(up.GetStation(0xFFFFFFFF), nullptr);
}

// The last argument picks the entry in the host's ioObjects table. An empty table, a null entry
// (0) and an index past the end (64) all give the same unavailable answer; only entry 1 takes the
// data.
TEST(StackUpcall, IoObjectHostRecord)
{
    CTestStackHost host;
    CPnStackUpcall up;
    up.SetOwner(&host);
    const uint8_t data[3] = {1, 2, 3};
    EXPECT_EQ(up.WriteHostRecord(kPnHostRecordIoParameter, data, 3, 0), kPnHostRecordUnavailable);
    CIoObject io;
    host.ioObjects = {nullptr, &io};
    EXPECT_EQ(up.WriteHostRecord(kPnHostRecordIoParameter, data, 3, 0), kPnHostRecordUnavailable);
    EXPECT_EQ(up.WriteHostRecord(kPnHostRecordIoParameter, data, 3, 64), kPnHostRecordUnavailable);
    ASSERT_EQ(up.WriteHostRecord(kPnHostRecordIoParameter, data, 3, 1), 0u);
    uint8_t out[8] = {};
    void* p = out;
    // The capacity goes in and the stored length comes out: 8 becomes 3.
    uint32_t cb = sizeof out;
    ASSERT_EQ(up.ReadHostRecord(kPnHostRecordIoParameter, &p, &cb, 1), 0u);
    EXPECT_EQ(cb, 3u);
    EXPECT_EQ(std::memcmp(out, data, 3), 0);
    EXPECT_EQ(up.ReadHostRecord(kPnHostRecordIoParameter, &p, &cb, 0), 1u);
    EXPECT_EQ(up.ReadHostRecord(0x4711, &p, &cb, 0), qv::ZEMERR_INVALIDOFFSET);
    EXPECT_EQ(up.WriteHostRecord(0x4711, data, 3, 0), qv::ZEMERR_INVALIDOFFSET);
}

// A register operation has two halves: a write starts it and leaves it pending, and a later read
// fetches one 16-bit result per port. Until it has finished, both a further write and a read
// answer busy.
TEST(StackUpcall, PhyRegisterRecords)
{
    CTestStackHost host;
    CPnStackUpcall up;
    up.SetOwner(&host);
    host.ports.resize(2, nullptr);
    const uint8_t value[2] = {0x12, 0x34};
    uint8_t big[33] = {};
    EXPECT_EQ(up.WriteHostRecord(kPnHostRecordPhyRegister, big, 33, 0x05), qv::ZEMERR_INVALIDSIZE);
    // 0x8005 yields register 5 with port 0xFFFF; the register number comes from the low bits.
    ASSERT_EQ(up.WriteHostRecord(kPnHostRecordPhyRegister, value, 2, 0x8005), 0u);
    EXPECT_EQ(host.phy.nOperation, 4);
    EXPECT_EQ(host.phy.nRegister, 5);
    EXPECT_EQ(host.phy.wPort, 0xFFFF);
    EXPECT_EQ(host.phy.abData[1], 0x34);
    EXPECT_EQ(host.phyStarts, 1);
    EXPECT_EQ(up.WriteHostRecord(kPnHostRecordPhyRegister, value, 2, 0x05), qv::ZEMERR_BUSY);

    uint8_t out[4];
    void* p = out;
    uint32_t cb = 4;
    EXPECT_EQ(up.ReadHostRecord(kPnHostRecordPhyRegister, &p, &cb, 5), qv::ZEMERR_BUSY);
    // The test completes the operation by hand, with one result for each of the two ports in the
    // table.
    host.phy.bPending = false;
    host.phy.nResultPorts = 2;
    host.phy.awResults[0] = 0xAAAA;
    host.phy.awResults[1] = 0x5555;
    // Register 6 does not match the pending write's register 5, so the results are refused.
    EXPECT_EQ(up.ReadHostRecord(kPnHostRecordPhyRegister, &p, &cb, 6), qv::ZEMERR_INVALIDDATA);
    // Two ports at 2 bytes each need 4 bytes, so 3 is one too few.
    cb = 3;
    EXPECT_EQ(up.ReadHostRecord(kPnHostRecordPhyRegister, &p, &cb, 5), qv::ZEMERR_INVALIDSIZE);
    cb = 4;
    ASSERT_EQ(up.ReadHostRecord(kPnHostRecordPhyRegister, &p, &cb, 5), 0u);
    // Port 1's result starts at out[2]. Both bytes of each value are equal, so these checks hold
    // in either byte order.
    EXPECT_EQ(out[0], 0xAA);
    EXPECT_EQ(out[3], 0x55);
    // One result no longer matches the two ports in the table.
    host.phy.nResultPorts = 1;
    EXPECT_EQ(up.ReadHostRecord(kPnHostRecordPhyRegister, &p, &cb, 5), qv::ZEMERR_INVALIDDATA);
}

// Three ports need 3 * 4 = 12 bytes. Without 0x8000 in the last argument the write succeeds but
// starts nothing; with it, a short length or null data is refused before the operation starts.
TEST(StackUpcall, PortSpeedRecordNeedsOneValuePerPort)
{
    CTestStackHost host;
    CPnStackUpcall up;
    up.SetOwner(&host);
    host.ports.resize(3, nullptr);
    const int32_t speeds[3] = {100, -1, 1000};
    EXPECT_EQ(up.WriteHostRecord(kPnHostRecordPortSpeed, speeds, 12, 0x0000), 0u);
    EXPECT_EQ(host.phyStarts, 0);
    EXPECT_EQ(up.WriteHostRecord(kPnHostRecordPortSpeed, speeds, 8, 0x8000), qv::ZEMERR_INVALIDSIZE);
    EXPECT_EQ(up.WriteHostRecord(kPnHostRecordPortSpeed, nullptr, 12, 0x8000), qv::ZEMERR_INVALIDSIZE);
    EXPECT_EQ(host.phyStarts, 0);
    ASSERT_EQ(up.WriteHostRecord(kPnHostRecordPortSpeed, speeds, 12, 0x8000), 0u);
    EXPECT_EQ(host.phy.nOperation, 5);
    // The 32-bit inputs are stored as 16-bit values, so -1 reads back as 0xFFFF.
    uint16_t w[3];
    std::memcpy(w, host.phy.abData, sizeof w);
    EXPECT_EQ(w[0], 100);
    EXPECT_EQ(w[1], 0xFFFF);
    EXPECT_EQ(w[2], 1000);
    EXPECT_EQ(up.WriteHostRecord(kPnHostRecordPortSpeed, speeds, 12, 0x8000), qv::ZEMERR_BUSY);
}

// Records the order of the adapter calls. The filter flag selects which path the port takes, and
// answer is what the set, delete, add and remove calls return; the parameter call returns 0
// regardless.
class CFilterHost : public CPnPortHost {
public:
    bool filter = false;
    QvResult answer = 0;
    std::vector<std::string> calls;
    bool HasAdapter() override { return true; }
    bool HasMulticastFilter() override { return filter; }
    QvResult FilterSet(const uint8_t*, uint32_t enable) override
    {
        calls.push_back("set" + std::to_string(enable));
        return answer;
    }
    QvResult FilterDelete(const uint8_t*) override
    {
        calls.push_back("delete");
        return answer;
    }
    QvResult AdapterAddMulticast(const uint8_t*) override
    {
        calls.push_back("add");
        return answer;
    }
    QvResult AdapterRemoveMulticast(const uint8_t*) override
    {
        calls.push_back("remove");
        return answer;
    }
    QvResult SetAdapterParameter(uint32_t id, uint32_t cb, const void* data) override
    {
        // Only the first byte of the value is recorded, whatever the length.
        calls.push_back("param" + std::to_string(id) + "=" + std::to_string(*static_cast<const uint8_t*>(data)));
        return 0;
    }
};

TEST(PortUpcall, MulticastFilterPaths)
{
    const uint8_t mac[6] = {1, 0x0E, 0xCF, 0, 0, 0};
    CFilterHost host;
    CPnPortUpcall up;
    EXPECT_EQ(up.SetMulticastFilter(mac, 0, 1), 1u);
    up.SetOwner(&host);
    EXPECT_EQ(up.SetMulticastFilter(mac, 1, 0), 0u);  // nothing to delete without a filter
    EXPECT_TRUE(host.calls.empty());
    EXPECT_EQ(up.SetMulticastFilter(mac, 0, 1), 0u);
    EXPECT_EQ(up.SetMulticastFilter(mac, 0, 0), 0u);
    host.filter = true;
    // A failing answer separates the two calls below: delete hides it, while set passes it on even
    // though a parameter write follows.
    host.answer = qv::QV_E_NOMOREENTRIES;
    EXPECT_EQ(up.SetMulticastFilter(mac, 1, 0), 0u);  // delete answers 0 whatever the filter says
    EXPECT_EQ(up.SetMulticastFilter(mac, 0, 1), qv::QV_E_NOMOREENTRIES);
    // The list spans both phases: add and remove ran without a filter, the rest with one. The
    // delete request made without a filter left no entry.
    const std::vector<std::string> expected = {"add", "remove", "delete", "set1", "param50397286=1"};
    EXPECT_EQ(host.calls, expected);
}

}  // namespace

}  // namespace pn_stack_upcall_test
