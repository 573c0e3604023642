// Online changes beyond a download with the flag: additional symbol sets a host adds, removes and
// exchanges (handles kept through the remap), pointers in PLC memory rewritten for the new layout,
// and the watch clients a new download updates.
#include <gtest/gtest.h>
#include <cstring>
#include "platform/ResultCodes.h"
#include "symbols/ZemSymbolRecords.h"
#include "tests/symbols/SymbolServerWorld.h"

// Its own namespace: the folder's sources may be compiled together.
namespace symbol_online_change_test {

namespace {

using symtest::Generate;

const char* kTypes = R"({"name": "DINT", "size": 4, "dataType": 3},
    {"name": "ST_Point", "size": 8, "dataType": 65, "members": [
      {"name": "x", "type": "DINT", "size": 4, "offset": 0, "dataType": 3},
      {"name": "y", "type": "DINT", "size": 4, "offset": 4, "dataType": 3}]},
    {"name": "POINTER TO DINT", "type": "DINT", "size": 8, "dataType": 65})";

std::string Sym(const char* name, const char* type, uint32_t offset, uint32_t size)
{
    // Pointer symbols carry the extended flag that puts them into the pointer table.
    const bool pointer = std::strncmp(type, "POINTER", 7) == 0;
    return std::string(R"({"name": ")") + name + R"(", "type": ")" + type + R"(", "group": 16448, "offset": )" +
           std::to_string(offset) + R"(, "size": )" + std::to_string(size) + (pointer ? R"(, "extFlags": 8})" : "}");
}

// A download (or, as a set, its counts, sizes and tables), sorted, with the pointer table asked for.
std::string Program(bool online, const std::string& symbols)
{
    return std::string(R"({"onlineChange": )") + (online ? "true" : "false") +
           R"(, "maxDynSymbols": 50, "extension": {"options": 68}, "types": [)" + kTypes + R"(], "symbols": [)" +
           symbols + "]}";
}

class SymbolOnlineChange : public symtest::World {
protected:
    uint32_t Search(const std::string& path)
    {
        uint32_t code = 0;
        return plc.ZemSearchSymbol(path.data(), uint32_t(path.size()), &code, nullptr, nullptr, 0);
    }
    ZemAdditionalSymbolSet* Set(std::vector<uint8_t>& bytes, const std::string& symbols)
    {
        bytes = Generate(Program(false, symbols));
        return reinterpret_cast<ZemAdditionalSymbolSet*>(bytes.data());
    }
    uint64_t Address(uint32_t offset) { return uint64_t(uintptr_t(plc.PlcMemory().data() + offset)); }
    void SetPointer(uint32_t at, uint64_t value) { std::memcpy(plc.PlcMemory().data() + at, &value, 8); }
    uint64_t Pointer(uint32_t at)
    {
        uint64_t v = 0;
        std::memcpy(&v, plc.PlcMemory().data() + at, 8);
        return v;
    }
};

TEST_F(SymbolOnlineChange, SetsAreAddedExchangedAndRemovedKeepingHandles)
{
    for (uint32_t k = 0; k < 64; ++k) plc.PlcMemory()[k] = uint8_t(k);
    std::vector<uint8_t> b1, b2;
    ZemAdditionalSymbolSet* set1 = Set(b1, Sym("Extra", "DINT", 32, 4) + "," + Sym("Pt", "ST_Point", 48, 8));
    ZemAdditionalSymbolSet* set2 = Set(b2, Sym("Extra", "DINT", 36, 4) + "," + Sym("More", "DINT", 40, 4));
    EXPECT_EQ(plc.RemoveAdditionalSymbolData(set1), 0x98110718u);

    ASSERT_EQ(Download(Generate(Program(false, Sym("Alpha", "DINT", 0, 4) + "," + Sym("Beta", "ST_Point", 8, 8))))
                  .result,
              0u);
    const uint32_t alpha = Search("Alpha"), betaY = Search("Beta.y");
    ASSERT_TRUE(betaY & kZemHandleDynamic);
    EXPECT_EQ(plc.RemoveAdditionalSymbolData(set1), 0x9811070Cu) << "never added";
    EXPECT_EQ(plc.GetSymbolVersion(), 1);

    plc.ResetLockCount();
    ASSERT_EQ(plc.AddAdditionalSymbolData(set1), 0u);
    EXPECT_EQ(plc.LockCount(), 1u);
    EXPECT_EQ(plc.LockDepth(), 0);
    EXPECT_EQ(plc.GetSymbolData()->nAdditionalSets, 1u);
    EXPECT_EQ(plc.GetSymbolVersion(), 1) << "an online change";
    EXPECT_EQ(Search("Alpha"), alpha);
    const uint32_t extra = Search("Extra"), ptY = Search("Pt.y");
    EXPECT_EQ(extra, 0x01000002u) << "the next index";
    EXPECT_EQ(Read(0xF005, betaY, 4).data, (std::vector<uint8_t>{12, 13, 14, 15})) << "the remap carried it";
    EXPECT_EQ(Read(0xF005, extra, 4).data, (std::vector<uint8_t>{32, 33, 34, 35}));
    EXPECT_EQ(Read(0xF005, ptY, 4).data, (std::vector<uint8_t>{52, 53, 54, 55}));
    EXPECT_EQ(plc.GetSymbolCount(), 2u) << "the table block stays the download's";

    // Extra moves with the exchange and More comes; Pt goes with set 1, its dynamic handle orphaned.
    ASSERT_EQ(plc.ExchangeAdditionalSymbolData(set1, set2), 0u);
    EXPECT_EQ(Search("Extra"), extra);
    EXPECT_EQ(Read(0xF005, extra, 4).data, (std::vector<uint8_t>{36, 37, 38, 39}));
    EXPECT_EQ(Search("More"), 0x01000004u);
    EXPECT_EQ(Read(0xF005, ptY, 4).result, 0x722u);
    EXPECT_TRUE(Logged("(Online Change) Symbol 'Pt.y' removed"));
    EXPECT_EQ(plc.RemoveAdditionalSymbolData(set1), 0x9811070Cu) << "exchanged away";

    ASSERT_EQ(plc.RemoveAdditionalSymbolData(set2), 0u);
    EXPECT_EQ(plc.GetSymbolData()->nAdditionalSets, 0u);
    EXPECT_EQ(Search("Extra"), 0u);
    EXPECT_NE(Read(0xF005, extra, 4).result, 0u);
    EXPECT_EQ(Read(0xF005, alpha, 4).data, (std::vector<uint8_t>{0, 1, 2, 3}));
    EXPECT_EQ(Read(0xF005, betaY, 4).data, (std::vector<uint8_t>{12, 13, 14, 15}));
    EXPECT_EQ(plc.ReleaseHandle(betaY), 0u);
    EXPECT_EQ(plc.ReleaseHandle(ptY), 0u);
    EXPECT_EQ(plc.GetSymbolData()->nUsedDynSymbol, 0u);
}

// A set is the host's: its tables are read in place, but for the data types of a set with a type whose
// members the member index numbers (more than 3), which the block copies; the sets' bytes stay as they
// were.
TEST_F(SymbolOnlineChange, SetsAreReadInPlaceButForTypesTheIndexWrites)
{
    ASSERT_EQ(Download(Generate(Program(false, Sym("Alpha", "DINT", 0, 4)))).result, 0u);
    std::vector<uint8_t> two = Generate(R"({"types": [
        {"name": "DINT", "size": 4, "dataType": 3},
        {"name": "ST_Two", "size": 8, "dataType": 65, "members": [
          {"name": "a", "type": "DINT", "size": 4, "offset": 0, "dataType": 3},
          {"name": "b", "type": "DINT", "size": 4, "offset": 4, "dataType": 3}]}],
      "symbols": [{"name": "two", "type": "ST_Two", "group": 16448, "offset": 100, "size": 8}]})");
    std::vector<uint8_t> four = Generate(R"({"types": [
        {"name": "ST_Four", "size": 16, "dataType": 65, "members": [
          {"name": "a", "type": "DINT", "size": 4, "offset": 0, "dataType": 3},
          {"name": "b", "type": "DINT", "size": 4, "offset": 4, "dataType": 3},
          {"name": "c", "type": "DINT", "size": 4, "offset": 8, "dataType": 3},
          {"name": "d", "type": "DINT", "size": 4, "offset": 12, "dataType": 3}]}],
      "symbols": [{"name": "four", "type": "ST_Four", "group": 16448, "offset": 200, "size": 16}]})");
    const std::vector<uint8_t> twoBefore = two, fourBefore = four;
    ASSERT_EQ(plc.AddAdditionalSymbolData(reinterpret_cast<ZemAdditionalSymbolSet*>(two.data())), 0u);
    ASSERT_EQ(plc.AddAdditionalSymbolData(reinterpret_cast<ZemAdditionalSymbolSet*>(four.data())), 0u);
    EXPECT_EQ(two, twoBefore);
    EXPECT_EQ(four, fourBefore);
    auto in = [](const std::vector<uint8_t>& set, const uint8_t* e) {
        return e >= set.data() && e < set.data() + set.size();
    };
    const ZemSymbolData* p = plc.GetSymbolData();
    for (uint32_t i = 0; i < p->nSymbolArray; ++i) {
        const std::string name = SymName(p->pSymbolArray[i].pEntry);
        EXPECT_EQ(in(two, p->pSymbolArray[i].pEntry) || in(four, p->pSymbolArray[i].pEntry), name != "Alpha")
            << name;
    }
    EXPECT_TRUE(in(two, plc.FindDataType("ST_Two")));
    EXPECT_FALSE(in(four, plc.FindDataType("ST_Four")));
    plc.PlcMemory()[212] = 0x5A;
    const uint32_t d = Search("four.d");
    ASSERT_NE(d, 0u);
    EXPECT_EQ(Read(0xF005, d, 4).data, (std::vector<uint8_t>{0x5A, 0, 0, 0}));
    EXPECT_EQ(plc.ReleaseHandle(d), 0u);
    ASSERT_EQ(plc.RemoveAdditionalSymbolData(reinterpret_cast<ZemAdditionalSymbolSet*>(four.data())), 0u);
    ASSERT_EQ(plc.RemoveAdditionalSymbolData(reinterpret_cast<ZemAdditionalSymbolSet*>(two.data())), 0u);
    EXPECT_EQ(two, twoBefore);
    EXPECT_EQ(four, fourBefore);
}

TEST_F(SymbolOnlineChange, AFirstSetOnAnEmptyServerStartsAVersion)
{
    std::vector<uint8_t> b;
    ZemAdditionalSymbolSet* set = Set(b, Sym("Only", "DINT", 4, 4));
    ASSERT_EQ(plc.AddAdditionalSymbolData(set), 0u);
    ASSERT_TRUE(plc.HasSymbolData());
    EXPECT_EQ(plc.GetSymbolData()->nDynSymbolPools, 2048u);
    EXPECT_EQ(Search("Only"), 0x01000000u) << "never the handle 0";
    plc.PlcMemory()[4] = 9;
    EXPECT_EQ(Read(0xF005, 0x01000000, 4).data, (std::vector<uint8_t>{9, 0, 0, 0}));
}

TEST_F(SymbolOnlineChange, SetsThatDoNotFitAreRefusedAndTheBlockStays)
{
    ASSERT_EQ(Download(Generate(Program(false, Sym("Alpha", "DINT", 0, 4)))).result, 0u);
    const ZemSymbolData* before = plc.GetSymbolData();
    // A type of the set's own name with another layout.
    std::vector<uint8_t> b = Generate(R"({"types": [{"name": "DINT", "size": 8, "dataType": 3}],
                                          "symbols": [{"name": "Q", "type": "DINT", "group": 16448, "size": 8}]})");
    EXPECT_EQ(plc.AddAdditionalSymbolData(reinterpret_cast<ZemAdditionalSymbolSet*>(b.data())), 0x80004005u);
    EXPECT_TRUE(Logged("CZemWatchServerR0::PerformSymbolOnlineChange, different data type with same name 'DINT'"));
    // Counts that run past the set's tables.
    std::vector<uint8_t> c = Generate(Program(false, Sym("Q", "DINT", 8, 4)));
    StoreLe32(c.data(), 3);
    EXPECT_EQ(plc.AddAdditionalSymbolData(reinterpret_cast<ZemAdditionalSymbolSet*>(c.data())), 0x80004005u);
    EXPECT_TRUE(Logged("CZemWatchServerR0::PerformSymbolOnlineChange, offs > m_nSymSize!"));
    EXPECT_EQ(plc.GetSymbolData(), before);
    EXPECT_EQ(plc.GetSymbolData()->pTables->nRefCount, 1) << "the merged blocks' references went with them";
}

// Pointers to X follow it: by a download with the flag (the new block's pointer table) and by an
// exchange of sets (the records the remap prepared). A pointer to data that went becomes null; one
// into no symbol stays as it is.
TEST_F(SymbolOnlineChange, PointersInPlcMemoryFollowTheirTargets)
{
    const std::string pointers = Sym("pX", "POINTER TO DINT", 0, 8) + "," + Sym("pGone", "POINTER TO DINT", 8, 8) +
                                 "," + Sym("pOut", "POINTER TO DINT", 24, 8);
    ASSERT_EQ(Download(Generate(Program(false, pointers + "," + Sym("X", "DINT", 16, 4) + "," +
                                                   Sym("Gone", "DINT", 20, 4))))
                  .result,
              0u);
    SetPointer(0, Address(16));
    SetPointer(8, Address(20));
    SetPointer(24, Address(400));
    ASSERT_EQ(Download(Generate(Program(true, pointers + "," + Sym("X", "DINT", 40, 4)))).result, 0u);
    EXPECT_EQ(Pointer(0), Address(40));
    EXPECT_EQ(Pointer(8), 0u);
    EXPECT_EQ(Pointer(24), Address(400));

    // X in a set: the exchange moves it to 48.
    std::vector<uint8_t> b1, b2;
    ZemAdditionalSymbolSet* set1 = Set(b1, Sym("Y", "DINT", 56, 4));
    ZemAdditionalSymbolSet* set2 = Set(b2, Sym("Y", "DINT", 60, 4));
    ASSERT_EQ(plc.AddAdditionalSymbolData(set1), 0u);
    SetPointer(0, Address(56));
    ASSERT_EQ(plc.ExchangeAdditionalSymbolData(set1, set2), 0u);
    EXPECT_EQ(Pointer(0), Address(60));
    // A pointer that changed after the remap is translated as it stands then: none changes here, so
    // the translation of the current value is the same.
    EXPECT_EQ(Pointer(24), Address(400));
}

} // namespace

}  // namespace symbol_online_change_test
