// DCP device side: Get, Identify and Set as byte tables, the bounds of answers and blocks, the delayed
// Identify answers, the requester lock and the per-cycle upkeep.
#include <gtest/gtest.h>
#include <cstring>
#include "framework/Md5.h"
#include "net/PnDcpDispatch.h"
#include "net/PnDcpIdentity.h"
#include "tests/net/DcpTestFixture.h"

// Its own namespace: the folder's sources may be compiled together.
namespace pn_dcp_device_test {

namespace {

using namespace dcptest;
using stationtest::StationFields;

// Drives one device-role station through its DCP handlers and returns what it answered. Make has
// to come first, because it fills s and mac, which the other helpers use. Get, Set and Identify
// build a request from kController, call the matching handler directly and look at what was added
// to Sent(). Tests of addressing, FrameIDs and the requester lock enter through
// PnDcpDispatchRequest or HandleDcpRequest instead. The station keeps its state from one call to
// the next, so the order of requests inside a test matters.
class DcpDevice : public DcpFixture {
protected:
    CPnStationServer* s = nullptr;
    // Copied from the station in Make; it is the destination of unicast requests and the source
    // address expected in answers.
    uint8_t mac[6] = {};

    // With the defaults the station has one port and neither CM object nor AR.
    // ArLocksSetExceptSignal asks for one of each, since it reaches into m_ppCm[0]->m_pArs[0].
    void Make(StationFields f = {}, uint32_t ports = 1, uint16_t devices = 0, uint16_t ars = 0)
    {
        s = Device(f, ports, kPnRoleDevice, devices, ars);
        std::memcpy(mac, s->m_abMac, 6);
    }
    // Returns the answer frame, or an empty one when the request was dropped. dataLength overrides
    // the DCPDataLength field without changing the bytes sent; with -1 the field counts the blocks
    // really present.
    Bytes Get(const Bytes& pairs, int dataLength = -1)
    {
        const Bytes f = Request(mac, kController, kPnDcpFrameIdGetSet, kPnDcpServiceGet, pairs, 0, dataLength);
        // Counting first tells a dropped request from an answered one; Sent().back() alone could
        // return the answer to an earlier request.
        const size_t before = Sent().size();
        s->HandleDcpGetRequest(f.data(), uint32_t(f.size()), 0);
        return Sent().size() > before ? Sent().back() : Bytes{};
    }
    // Returns one result per answered block, in block order. An empty vector means that no answer
    // was sent, so index the result only where an answer is certain, or assert its size first.
    std::vector<SetResult> Set(const Bytes& blocks)
    {
        const Bytes f = Request(mac, kController, kPnDcpFrameIdGetSet, kPnDcpServiceSet, blocks);
        const size_t before = Sent().size();
        s->HandleDcpSetRequest(f.data(), uint32_t(f.size()), 0);
        return Sent().size() > before ? SetResults(Sent().back()) : std::vector<SetResult>{};
    }
    // An Identify parked in a slot and sent by the upkeep once its delay ran out.
    Bytes Identify(const Bytes& filters, const uint8_t* dst = kIdentifyAll, uint16_t delay = 1)
    {
        const Bytes f = Request(dst, kController, kPnDcpFrameIdIdentify, kPnDcpServiceIdentify, filters, delay);
        const size_t before = Sent().size();
        s->HandleDcpIdentifyRequest(f.data(), uint32_t(f.size()), 0);
        // The handler only parks the answer. Running the longest possible delay makes it due
        // whatever delay factor and MAC produced it, and the upkeep call after it does the
        // sending.
        Tick(s, kPnDcpDelayMaxUs, 10000);
        s->ServiceDcpPending();
        return Sent().size() > before ? Sent().back() : Bytes{};
    }
    std::string Name() const { return s->m_Texts.szNameOfStation; }
};

// High byte first, as the DCP fields are on the wire: 0x0042 becomes 00 42.
Bytes Be16(uint16_t v)
{
    return Bytes{uint8_t(v >> 8), uint8_t(v)};
}

// A response block as the answer holds it: option, suboption, length, BlockInfo, data, pad.
Bytes Answer(uint8_t option, uint8_t suboption, uint16_t info, const Bytes& data)
{
    // BlockInfo belongs to the data and counts in the block length. The name "station-a" gives
    // length 2 + 9 = 11, and with the 4-byte header and one pad byte the block takes 16 bytes.
    Bytes d = Be16(info);
    d.insert(d.end(), data.begin(), data.end());
    return Block(option, suboption, d);
}
// A refused option comes back inside a 5/4 response block: length 3 covers option, suboption and
// error code, and the final 0 is the pad byte that the odd length calls for.
Bytes Error(uint8_t option, uint8_t suboption, uint8_t error)
{
    return {5, 4, 0, 3, option, suboption, error, 0};
}

// Sends one pair per request, so that each block or error can be compared on its own. Errors are
// answers too: option 3 or 7 gets error 1 here, while the suboptions 1/3 and 2/6 get error 2.
TEST_F(DcpDevice, GetAnswersEachPairWithItsBlockOrError)
{
    Make();
    const Bytes ip = {192, 168, 0, 10, 255, 255, 255, 0, 192, 168, 0, 1};
    struct Case {
        Bytes pairs;
        Bytes blocks;
    } cases[] = {
        {{1, 1}, Answer(1, 1, 0, Bytes(mac, mac + 6))},
        {{1, 2}, Answer(1, 2, 1, ip)},
        {{2, 2}, Answer(2, 2, 0, Text("station-a"))},
        {{2, 3}, Answer(2, 3, 0, {0x00, 0x42, 0x01, 0x01})},
        {{2, 4}, Answer(2, 4, 0, {1, 0})},
        {{2, 7}, Answer(2, 7, 0, {0, 0})},
        {{2, 8}, Answer(2, 8, 0, {0x02, 0x79, 0x0E, 0x01})},
        {{2, 11}, Answer(2, 11, 0, {0x00, 0x03})},
        {{1, 3}, Error(1, 3, 2)},
        {{2, 6}, Error(2, 6, 2)},
        {{2, 10}, Error(2, 10, 1)},
        {{3, 1}, Error(3, 1, 1)},
        {{7, 1}, Error(7, 1, 1)},
        {{7, 9}, Error(7, 9, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.pairs));
        const Bytes f = Get(c.pairs);
        // Short answers are padded to the 60-byte Ethernet minimum. The assertion also keeps the
        // fixed offsets below inside the frame, since a dropped request yields an empty one.
        ASSERT_GE(f.size(), 60u);
        EXPECT_EQ(Bytes(f.begin(), f.begin() + 6), Bytes(kController, kController + 6));
        EXPECT_EQ(Bytes(f.begin() + 6, f.begin() + 12), Bytes(mac, mac + 6));
        // The answer carries a VLAN tag that the request lacks, which moves the DCP fields by 4
        // bytes: FrameID at 18, service and type at 20, Xid at 22, blocks from 30. Service 3 with
        // type 1 and the request's Xid mark it as the matching response.
        EXPECT_EQ(Bytes(f.begin() + 12, f.begin() + 28),
                  (Bytes{0x81, 0x00, 0x00, 0x00, 0x88, 0x92, 0xFE, 0xFD, 3, 1, 0x11, 0x22, 0x33, 0x44, 0, 0}));
        EXPECT_EQ(AnswerBlocks(f), c.blocks);
    }
    // The totals follow the table above: 14 requests, of which the last 6 are answered with an
    // error block. Adding a case means changing these numbers as well.
    EXPECT_EQ(s->m_Dcp.Counters().nGetRequests, 14u);
    EXPECT_EQ(s->m_Dcp.Counters().nGetErrors, 6u);
    EXPECT_FALSE(s->m_Dcp.IsRequestPending());
}

TEST_F(DcpDevice, GetOddLengthAsksForTheByteAfterTheList)
{
    // An odd DCPDataLength is rounded up to whole pairs rather than dropped, so the last pair
    // takes its suboption from the byte behind the counted list.
    Make();
    // DCPDataLength 3: pairs 2/2 and 1/<the byte after the list>, here 1 → the MAC block.
    Bytes f = Get({2, 2, 1, 1}, 3);
    Bytes expected = Answer(2, 2, 0, Text("station-a"));
    stationtest::Append(expected, Answer(1, 1, 0, Bytes(mac, mac + 6)));
    EXPECT_EQ(AnswerBlocks(f), expected);
}

TEST_F(DcpDevice, GetWhoseAnswerWouldNotFitIsDropped)
{
    Make();
    // Each 2/5 pair is answered with a DeviceOptions block of over 20 bytes: 700 pairs cannot fit.
    Bytes pairs;
    for (int i = 0; i < 700; ++i) stationtest::Append(pairs, {2, 5});
    // The request itself is only 1400 bytes of pairs, but the answer would need more than 14000.
    // The handler sends nothing at all instead of a shortened answer and counts the request as
    // malformed.
    EXPECT_TRUE(Get(pairs).empty());
    EXPECT_EQ(s->m_Dcp.Counters().nMalformed, 1u);
    EXPECT_EQ(s->m_Dcp.Counters().nGetResponses, 0u);
}

TEST_F(DcpDevice, IdentifyAllAnswersTheFixedBlockOrder)
{
    Make();
    // The filter 0xFF/0xFF with no data matches every station, so the blocks in the answer all
    // come from the append phase and show its own order.
    const Bytes f = Identify(Block(0xFF, 0xFF, {}));
    ASSERT_FALSE(f.empty());
    EXPECT_EQ(LoadBe16(f.data() + 18), 0xFEFF);
    EXPECT_EQ(Bytes(f.begin() + 6, f.begin() + 12), Bytes(mac, mac + 6));
    const Bytes b = AnswerBlocks(f);
    std::vector<std::pair<int, int>> order;
    // Walks the blocks as they lie in the frame: 4 header bytes, the data, then one pad byte if
    // the length is odd. The pad is not part of the length, so leaving out len & 1 would misread
    // the header after the first odd block.
    for (size_t i = 0; i + 4 <= b.size();) {
        order.push_back({b[i], b[i + 1]});
        const uint16_t len = LoadBe16(b.data() + i + 2);
        i += 4 + len + (len & 1);
    }
    const std::vector<std::pair<int, int>> expected = {{2, 5}, {2, 1}, {2, 2}, {2, 3}, {2, 7}, {2, 4}, {1, 2}, {2, 8}};
    EXPECT_EQ(order, expected);
    // DeviceOptions of Identify: 1/1 before 1/2; no 2/7 without a CM object.
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 24),
              (Bytes{2, 5, 0, 20, 0, 0, 2, 1, 2, 2, 2, 3, 2, 4, 2, 5, 2, 6, 2, 8, 1, 1, 1, 2}));
    EXPECT_EQ(s->m_Dcp.Counters().anIdentifyResponses[0], 1u);
}

// Filters are combined with AND and compared exactly: the name must agree in case and full length,
// and a filter for something the station lacks rejects the request rather than being skipped.
TEST_F(DcpDevice, IdentifyFilters)
{
    Make();
    struct Case {
        const char* what;
        Bytes filters;
        bool answered;
    } cases[] = {
        {"name", Block(2, 2, Text("station-a")), true},
        {"name in other case", Block(2, 2, Text("Station-a")), false},
        {"name prefix", Block(2, 2, Text("station")), false},
        {"empty name filter", Block(2, 2, {}), false},
        {"device id", Block(2, 3, {0x00, 0x42, 0x01, 0x01}), true},
        {"other device id", Block(2, 3, {0x00, 0x42, 0x01, 0x02}), false},
        {"role", Block(2, 4, {1, 0}), true},
        {"ip 12 bytes", Block(1, 2, {192, 168, 0, 10, 255, 255, 255, 0, 192, 168, 0, 1}), true},
        {"other ip", Block(1, 2, {192, 168, 0, 11, 255, 255, 255, 0, 192, 168, 0, 1}), false},
        {"instance without cm", Block(2, 7, {0, 1, 0, 0}), false},
        {"oem id", Block(2, 8, {0x02, 0x79, 0x0E, 0x01}), true},
        {"vendor value", Block(2, 1, Text("x")), false},
        {"alias without neighbours", Block(2, 6, Text("port-001.x")), false},
        {"rsi without the flag", Block(2, 10, {0, 0x3F}), true},
        {"option 7 without service", Block(7, 3, Bytes(16, 0)), false},
        {"unknown option", Block(9, 9, {}), false},
        {"all with another suboption", Block(0xFF, 1, {}), false},
        {"second filter fails",
         [] {
             Bytes b = Block(2, 2, Text("station-a"));
             stationtest::Append(b, Block(2, 4, {2, 0}));
             return b;
         }(),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(!Identify(c.filters).empty(), c.answered);
    }
    // A matching filter writes its block in place; the append phase leaves it out.
    const Bytes b = AnswerBlocks(Identify(Block(2, 2, Text("station-a"))));
    // The name filter came first, so its block leads the answer, ahead of the 2/5 block that
    // starts an unfiltered one.
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 16), Answer(2, 2, 0, Text("station-a")));
    size_t names = 0;
    for (size_t i = 0; i + 4 <= b.size();) {
        // Adds 1 for a 2/2 block and 0 for others; a count of 2 would mean that the append phase
        // repeated the block written by the filter.
        names += b[i] == 2 && b[i + 1] == 2;
        const uint16_t len = LoadBe16(b.data() + i + 2);
        i += 4 + len + (len & 1);
    }
    EXPECT_EQ(names, 1u);
}

TEST_F(DcpDevice, IdentifyFilterPastDataLengthIsDropped)
{
    Make();
    Bytes filter = Block(2, 2, Text("station-a"));
    // DCPDataLength stops inside the name: the block claims more than remains.
    const Bytes f = Request(kIdentifyAll, kController, kPnDcpFrameIdIdentify, kPnDcpServiceIdentify, filter, 1, 8);
    s->HandleDcpIdentifyRequest(f.data(), uint32_t(f.size()), 0);
    // A slot is in use while it holds the marker. Looking at the slots shows that the request was
    // dropped on arrival and not merely left waiting for its delay.
    for (uint32_t i = 0; i < kPnDcpSlotCount; ++i) EXPECT_NE(s->m_Dcp.Slot(i).wMarker, kPnDcpSlotMarker);
    EXPECT_EQ(s->m_Dcp.Counters().nMalformed, 1u);
}

TEST_F(DcpDevice, IdentifyFiltersThatExpandPastTheAnswerBufferAreDropped)
{
    Make();
    // Each 14-byte name filter becomes a 16-byte block: 100 of them fit a request but not the answer.
    Bytes filters;
    for (int i = 0; i < 100; ++i) stationtest::Append(filters, Block(2, 2, Text("station-a")));
    // 100 filters of 14 bytes make 1400, plus 26 header bytes 1426, so the request is a legal
    // frame. The answer blocks would take 1600 bytes, which is why room has to be checked for each
    // block written and not just for the request.
    ASSERT_LE(filters.size() + 26, 1500u);
    EXPECT_TRUE(Identify(filters).empty());
    EXPECT_EQ(s->m_Dcp.Counters().nMalformed, 1u);
}

TEST_F(DcpDevice, IdentifyDelayAndSlots)
{
    Make();
    const Bytes all = Block(0xFF, 0xFF, {});
    // Factor 1 and factor 0 both answer after 10 ms.
    for (uint16_t factor : {1, 0}) {
        const Bytes f = Request(kIdentifyAll, kController, kPnDcpFrameIdIdentify, kPnDcpServiceIdentify, all, factor);
        s->HandleDcpIdentifyRequest(f.data(), uint32_t(f.size()), 0);
        EXPECT_EQ(s->m_Dcp.Slot(0).nCountdown, 10000);
        // At 9 ms the answer must still wait; the last millisecond makes it due. Together the two
        // checks pin the delay to 10 ms from both sides.
        Tick(s, 9000);
        s->ServiceDcpPending();
        EXPECT_EQ(Sent().size(), factor == 1 ? 0u : 1u);
        Tick(s, 1000);
        s->ServiceDcpPending();
        EXPECT_EQ(Sent().size(), factor == 1 ? 1u : 2u);
    }
    // For larger factors the delay spreads stations by address: the last two MAC bytes modulo the
    // factor, times 10 ms. With bytes 0x05 0x03 and factor 0x400 that is 1283 % 1024 = 259, or
    // 2.59 s.
    EXPECT_EQ(PnDcpIdentifyDelayUs(mac, 0x0400), ((uint32_t(mac[4]) << 8 | mac[5]) % 0x400) * 10000u);
    const uint8_t far[6] = {0, 0, 0, 0, 0xFF, 0xFF};
    // The delay is capped at 64 s. Here 65535 % 32768 = 32767 steps of 10 ms would be 327.67 s.
    EXPECT_EQ(PnDcpIdentifyDelayUs(far, 0x8000), 64000000u);

    // Five answers whose time has come but that the upkeep has not sent yet still hold their slots.
    for (int i = 0; i < 6; ++i) {
        const Bytes f =
            Request(kIdentifyAll, kController, kPnDcpFrameIdIdentify, kPnDcpServiceIdentify, all, 1, -1, uint32_t(i));
        s->HandleDcpIdentifyRequest(f.data(), uint32_t(f.size()), 0);
        Tick(s, 10000);
    }
    Sent().clear();
    s->ServiceDcpPending();
    // The sixth request, Xid 5, found no free slot and got no answer; it must not overwrite one
    // that is waiting. The five others go out in a single upkeep call, in slot order.
    ASSERT_EQ(Sent().size(), 5u);
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(LoadBe32(Sent()[i].data() + 22), i);
}

// The upkeep walks the slots only while one holds an answer: a slot sent and taken again, a slot
// still waiting beside it, and a reset that empties them all.
TEST_F(DcpDevice, SlotsTakenSentAndResetKeepTheirCountdowns)
{
    Make();
    const Bytes all = Block(0xFF, 0xFF, {});
    // The same request with a chosen Xid, so that a sent answer can be traced back to the request
    // that took the slot.
    auto identify = [&](uint32_t xid) {
        const Bytes f =
            Request(kIdentifyAll, kController, kPnDcpFrameIdIdentify, kPnDcpServiceIdentify, all, 1, -1, xid);
        s->HandleDcpIdentifyRequest(f.data(), uint32_t(f.size()), 0);
    };
    EXPECT_TRUE(s->m_Dcp.IsQuiet());
    identify(1);  // slot 0, 10 ms
    Tick(s, 6000);
    identify(2);  // slot 1, 10 ms: 4 ms behind slot 0
    EXPECT_FALSE(s->m_Dcp.IsQuiet());
    Tick(s, 4000);
    s->ServiceDcpPending();
    ASSERT_EQ(Sent().size(), 1u);
    EXPECT_EQ(LoadBe32(Sent()[0].data() + 22), 1u);
    EXPECT_NE(s->m_Dcp.Slot(0).wMarker, kPnDcpSlotMarker);
    // Slot 1 was taken at 6 ms and has run for 4 ms, leaving 6 of its 10. Sending slot 0 must
    // neither disturb that countdown nor stop the upkeep of the slots.
    EXPECT_EQ(s->m_Dcp.Slot(1).nCountdown, 6000);
    identify(3);  // the freed slot 0 again
    EXPECT_EQ(s->m_Dcp.Slot(0).wMarker, kPnDcpSlotMarker);
    Tick(s, 6000);
    // The reused slot starts from a full 10 ms: 10000 - 6000 = 4000. Slot 1 reaches exactly 0 in
    // the same time, and 0 already counts as due.
    EXPECT_EQ(s->m_Dcp.Slot(0).nCountdown, 4000);
    EXPECT_EQ(s->m_Dcp.Slot(1).nCountdown, 0);
    s->ServiceDcpPending();
    ASSERT_EQ(Sent().size(), 2u);
    EXPECT_EQ(LoadBe32(Sent()[1].data() + 22), 2u);
    // A countdown without a floor still runs below 0 when a tick overshoots it.
    Tick(s, 5000, 5000);
    // One step of 5 ms on a rest of 4 ms gives -1000. The upkeep is not called here, so the answer
    // to Xid 3 is still parked when Reset comes.
    EXPECT_EQ(s->m_Dcp.Slot(0).nCountdown, -1000);
    s->m_Dcp.Reset();
    EXPECT_TRUE(s->m_Dcp.IsQuiet());
    Tick(s, 20000);
    s->ServiceDcpPending();
    // Reset discards the parked answer: 20 ms later nothing more has been sent, and Xid 3 never
    // appears.
    EXPECT_EQ(Sent().size(), 2u);
    identify(4);
    EXPECT_EQ(s->m_Dcp.Slot(0).nCountdown, 10000);
    Tick(s, 10000);
    s->ServiceDcpPending();
    ASSERT_EQ(Sent().size(), 3u);
    EXPECT_EQ(LoadBe32(Sent()[2].data() + 22), 4u);
    EXPECT_TRUE(s->m_Dcp.IsQuiet());
}

// Runs the table against one station, so the blocks that succeed stay in force and are checked
// after the loop. A refused block is still answered, with its own option, suboption and error
// code.
TEST_F(DcpDevice, SetBlocksAndTheirErrors)
{
    Make();
    const Bytes q0 = {0, 0};
    // Takes q by value, so q0 stays the bare two-byte BlockQualifier and can be put in front of
    // each block's data.
    auto with = [](Bytes q, const Bytes& d) {
        stationtest::Append(q, d);
        return q;
    };
    const Bytes ip = {10, 1, 2, 3, 255, 0, 0, 0, 10, 0, 0, 1};
    struct Case {
        const char* what;
        Bytes block;
        uint8_t error;
    } cases[] = {
        {"ip length 12", Block(1, 2, ip), 3},
        {"ip length 16", Block(1, 2, with(with(q0, ip), {0, 0})), 3},
        {"ip bad mask", Block(1, 2, with(q0, {10, 1, 2, 3, 255, 0, 255, 0, 0, 0, 0, 0})), 3},
        {"ip", Block(1, 2, with(q0, ip)), 0},
        {"mac", Block(1, 1, with(q0, Bytes(6, 1))), 5},
        {"ip other suboption", Block(1, 9, q0), 2},
        {"name length 0", Block(2, 2, {}), 3},
        {"name length 1", Block(2, 2, {0}), 3},
        {"name invalid", Block(2, 2, with(q0, Text("Bad_Name"))), 3},
        {"name", Block(2, 2, with(q0, Text("line-1.plc"))), 0},
        {"device id", Block(2, 3, with(q0, {0, 1, 0, 2})), 5},
        {"device other", Block(2, 9, q0), 2},
        {"dhcp", Block(3, 61, q0), 3},
        {"start", Block(5, 1, q0), 0},
        {"stop", Block(5, 2, q0), 0},
        {"signal", Block(5, 3, {0, 1, 1, 0}), 0},
        {"response block", Block(5, 4, q0), 2},
        {"reset mode 1", Block(5, 6, {0, 1}), 2},
        {"terminal without service", Block(7, 1, with(q0, Bytes(16, 1))), 2},
        {"unknown option", Block(9, 1, q0), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = Set(c.block);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0], (SetResult{c.block[0], c.block[1], c.error}));
    }
    EXPECT_EQ(Name(), "line-1.plc");
    // Address, mask and gateway lie in bytes 4 to 15 of m_IpSuite, in the order the block carries
    // them.
    EXPECT_EQ(Bytes(s->m_IpSuite + 4, s->m_IpSuite + 16), ip);
    EXPECT_EQ(s->m_Dcp.SignalUs(), kPnDcpSignalUs);
    EXPECT_EQ(s->m_wStationStatus & 0x2, 0x2u);
    // 15 of the 20 cases expect a nonzero error; keep this number in step with the table.
    EXPECT_EQ(s->m_Dcp.Counters().nSetErrors, 15u);
    // The answer is one 8-byte result per block and at least 60 bytes long.
    EXPECT_EQ(Sent().back().size(), 60u);
}

// A reset to factory by DCP takes the interface back to a new device's: the current MRP domain record
// (default name, no UUID, a ring client's 20/20/4), the sync and IR data with the subdomain name
// buffer, and every port's PDPort values, IR data and time-sync record; the device waits for a sync.
TEST_F(DcpDevice, ResetToFactoryTakesMrpSyncAndPortRecordsBack)
{
    // Two ports, because the ring client's role and link values checked below apply to a device
    // that can be part of a ring.
    Make({}, 2);
    // From here on each value is set to something other than what the reset must leave. A field
    // that already held its default would pass even if the reset skipped it.
    MrpDomainRecord r{};
    r.wIndex = 1;
    std::strcpy(r.szName, "plant-ring");
    std::memset(r.abUuid, 0x11, sizeof r.abUuid);
    r.wLinkDownInterval = 50;
    r.wLinkUpInterval = 60;
    r.wLinkChangeCount = 7;
    stack->m_nMrpDomain = 1;
    stack->SetMrpDomainTable(&r, 1);
    // Makes sure that a current domain record exists, because the reset is checked through
    // m_pMrpDomain.
    ASSERT_NE(stack->m_pMrpDomain, nullptr);
    stack->m_nMrpRole = 2;
    stack->m_wPdevContent = 0x7;
    stack->m_wPdevOptions = 0x9;
    std::memset(stack->m_abSubdomainUuid, 0x5E, 16);
    std::memset(stack->m_abIrDataUuid, 0x1A, 16);
    stack->m_SyncData.dwPllWindow = 500;
    stack->m_wSendClockFactor = 32;
    stack->m_nSyncTimeoutReload = 6000;
    stack->m_dwMaxBridgeDelay = 1500;
    // The buffer comes from the stack's own AllocMessage, and the name in it has no terminator, so
    // m_cbSubdomainName alone gives its length. Pointer and length must go back to null and 0
    // together.
    stack->m_pSubdomainName = static_cast<uint8_t*>(stack->AllocMessage(4));
    std::memcpy(stack->m_pSubdomainName, "ring", 4);
    stack->m_cbSubdomainName = 4;
    stack->m_nDeviceSyncState = 6;
    for (CPnPort* port : host.ports) {
        port->m_wAdjustFlags = 0x1F;
        port->SetPeerToPeerBoundary(1);
        port->m_dwMaxPortTxDelay = 200;
        port->m_nBeginEnd = 1;
        port->m_aBeginEnd[0].adwValues[2] = 30000;
        port->m_nPhases = 1;
        port->m_bHasIrData = 1;
        port->m_abPortRecord[4] = 3;
        port->m_wTimeDomainNumber = 1;
    }

    const auto result = Set(Block(5, 6, {0, 8}));
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0].error, 0);

    const MrpDomainRecord* d = stack->m_pMrpDomain;
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->szName, "MRP Domain");
    EXPECT_EQ(Bytes(d->abUuid, d->abUuid + 16), Bytes(16, 0xFF));
    EXPECT_EQ(d->wLinkDownInterval, 20u);
    EXPECT_EQ(d->wLinkUpInterval, 20u);
    EXPECT_EQ(d->wLinkChangeCount, 4u);
    EXPECT_EQ(stack->m_nMrpRole, 1u);  // a client with two ports
    EXPECT_EQ(stack->m_wPdevContent, 0u);
    EXPECT_EQ(stack->m_wPdevOptions, 0u);
    EXPECT_EQ(Bytes(stack->m_abSubdomainUuid, stack->m_abSubdomainUuid + 16), Bytes(16, 0));
    EXPECT_EQ(Bytes(stack->m_abIrDataUuid, stack->m_abIrDataUuid + 16), Bytes(16, 0));
    EXPECT_EQ(stack->m_SyncData.dwPllWindow, 0u);
    // Not every default is zero: the phase tolerance returns to 1000, so clearing the whole sync
    // state with zeros would not be enough.
    EXPECT_EQ(stack->m_dwPhaseTolerance, 1000u);
    EXPECT_EQ(stack->m_wSendClockFactor, 0u);
    EXPECT_EQ(stack->m_nSyncTimeoutReload, 0u);
    EXPECT_EQ(stack->m_dwMaxBridgeDelay, 0u);
    EXPECT_EQ(stack->m_pSubdomainName, nullptr);
    EXPECT_EQ(stack->m_cbSubdomainName, 0u);
    EXPECT_EQ(stack->m_nDeviceSyncState, 2u);
    for (CPnPort* port : host.ports) {
        EXPECT_EQ(port->m_wAdjustFlags, 0u);
        EXPECT_EQ(port->GetPeerToPeerBoundary(), 0u);
        EXPECT_EQ(port->m_dwMaxPortTxDelay, 0u);
        EXPECT_EQ(port->m_nBeginEnd, 0u);
        EXPECT_EQ(port->m_aBeginEnd[0].adwValues[2], 0u);
        EXPECT_EQ(port->m_nPhases, 0u);
        EXPECT_EQ(port->m_bHasIrData, 0u);
        EXPECT_EQ(port->m_abPortRecord[4], 0u);
        EXPECT_EQ(port->m_wTimeDomainNumber, 0u);
    }
}

// With one port the reset domain keeps no ring values and the MRP role is none.
TEST_F(DcpDevice, ResetToFactoryOfAOnePortDevice)
{
    Make({}, 1);
    MrpDomainRecord r{};
    r.wIndex = 1;
    std::strcpy(r.szName, "plant-ring");
    r.wLinkChangeCount = 7;
    stack->m_nMrpDomain = 1;
    stack->SetMrpDomainTable(&r, 1);
    stack->m_nMrpRole = 1;
    ASSERT_EQ(Set(Block(5, 6, {0, 8}))[0].error, 0);
    EXPECT_EQ(stack->m_nMrpRole, 0u);
    EXPECT_STREQ(stack->m_pMrpDomain->szName, "MRP Domain");
    EXPECT_EQ(stack->m_pMrpDomain->wLinkChangeCount, 0u);
}

TEST_F(DcpDevice, SetLengthsOutsideTheRulesChangeNothing)
{
    Make();
    const Bytes before(s->m_IpSuite, s->m_IpSuite + 16);
    // Block lengths 0-13 and 15 of the IP parameter: nothing read, nothing changed.
    for (uint16_t len : {0, 2, 4, 13, 15}) {
        Bytes data(len, 0x0A);
        EXPECT_EQ(Set(Block(1, 2, data))[0].error, 3) << len;
    }
    EXPECT_EQ(Bytes(s->m_IpSuite, s->m_IpSuite + 16), before);
    // A name block of length 2 (qualifier only) sets the empty name.
    EXPECT_EQ(Set(Block(2, 2, {0, 0}))[0].error, 0);
    EXPECT_EQ(Name(), "");
}

TEST_F(DcpDevice, SetWithABlockPastDataLengthIsDroppedWhole)
{
    Make();
    Bytes blocks = Block(2, 2, {0, 1, 'a', 'b'});
    // The second block claims 40 data bytes where 2 follow. The valid name block ahead of it must
    // not take effect either, so the block lengths have to be checked before the first block is
    // applied.
    stationtest::Append(blocks, Bytes{5, 3, 0, 40, 0, 0});
    const Bytes f = Request(mac, kController, kPnDcpFrameIdGetSet, kPnDcpServiceSet, blocks);
    s->HandleDcpSetRequest(f.data(), uint32_t(f.size()), 0);
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(Name(), "station-a");
    EXPECT_EQ(s->m_Dcp.SignalUs(), 0);
}

// A reset block is its BlockQualifier alone, and ResetToFactory's qualifier 0 is reserved (the older
// FactoryReset carries 0): a malformed reset changes nothing; a well-formed one resets.
TEST_F(DcpDevice, ResetBlocksWithoutAValidQualifierChangeNothing)
{
    struct Case {
        const char* what;
        Bytes block;
        uint8_t error;
    } cases[] = {
        {"reset to factory, length 0", Block(5, 6, {}), 3},
        {"reset to factory, length 1", Block(5, 6, {0}), 3},
        {"reset to factory, qualifier 0", Block(5, 6, {0, 0}), 2},
        {"reset to factory, qualifier 0xFF", Block(5, 6, {0, 0xFF}), 2},
        {"reset to factory, qualifier and two bytes more", Block(5, 6, {0, 4, 0, 0}), 3},
        {"factory reset, length 0", Block(5, 5, {}), 3},
        {"factory reset, length 1", Block(5, 5, {4}), 3},
        {"factory reset, qualifier 2 and two bytes more", Block(5, 5, {0, 2, 0, 0}), 3},
    };
    const Bytes ip = {0, 1, 10, 0, 0, 5, 255, 0, 0, 0, 0, 0, 0, 0};
    Make();
    // Gives the station an address of its own before the snapshot, so that a reset carried out by
    // mistake would show in the comparison.
    ASSERT_EQ(Set(Block(1, 2, ip))[0].error, 0);
    const Bytes suite(s->m_IpSuite, s->m_IpSuite + 16);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Error 3 stands for a wrong length and 2 for a qualifier that is not accepted. The length
        // decides first: {0, 4, 0, 0} holds the valid qualifier 4 and still gets 3.
        EXPECT_EQ(Set(c.block), (std::vector<SetResult>{{5, c.block[1], c.error}}));
        EXPECT_EQ(Name(), "station-a");
        EXPECT_EQ(Bytes(s->m_IpSuite, s->m_IpSuite + 16), suite);
    }
    // Well formed, they reset: ResetToFactory of all data (4), FactoryReset with its qualifier 0.
    for (const Bytes& block : {Block(5, 6, {0, 4}), Block(5, 5, {0, 0})}) {
        ASSERT_EQ(Set(Block(2, 2, {0, 0, 'n', 'a', 'm', 'e'}))[0].error, 0);
        ASSERT_EQ(Set(Block(1, 2, ip))[0].error, 0);
        EXPECT_EQ(Set(block), (std::vector<SetResult>{{5, block[1], 0}}));
        EXPECT_EQ(Name(), "");
        EXPECT_EQ(Bytes(s->m_IpSuite + 4, s->m_IpSuite + 16), Bytes(12, 0));
    }
}

// Requests that no station sees: a DCPDataLength past the frame (whose padding would be taken for
// blocks) and a FrameID that is not the service's.
TEST_F(DcpDevice, MalformedRequestsReachNoStation)
{
    Make();
    // Fills a frame to 60 bytes as a NIC would, and leaves longer ones as they are.
    auto padded = [](Bytes f) {
        f.resize(std::max<size_t>(f.size(), 60), 0);
        return f;
    };
    const Bytes all = Block(0xFF, 0xFF, {});
    struct Case {
        const char* what;
        Bytes frame;
    } cases[] = {
        {"Get with DCPDataLength 1400",
         padded(Request(mac, kController, kPnDcpFrameIdGetSet, kPnDcpServiceGet, {2, 2}, 0, 1400))},
        {"Identify with DCPDataLength 1400",
         padded(Request(kIdentifyAll, kController, kPnDcpFrameIdIdentify, kPnDcpServiceIdentify, all, 1, 1400))},
        {"Set one byte past the frame",
         Request(mac, kController, kPnDcpFrameIdGetSet, kPnDcpServiceSet, Block(5, 6, {0, 0}), 0, 7)},
        {"Identify on FrameID 0xFEFF to the station",
         padded(Request(mac, kController, kPnDcpFrameIdIdentifyResponse, kPnDcpServiceIdentify, all, 1))},
        {"Identify on FrameID 0xFEFF to all",
         padded(Request(kIdentifyAll, kController, kPnDcpFrameIdIdentifyResponse, kPnDcpServiceIdentify, all, 1))},
        {"Identify on FrameID 0xFEFD",
         padded(Request(mac, kController, kPnDcpFrameIdGetSet, kPnDcpServiceIdentify, all))},
        {"Get on FrameID 0xFEFE", padded(Request(mac, kController, kPnDcpFrameIdIdentify, kPnDcpServiceGet, {2, 2}))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(PnDcpDispatchRequest(stack.get(), c.frame.data(), uint32_t(c.frame.size()), 0),
                  PnDcpDispatchResult::Ignored);
        // An ignored Identify must not have parked an answer either, so the longest delay is run
        // before Sent() is checked.
        Tick(s, kPnDcpDelayMaxUs, 10000);
        s->ServiceDcpPending();
        EXPECT_TRUE(Sent().empty());
        EXPECT_EQ(Name(), "station-a");
    }
    // The same requests well formed are answered, the Get whatever padding follows its blocks.
    const Bytes get = padded(Request(mac, kController, kPnDcpFrameIdGetSet, kPnDcpServiceGet, {2, 2}));
    EXPECT_EQ(PnDcpDispatchRequest(stack.get(), get.data(), uint32_t(get.size()), 0), PnDcpDispatchResult::Handled);
    ASSERT_EQ(Sent().size(), 1u);
    EXPECT_EQ(AnswerBlocks(Sent()[0]), Answer(2, 2, 0, Text("station-a")));
}

// A frame that nothing padded (a veth; on a wire the NIC pads it to 60 bytes): DCPDataLength counts the
// pad byte of the last, odd-length block, which the frame lacks. Served as if padded when every block is
// whole; a block the frame's end cuts, a missing byte that is no pad, or more than one, drop it.
TEST_F(DcpDevice, ShortFrameLackingOnlyTheLastPadByteIsServed)
{
    Make();
    const std::string name = "plc-17-characters";  // 17: the name block is 19 long, odd
    Bytes nameData{0, 1};
    stationtest::Append(nameData, Text(name));
    const Bytes nameBlock = Block(2, 2, nameData);  // 4 + 19 + pad = 24
    // Shortens the frame but leaves DCPDataLength as Request wrote it, which gives the mismatch
    // under test.
    auto cut = [](Bytes f, size_t n) {
        f.resize(f.size() - n);
        return f;
    };
    Bytes signalThenName = Block(5, 3, {0, 1});
    stationtest::Append(signalThenName, nameBlock);
    const Bytes filter = Block(2, 2, Text("station-a-station"));  // 17, the Identify's name filter
    struct Case {
        const char* what;
        Bytes frame;
        bool served;
    } cases[] = {
        {"Set of a 17-character name, 49 bytes, DCPDataLength 24",
         cut(Request(mac, kController, kPnDcpFrameIdGetSet, kPnDcpServiceSet, nameBlock), 1), true},
        {"Signal and the name, the name last",
         cut(Request(mac, kController, kPnDcpFrameIdGetSet, kPnDcpServiceSet, signalThenName), 1), true},
        {"the name block cut by the frame's end",
         cut(Request(mac, kController, kPnDcpFrameIdGetSet, kPnDcpServiceSet, nameBlock), 2), false},
        {"two bytes past the frame",
         cut(Request(mac, kController, kPnDcpFrameIdGetSet, kPnDcpServiceSet, nameBlock, 0, 25), 1), false},
        {"an even last block one byte past the frame",
         Request(mac, kController, kPnDcpFrameIdGetSet, kPnDcpServiceSet, Block(5, 3, {0, 1}), 0, 7), false},
        {"Get one byte past its pairs",
         Request(mac, kController, kPnDcpFrameIdGetSet, kPnDcpServiceGet, {2, 2, 2}, 0, 4), false},
        {"Identify with a 17-character name filter",
         cut(Request(kIdentifyAll, kController, kPnDcpFrameIdIdentify, kPnDcpServiceIdentify, filter, 1), 1), true},
    };
    ASSERT_EQ(cases[0].frame.size(), 49u);
    ASSERT_EQ(LoadBe16(cases[0].frame.data() + 24), 24u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh station for each case, because a served Set renames it. The frames were built
        // with the MAC of the first station, so they reach the new one only as long as the fixture
        // gives it the same address. The framework's own TearDown pairs with the last SetUp here.
        TearDown();
        SetUp();
        Make({.name = "station-a-station"});
        const size_t before = Sent().size();
        const PnDcpDispatchResult r = PnDcpDispatchRequest(stack.get(), c.frame.data(), uint32_t(c.frame.size()), 0);
        Tick(s, kPnDcpDelayMaxUs, 10000);
        s->ServiceDcpPending();
        EXPECT_EQ(r, c.served ? PnDcpDispatchResult::Handled : PnDcpDispatchResult::Ignored);
        EXPECT_EQ(Sent().size(), before + (c.served ? 1 : 0));
        // Byte 16 of an untagged request is the service. A served Identify answers but changes
        // nothing, so it belongs with the dropped frames in the name check below.
        if (c.served && c.frame[16] == kPnDcpServiceSet) {
            EXPECT_EQ(Name(), name);
            const std::vector<SetResult> results = SetResults(Sent().back());
            ASSERT_FALSE(results.empty());
            EXPECT_EQ(results.back(), (SetResult{2, 2, 0}));
        } else {
            EXPECT_EQ(Name(), "station-a-station");
        }
    }
}

TEST_F(DcpDevice, ArLocksSetExceptSignal)
{
    Make({}, 1, 1, 1);
    ArEntry& ar = s->m_ppCm[0]->m_pArs[0];
    // With these two values the AR locks the station against Set: the name gets error 5, while the
    // Signal in the same request is carried out. The lock is decided per block, not per request.
    ar.m_nARStatus = 1;
    ar.m_dwARProperties = 0x08000000;
    Bytes blocks = Block(2, 2, {0, 0, 'x'});
    stationtest::Append(blocks, Block(5, 3, {0, 1}));
    EXPECT_EQ(Set(blocks), (std::vector<SetResult>{{2, 2, 5}, {5, 3, 0}}));
    EXPECT_EQ(Name(), "station-a");
    // An IP change during a running AR over RSI is carried out; over RPC it is refused with 6.
    ar.m_dwARProperties = 0;
    ar.m_dwFlags = kArFlagRsi;
    const Bytes ip = {0, 1, 10, 0, 0, 5, 255, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(Set(Block(1, 2, ip))[0].error, 0);
    ar.m_dwFlags = 0;
    EXPECT_EQ(Set(Block(1, 2, ip))[0].error, 6);
}

TEST_F(DcpDevice, RequesterLock)
{
    Make();
    const Bytes get = Request(mac, kController, kPnDcpFrameIdGetSet, kPnDcpServiceGet, {2, 2});
    const Bytes other = Request(mac, kOtherController, kPnDcpFrameIdGetSet, kPnDcpServiceGet, {2, 2});
    EXPECT_TRUE(s->HandleDcpRequest(get.data(), uint32_t(get.size()), 0));
    // Set by hand so that the next line can show that a refused request clears the pending mark.
    s->m_Dcp.MarkRequestPending();
    EXPECT_FALSE(s->HandleDcpRequest(other.data(), uint32_t(other.size()), 0));
    EXPECT_FALSE(s->m_Dcp.IsRequestPending());
    Tick(s, 2000000);
    // The locked requester is still served, and its lock starts again.
    EXPECT_TRUE(s->HandleDcpRequest(get.data(), uint32_t(get.size()), 0));
    // 4 s after the first request but only 2 s after the second: the refusal proves that the
    // repeated Get restarted the lock. At 3 s after the second it has run out and the other
    // controller is served.
    Tick(s, 2000000);
    EXPECT_FALSE(s->HandleDcpRequest(other.data(), uint32_t(other.size()), 0));
    Tick(s, 1000000);
    EXPECT_TRUE(s->HandleDcpRequest(other.data(), uint32_t(other.size()), 0));
    // Two answers to the first requester and one to the other; the two refused requests sent
    // nothing.
    EXPECT_EQ(Sent().size(), 3u);
}

TEST_F(DcpDevice, DispatchToStations)
{
    Make();
    const uint8_t* own = s->m_Dcp.NameMulticast();
    // Differs from the station's own name address in the last byte whatever the name hashes to:
    // 0x20 normally, and 0x21 when the own address already ends in 0x20.
    const uint8_t foreign[6] = {0x01, 0x0E, 0xCF, 0x00, 0x00, uint8_t(own[5] == 0x20 ? 0x21 : 0x20)};
    const Bytes all = Block(0xFF, 0xFF, {});
    struct Case {
        const uint8_t* dst;
        PnDcpDispatchResult result;
    } cases[] = {
        {kIdentifyAll, PnDcpDispatchResult::Handled},
        {own, PnDcpDispatchResult::Handled},
        {foreign, PnDcpDispatchResult::NoStation},
    };
    for (const Case& c : cases) {
        const Bytes f = Request(c.dst, kController, kPnDcpFrameIdIdentify, kPnDcpServiceIdentify, all, 1);
        EXPECT_EQ(PnDcpDispatchRequest(stack.get(), f.data(), uint32_t(f.size()), 0), c.result);
    }
    // The name multicast address counts as such and is remembered for the answer counter.
    EXPECT_EQ(s->m_Dcp.Counters().nIdentifyNameMulticast, 1u);
    const Bytes get = Request(mac, kController, kPnDcpFrameIdGetSet, kPnDcpServiceGet, {2, 2});
    const Bytes other = Request(mac, kOtherController, kPnDcpFrameIdGetSet, kPnDcpServiceGet, {2, 2});
    EXPECT_EQ(PnDcpDispatchRequest(stack.get(), get.data(), uint32_t(get.size()), 0), PnDcpDispatchResult::Handled);
    // The Get just before locked the station to kController, so this result depends on the order
    // of the two calls.
    EXPECT_EQ(PnDcpDispatchRequest(stack.get(), other.data(), uint32_t(other.size()), 0), PnDcpDispatchResult::Refused);
    Bytes response = get;
    // Byte 17 is the service type; the value 1 turns the request into a response, which the
    // dispatcher reports separately and does not pass on as a request.
    response[17] = 1;
    EXPECT_EQ(PnDcpDispatchRequest(stack.get(), response.data(), uint32_t(response.size()), 0),
              PnDcpDispatchResult::Response);
    // 26 bytes hold the header alone, while DCPDataLength still announces the 2-byte pair.
    EXPECT_EQ(PnDcpDispatchRequest(stack.get(), get.data(), 26, 0), PnDcpDispatchResult::Ignored);
}

TEST_F(DcpDevice, NameMulticastFollowsTheNameAndThePortFilter)
{
    StationFields f;
    f.flags3 = 0x4;
    Make(f);
    uint8_t digest[16];
    Md5Digest(digest, "station-a", 9);
    // The last address byte is 0x20 plus the low 5 bits of the last MD5 byte, which gives 0x20 to
    // 0x3F. A digest ending in 0xE7 gives 0x07 and so 0x27.
    const Bytes first = {0x01, 0x0E, 0xCF, 0x00, 0x00, uint8_t(0x20 + (digest[15] & 0x1F))};
    EXPECT_EQ(Bytes(s->m_Dcp.NameMulticast(), s->m_Dcp.NameMulticast() + 6), first);
    // Drops the calls made while the station was set up, so that the two counted below belong to
    // the rename.
    portHosts[0]->filterCalls.clear();
    ASSERT_EQ(s->SetNameOfStation("other", 5, 0, 0x1F), 0u);
    Md5Digest(digest, "other", 5);
    const Bytes second = {0x01, 0x0E, 0xCF, 0x00, 0x00, uint8_t(0x20 + (digest[15] & 0x1F))};
    ASSERT_EQ(portHosts[0]->filterCalls.size(), 2u);
    // The old address is passed with 0 before the new one with 1, so a renamed station does not
    // keep listening on its former name.
    EXPECT_EQ(portHosts[0]->filterCalls[0], std::make_pair(first, 0u));
    EXPECT_EQ(portHosts[0]->filterCalls[1], std::make_pair(second, 1u));
}

// A name known before port 0 has its adapter (configured, or read back from the registry before
// PreOp->SafeOp) reaches the port's filter with the first upkeep that finds the adapter, once.
TEST_F(DcpDevice, NameMulticastReachesTheFilterOnceTheAdapterIsThere)
{
    auto address = [](const std::string& name) {
        uint8_t digest[16];
        Md5Digest(digest, name.data(), uint32_t(name.size()));
        return Bytes{0x01, 0x0E, 0xCF, 0x00, 0x00, uint8_t(0x20 + (digest[15] & 0x1F))};
    };
    StationFields f;
    f.flags3 = 0x4;
    Make(f);
    CRecordingPortHost& port0 = *portHosts[0];
    port0.adapter = false;
    port0.filterCalls.clear();
    const std::string stored = "from-registry";
    // The length counts the terminating NUL, hence size() + 1.
    s->ApplyRegistryAnswer(0x1234, 0, uint32_t(stored.size() + 1), reinterpret_cast<const uint8_t*>(stored.c_str()));
    EXPECT_EQ(Name(), stored);
    EXPECT_EQ(Bytes(s->m_Dcp.NameMulticast(), s->m_Dcp.NameMulticast() + 6), address(stored));
    // Without an adapter the upkeep must leave the filter alone and still remember that the
    // address is outstanding; otherwise the calls below would have nothing to deliver.
    s->ServiceDcpPending();
    EXPECT_TRUE(port0.filterCalls.empty());

    port0.adapter = true;
    s->ServiceDcpPending();
    // The second call checks that the address is not handed over again on later cycles.
    s->ServiceDcpPending();
    ASSERT_EQ(port0.filterCalls.size(), 1u);
    EXPECT_EQ(port0.filterCalls[0], std::make_pair(address(stored), 1u));
}

TEST_F(DcpDevice, UpkeepDerivesTheDcpState)
{
    Make();
    EXPECT_EQ(s->m_byDcpState, 0);
    // The state moves one step per upkeep call: 0 to 3, then 6 for a station that has both name
    // and address.
    EXPECT_EQ(s->ServiceDcpPending(), 3);
    EXPECT_EQ(s->ServiceDcpPending(), 6);
    // Without an IP address the state falls to 5, and the addressed flag alone brings it back to
    // 6. An empty name then gives 4 although that flag is still set.
    std::memset(s->m_IpSuite + 4, 0, 4);
    EXPECT_EQ(s->ServiceDcpPending(), 5);
    s->m_wStationFlags3 |= kStationFlags3Addressed;
    EXPECT_EQ(s->ServiceDcpPending(), 6);
    s->m_Texts.szNameOfStation[0] = 0;
    EXPECT_EQ(s->ServiceDcpPending(), 4);
    // A Signal runs 3.5 s and then clears status bit 0x02 (device role).
    Set(Block(5, 3, {0, 1}));
    // 3.499 s and then 1 ms more, which catches the end of the signal from both sides. Time alone
    // clears the bit; ServiceDcpPending is not called in between.
    Tick(s, 3499000);
    EXPECT_EQ(s->m_wStationStatus & 0x2, 0x2u);
    Tick(s, 1000);
    EXPECT_EQ(s->m_wStationStatus & 0x2, 0u);
}

}  // namespace

}  // namespace pn_dcp_device_test
