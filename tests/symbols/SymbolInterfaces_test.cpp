// Methods called through a selected interface ("fb#<<I_Calc>>Add"): the interface asked of the PLC
// instance by its number through __GetInterfaceReference, or by its GUID from a runtime object; and
// methods of object-area symbols, whose instance is the object the runtime's object server holds.
#include <gtest/gtest.h>
#include <string>
#include "tests/symbols/SymbolServerWorld.h"

// Its own namespace: the folder's sources may be compiled together.
namespace symbol_interfaces_test {

namespace {

using symtest::Generate;

class SymbolInterfaces : public symtest::World {
protected:
    void SetUp() override
    {
        World::SetUp();
        ASSERT_EQ(Download(Generate("interfaces.json")).result, 0u);
        ASSERT_TRUE(plc.PlacePlcObject(sim::kSimPlcMemoryGroup, 256, 5));
    }
    uint32_t Handle(const std::string& path)
    {
        uint32_t code = 0;
        const uint32_t h = plc.ZemSearchSymbol(path.data(), uint32_t(path.size()), &code, nullptr, nullptr, 0);
        EXPECT_NE(h, 0u) << path << " 0x" << std::hex << code;
        return h;
    }
    // Calls Add(2, 3) through the path: the result and, on success, the return value.
    std::pair<uint32_t, int32_t> Add(const std::string& path)
    {
        const uint32_t h = Handle(path);
        const host::ZemAnswer a = Call(h, 4, Le32s({2, 3}));
        EXPECT_EQ(plc.ReleaseHandle(h), 0u);
        return {a.result, a.result || a.data.size() != 4 ? 0 : int32_t(LoadLe32(a.data.data()))};
    }
};

TEST_F(SymbolInterfaces, InterfaceByNumberFromTheInstance)
{
    const struct {
        const char* path;
        uint32_t result;
        int32_t value;
    } cases[] = {
        // Number 7: the instance itself (state 5).
        {"fb#<<I_Calc>>Add", 0, 10},
        // Number 8: another object (state 1000); its pointer argument is declared in and out.
        {"fb#<<I_View>>Add", 0, 1005},
        // Number 10: the instance answers FALSE.
        {"fb#<<I_Absent>>Add", 0x704, 0},
        // An interface without __GetInterfaceReference gives none.
        {"fb#<<I_Bare>>Add", 0x704, 0},
        // Number 9: the PLC code raises while it is asked.
        {"fb#<<I_Raises>>Add", 0x72C, 0},
        {"fb#Add", 0, 10},
        // An instance without a method table is asked nothing, by number or by GUID.
        {"fbZero#<<I_Calc>>Add", 0x704, 0},
        {"fbZero#<<I_Object>>Add", 0x704, 0},
    };
    for (const auto& c : cases) {
        plc.ResetLockCount();
        const auto [result, value] = Add(c.path);
        EXPECT_EQ(result, c.result) << c.path;
        EXPECT_EQ(value, c.value) << c.path;
        EXPECT_EQ(plc.LockCount(), 1u) << c.path;
        EXPECT_EQ(plc.LockDepth(), 0) << c.path;
    }
    EXPECT_FALSE(plc.LockImbalance());
}

TEST_F(SymbolInterfaces, PropertyOfTheObjectThroughTheInterface)
{
    // fbp (symbol flag 0x80) holds a pointer to its object, of state 6.
    ASSERT_TRUE(plc.PlacePlcObject(sim::kSimPlcMemoryGroup, 448, 6));
    std::vector<uint8_t> pointer(8);
    StoreLe64(pointer.data(), uint64_t(uintptr_t(plc.PlcMemory().data() + 448)));
    ASSERT_TRUE(plc.PresetMemory(sim::kSimPlcMemoryGroup, 384, pointer));
    for (const auto& [path, value] : {std::pair<const char*, int32_t>{"fbp.<<I_Calc>>Value", 6},
                                      std::pair<const char*, int32_t>{"fbp.<<I_View>>Value", 1000}}) {
        const uint32_t h = Handle(path);
        const host::ZemAnswer a = Read(0xF005, h, 4);
        EXPECT_EQ(a.result, 0u) << path;
        EXPECT_EQ(a.data, Le32s({value})) << path;
        EXPECT_EQ(plc.ReleaseHandle(h), 0u);
    }
    EXPECT_EQ(plc.LockDepth(), 0);
}

TEST_F(SymbolInterfaces, SelectedInterfacePrintsBack)
{
    const uint32_t h = Handle("fb#<<i_calc>>add");
    char name[128] = {};
    EXPECT_GT(plc.GetSymbolFullName(plc.ZemGetDynSymbolArrayEntry(h), name, sizeof name), 0u);
    EXPECT_STREQ(name, "fb#<<I_Calc>>Add");
    EXPECT_EQ(plc.ReleaseHandle(h), 0u);
}

TEST_F(SymbolInterfaces, ObjectAreaSymbolReachesTheRuntimeObject)
{
    sim::CSimPlcComponentObject& object = plc.RuntimeObject();
    sim::CSimPlcComponentObject& view = plc.RuntimeObjectView();
    const uint32_t objectRefs = object.References(), viewRefs = view.References();
    // State 40; through the interface the object gives for its GUID, the view's 540.
    EXPECT_EQ(Add("obj#Add"), std::make_pair(0u, 45));
    EXPECT_EQ(Add("obj#<<I_Object>>Add"), std::make_pair(0u, 545));
    // An interface the object does not answer, and a symbol without the object flags, reach nothing.
    EXPECT_EQ(Add("obj#<<I_Unknown>>Add").first, 0x704u);
    EXPECT_EQ(Add("objPlain#Add").first, 0x704u);
    EXPECT_EQ(object.References(), objectRefs) << "no reference is kept";
    EXPECT_EQ(view.References(), viewRefs) << "the interface's reference is released after the call";
    // A call with inputs changes the object.
    const uint32_t start = Handle("obj#Start");
    EXPECT_EQ(Call(start, 0, {7, 0}).result, 0u);
    EXPECT_EQ(object.State(), 7);
    EXPECT_EQ(plc.ReleaseHandle(start), 0u);
    // Without the object server there is no object.
    plc.SetObjectServerEnabled(false);
    EXPECT_EQ(Add("obj#Add").first, 0x704u);
    EXPECT_EQ(plc.LockDepth(), 0);
}

TEST_F(SymbolInterfaces, JsonCallsThroughTheInterface)
{
    const uint32_t viewRefs = plc.RuntimeObjectView().References();
    const auto json = [&](const std::string& request) {
        std::vector<uint8_t> data(request.begin(), request.end());
        data.push_back(0);
        const host::ZemAnswer a = client.ReadWrite(plc.Address(), 0xF070, 0, 4096, data);
        std::string text(a.data.begin(), a.data.end());
        return text.substr(0, text.find('\0'));
    };
    EXPECT_EQ(json(R"({"symbol":"fb#<<I_View>>Add","parameter":{"a":2,"b":3}})"),
              R"({"symbol":"fb#<<I_View>>Add","value":1005})");
    EXPECT_EQ(json(R"({"symbol":"obj#<<I_Object>>Add","parameter":{"a":2,"b":3}})"),
              R"({"symbol":"obj#<<I_Object>>Add","value":545})");
    EXPECT_EQ(plc.RuntimeObjectView().References(), viewRefs) << "the request released the interface";
    EXPECT_EQ(plc.LockDepth(), 0);
}

TEST_F(SymbolInterfaces, NotificationMethodThroughTheInterface)
{
    // Add(2, 3) as the value method of a watch, called on the interface number 8 gives.
    const uint32_t h = Handle("fb#<<I_View>>Add(0200000003000000)");
    uint8_t out[4] = {};
    uint32_t length = sizeof out;
    EXPECT_EQ(plc.CallWatchMethod(h, false, out, &length), 0u);
    EXPECT_EQ(LoadLe32(out), 1005u);
    EXPECT_EQ(plc.LockDepth(), 0);
    EXPECT_EQ(plc.ReleaseHandle(h), 0u);
}

} // namespace

}  // namespace symbol_interfaces_test
