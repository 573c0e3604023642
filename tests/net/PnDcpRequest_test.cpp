// Station 0's DCP requests for the engineering tool (0xF821 scan, 0xF822 name, address, Signal) and
// 0xF843, in virtual time against the module's own device role and scripted devices.
#include <gtest/gtest.h>
#include "platform/ResultCodes.h"
#include "tests/net/DcpControllerWorld.h"

// Its own namespace: the folder's sources may be compiled together.
namespace pn_dcp_request_test {

namespace {

using namespace dcpctl;

// Adds an invoke counter to World, so that a test can follow one request: Write() hands out the
// id, Answer() and Answers() look it up among what station 0 answered, and SetsWith() counts what
// went out on the wire.
struct Zem : World {
    uint32_t invoke = 100;
    // A write to station s; returns its invoke id.
    uint32_t Write(uint32_t s, uint32_t group, uint32_t offset, const Bytes& data)
    {
        // The id is incremented first, so the first write carries 101. Empty data goes in as a
        // null pointer with length 0.
        Ctl(s)->ZemWriteInd(HuxAddr{}, ++invoke, group, offset, uint32_t(data.size()), data.empty() ? nullptr : data.data());
        return invoke;
    }
    // Null means not answered yet, which the tests use to tell a request that is still running
    // from one refused at once. With several answers to one id this gives the first; Answers()
    // shows repeats.
    const ZemAnswer* Answer(uint32_t id)
    {
        for (const ZemAnswer& a : station0->answers)
            if (a.invokeId == id) return &a;
        return nullptr;
    }
    uint32_t Answers(uint32_t id)
    {
        uint32_t n = 0;
        for (const ZemAnswer& a : station0->answers) n += a.invokeId == id;
        return n;
    }
    bool WaitAnswer(uint32_t id, uint32_t ms) { return RunUntil([&] { return Answer(id) != nullptr; }, ms); }
    // Set requests the controller sent that carry the block.
    uint32_t SetsWith(uint8_t option, uint8_t suboption)
    {
        uint32_t n = 0;
        // The offsets are those of a frame without a VLAN tag: 12 address bytes, 2 of EtherType
        // and 2 of FrameID put ServiceID at 16 (4 is Set) and ServiceType at 17 (0 is a request).
        // Only the first block is compared, so a block further back in a Set is not counted.
        for (const Bytes& f : Sent(0x8892))
            if (f[16] == 4 && f[17] == 0 && !Blocks(f).empty() && Blocks(f)[0].option == option &&
                Blocks(f)[0].suboption == suboption)
                ++n;
        return n;
    }
};

// The data of a 0xF822 write: the six MAC bytes of the target, then what the offset needs, such as
// a name or the 16 bytes of an address. Signal takes the MAC alone.
Bytes MacAnd(const Mac& mac, const Bytes& rest = {})
{
    Bytes b(mac.begin(), mac.end());
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
}

TEST(DcpRequest, ScanListsEveryDeviceUntilRead)
{
    Zem w;
    ScriptedDevice& d = w.AddPeer();
    d.name = "other-device";
    d.ip = {192, 168, 10, 50};
    d.mask = {255, 255, 255, 0};
    d.deviceId = 0x1234;
    w.Run(10);
    const uint32_t id = w.Write(0, 0xF821, 0, {});
    // No time has run since the write, so the scan is acknowledged at its start; the devices are
    // collected during the run below.
    ASSERT_NE(w.Answer(id), nullptr);
    EXPECT_EQ(w.Answer(id)->result, 0u);
    w.Run(4000);
    for (int read = 0; read < 2; ++read) {
        const uint32_t rid = ++w.invoke;
        // Room for the 2-byte count and ten records, more than the two devices need.
        w.station0->ZemReadInd(HuxAddr{}, rid, 0xF821, 0, 2 + 10 * kDcpScanRecordSize);
        const ZemAnswer* a = w.Answer(rid);
        ASSERT_NE(a, nullptr);
        if (read == 1) {
            EXPECT_TRUE(a->data.size() < 2 || LoadLe16(a->data.data()) == 0) << "the read frees the scan";
            break;
        }
        ASSERT_GE(a->data.size(), 2u + 2 * kDcpScanRecordSize);
        EXPECT_EQ(LoadLe16(a->data.data()), 2);
        bool sawDevice = false, sawScripted = false;
        for (uint32_t i = 0; i < 2; ++i) {
            // Records follow the little-endian count. As read here, a record has the IP address at
            // 4, the mask at 8, the MAC at 16, the IDs at 22 and the zero-terminated name at 26.
            // Records are matched by MAC because their order is not part of the test.
            const uint8_t* r = a->data.data() + 2 + i * kDcpScanRecordSize;
            if (std::memcmp(r + 16, kDeviceMac.data(), 6) == 0) {
                sawDevice = true;
                EXPECT_EQ(r[26], 0) << "no name yet";
            }
            if (std::memcmp(r + 16, kScriptedMac.data(), 6) == 0) {
                sawScripted = true;
                EXPECT_EQ(std::string(reinterpret_cast<const char*>(r + 26)), "other-device");
                EXPECT_EQ(Bytes(r + 4, r + 12), (Bytes{192, 168, 10, 50, 255, 255, 255, 0}));
                // The IDs keep network byte order: deviceId 0x1234 reads as 12 34, behind the
                // vendor's 02 79.
                EXPECT_EQ(Bytes(r + 22, r + 26), (Bytes{0x02, 0x79, 0x12, 0x34}));
            }
        }
        EXPECT_TRUE(sawDevice && sawScripted);
    }
}

TEST(DcpRequest, NamingTheDeviceByItsMacLetsTheAssignmentComplete)
{
    Zem w;
    // Takes the module's own device off the wire, so the scripted one is what station 1's
    // assignment finds once it is named, and what receives kDeviceIp.
    w.deviceOnWire = false;
    ScriptedDevice& d = w.AddPeer();
    w.Run(10);
    const uint32_t id = w.Write(0, 0xF822, 2, MacAnd(kScriptedMac, Text("dev-1")));
    EXPECT_EQ(w.Answer(id), nullptr) << "answered when the sequence ends";
    ASSERT_TRUE(w.WaitAnswer(id, 4000));
    EXPECT_EQ(w.Answer(id)->result, 0u);
    EXPECT_EQ(d.name, "dev-1");
    ASSERT_EQ(w.SetsWith(2, 2), 1u);
    ASSERT_TRUE(w.RunUntil([&] { return w.Ctl(1)->m_byAssignmentState == kAssignmentStateComplete; }, 15000));
    EXPECT_EQ(d.ip, kDeviceIp);

    // 0xF843 starts the assignment again: a new Identify by name goes out.
    const size_t before = w.Sent(0x8892).size();
    bool answered = false;
    EXPECT_EQ(w.Ctl(1)->ZemWriteGroup(HuxAddr{}, 1, 0xF843, 0, 0, nullptr, &answered), 0u);
    EXPECT_EQ(w.Ctl(1)->m_byAssignmentState, 2);
    w.Run(5);
    // Earlier frames stay in the list, so index before is the first frame sent after the write.
    // ServiceID 5 is Identify.
    const std::vector<Bytes> after = w.Sent(0x8892);
    ASSERT_GT(after.size(), before);
    EXPECT_EQ(after[before][16], 5);
    EXPECT_EQ(Blocks(after[before])[0].suboption, 2);
}

TEST(DcpRequest, AddressToAMacNobodyHoldsTimesOut)
{
    Zem w;
    w.Run(10);
    Bytes suite(16, 0);
    const uint32_t id = w.Write(0, 0xF822, 3, MacAnd(kOtherMac, suite));
    ASSERT_TRUE(w.WaitAnswer(id, 5000));
    EXPECT_EQ(w.Answer(id)->result, qv::ZEMERR_TIMEOUT);
    // The Set waits for the target to answer an Identify, so a MAC that stays silent never gets
    // one.
    EXPECT_EQ(w.SetsWith(1, 2), 0u);
    // The sequence takes the next request.
    const uint32_t next = w.Write(0, 0xF822, 3, MacAnd(kOtherMac, suite));
    // No answer yet means the request was accepted; a sequence still occupied would have answered
    // ZEMERR_BUSY at once, as in WriteChecks.
    EXPECT_EQ(w.Answer(next), nullptr);
}

TEST(DcpRequest, TwoAnswersToTheUnicastIdentifyRefuseBeforeAnySet)
{
    Zem w;
    w.deviceOnWire = false;
    ScriptedDevice& a = w.AddPeer();
    ScriptedDevice& b = w.AddPeer();
    b.mac = kOtherMac;
    // Lets the second device answer an Identify addressed to the first one's MAC, so one unicast
    // request draws two answers and the target is ambiguous.
    b.anyDestination = true;
    w.Run(10);
    const uint32_t id = w.Write(0, 0xF822, 3, MacAnd(kScriptedMac, Bytes(16, 0)));
    ASSERT_TRUE(w.WaitAnswer(id, 5000));
    EXPECT_EQ(w.Answer(id)->result, qv::ZEMERR_INCOMPATIBLE);
    EXPECT_EQ(a.sets + b.sets, 0u);
}

TEST(DcpRequest, RefusedSetAnswersByItsBlockError)
{
    for (uint8_t error : {uint8_t(6), uint8_t(3)}) {
        // A new world for each error code, so that no sequence or answer carries over from the
        // pass before.
        Zem w;
        w.deviceOnWire = false;
        ScriptedDevice& d = w.AddPeer();
        d.setError = error;
        w.Run(10);
        const uint32_t id = w.Write(0, 0xF822, 3, MacAnd(kScriptedMac, Bytes(16, 0)));
        ASSERT_TRUE(w.WaitAnswer(id, 5000));
        EXPECT_EQ(w.Answer(id)->result, error == 6 ? qv::ZEMERR_INVALIDSTATE : qv::ZEMERR_NOTFORDEVICE);
    }
}

TEST(DcpRequest, SignalRepeatsWhileArmedAndAnswersOnce)
{
    Zem w;
    w.Run(10);
    const uint32_t id = w.Write(0, 0xF822, 4, MacAnd(kDeviceMac));
    ASSERT_TRUE(w.WaitAnswer(id, 1000));
    EXPECT_EQ(w.Answer(id)->result, 0u);
    w.Run(7000);
    // The answer does not end the sending: Sets go on through the run. The lower bound shows the
    // repeats, the upper bound that they stay spaced out.
    EXPECT_GE(w.SetsWith(5, 3), 4u);
    EXPECT_LE(w.SetsWith(5, 3), 5u);
    EXPECT_EQ(w.Answers(id), 1u);
    // A Signal write without a MAC disarms the repeat. It is answered at once with
    // ZEMERR_CANCELLED, and the Set count must then stand still.
    const uint32_t off = w.Write(0, 0xF822, 4, {});
    EXPECT_EQ(w.Answer(off)->result, qv::ZEMERR_CANCELLED);
    const uint32_t sets = w.SetsWith(5, 3);
    w.Run(5000);
    EXPECT_EQ(w.SetsWith(5, 3), sets);
}

TEST(DcpRequest, WriteChecks)
{
    Zem w;
    w.Run(10);
    // Refusals are answered inside the write call, so the result can be read without running time.
    // 241 is one byte over the longest name.
    EXPECT_EQ(w.Answer(w.Write(0, 0xF822, 2, MacAnd(kDeviceMac, Bytes(241, 'a'))))->result, qv::ZEMERR_INVALIDSIZE);
    EXPECT_EQ(w.Answer(w.Write(0, 0xF822, 7, MacAnd(kDeviceMac)))->result, qv::ZEMERR_INVALIDOFFSET);
    // A name of 240 bytes is taken.
    const uint32_t id = w.Write(0, 0xF822, 2, MacAnd(kDeviceMac, Bytes(240, 'a')));
    EXPECT_EQ(w.Answer(id), nullptr);
    w.Run(1);
    // The name request above still holds the sequence, so a second request is turned away at once
    // instead of being queued.
    const ZemAnswer* busy = w.Answer(w.Write(0, 0xF822, 3, MacAnd(kDeviceMac, Bytes(16, 0))));
    ASSERT_NE(busy, nullptr);
    EXPECT_EQ(busy->result, qv::ZEMERR_BUSY);
}

}  // namespace

namespace {

using namespace dcpctl;

// Identify responses offered to a station after its multicast Identify: which are taken and what each
// entry keeps.
struct Intake : ::testing::Test {
    World w;
    CPnStation* s = nullptr;
    uint32_t xid = 0;
    void SetUp() override
    {
        s = w.Ctl(0);
        // Puts the station into a scan by hand, without a 0xF821 write, and keeps the Xid that
        // responses must carry to be taken.
        s->m_wDcpRequestCode = kDcpRequestScan;
        s->SendDcpIdentify(s->m_abMac, nullptr, kDcpFlagAll, 1);
        xid = s->m_DcpCtl.LastXid();
    }
    void TearDown() override
    {
        // The record buffer came from the stack's allocator and goes back there. It is null when
        // no record was stored, and pointer and count are cleared so that nothing refers to freed
        // memory.
        if (s->m_pDcpResults) w.ctl.stack->FreeMessage(s->m_pDcpResults);
        s->m_pDcpResults = nullptr;
        s->m_nDcpResults = 0;
    }
    // Passes the frame straight to the handler, past the wire. The result is 1 for a response that
    // is taken and 0 for one that is ignored.
    uint32_t Offer(const Bytes& f) { return s->HandleDcpIdentifyResponse(f.data(), uint32_t(f.size()), 0); }
    Bytes From(uint32_t n, const std::vector<Block>& blocks, uint32_t x = 0)
    {
        // Each n up to 65535 gives its own MAC: n = 101 ends in 00 65. An x of 0 stands for the
        // Xid of the Identify sent in SetUp.
        Mac mac = {0x02, 0x00, 0x00, 0x09, uint8_t(n >> 8), uint8_t(n)};
        Mac to;
        std::memcpy(to.data(), s->m_abMac, 6);
        return Response(to, mac, 0xFEFF, 5, x ? x : xid, blocks);
    }
};

TEST_F(Intake, TakenOncePerMacAndOnlyForTheLastXid)
{
    // A wrong Xid leaves no trace of the MAC, so the same sender is still taken on the next line.
    EXPECT_EQ(Offer(From(1, {}, xid + 1)), 0u);
    EXPECT_EQ(Offer(From(1, {{2, 2, Info(Text("a"))}})), 1u);
    EXPECT_EQ(Offer(From(1, {{2, 2, Info(Text("b"))}})), 0u) << "a second answer of one MAC";
    EXPECT_EQ(s->m_DcpCtl.ResponseCount(), 1);
    EXPECT_STREQ(s->m_DcpCtl.Entry(0).szName, "a");
    // With the first sender this makes 101 different MACs.
    for (uint32_t n = 2; n <= 101; ++n) EXPECT_EQ(Offer(From(n, {})), 1u);
    EXPECT_EQ(s->m_DcpCtl.ResponseCount(), kDcpResponseCapacity);
    EXPECT_EQ(s->m_nDcpResults, kDcpResponseCapacity) << "one scan record per entry";
}

TEST_F(Intake, BlocksAreTakenWithinTheirLengths)
{
    const Bytes longName(241, 'n');
    struct Case {
        const char* what;
        std::vector<Block> blocks;
        std::string name;
        uint32_t presence;
    } cases[] = {
        {"name of 241 bytes is cut to 240", {{2, 2, Info(longName)}}, std::string(240, 'n'), 0},
        {"DeviceID too short", {{2, 3, Info({0x02, 0x79})}}, "", 0},
        {"DeviceID", {{2, 3, Info({0x02, 0x79, 0x0C, 0x01})}}, "", kDcpPresenceDeviceId},
        {"IP block too short, role kept", {{1, 2, Info(Bytes(8, 1))}, {2, 4, Info({2, 0})}}, "", kDcpPresenceRole},
        {"7/5 too short", {{7, 5, Info({0, 1, 0, 2})}}, "", 0},
        {"role without data", {{2, 4, {}}}, "", 0},
    };
    uint32_t n = 1;
    // Every case needs a new MAC, since a repeated one would be ignored, and entries are stored in
    // order of arrival, so sender n is entry n - 1. A block that is too short loses only its own
    // presence bit; a name sets none.
    for (const Case& c : cases) {
        ASSERT_EQ(Offer(From(n, c.blocks)), 1u) << c.what;
        const DcpResponseEntry& e = s->m_DcpCtl.Entry(n - 1);
        EXPECT_EQ(std::string(e.szName), c.name) << c.what;
        EXPECT_EQ(e.dwPresence, c.presence) << c.what;
        ++n;
    }
    // A block whose length runs past DCPDataLength ends the walk; the frame is still taken.
    Bytes f = From(n, {{2, 2, Info(Text("abc"))}});
    // Blocks start at 26, after 16 bytes up to the FrameID and 10 of DCP header, and the block
    // length lies 2 bytes in, behind option and suboption. The claimed 200 bytes exceed the data,
    // so the name is not copied.
    StoreBe16(f.data() + 26 + 2, 200);
    EXPECT_EQ(Offer(f), 1u);
    EXPECT_STREQ(s->m_DcpCtl.Entry(n - 1).szName, "");
}

TEST_F(Intake, ScanRecordsStopWhereTheAllocatorFails)
{
    // The summary buffer comes from the host allocator: without it entries are kept, records are not,
    // and the count never claims more than the buffer holds.
    w.ctl.host.failAllocations = true;
    EXPECT_EQ(Offer(From(1, {})), 1u);
    EXPECT_EQ(s->m_nDcpResults, 0);
    EXPECT_EQ(s->m_pDcpResults, nullptr);
    w.ctl.host.failAllocations = false;
    EXPECT_EQ(Offer(From(2, {})), 1u);
    // The allocation is tried again with the next response. The first entry gets no record
    // afterwards, so record and entry indexes can differ.
    EXPECT_EQ(s->m_nDcpResults, 1);
    EXPECT_EQ(s->m_DcpCtl.ResponseCount(), 2);
}

}  // namespace

}  // namespace pn_dcp_request_test
