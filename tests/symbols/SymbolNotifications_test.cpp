// Device notifications through ZEM commands 6 and 7: watches sampled by mode in the host's period,
// streams decoded from the client's command-8 messages, the back-off of undelivered sends, the time
// bases and the client queries.
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include "tests/symbols/SymbolServerWorld.h"

// Its own namespace: the folder's sources may be compiled together.
namespace symbol_notifications_test {

namespace {

using symtest::Generate;

constexpr uint64_t kT0 = 133000000000000000ull;  // a 100-ns time in 2022
constexpr uint32_t kTaskCycle = 10000;          // 1 ms

// One watch's value as raw bytes, tagged with the notification handle the client got when it added
// the watch.
struct Sample {
    uint32_t handle;
    std::vector<uint8_t> data;
};
struct Stamp {
    uint64_t time;
    std::vector<Sample> samples;
};

// Decodes a stream {u32 stamps, per stamp {u64 time, u32 n, per sample {u32 handle, u32 size, data}}};
// false when a count or size runs past the bytes.
bool Decode(const std::vector<uint8_t>& s, std::vector<Stamp>* out)
{
    // Starts behind the stamp count. From here on it never passes the end, because each advance is
    // checked first, so the unsigned s.size() - at below cannot wrap.
    size_t at = 4;
    if (s.size() < 4) return false;
    const uint32_t stamps = LoadLe32(s.data());
    for (uint32_t i = 0; i < stamps; ++i) {
        if (s.size() - at < 12) return false;
        Stamp st{LoadLe64(s.data() + at), {}};
        const uint32_t n = LoadLe32(s.data() + at + 8);
        at += 12;
        for (uint32_t k = 0; k < n; ++k) {
            if (s.size() - at < 8) return false;
            const uint32_t h = LoadLe32(s.data() + at), size = LoadLe32(s.data() + at + 4);
            at += 8;
            // Comparing with the bytes left, instead of adding size to the position, keeps a huge
            // size from overflowing the check.
            if (s.size() - at < size) return false;
            st.samples.push_back({h, {s.begin() + long(at), s.begin() + long(at + size)}});
            at += size;
        }
        // Stamps are appended, so several messages can be gathered in one vector; those decoded
        // before a failure stay in it.
        out->push_back(st);
    }
    // Bytes left over after the last sample also make the stream invalid.
    return at == s.size();
}

// The first 16 bytes of the notification attributes. The delay and cycle are in 100-ns units, but
// for mode 5 the cycle field holds a task index instead.
struct Attrib {
    uint32_t length, mode, maxDelay, cycle;
};

// Installs the symbols, gives two of them known values and fetches their handles. The client lists
// are left to each test, since the first one checks what happens before they exist.
class SymbolNotifications : public symtest::World {
protected:
    void SetUp() override
    {
        World::SetUp();
        ASSERT_EQ(Download(Generate("indirect.json")).result, 0u);
        // Points straight into the simulated PLC memory, so a Put32 between periods acts like the
        // PLC program changing a variable.
        mem = plc.PlcMemory().data();
        Put32(32, 0x11223344);  // n
        Put32(76, -6);          // point.y
        uint32_t code = 0;
        hN = plc.ZemSearchSymbol("n", 1, &code);
        hY = plc.ZemSearchSymbol("point.y", 7, &code);
        ASSERT_TRUE(hN && hY);
        plc.SetTime(kT0);
    }
    void Put32(uint32_t offset, int32_t v) { std::memcpy(mem + offset, &v, 4); }
    // Packs the attributes little-endian into the 32 bytes a request carries and leaves the upper
    // 16 zero. Without a client argument the fixture's own client asks.
    host::ZemAnswer Add(uint32_t group, uint32_t offset, Attrib a, host::CZemClient* c = nullptr)
    {
        uint8_t attrib[32] = {};
        StoreLe32(attrib, a.length);
        StoreLe32(attrib + 4, a.mode);
        StoreLe32(attrib + 8, a.maxDelay);
        StoreLe32(attrib + 12, a.cycle);
        return (c ? c : &client)->AddNotification(plc.Address(), group, offset, attrib);
    }
    // 0 stands for a failed request; it cannot be mistaken for a handle, since those run from 1 to
    // 0x7FFFFFFF.
    static uint32_t HandleOf(const host::ZemAnswer& a) { return a.data.size() == 4 ? LoadLe32(a.data.data()) : 0; }
    // Runs the period at T0 + k ticks for k in [from, to).
    void Run(uint32_t from, uint32_t to)
    {
        for (uint32_t k = from; k < to; ++k) {
            // The host's clock and the time passed to the period are set alike, so expected stamps
            // can be computed from k alone. Later calls go on from the previous end to keep time
            // moving forward.
            plc.SetTime(kT0 + uint64_t(k) * kTaskCycle);
            plc.RunPeriod(kT0 + uint64_t(k) * kTaskCycle);
        }
    }
    // Takes all messages the client has received and joins their stamps in order of arrival. The
    // messages are cleared, so the next call returns only what came after this one.
    std::vector<Stamp> Stamps(host::CZemClient& c)
    {
        std::vector<Stamp> all;
        for (const auto& n : c.Notifications()) {
            EXPECT_EQ(n.streamLength, n.stream.size());
            EXPECT_TRUE(Decode(n.stream, &all));
        }
        c.Notifications().clear();
        return all;
    }
    // Reads just the two leading counts and returns the second. A client with watches in two lists
    // counts twice.
    uint32_t ClientCount()
    {
        host::ZemAnswer a = Read(0xF091, 0, 8);
        // A failed read gives a value no test expects as a count.
        return a.data.size() == 8 ? LoadLe32(a.data.data() + 4) : 0xFFFFFFFF;
    }
    uint8_t* mem = nullptr;
    uint32_t hN = 0, hY = 0;
};

TEST_F(SymbolNotifications, NeedClientListsAndCheckModesAndHandles)
{
    // Until the client arrays exist, adding a watch and querying the clients both give 0x718.
    EXPECT_EQ(Add(0xF005, hN, {4, 3, 0, 0}).result, 0x718u);
    EXPECT_EQ(Read(0xF091, 0, 8).result, 0x718u);
    // An argument of 2 gives lists 0 to 2. Task index 1 in mode 5 lands in list 2, so index 2
    // would need a list 3 and is refused.
    ASSERT_EQ(plc.CreateClientArrays(kTaskCycle, 2), 0u);
    EXPECT_EQ(Add(0xF005, hN, {4, 5, 0, 2}).result, 0x70Bu) << "task index not below the lists";
    EXPECT_EQ(Add(0xF005, hN, {4, 18, 0, 0}).result, 0x70Bu) << "list 3 of 3";
    // The top byte of a symbol handle is checked separately from the index below it: a changed top
    // byte gives 0x711, while the right byte with an index that names no entry gives 0x703.
    EXPECT_EQ(Add(0xF005, hN ^ 0x01000000u, {4, 3, 0, 0}).result, 0x711u);
    EXPECT_EQ(Add(0xF005, (hN & 0xFF000000u) | 0x7FFFF0u, {4, 3, 0, 0}).result, 0x703u);
    EXPECT_EQ(Add(0xF004, 0, {4, 3, 0, 0}).result, 0x701u);

    // Mode 1 is registered and gets a handle, but never samples.
    host::ZemAnswer a = Add(0xF005, hN, {4, 1, 0, 0});
    ASSERT_EQ(a.result, 0u);
    EXPECT_EQ(HandleOf(a), 1u);
    a = Add(0xF005, hN, {4, 5, 0, 1});
    ASSERT_EQ(a.result, 0u);
    EXPECT_EQ(HandleOf(a), 2u) << "handles are unique across lists";
    // Modes 32 and above are registered in list 1 like mode 1, and never sample either.
    a = Add(0xF005, hN, {4, 99, 0, 0});
    ASSERT_EQ(a.result, 0u);
    EXPECT_EQ(HandleOf(a), 3u);
    // Three watches are registered, but only handle 2 samples, so three periods must give three
    // stamps.
    Run(0, 3);
    std::vector<Stamp> s = Stamps(client);
    for (const Stamp& st : s)
        for (const Sample& x : st.samples) EXPECT_TRUE(x.handle == 2u) << x.handle;
    EXPECT_EQ(s.size(), 3u) << "mode 5 samples every period";
    EXPECT_EQ(client.DeleteNotification(plc.Address(), 3).result, 0u);

    host::ZemAnswer w = Read(0xF091, 0, 100);
    ASSERT_EQ(w.result, 0u);
    // Two counts of 4 bytes each, then one 12-byte entry per client and list. An entry's last word
    // holds the number of watches shifted left by 8, with the list number in the low byte.
    ASSERT_EQ(w.data.size(), 8u + 24);
    EXPECT_EQ(LoadLe32(w.data.data()), 2u);
    EXPECT_EQ(LoadLe32(w.data.data() + 4), 2u);
    EXPECT_EQ(LoadLe32(w.data.data() + 16), 1u << 8 | 1) << "one watch in list 1";
    EXPECT_EQ(LoadLe32(w.data.data() + 28), 1u << 8 | 2);
    // A read of 8 bytes gets the counts alone; the 4 bytes beyond them here are too few for an
    // entry.
    EXPECT_EQ(Read(0xF091, 0, 12).result, 0x705u);

    // Handle 2 was the only watch in list 2, so the client leaves that list and stays in list 1.
    // Deleting the handle again gives 0x714.
    EXPECT_EQ(client.DeleteNotification(plc.Address(), 2).result, 0u);
    EXPECT_EQ(client.DeleteNotification(plc.Address(), 2).result, 0x714u);
    EXPECT_EQ(ClientCount(), 1u) << "a client without watches goes";

    // Handles are positive i32s: the counter wraps from 0x7FFFFFFF to 1, never to a free mark.
    plc.SetNextNotificationHandle(0x7FFFFFFF);
    EXPECT_EQ(HandleOf(Add(0xF005, hN, {4, 1, 0, 0})), 0x7FFFFFFFu);
    EXPECT_EQ(HandleOf(Add(0xF005, hN, {4, 1, 0, 0})), 1u);
    EXPECT_EQ(client.DeleteNotification(plc.Address(), 0x7FFFFFFF).result, 0u);
}

// A getter that raises while a watch samples it: the first exception of the client is logged, the
// sample is left out and the watch stays.
TEST_F(SymbolNotifications, ExceptionsWhileSamplingAreLoggedOncePerClient)
{
    // This download replaces the fixture's symbols, so hN and hY are not used in this test. Value
    // is a property read through __getValue, the method that raises. Group 16448 is 0x4040, and
    // offset 256 is where the object is placed below.
    ASSERT_EQ(Download(Generate(R"({"maxDynSymbols": 20, "types": [
        {"name": "DINT", "size": 4, "dataType": 3},
        {"name": "FB_Raise", "size": 16, "dataType": 65,
         "members": [{"name": "Value", "type": "DINT", "size": 4, "offset": 0, "dataType": 3, "flags": 64}],
         "methods": [{"name": "__getValue", "returnType": "DINT", "index": 15, "returnSize": 4,
                      "returnDataType": 3}]}],
      "symbols": [{"name": "fb", "type": "FB_Raise", "group": 16448, "offset": 256, "size": 16, "dataType": 65}]})"))
                  .result,
              0u);
    ASSERT_TRUE(plc.PlacePlcObject(0x4040, 256, 1));
    ASSERT_EQ(plc.CreateClientArrays(kTaskCycle, 1), 0u);
    uint32_t code = 0;
    const uint32_t h = plc.ZemSearchSymbol("fb.Value", 8, &code);
    ASSERT_NE(h, 0u) << std::hex << code;
    const host::ZemAnswer a = Add(0xF005, h, {4, 3, 0, 0});
    ASSERT_EQ(a.result, 0u);
    // Drops what was logged during setup, so only records from the sampling periods are counted.
    logger.Clear();
    Run(0, 5);
    size_t logged = 0;
    // Five periods raise five times, yet one record is expected. The handle is appended in decimal
    // behind 0x, which reads the same in hexadecimal for a one-digit handle such as this first
    // one.
    for (const auto& r : logger.Records())
        logged += r.text == "CZemWatchClient::Update Exception while updating watch with notification handle 0x" +
                                std::to_string(HandleOf(a));
    EXPECT_EQ(logged, 1u);
    // Stamps may still arrive, but none may carry a sample, since the getter returned no value.
    for (const Stamp& st : Stamps(client)) EXPECT_TRUE(st.samples.empty());
    EXPECT_EQ(client.DeleteNotification(plc.Address(), HandleOf(a)).result, 0u) << "the watch stays";
    EXPECT_EQ(plc.LockDepth(), 0);
}

TEST_F(SymbolNotifications, CyclicStreamsAtItsRateAndStopsOnDelete)
{
    ASSERT_EQ(plc.CreateClientArrays(kTaskCycle, 1), 0u);
    // 10 ms against a 1-ms task: an effective cycle of 9.5 ms, sent at once (no maximum delay).
    host::ZemAnswer a = Add(0xF005, hN, {4, 3, 0, 100000});
    ASSERT_EQ(a.result, 0u);
    const uint32_t h = HandleOf(a);
    Run(0, 31);
    std::vector<Stamp> s = Stamps(client);
    ASSERT_EQ(s.size(), 4u);
    for (size_t i = 0; i < s.size(); ++i) {
        EXPECT_EQ(s[i].time, kT0 + i * 100000);
        ASSERT_EQ(s[i].samples.size(), 1u);
        EXPECT_EQ(s[i].samples[0].handle, h);
        EXPECT_EQ(LoadLe32(s[i].samples[0].data.data()), 0x11223344u);
    }

    // After the delete, 29 more periods must bring no message at all.
    ASSERT_EQ(client.DeleteNotification(plc.Address(), h).result, 0u);
    Run(31, 60);
    EXPECT_TRUE(client.Notifications().empty());
}

TEST_F(SymbolNotifications, MaximumDelayGathersStampsIntoOneMessage)
{
    ASSERT_EQ(plc.CreateClientArrays(kTaskCycle, 1), 0u);
    // Sampled every period, sent when the 5-ms delay runs out (periods 5 and 10); a second watch of
    // the same delay is aligned to the first.
    ASSERT_EQ(Add(0xF005, hN, {4, 3, 50000, 0}).result, 0u);
    ASSERT_EQ(Add(0xF005, hY, {4, 3, 50000, 0}).result, 0u);
    Run(0, 11);
    // The first message holds the stamps of periods 0 to 5 and the second those of 6 to 10, which
    // makes the 11 stamps checked below.
    ASSERT_EQ(client.Notifications().size(), 2u);
    EXPECT_EQ(client.Notifications()[0].invokeId, 0u);
    std::vector<Stamp> s = Stamps(client);
    ASSERT_EQ(s.size(), 11u);
    for (const Stamp& st : s) {
        // Both watches share each stamp, in the order they were added, so index 1 is point.y with
        // its -6.
        ASSERT_EQ(st.samples.size(), 2u);
        EXPECT_EQ(int32_t(LoadLe32(st.samples[1].data.data())), -6);
    }
}

TEST_F(SymbolNotifications, OnChangeWritesChangesOnly)
{
    ASSERT_EQ(plc.CreateClientArrays(kTaskCycle, 1), 0u);
    // Mode 4 compares each period's value with the last one and sends only a difference; the first
    // value counts as a change.
    const uint32_t h = HandleOf(Add(0xF005, hN, {4, 4, 0, 0}));
    ASSERT_NE(h, 0u);
    Run(0, 3);
    std::vector<Stamp> s = Stamps(client);
    ASSERT_EQ(s.size(), 1u) << "the first value, then nothing while unchanged";
    EXPECT_EQ(LoadLe32(s[0].samples[0].data.data()), 0x11223344u);
    Put32(32, 7);
    // Goes on at period 3, the first to see the new value, so the one stamp carries that period's
    // time.
    Run(3, 6);
    s = Stamps(client);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].time, kT0 + 3 * kTaskCycle);
    EXPECT_EQ(LoadLe32(s[0].samples[0].data.data()), 7u);
}

TEST_F(SymbolNotifications, WatchHoldsItsDynamicHandleAfterRelease)
{
    ASSERT_EQ(plc.CreateClientArrays(kTaskCycle, 1), 0u);
    // The test needs a dynamic handle, because only such an entry is reference counted and could
    // be reused after its release.
    ASSERT_TRUE(hY & 0x800000u) << "a member path is a dynamic handle";
    const uint32_t h = HandleOf(Add(0xF005, hY, {4, 3, 0, 0}));
    ASSERT_NE(h, 0u);
    std::vector<uint8_t> rel(4);
    StoreLe32(rel.data(), hY);
    // Gives back the reference taken by the search. The one taken by the watch remains and keeps
    // the entry in use.
    EXPECT_EQ(client.Write(plc.Address(), 0xF006, 0, rel).result, 0u);
    // A new path cannot take the entry the watch still samples.
    uint32_t code = 0;
    // This search needs an entry of its own; if the watch held no reference, it could take over
    // the one for point.y and the watch would sample the wrong member.
    const uint32_t hX = plc.ZemSearchSymbol("point.x", 7, &code);
    EXPECT_NE(hX, hY);
    Run(0, 2);
    std::vector<Stamp> s = Stamps(client);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(int32_t(LoadLe32(s[1].samples[0].data.data())), -6);
    // Deleting the watch gives the last reference back.
    EXPECT_EQ(client.DeleteNotification(plc.Address(), h).result, 0u);
    // Either the entry is gone or it is still there with a count of 0; both mean that no reference
    // was left behind.
    EXPECT_EQ(plc.ZemGetDynSymbolArrayEntry(hY) ? plc.ZemGetDynSymbolArrayEntry(hY)->refCnt : 0u, 0u);
}

TEST_F(SymbolNotifications, SampleSizesThatFitNoBufferAre0x717)
{
    ASSERT_EQ(plc.CreateClientArrays(kTaskCycle, 1), 0u);
    ASSERT_EQ(Add(0xF005, hN, {4, 3, 0, 0}).result, 0u);
    // Length + 61 would wrap 32 bits.
    EXPECT_EQ(Add(0xF005, hN, {0xFFFFFFF0u, 3, 0, 0}).result, 0x717u);
    EXPECT_EQ(Add(0xF005, hN, {0, 3, 0, 0}).result, 0x717u);
    // The fixture's client already has a watch, so it would be listed anyway. A second client
    // whose very first watch fails shows that its new list entry is taken back.
    host::CZemClient other(router, 0x7E10);
    EXPECT_EQ(Add(0xF005, hN, {0xFFFFFFF0u, 3, 0, 0}, &other).result, 0x717u);
    EXPECT_EQ(ClientCount(), 1u) << "no client is left behind for a failed first watch";
}

TEST_F(SymbolNotifications, UndeliveredSendsBackOffThenRemoveTheClient)
{
    ASSERT_EQ(plc.CreateClientArrays(kTaskCycle, 1), 0u);
    ASSERT_EQ(Add(0xF005, hN, {4, 3, 0, 0}).result, 0u);
    Run(0, 1);
    // Reports failed deliveries directly, without running periods. The factor starts at 1 and
    // grows by one per failure, so 999 failures bring it to 1000, where the client is still kept;
    // the next one removes it.
    for (int i = 0; i < 999; ++i) plc.ZemDeviceNotificationCon(client.Address(), 0, 0x502);
    EXPECT_EQ(ClientCount(), 1u) << "factor 1000 keeps the client";
    plc.ZemDeviceNotificationCon(client.Address(), 0, 0x502);
    EXPECT_EQ(ClientCount(), 0u);

    // A vanished port: the router's error comes back inside the period's own send.
    {
        host::CZemClient gone(router, 0x7E11);
        // The client object ends with this block and its port goes with it, but the server still
        // lists its watch until a send fails.
        ASSERT_EQ(Add(0xF005, hN, {4, 3, 0, 0}, &gone).result, 0u);
    }
    EXPECT_EQ(ClientCount(), 1u);
    // Two periods are enough for this error, unlike the thousand confirmations needed above.
    Run(1, 3);
    EXPECT_EQ(ClientCount(), 0u);
}

TEST_F(SymbolNotifications, TimeBasesStampStreamsAndClientsAreFound)
{
    ASSERT_EQ(plc.CreateClientArrays(kTaskCycle, 1), 0u);
    // Offsets 0x400 and up reach a time base by its number in the low digits; 4 is out of range.
    // These writes take no data, so a single byte gives 0x705.
    EXPECT_EQ(client.Write(plc.Address(), 0xF088, 0x404, {}).result, 0x703u);
    EXPECT_EQ(client.Write(plc.Address(), 0xF088, 0x400, {}).result, 0u);
    EXPECT_EQ(client.Write(plc.Address(), 0xF088, 0x401, {1}).result, 0x705u);
    // Base 1 needs the object server, and without it the write fails with 0x71A. The server is
    // switched on again before a base is selected.
    plc.SetObjectServerEnabled(false);
    EXPECT_EQ(client.Write(plc.Address(), 0xF088, 0x401, {}).result, 0x71Au);
    plc.SetObjectServerEnabled(true);
    // Selects base 2 for the stamps; the read at offset 0 returns that choice.
    EXPECT_EQ(client.Write(plc.Address(), 0xF088, 0x002, {}).result, 0u);
    host::ZemAnswer r = Read(0xF088, 0, 4);
    ASSERT_EQ(r.data.size(), 4u);
    EXPECT_EQ(LoadLe32(r.data.data()), 2u);
    // Reads the present time in base 3 whatever base is selected. The clock still stands at kT0
    // from SetUp, so only that base's offset is added.
    r = Read(0xF088, 0x203, 8);
    ASSERT_EQ(r.data.size(), 8u);
    EXPECT_EQ(LoadLe64(r.data.data()), kT0 + sim::kSimTimeBaseOffsets[3]);

    ASSERT_EQ(Add(0xF005, hN, {4, 3, 0, 0}).result, 0u);
    Run(0, 1);
    std::vector<Stamp> s = Stamps(client);
    ASSERT_EQ(s.size(), 1u);
    // The period was run at plain kT0; the offset of the selected base 2 is added when the stamp
    // is made.
    EXPECT_EQ(s[0].time, kT0 + sim::kSimTimeBaseOffsets[2]);

    std::vector<uint8_t> addr(8);
    const HuxAddr me = client.Address();
    // The query takes an address as six net id bytes and a little-endian port, 8 bytes in all; any
    // other length gives 0x705.
    std::memcpy(addr.data(), me.netId.b, 6);
    StoreLe16(addr.data() + 6, me.port);
    r = client.ReadWrite(plc.Address(), 0xF090, 0, 4, addr);
    ASSERT_EQ(r.data.size(), 4u);
    EXPECT_EQ(LoadLe32(r.data.data()), 1u);
    // Flips a bit in the port's high byte, which names a port with no watches at the same net id,
    // so the answer turns from 1 to 0.
    addr[7] ^= 1;
    r = client.ReadWrite(plc.Address(), 0xF090, 0, 4, addr);
    EXPECT_EQ(LoadLe32(r.data.data()), 0u);
    EXPECT_EQ(client.ReadWrite(plc.Address(), 0xF090, 0, 4, {1}).result, 0x705u);
}

TEST_F(SymbolNotifications, SumUpsAddAndDeleteForTheRealRequester)
{
    ASSERT_EQ(plc.CreateClientArrays(kTaskCycle, 1), 0u);
    // Each sub-request takes 40 bytes: group, offset and the 32 attribute bytes. Length is at 8
    // and mode at 12; the zero delay and cycle mean every period.
    std::vector<uint8_t> add(80);
    for (int i = 0; i < 2; ++i) {
        uint8_t* e = add.data() + 40 * i;
        StoreLe32(e, 0xF005);
        StoreLe32(e + 4, i ? hY : hN);
        StoreLe32(e + 8, 4);
        StoreLe32(e + 12, 3);
    }
    // The offset passes the number of sub-requests. The reply has 8 bytes for each, a result and
    // then the new handle, so the handles are at 4 and 12.
    host::ZemAnswer a = client.ReadWrite(plc.Address(), 0xF085, 2, 16, add);
    ASSERT_EQ(a.result, 0u);
    ASSERT_EQ(a.data.size(), 16u);
    EXPECT_EQ(LoadLe32(a.data.data()), 0u);
    EXPECT_EQ(LoadLe32(a.data.data() + 4), 1u);
    EXPECT_EQ(LoadLe32(a.data.data() + 12), 2u);
    Run(0, 1);
    // The stream reaches the client that sent the sum-up, with both watches in one stamp, just as
    // if it had added them one by one.
    std::vector<Stamp> s = Stamps(client);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].samples.size(), 2u);

    std::vector<uint8_t> del(8);
    StoreLe32(del.data(), 2);
    // Handle 9 was never given out. Its 0x714 appears only in its own slot; the whole request and
    // the other delete succeed.
    StoreLe32(del.data() + 4, 9);
    a = client.ReadWrite(plc.Address(), 0xF086, 2, 8, del);
    ASSERT_EQ(a.result, 0u);
    EXPECT_EQ(LoadLe32(a.data.data()), 0u);
    EXPECT_EQ(LoadLe32(a.data.data() + 4), 0x714u);
    // The sub-requests must leave no response entries waiting once the sum-up has been answered.
    EXPECT_EQ(plc.PendingResponses().GetCount(), 0u);
}

// Notification methods the server calls itself (entries whose first method runs unlocked while the
// host allows no direct calls): one message of one stamp and one sample, the lock given back on
// every exit.
class SymbolNotifyMethods : public symtest::World {
protected:
    void SetUp() override
    {
        World::SetUp();
        ASSERT_EQ(Download(Generate("calls.json")).result, 0u);
        ASSERT_TRUE(plc.PlacePlcObject(sim::kSimPlcMemoryGroup, 256, 5));
        plc.SetTime(kT0);
    }
    // Returns 0 for a path that cannot be resolved and leaves the check to the caller.
    uint32_t Handle(const std::string& path)
    {
        uint32_t code = 0;
        return plc.ZemSearchSymbol(path.data(), uint32_t(path.size()), &code);
    }
};

TEST_F(SymbolNotifyMethods, FirstMethodOutputIsSentAsOneSample)
{
    plc.SetAllowsDirectMethodCall(0);
    // The brackets hold the argument bytes in hexadecimal, so 01000000 is a little-endian 1. Free
    // is the entry's first method, the one whose output is sent.
    const uint32_t h = Handle("fb#Free(01000000)#Check");
    ASSERT_NE(h, 0u);
    EXPECT_EQ(plc.CallNotificationMethod(client.Address(), 7, 64, 1234, Handle("fb")), 1u) << "a plain symbol";
    // 0 means that a message was sent, 1 that nothing was. The arguments after the address are the
    // handle to report, the output limit and the stamp's time.
    EXPECT_EQ(plc.CallNotificationMethod(client.Address(), 7, 64, 1234, h), 0u);
    ASSERT_EQ(client.Notifications().size(), 1u);
    const host::ZemNotification n = client.Notifications()[0];
    EXPECT_EQ(n.invokeId, 1u);
    // The frame around one sample is 4 bytes for the stamp count, 8 for the time, 4 for the sample
    // count and 4 each for handle and size, 24 in all.
    EXPECT_EQ(n.streamLength, 4u + 24) << "output + 24";
    std::vector<Stamp> s;
    ASSERT_TRUE(Decode(n.stream, &s));
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].time, 1234u);
    ASSERT_EQ(s[0].samples.size(), 1u);
    EXPECT_EQ(s[0].samples[0].handle, 7u);
    EXPECT_EQ(s[0].samples[0].data, (std::vector<uint8_t>{1, 0, 0, 0}));
    EXPECT_EQ(plc.LockDepth(), 0);

    // A failed resolution gives the lock back and sends nothing (a fresh handle: the first one keeps the
    // instance's address it was given).
    plc.SetArenaEnabled(false);
    EXPECT_EQ(plc.CallNotificationMethod(client.Address(), 7, 64, 1234, Handle("fb#Free(03000000)#Check")), 1u);
    plc.SetArenaEnabled(true);
    EXPECT_EQ(plc.LockDepth(), 0);
    EXPECT_FALSE(plc.LockImbalance());

    // A cyclic watch on such an entry has the host call the method.
    client.Notifications().clear();
    ASSERT_EQ(plc.CreateClientArrays(kTaskCycle, 1), 0u);
    uint8_t attrib[32] = {};
    StoreLe32(attrib, 8);
    StoreLe32(attrib + 4, 3);
    ASSERT_EQ(client.AddNotification(plc.Address(), 0xF005, h, attrib).result, 0u);
    plc.RunPeriod(kT0);
    ASSERT_EQ(client.Notifications().size(), 1u);
    // 24 + 4: the stream carries the 4 bytes the method returned, not the 8 the watch asked for.
    EXPECT_EQ(client.Notifications()[0].streamLength, 28u);

    // Where direct calls are allowed the server calls nothing itself.
    plc.SetAllowsDirectMethodCall(1);
    EXPECT_EQ(plc.CallNotificationMethod(client.Address(), 7, 64, 1234, Handle("fb#Free(02000000)#Check")), 1u);
}

}  // namespace

namespace {

// "arr[T]": every element of a one-dimensional array in turn, one per sub-cycle of the host's
// oversampling ticks; the path prints back as parsed.
class Oversampling : public symtest::World {
protected:
    // Downloads a DINT array and an array of structures, both in group 16448 (0x4040). In dims,
    // [1, 4] is lower bound 1 with 4 elements and [0, 2] is lower bound 0 with 2.
    void SetUp() override
    {
        World::SetUp();
        ASSERT_EQ(Download(Generate(R"({"types": [{"name": "DINT", "size": 4, "dataType": 3},
            {"name": "ST_P", "size": 8, "dataType": 65, "members": [
              {"name": "x", "type": "DINT", "size": 4, "offset": 0, "dataType": 3},
              {"name": "y", "type": "DINT", "size": 4, "offset": 4, "dataType": 3}]},
            {"name": "ARRAY [1..4] OF DINT", "type": "DINT", "size": 16, "dataType": 3, "dims": [[1, 4]]},
            {"name": "ARRAY [0..1] OF ST_P", "type": "ST_P", "size": 16, "dataType": 65, "dims": [[0, 2]]}],
          "symbols": [{"name": "arr", "type": "ARRAY [1..4] OF DINT", "group": 16448, "offset": 100, "size": 16},
            {"name": "pts", "type": "ARRAY [0..1] OF ST_P", "group": 16448, "offset": 200, "size": 16}]})"))
                      .result,
                  0u);
        // Elements get 10 to 13, so a sampled value tells which element it came from.
        for (int32_t k = 0; k < 4; ++k) StoreLe32(plc.PlcMemory().data() + 100 + 4 * k, uint32_t(10 + k));
        plc.SetTime(kT0);
    }
    uint32_t Search(const std::string& path)
    {
        uint32_t code = 0;
        return plc.ZemSearchSymbol(path.data(), uint32_t(path.size()), &code);
    }
    // Prints the path back from the dynamic entry, which shows what the parser kept of it.
    std::string Name(uint32_t h)
    {
        char text[256] = {};
        plc.GetSymbolFullName(plc.ZemGetDynSymbolArrayEntry(h), text, sizeof text);
        return text;
    }
};

TEST_F(Oversampling, IndexSetsFactorAndDistanceAndPrintsBack)
{
    // The factor is the number of elements and the distance the bytes from one to the next; for
    // pts[T].y that is the whole 8-byte ST_P, not the 4 bytes of y. The distance's top two bits
    // only serve printing: 0x40000000 for a small t, 0x80000000 for a written count.
    struct Case {
        const char* path;
        uint32_t factor, distance;
        const char* printed;
    } cases[] = {
        {"arr[T]", 4, 4, "arr[T]"},
        {"arr[t]", 4, 4 | 0x40000000, "arr[t]"},
        {"arr[T4]", 4, 4 | 0x80000000, "arr[T4]"},
        {"pts[T].y", 2, 8, "pts[T].y"},
    };
    for (const Case& c : cases) {
        const uint32_t h = Search(c.path);
        ASSERT_TRUE(h & kZemHandleDynamic) << c.path;
        const ZemDynSymbolArrayEntry* e = plc.ZemGetDynSymbolArrayEntry(h);
        EXPECT_EQ(e->iIndex[0], c.factor) << c.path;
        EXPECT_EQ(e->iIndex[1], c.distance) << c.path;
        EXPECT_EQ(Name(h), c.printed);
        // The letter's case and characters do not part entries: the next case would share this one.
        EXPECT_EQ(plc.ReleaseHandle(h), 0u);
    }
    EXPECT_EQ(Search("arr[T"), 0u) << "no closing ']'";
    EXPECT_EQ(Search("arr[2]"), Search("arr[2]")) << "a plain index is shared as before";
    // A factor of 0 marks an entry without oversampling.
    EXPECT_EQ(plc.ZemGetDynSymbolArrayEntry(Search("arr[2]"))->iIndex[0], 0u);
}

TEST_F(Oversampling, ACyclicWatchStreamsEveryElementWithinItsCycle)
{
    ASSERT_EQ(plc.CreateClientArrays(kTaskCycle, 1), 0u);
    // Oversampling splits these ticks by the factor: 10000 / 4 = 2500, or 250 microseconds per
    // element.
    plc.SetOversamplingTicks(kTaskCycle);
    const uint32_t h = Search("arr[T]");
    uint8_t attrib[32] = {};
    StoreLe32(attrib, 4);
    StoreLe32(attrib + 4, 3);
    StoreLe32(attrib + 12, kTaskCycle);
    host::ZemAnswer a = client.AddNotification(plc.Address(), 0xF005, h, attrib);
    ASSERT_EQ(a.result, 0u);
    const uint32_t n = LoadLe32(a.data.data());
    for (uint32_t k = 0; k < 2; ++k) {
        plc.SetTime(kT0 + k * kTaskCycle);
        plc.RunPeriod(kT0 + k * kTaskCycle);
    }
    std::vector<Stamp> all;
    for (const auto& m : client.Notifications()) ASSERT_TRUE(Decode(m.stream, &all));
    ASSERT_EQ(all.size(), 8u) << "four sub-cycles a period";
    for (uint32_t i = 0; i < all.size(); ++i) {
        // Stamp 5, for example, is the second sub-cycle of the second period: its time is kT0 +
        // 12500 and its value 10 + 5 % 4 = 11.
        EXPECT_EQ(all[i].time, kT0 + i * (kTaskCycle / 4)) << i;
        ASSERT_EQ(all[i].samples.size(), 1u);
        EXPECT_EQ(all[i].samples[0].handle, n);
        EXPECT_EQ(LoadLe32(all[i].samples[0].data.data()), 10 + i % 4) << i;
    }
}

// Each cycle's first sub-cycle finds the array through the entry's cached address; only the first one
// asks the host, and keeps what it gets unless the host says not to.
TEST_F(Oversampling, TheArraysAddressIsCachedInTheEntry)
{
    ASSERT_EQ(plc.CreateClientArrays(kTaskCycle, 1), 0u);
    plc.SetOversamplingTicks(kTaskCycle);
    for (const bool kept : {true, false}) {
        SCOPED_TRACE(kept ? "kept" : "not kept");
        // Naming the array's group as volatile makes the host refuse to have its address kept; 0
        // leaves the group cacheable.
        plc.SetVolatileGroup(kept ? 0 : 0x4040);
        const uint32_t h = Search("arr[T]");
        uint8_t attrib[32] = {};
        StoreLe32(attrib, 4);
        StoreLe32(attrib + 4, 3);
        StoreLe32(attrib + 12, kTaskCycle);
        const host::ZemAnswer a = client.AddNotification(plc.Address(), 0xF005, h, attrib);
        ASSERT_EQ(a.result, 0u);
        // Reset after the watch is added, so look-ups made while registering do not count.
        plc.ResetDataLookups();
        for (uint32_t k = 0; k < 3; ++k) plc.RunPeriod(kT0 + k * kTaskCycle);
        // With the address kept, the first of three cycles asks the host and the others use pData.
        // Otherwise each cycle asks once, not once per sub-cycle, and pData stays null.
        EXPECT_EQ(plc.DataLookups(), kept ? 1u : 3u);
        EXPECT_EQ(plc.ZemGetDynSymbolArrayEntry(h)->pData, kept ? plc.PlcMemory().data() + 100 : nullptr);
        std::vector<Stamp> all;
        for (const auto& m : client.Notifications()) ASSERT_TRUE(Decode(m.stream, &all));
        client.Notifications().clear();
        ASSERT_EQ(all.size(), 12u);
        // Three cycles of four give 12 stamps, and the last is element 3 of the array, with 13.
        EXPECT_EQ(LoadLe32(all[11].samples[0].data.data()), 13u);
        // Watch and handle each hold a reference; both are given back so the next pass does not
        // start with an entry whose address is already cached.
        EXPECT_EQ(client.DeleteNotification(plc.Address(), LoadLe32(a.data.data())).result, 0u);
        EXPECT_EQ(plc.ReleaseHandle(h), 0u);
    }
}

} // namespace

}  // namespace symbol_notifications_test
