// Methods in symbol paths and their calls through 0xF005 read-write: inputs from the request, outputs
// in the answer, refused methods, raised exceptions and the PLC lock around the call.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "symbols/ZemVariant.h"
#include "symbolsvc/MethodCallContext.h"
#include "symbolsvc/PlcCallGuard.h"
#include "tests/symbols/SymbolServerWorld.h"

// Its own namespace: the folder's sources may be compiled together.
namespace symbol_calls_test {

namespace {

using symtest::Generate;
// The test methods are called as PLC code through plain pointers, so they must use the Microsoft
// x64 calling convention even where the compiler's default differs. Without the attribute the
// arguments would be read from the wrong registers.
#define MSABI __attribute__((ms_abi))

// Image of an instance in PLC memory: the method table pointer comes first and the state follows
// at offset 8. The methods receive its address as their first argument.
struct FbCalc {
    const void* const* table;
    int32_t nState;
};

// The methods are free functions and cannot reach the fixture, so SetUp stores the host here. The
// depth starts at -1, which tells "Free never ran" from "Free ran with the lock not held".
sim::CSimPlcHost* g_host = nullptr;
int32_t g_lockDepthInCall = -1;

// The state is part of the sum, so the result shows which instance the call ran on. No output is
// written here, and the tests therefore expect zero in the output's place.
MSABI int32_t Add(FbCalc* self, int32_t a, int32_t b) { return a + b + self->nState; }
MSABI int32_t Boom(FbCalc*)
{
    PlcRaiseException(0xC0000094);
    return 0;
}
MSABI int32_t Free(FbCalc*)
{
    g_lockDepthInCall = g_host->LockDepth();
    return 1;
}

// Methods are reached by slot, so the order matters: Add is 1, Boom is 2 and Free is 3, with null
// in slot 0.
const void* const kTable[] = {nullptr, reinterpret_cast<const void*>(&Add), reinterpret_cast<const void*>(&Boom),
                              reinterpret_cast<const void*>(&Free)};

class SymbolCalls : public symtest::World {
protected:
    void SetUp() override
    {
        World::SetUp();
        g_host = &plc;
        ASSERT_EQ(Download(Generate("calls.json")).result, 0u);
        // The object at 256 is fb with state 5. The one at 520 is the member fb of holder, 8 bytes
        // into it, with state 100; the different states let a sum tell the two apart.
        Place(256, 5);
        Place(512 + 8, 100);
    }
    void Place(uint32_t offset, int32_t state)
    {
        FbCalc fb{kTable, state};
        // The object is copied in as raw bytes, table pointer included. That works because kTable
        // is a constant of static lifetime.
        std::vector<uint8_t> bytes(sizeof fb);
        std::memcpy(bytes.data(), &fb, sizeof fb);
        ASSERT_TRUE(plc.PresetMemory(sim::kSimPlcMemoryGroup, offset, bytes));
    }
    // Returns 0 when the path is refused, with the reason in *pCode. A handle that was found has
    // to be released by the caller.
    uint32_t Handle(const std::string& path, uint32_t* pCode)
    {
        *pCode = 0;
        return plc.ZemSearchSymbol(path.data(), uint32_t(path.size()), pCode, nullptr, nullptr, 0);
    }
};

TEST_F(SymbolCalls, MethodWithInputsAnswersItsReturnAndOutputs)
{
    uint32_t code = 0;
    const uint32_t h = Handle("fb#Add", &code);
    ASSERT_NE(h, 0u) << std::hex << code;
    // Set to zero after the search, so that the count of 1 below belongs to the method call alone.
    plc.ResetLockCount();
    // Two DINT inputs make 8 request bytes; the 8 reply bytes are 4 for the return value and 4 for
    // the output.
    const host::ZemAnswer a = Call(h, 8, Le32s({2, 3}));
    ASSERT_EQ(a.result, 0u);
    EXPECT_EQ(a.data, Le32s({10, 0})) << "return 2 + 3 + state 5, then the zeroed output";
    EXPECT_EQ(plc.LockCount(), 1u);
    EXPECT_EQ(plc.LockDepth(), 0);
    // A member object's method runs on that member's instance.
    const uint32_t hm = Handle("holder.fb#Add", &code);
    ASSERT_NE(hm, 0u) << std::hex << code;
    // 1 + 1 + state 100 gives 102; running on fb instead would give 7.
    EXPECT_EQ(Call(hm, 8, Le32s({1, 1})).data, Le32s({102, 0}));
    // Wrong input length, short reply.
    EXPECT_EQ(Call(h, 8, Le32s({2})).result, 0x705u);
    // The reply needs 8 bytes and only 3 are offered. Both refusals must leave the lock depth at
    // 0.
    EXPECT_EQ(Call(h, 3, Le32s({2, 3})).result, 0x705u);
    EXPECT_EQ(plc.LockDepth(), 0);
    EXPECT_EQ(plc.ReleaseHandle(h), 0u);
    EXPECT_EQ(plc.ReleaseHandle(hm), 0u);
}

TEST_F(SymbolCalls, RefusedAndRaisingMethodsReleaseTheLock)
{
    uint32_t code = 0;
    const uint32_t locked = Handle("fb#Locked", &code);
    const uint32_t boom = Handle("fb#Boom", &code);
    const uint32_t free = Handle("fb#Free", &code);
    ASSERT_TRUE(locked && boom && free);
    plc.ResetLockCount();
    EXPECT_EQ(Call(locked, 4, Le32s({1})).result, 0x704u);
    EXPECT_EQ(plc.LockCount(), 0u) << "refused before the lock";
    EXPECT_EQ(Call(boom, 4, Le32s({1})).result, 0x72Cu);
    EXPECT_EQ(plc.LockCount(), 1u);
    EXPECT_EQ(plc.LockDepth(), 0) << "the lock is released after the exception";
    EXPECT_EQ(Call(free, 4, Le32s({1})).result, 0u);
    // Exactly 0 is expected: -1 would mean that the method did not run, and 1 that it ran under
    // the lock.
    EXPECT_EQ(g_lockDepthInCall, 0) << "flag 0x2 runs the method unlocked";
    EXPECT_FALSE(plc.LockImbalance());
    // The server keeps answering after an exception.
    const uint32_t add = Handle("fb#Add", &code);
    // 1 + 1 + state 5 gives 7, so the instance is also unchanged after the exception.
    EXPECT_EQ(Call(add, 8, Le32s({1, 1})).data, Le32s({7, 0}));
    EXPECT_EQ(plc.ReleaseHandle(add), 0u);
    for (uint32_t h : {locked, boom, free}) EXPECT_EQ(plc.ReleaseHandle(h), 0u);
}

TEST_F(SymbolCalls, MethodPathForms)
{
    // Method names match without regard to case and print back as declared, and argument bytes
    // print as lower-case hex. Start takes two argument bytes: "0A" is valid hex but one byte
    // short and gives 0x70A, while a digit that is not hex or an odd number of digits gives 0x710,
    // as does an unknown first method. An unknown method after the second '#' gives 0x70A.
    const struct {
        const char* path;
        uint32_t code;        // 0: found
        const char* printed;  // the handle printed back
    } cases[] = {
        {"fb#Add", 0, "fb#Add"},
        {"fb#add", 0, "fb#Add"},
        {"holder.fb#Add", 0, "holder.fb#Add"},
        {"fb#Nothing", 0x710, ""},
        {"fb#__getValue", 0x710, ""},
        {"fb#Add.x", 0x710, ""},
        {"holder.fb#Add.x", 0x710, ""},
        {"fb#", 0x710, ""},
        {"fb#Start(0A0B)", 0, "fb#Start(0a0b)"},
        {"fb#Start(0A)", 0x70A, ""},
        {"fb#Start(0G)", 0x710, ""},
        {"fb#Start(0A0)", 0x710, ""},
        {"fb#Start(0A0B)#Check", 0, "fb#Start(0a0b)#Check"},
        {"fb#Start(0A0B)#Missing", 0x70A, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        uint32_t code = 0;
        const uint32_t h = Handle(c.path, &code);
        if (c.code) {
            EXPECT_EQ(h, 0u);
            EXPECT_EQ(code, c.code);
        } else {
            ASSERT_NE(h, 0u) << std::hex << code;
            char name[128] = {};
            EXPECT_GT(plc.GetSymbolFullName(plc.ZemGetDynSymbolArrayEntry(h), name, sizeof name), 0u);
            EXPECT_STREQ(name, c.printed);
            EXPECT_EQ(plc.ReleaseHandle(h), 0u);
        }
    }
}

TEST_F(SymbolCalls, NotificationMethodBlockHoldsTheArgumentBytes)
{
    uint32_t code = 0;
    const uint32_t h = Handle("fb#Start(0A0B)#Check", &code);
    ASSERT_NE(h, 0u);
    const ZemDynSymbolArrayEntry* e = plc.ZemGetDynSymbolArrayEntry(h);
    // The flag is checked first, because pMethodBlock is read below as a notification method
    // block.
    ASSERT_TRUE(e && (e->flags & kDynFlagNotifyMethods));
    const auto* b = static_cast<const uint8_t*>(e->pMethodBlock);
    EXPECT_EQ(LoadLe32(b + 16), 2u);
    EXPECT_EQ(LoadLe32(b + 20), 0u);
    EXPECT_EQ(LoadLe32(b + 24), 8u) << "Check's output and return";
    // The argument bytes start at offset 32 in the order of the text, so "0A0B" gives 0x0A and
    // then 0x0B. Their count, 2, is the value at offset 16.
    EXPECT_EQ(b[32], 0x0A);
    EXPECT_EQ(b[33], 0x0B);
    // The same text shares the entry; other argument bytes do not.
    const uint32_t same = Handle("fb#Start(0A0B)#Check", &code);
    const uint32_t other = Handle("fb#Start(0A0C)#Check", &code);
    EXPECT_EQ(same, h);
    EXPECT_NE(other, h);
    // h and same are one handle, yet both releases must succeed: each search that finds a shared
    // entry takes its own reference.
    for (uint32_t x : {h, same, other}) EXPECT_EQ(plc.ReleaseHandle(x), 0u);
}

} // namespace

namespace {

MSABI void EchoVariant(FbCalc*, const CZemVariant* in, CZemVariant* out)
{
    // The output shares the input's value; neither owns it here.
    *out = *in;
    // The copy above carries the flags over too. Left set, the owned bit would let two variants
    // claim, and free, one and the same value.
    out->m_bFlags &= ~kZemVariantOwned;
}

// Echo has one variant in (v, flags 129) and one out (w, flags 130) and no return value, so a
// reply consists of w alone. In memory each takes 32 bytes, whatever its serialised length is.
const std::string kVariantFixture = R"({"maxDynSymbols": 20,
  "types": [
    {"name": "INT", "size": 2, "dataType": 2, "guid": "18071995-0000-0000-0000-000000000006"},
    {"name": "VARIANTTYPE", "size": 32, "dataType": 65},
    {"name": "FB_V", "size": 8, "dataType": 65, "members": [],
     "methods": [{"name": "Echo", "index": 1,
       "params": [{"name": "v", "type": "VARIANTTYPE", "size": 32, "alignment": 8, "dataType": 65, "flags": 129},
                  {"name": "w", "type": "VARIANTTYPE", "size": 32, "alignment": 8, "dataType": 65, "flags": 130}]}]}
  ]})";

TEST_F(SymbolCalls, VariantsTravelSerialisedAndReachTheCodeInMemoryForm)
{
    ASSERT_EQ(Download(Generate(kVariantFixture)).result, 0u);
    const uint8_t* type = plc.FindDataType("FB_V");
    ASSERT_TRUE(type);
    uint16_t count = 0;
    const uint8_t* echo = TypeMethods(type, &count);
    ASSERT_TRUE(echo && count == 1);
    // Builds the 24 bytes in front of a serialised value: the GUID at 0, the value size at 16, a
    // 16-bit 1 at 20 and the type id at 22. The first GUID field is little-endian, so 95 19 07 18
    // stands for 18071995 as in the fixture, and byte 15 is its last digit pair.
    auto header = [](const uint8_t guid15, uint32_t size, uint8_t typeId) {
        std::vector<uint8_t> h(24, 0);
        const uint8_t family[4] = {0x95, 0x19, 0x07, 0x18};
        std::memcpy(h.data(), family, 4);
        h[15] = guid15;
        StoreLe32(&h[16], size);
        StoreLe16(&h[20], 1);
        h[22] = typeId;
        return h;
    };
    // A string goes out of line; an INT stays inline in 8 value bytes.
    std::vector<uint8_t> text = header(0x1A, 12, 30);
    // Eleven characters and the NUL match the size of 12 in the header; the whole variant is 36
    // bytes.
    text.insert(text.end(), {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', 0});
    std::vector<uint8_t> number = header(0x06, 2, 2);
    // The header says 2 bytes, but an inline value always takes 8 here, so 0x1234 is padded with
    // zeros and the variant is 32 bytes long.
    number.insert(number.end(), {0x34, 0x12, 0, 0, 0, 0, 0, 0});
    const void* code = reinterpret_cast<const void*>(&EchoVariant);
    // The code address is handed over directly, so this instance needs no method table.
    FbCalc self{nullptr, 0};
    for (const auto& input : {text, number}) {
        // The length goes in as the room in the reply and comes back as the bytes written. The
        // 0xEE fill makes a byte that was counted but not written show up in the comparison.
        std::vector<uint8_t> reply(64, 0xEE);
        uint32_t length = uint32_t(reply.size());
        ASSERT_EQ(InvokePlcMethod(plc.GetSymbolData(), echo, code, &self, uint32_t(input.size()), input.data(), &length,
                                  reply.data(), 0, false),
                  0u);
        reply.resize(length);
        EXPECT_EQ(reply, input);
    }
    // A variant whose size runs past the request.
    std::vector<uint8_t> cut = header(0x1A, 60, 30);
    // The header promises 60 value bytes and only 2 follow, so the call must fail with 0x705
    // before the value is used.
    cut.insert(cut.end(), {'h', 0});
    std::vector<uint8_t> reply(64);
    uint32_t length = 64;
    EXPECT_EQ(InvokePlcMethod(plc.GetSymbolData(), echo, code, &self, uint32_t(cut.size()), cut.data(), &length,
                              reply.data(), 0, false),
              0x705u);
}

// InvokeMethod calls without input: the variants the instance holds hand their out-of-line values to
// PrepareLoad first; the reply holds the return value and the outputs.
TEST_F(SymbolCalls, InvokeMethodPreparesTheInstancesVariants)
{
    // The variant member v fills bytes 16 to 47 of the 48-byte instance. Check returns a DINT and
    // has one DINT output, which makes an 8-byte reply.
    ASSERT_EQ(Download(Generate(R"({"types": [
        {"name": "DINT", "size": 4, "dataType": 3},
        {"name": "VARIANTTYPE", "size": 32, "dataType": 65},
        {"name": "FB_Held", "size": 48, "dataType": 65,
         "members": [{"name": "nState", "type": "DINT", "size": 4, "offset": 8, "dataType": 3},
                     {"name": "v", "type": "VARIANTTYPE", "size": 32, "offset": 16, "dataType": 65,
                      "flags": 1073741824}],
         "methods": [{"name": "Check", "returnType": "DINT", "index": 5, "returnSize": 4, "returnDataType": 3,
                      "params": [{"name": "o", "type": "DINT", "size": 4, "dataType": 3, "flags": 6}]}]}]})"))
                  .result,
              0u);
    ASSERT_TRUE(plc.PlacePlcObject(sim::kSimPlcMemoryGroup, 1024, 11));
    // The variant holds the address of this array and not a copy, so LastPrepared can be compared
    // with it directly. The owned flag stays clear because the memory is on the stack.
    char held[] = "held";
    CZemVariant v{};
    v.m_cbSize = sizeof held;
    v.m_nZemType = kZemTypeString;
    v.m_bFlags = kZemVariantOutOfLine;
    v.m_value = uint64_t(uintptr_t(held));
    uint8_t* instance = plc.PlcMemory().data() + 1024;
    // Offset 16 is that of member v in the fixture; the call finds the variant through the type's
    // members.
    std::memcpy(instance + 16, &v, sizeof v);
    const uint8_t* type = plc.FindDataType("FB_Held");
    uint16_t count = 0;
    const uint8_t* check = TypeMethods(type, &count);
    ASSERT_TRUE(check);
    uint8_t reply[8] = {};
    uint32_t length = sizeof reply;
    // Slot 5 is the index the fixture gives Check. The reply holds the return value 1 first and
    // then the output, which is the state 11 set by PlacePlcObject.
    ASSERT_EQ(plc.InvokeMethod(type, check, sim::SimPlcMethodTable()[5], instance, &length, reply, 0), 0u);
    EXPECT_EQ(length, 8u);
    EXPECT_EQ(LoadLe32(reply), 1u);
    EXPECT_EQ(LoadLe32(reply + 4), 11u);
    EXPECT_EQ(plc.PrepareLoads(), 1u);
    EXPECT_EQ(plc.LastPrepared(), held);
    // Inline values have nothing to prepare; no instance gives 0x704.
    v.m_bFlags = 0;
    // v is a local copy, so the changed flags count only once it is written back into the
    // instance.
    std::memcpy(instance + 16, &v, sizeof v);
    length = sizeof reply;
    EXPECT_EQ(plc.InvokeMethod(type, check, sim::SimPlcMethodTable()[5], instance, &length, reply, 0), 0u);
    // Still 1 from the first call: the inline variant added nothing.
    EXPECT_EQ(plc.PrepareLoads(), 1u);
    EXPECT_EQ(plc.InvokeMethod(type, check, sim::SimPlcMethodTable()[5], nullptr, &length, reply, 0), 0x704u);
}

} // namespace

}  // namespace symbol_calls_test
