// Runtime state between two test hosts with the same symbol data: sizes by part, a save loaded on the
// other host and compared there, handles and watches working after it, the listing as JSON, and
// streams that are cut or hostile refused with nothing changed.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "framework/ByteOrder.h"
#include "sim/MemoryView.h"
#include "symbolsvc/JsonLibWriter.h"
#include <rapidjson/document.h>
#include "tests/symbols/SymbolServerWorld.h"

// Its own namespace: the folder's sources may be compiled together.
namespace runtime_state_test {

namespace {

constexpr uint32_t kCycle = 10000;

std::vector<uint8_t> Save(sim::CSimPlcHost& h, uint32_t part = 0)
{
    uint32_t size = 0;
    EXPECT_EQ(h.GetStateSize(&size, part), 0u);
    std::vector<uint8_t> out(size + 2, 0xCC);
    uint32_t left = uint32_t(out.size());
    uint8_t* cursor = out.data();
    EXPECT_EQ(h.SaveState(&left, &cursor, part), 0u);
    EXPECT_EQ(left, 2u);
    out.resize(size);
    return out;
}

QvResult Load(sim::CSimPlcHost& h, std::vector<uint8_t> s)
{
    uint32_t left = uint32_t(s.size());
    uint8_t* cursor = s.data();
    const QvResult r = h.LoadState(&left, &cursor);
    if (!r) {
        EXPECT_EQ(left, 0u);
    }
    return r;
}

QvResult Compare(sim::CSimPlcHost& h, std::vector<uint8_t> s)
{
    uint32_t left = uint32_t(s.size());
    uint8_t* cursor = s.data();
    return h.CompareState(&left, &cursor);
}

class RuntimeState : public symtest::World {
protected:
    void SetUp() override
    {
        World::SetUp();
        const std::vector<uint8_t> download = symtest::Generate(Fixture());
        ASSERT_EQ(Download(download).result, 0u);
        ASSERT_EQ(client2.Write(plc2.Address(), 0xF00D, 0, download).result, 0u);
        ASSERT_EQ(plc.CreateClientArrays(kCycle, 1), 0u);
        ASSERT_EQ(plc2.CreateClientArrays(kCycle, 1), 0u);
        StoreLe32(plc.PlcMemory().data() + 40, 0x1234);
        StoreLe32(plc2.PlcMemory().data() + 40, 0x5678);
    }
    virtual const char* Fixture() const { return "snapshot.json"; }
    void TearDown() override
    {
        plc2.ResetSymbolData();
        World::TearDown();
    }
    uint32_t Handle(sim::CSimPlcHost& h, host::CZemClient& c, const char* name)
    {
        const host::ZemAnswer a =
            c.ReadWrite(h.Address(), 0xF003, 0, 4, std::vector<uint8_t>(name, name + std::strlen(name)));
        return a.result || a.data.size() != 4 ? 0 : LoadLe32(a.data.data());
    }
    host::ZemAnswer Watch(uint32_t group, uint32_t offset, uint32_t length, uint32_t mode)
    {
        uint8_t attrib[32] = {};
        StoreLe32(attrib, length);
        StoreLe32(attrib + 4, mode);
        return client.AddNotification(plc.Address(), group, offset, attrib);
    }
    sim::CSimMessageRouter router2;
    sim::CSimMemoryService memory2{router2};
    sim::CSimPlcHost plc2{router2};
    host::CZemClient client2{router2};
    bool started = memory2.Start();
};

TEST_F(RuntimeState, SizesByPart)
{
    uint32_t size = 0;
    ASSERT_EQ(plc.GetStateSize(&size, 0), 0u);
    // Nothing in use, every slot of the pool free, two client lists without clients.
    const uint32_t slots = plc.GetSymbolData()->nPoolCapacity[0];
    EXPECT_EQ(size, 8 + 4 + 4 + 4 * slots + 4 * 2);
    uint32_t part = 0;
    EXPECT_EQ(plc.GetStateSize(&part, 1), 0u);
    EXPECT_EQ(part, 0u);
    EXPECT_EQ(plc.GetStateSize(&part, 2), 0u);
    EXPECT_EQ(part, 8u);

    const uint32_t a = Handle(plc, client, "A");
    ASSERT_EQ(Watch(0xF005, a, 4, 3).result, 0u);  // cyclic: no compare data
    ASSERT_EQ(Watch(0xF005, a, 4, 4).result, 0u);  // on change: 4 bytes of it
    part = 0;
    EXPECT_EQ(plc.GetStateSize(&part, 4), 0u);
    EXPECT_EQ(part, 4 + 36 + 97 + 101 + 4);
    EXPECT_EQ(Save(plc, 4).size(), part);
}

TEST_F(RuntimeState, LoadedOnAnotherHostComparesEqualAndWorks)
{
    const uint32_t h = Handle(plc, client, "P.x");
    ASSERT_NE(h, 0u);
    ASSERT_NE(Handle(plc, client, "S.c"), 0u);
    ASSERT_EQ(Watch(0xF005, h, 4, 4).result, 0u);
    ASSERT_EQ(Watch(0xF005, Handle(plc, client, "A"), 4, 3).result, 0u);
    const std::vector<uint8_t> s = Save(plc);
    EXPECT_EQ(Compare(plc, s), 0u);
    EXPECT_EQ(Compare(plc2, s), 0x98110706u);

    // The standby takes a handle of its own first; the load replaces it.
    ASSERT_NE(Handle(plc2, client2, "S.a"), 0u);
    ASSERT_EQ(Load(plc2, s), 0u);
    EXPECT_EQ(Compare(plc2, s), 0u);
    EXPECT_EQ(Save(plc2), s);
    const host::ZemAnswer v = client2.Read(plc2.Address(), 0xF005, h, 4);
    ASSERT_EQ(v.result, 0u);
    EXPECT_EQ(LoadLe32(v.data.data()), 0x5678u) << "the primary's handle reads the standby's memory";
    // Watch handles go on past the loaded ones; the loaded ones can be deleted.
    uint8_t attrib[32] = {4, 0, 0, 0, 3};
    const host::ZemAnswer a = client2.AddNotification(plc2.Address(), 0xF005, Handle(plc2, client2, "A"), attrib);
    ASSERT_EQ(a.result, 0u);
    EXPECT_EQ(LoadLe32(a.data.data()), 3u);
    EXPECT_EQ(client2.DeleteNotification(plc2.Address(), 1).result, 0x0u);

    // A free list of another length differs.
    std::vector<uint8_t> fewer = s;
    const uint32_t freeAt = 8 + 4 + 2 * 44;
    StoreLe32(fewer.data() + freeAt, LoadLe32(fewer.data() + freeAt) - 1);
    EXPECT_EQ(Compare(plc, fewer), 0x98110706u);
}

TEST_F(RuntimeState, HostileStreamsChangeNothing)
{
    const uint32_t h = Handle(plc, client, "P.x");
    ASSERT_EQ(Watch(0xF005, h, 4, 4).result, 0u);
    const std::vector<uint8_t> s = Save(plc);
    ASSERT_NE(Handle(plc2, client2, "S.a"), 0u);
    const std::vector<uint8_t> before = Save(plc2);
    for (size_t cut : {size_t(0), size_t(3), size_t(8), size_t(20), s.size() / 2, s.size() - 1})
        EXPECT_EQ(Load(plc2, std::vector<uint8_t>(s.begin(), s.begin() + long(cut))), 0x98110705u) << cut;
    // The client of an on-change watch is in list 1, behind list 0's count.
    const uint32_t entry = 12, freeList = entry + 44;
    const uint32_t watches = freeList + 4 + 4 * LoadLe32(s.data() + freeList) + 4;
    struct Case {
        const char* what;
        uint32_t at, value;
    } cases[] = {
        {"pools of another count", 0, 2},
        {"more used than slots", 4, 0x100000},
        {"a handle without the dynamic bit", entry, 0x01000001},
        {"a handle past the slots", entry, 0x01FFFFFF},
        {"a handle also on the free list", freeList + 4, LoadLe32(s.data() + entry)},
        {"a symbol offset off an element", entry + 28, 3},
        {"a type offset inside a name", entry + 36, 43},
        {"flags the stream does not carry", entry + 32, 0x800},
        {"a method flag without a method", entry + 32, 0x2},
        {"a word no flag needs", entry + 40, 5},
        {"a copy table on a type without one", entry + 32, 0x10000},
        {"a huge entry count", 8, 0xFFFFFFFF},
        {"a list with a wrong watch size", watches + 4 + 20, 7},
        {"compare data of another length", watches + 4 + 36 + 60, 2},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bad = s;
        StoreLe32(bad.data() + c.at, c.value);
        EXPECT_EQ(Load(plc2, bad), 0x98110706u) << c.what;
    }
    std::vector<uint8_t> longer = s;
    longer.insert(longer.end(), {0, 0, 0, 0});
    EXPECT_EQ(Load(plc2, longer), 0x98110706u) << "another client-list count";
    EXPECT_EQ(Save(plc2), before);
}

TEST_F(RuntimeState, AllocationFailuresInALoadLeakNothing)
{
    const uint32_t h = Handle(plc, client, "P.x");
    ASSERT_EQ(Watch(0xF005, h, 4, 4).result, 0u);
    ASSERT_EQ(Watch(0xF005, h, 4, 3).result, 0u);
    const std::vector<uint8_t> s = Save(plc);
    ASSERT_NE(Handle(plc2, client2, "S.a"), 0u);
    ASSERT_EQ(Load(plc2, s), 0u);
    const uint64_t live = sim::LiveAllocations();
    bool clean = false;
    for (uint64_t k = 1; !clean; ++k) {
        ASSERT_LT(k, 100u);
        QvResult r = 0;
        {
            sim::CFailNthAllocation fail(k);
            r = Load(plc2, s);
            clean = !fail.Fired();
        }
        // A failure the load recovers from (a client's first buffer, made again from its record) is none.
        if (r) {
            EXPECT_EQ(r, 0x9811070Au) << k;
        } else {
            EXPECT_EQ(Compare(plc2, s), 0u) << k;
        }
        // A load after the failed one takes the state whole, and nothing of the failed one stays.
        ASSERT_EQ(Load(plc2, s), 0u) << k;
        EXPECT_EQ(Compare(plc2, s), 0u) << k;
        EXPECT_EQ(sim::LiveAllocations(), live) << k;
    }
}

TEST_F(RuntimeState, DumpListsTheStateAsJson)
{
    const uint32_t h = Handle(plc, client, "P.x");
    ASSERT_EQ(Watch(0xF005, h, 4, 4).result, 0u);
    uint32_t size = 0;
    ASSERT_EQ(plc.GetStateSize(&size, 0), 0u);
    std::vector<uint8_t> room(size);
    uint8_t* cursor = room.data();
    uint32_t left = size;
    rapidjson::StringBuffer text;
    CJsonLibWriter w(text);
    w.StartArray();
    ASSERT_EQ(plc.DumpStateJson(&left, 100, &cursor, &w), 0u);
    w.EndArray();
    EXPECT_EQ(left, 0u);
    rapidjson::Document d;
    ASSERT_FALSE(d.Parse(text.GetString()).HasParseError()) << text.GetString();
    ASSERT_TRUE(d.IsArray());
    EXPECT_STREQ(d[0]["name"].GetString(), "pSymData-> nDynSymbolPools");
    EXPECT_EQ(d[0]["offset"].GetInt(), 100);
    EXPECT_EQ(d[2]["Value"].GetInt(), 1) << "one dynamic symbol";
    const auto& entry = d[3]["Elements"]["elements"][0];
    EXPECT_EQ(entry["Offset"].GetInt(), 112);
    EXPECT_STREQ(entry["Values"][0]["name"].GetString(), "q->handle");
    EXPECT_EQ(uint32_t(entry["Values"][0]["Value"].GetInt()), h);
    const auto& clients = d[6];
    EXPECT_STREQ(clients["Name"].GetString(), "m_pparrWatchClients");
    EXPECT_EQ(clients["Length"].GetInt(), 2);
    ASSERT_EQ(clients["elements"][1]["Length"].GetInt(), 0);
    ASSERT_EQ(clients["elements"][3]["Length"].GetInt(), 1);
    const auto& watch = clients["elements"][3]["elements"][0]["Values"][6]["elements"][0]["Values"];
    EXPECT_STREQ(watch[13]["name"].GetString(), "_m_cbLength");
    EXPECT_STREQ(watch[14]["name"].GetString(), "*m_pCmpData");
}

// Symbols whose dynamic entries own more than their pool slot: a notification method block, a hold.
class RuntimeStateOwned : public RuntimeState {
protected:
    const char* Fixture() const override
    {
        return R"({"maxDynSymbols": 50, "types": [
    {"name": "INT", "size": 2, "dataType": 2},
    {"name": "DINT", "size": 4, "dataType": 3},
    {"name": "FB_Calc", "size": 16, "dataType": 65,
     "members": [{"name": "nState", "type": "DINT", "size": 4, "offset": 8, "dataType": 3}],
     "methods": [
       {"name": "Start", "index": 4, "params": [{"name": "x", "type": "INT", "size": 2, "dataType": 2, "flags": 1}]},
       {"name": "Check", "returnType": "DINT", "index": 5, "returnSize": 4, "returnDataType": 3,
        "params": [{"name": "o", "type": "DINT", "size": 4, "flags": 2}]}]},
    {"name": "ARRAY [0..3] OF INT", "type": "INT", "size": 8, "dataType": 2, "dims": [[0, 4]]},
    {"name": "POINTER TO FB_Calc", "type": "FB_Calc", "size": 8, "dataType": 65}],
  "symbols": [
    {"name": "Held", "type": "INT", "group": 61469, "offset": 0, "size": 4, "dataType": 2},
    {"name": "arr", "type": "ARRAY [0..3] OF INT", "group": 16448, "offset": 64, "size": 8, "dataType": 2},
    {"name": "pfb", "type": "POINTER TO FB_Calc", "group": 16448, "offset": 96, "size": 8, "dataType": 65},
    {"name": "fb", "type": "FB_Calc", "group": 16448, "offset": 256, "size": 16, "dataType": 65}]})";
    }
    uint32_t Hold(uint32_t handle)
    {
        return client2.Write(plc2.Address(), 0xF01E, Handle(plc2, client2, "Held"), Le32(handle)).result;
    }
    uint32_t Search(sim::CSimPlcHost& h, const char* path)
    {
        uint32_t code = 0;
        return h.ZemSearchSymbol(path, uint32_t(std::strlen(path)), &code, nullptr, nullptr, 0);
    }
    static std::vector<uint8_t> Le32(uint32_t v)
    {
        std::vector<uint8_t> b(4);
        StoreLe32(b.data(), v);
        return b;
    }
};

TEST_F(RuntimeStateOwned, LoadFreesWhatTheStandbysEntriesOwnOnce)
{
    const uint32_t a = Handle(plc, client, "fb.nState");
    ASSERT_TRUE(a & kZemHandleDynamic);
    const std::vector<uint8_t> s = Save(plc);
    const uint64_t before = sim::LiveAllocations();

    // The standby's own entries: one held by its symbol, one with a notification method block.
    const uint32_t own = Handle(plc2, client2, "fb.nState");
    ASSERT_EQ(own, a) << "the same slot as the primary's entry";
    ASSERT_EQ(Hold(own), 0u);
    const char path[] = "fb#Start(0A0B)#Check";
    uint32_t code = 0;
    ASSERT_NE(plc2.ZemSearchSymbol(path, uint32_t(sizeof path - 1), &code, nullptr, nullptr, 0), 0u) << code;
    EXPECT_EQ(sim::LiveAllocations(), before + 1);

    // A refused load frees nothing and changes nothing.
    const std::vector<uint8_t> standby = Save(plc2);
    EXPECT_EQ(Load(plc2, std::vector<uint8_t>(s.begin(), s.end() - 1)), 0x98110705u);
    EXPECT_EQ(sim::LiveAllocations(), before + 1);
    EXPECT_EQ(Save(plc2), standby);

    ASSERT_EQ(Load(plc2, s), 0u);
    EXPECT_EQ(sim::LiveAllocations(), before) << "the method block went with its entry";
    // The hold went too: giving it up leaves the primary's entry in that slot alone.
    ASSERT_EQ(Hold(0), 0u);
    EXPECT_EQ(Compare(plc2, s), 0u);
    EXPECT_EQ(client2.Read(plc2.Address(), 0xF005, a, 4).result, 0u);
    // Freed once: the reset at the end would abort on a second free.
}

TEST_F(RuntimeStateOwned, EntriesComeOverWithTheFlagsTheyNeed)
{
    // A method, a serialised value and a plain member come over whole; an oversampled array, whose two
    // words the stream has no room for, comes over unusable rather than as a plain element.
    const char* const carried[] = {"fb#Start", "fb$", "fb.nState"};
    std::vector<uint32_t> handles;
    for (const char* path : carried) handles.push_back(Search(plc, path));
    const uint32_t sampled = Search(plc, "arr[T]");
    ASSERT_NE(sampled, 0u);
    const std::vector<uint8_t> s = Save(plc);
    // The standby's pools grow as the primary's did.
    ASSERT_NE(Search(plc2, "fb.nState"), 0u);
    ASSERT_EQ(Load(plc2, s), 0u);
    for (size_t i = 0; i < handles.size(); ++i) {
        ASSERT_NE(handles[i], 0u) << carried[i];
        const ZemDynSymbolArrayEntry* e = plc2.ZemGetDynSymbolArrayEntry(handles[i]);
        const ZemDynSymbolArrayEntry* was = plc.ZemGetDynSymbolArrayEntry(handles[i]);
        ASSERT_TRUE(e && e->refCnt) << carried[i];
        EXPECT_EQ(e->flags, was->flags) << carried[i];
        if (was->pGetMethod) {
            EXPECT_EQ(e->pGetMethod - plc2.GetSymbolData()->pTables->pDataTypes,
                      was->pGetMethod - plc.GetSymbolData()->pTables->pDataTypes);
        }
        // The standby's own parse of the path finds the loaded entry.
        EXPECT_EQ(Search(plc2, carried[i]), handles[i]) << carried[i];
    }
    EXPECT_NE(client2.Read(plc2.Address(), 0xF005, sampled, 8).result, 0u);
    EXPECT_NE(Search(plc2, "arr[T]"), sampled);
}

TEST_F(RuntimeStateOwned, ReleasingAChainFreesWhatItsLevelsOwn)
{
    const uint64_t before = sim::LiveAllocations();
    const uint32_t h = Search(plc, "pfb^#Start(0A0B)#Check");
    ASSERT_NE(h, 0u);
    EXPECT_EQ(sim::LiveAllocations(), before + 1) << "the level's method block";
    EXPECT_EQ(plc.ReleaseHandle(h), 0u);
    EXPECT_EQ(sim::LiveAllocations(), before);
    EXPECT_EQ(plc.GetSymbolData()->nUsedDynSymbol, 0u);
}

// Streams with a few bytes changed anywhere: a refused one changes nothing, a taken one is saved again as
// it compares.
TEST_F(RuntimeStateOwned, ChangedBytesAreRefusedOrTakenWhole)
{
    for (const char* path : {"fb#Start", "fb$", "fb.nState", "arr[T]", "pfb^#Start(0A0B)#Check"})
        ASSERT_NE(Search(plc, path), 0u) << path;
    uint8_t attrib[32] = {4, 0, 0, 0, 4};
    ASSERT_EQ(client.AddNotification(plc.Address(), 0xF005, Search(plc, "fb.nState"), attrib).result, 0u);
    const std::vector<uint8_t> s = Save(plc);
    ASSERT_NE(Search(plc2, "fb.nState"), 0u);
    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    uint32_t taken = 0;
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> b = s;
        static const uint32_t kWords[] = {0, 1, 2, 3, 0x800, 0x10000, 0x40000, 0x7FFFFF, 0x800000, 0xFFFFFFFF};
        for (uint32_t n = 1 + next() % 3; n > 0; --n) {
            if (next() % 2) {
                b[next() % b.size()] = uint8_t(next());
            } else {
                const size_t at = next() % (b.size() / 4) * 4;
                StoreLe32(b.data() + at, kWords[next() % 10] + (next() % 4 ? 0 : next() % 64));
            }
        }
        const std::vector<uint8_t> before = Save(plc2);
        const QvResult r = Load(plc2, b);
        if (r) {
            EXPECT_TRUE(r == 0x98110705u || r == 0x98110706u) << round << " " << std::hex << r;
            EXPECT_EQ(Save(plc2), before) << round;
            continue;
        }
        ++taken;
        EXPECT_EQ(Compare(plc2, Save(plc2)), 0u) << round;
    }
    EXPECT_GT(taken, 0u);
}

}  // namespace

}  // namespace runtime_state_test
