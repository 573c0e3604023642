// Method calls marshalled over fake Microsoft x64 methods: simple and frame forms, counts, dynamic
// dimensions, strings, and hostile counts, bounds and lengths.
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include "framework/ByteOrder.h"
#include "symbolsvc/MethodCallContext.h"
#include "symbolsvc/PlcCallGuard.h"
#include "tests/symbolsvc/MethodRecords.h"

// Its own namespace: the folder's sources may be compiled together.
namespace invoke_plc_method_test {

extern "C" {
// Global slot for the frame method to call. Set it before handing PlcFrameTrampoline to the call
// as its code; it holds one target at a time.
extern void* g_frameTarget;
void PlcFrameTrampoline();
}

namespace {

using calltest::Method;
using calltest::Param;
// Forces the Microsoft x64 convention on the fakes whatever the build's default, so they look for
// arguments where the marshalling puts them.
#define MSABI __attribute__((ms_abi))

// The table pointer has to stay first: CallMethodByIndex reads it from the start of the instance.
struct Object {
    const void* const* table;
    int32_t state;
};

MSABI double ReturnsTwoAndAHalf(Object*) { return 2.5; }
// The result mixes the instance's state with the input sum, so a wrong instance pointer shows up
// as well as a wrong array. The sum takes each value before it is doubled.
MSABI uint32_t SumAndDouble(Object* self, uint16_t n, const int32_t* in, int32_t* out)
{
    uint32_t sum = 0;
    // The array follows a 2-byte count in the request: read it without assuming alignment.
    for (uint16_t i = 0; i < n; ++i) {
        int32_t v;
        std::memcpy(&v, in + i, 4);
        sum += uint32_t(v);
        v *= 2;
        std::memcpy(out + i, &v, 4);
    }
    return sum + uint32_t(self->state);
}
// Each argument has its own type and weight, so most swaps or misplaced arguments change the
// result. The instance, a, b and c take the four register positions; d, e and f go on the stack.
MSABI int64_t Mixed(Object*, double a, float b, int32_t c, double d, int64_t e, float f)
{
    return int64_t(a * 1000) + int64_t(b * 100) + c + int64_t(d * 10) + e + int64_t(f);
}
MSABI void FillSix(Object*, int32_t* out)
{
    for (int32_t i = 0; i < 6; ++i) out[i] = 100 + i;
}
MSABI uint32_t StringLength(Object*, const char* s) { return uint32_t(std::strlen(s)); }
// Under the guard of a call PlcRaiseException does not come back, so neither 1 nor 2 is returned.
// Without a guard it returns false.
MSABI uint32_t Raises(Object*) { return PlcRaiseException(0xC0000005) ? 1 : 2; }

// Frame form: {instance, u32 count (in/out), u32 return, pointer to the array (output), u32 tail}.
MSABI void ShrinkCount(uint8_t* frame, uint64_t context)
{
    // The instance takes 8 bytes, so the count is at 8, the return at 12, the array pointer at 16
    // and the tail at 24.
    auto* arr = reinterpret_cast<int32_t*>(LoadLe64(frame + 16));
    arr[0] = 7;
    // Lowers the count after the call has already reserved room for the three elements requested.
    StoreLe32(frame + 8, 1);
    StoreLe32(frame + 12, uint32_t(context));
    StoreLe32(frame + 24, 99);
}

// Indexed by a record's method index; slot 0 stays null, and the tests use 1 and 2.
const void* const kTable[] = {nullptr, reinterpret_cast<const void*>(&ReturnsTwoAndAHalf),
                              reinterpret_cast<const void*>(&SumAndDouble)};

struct Call {
    uint32_t result;
    std::vector<uint8_t> reply;
};

// Encodes the record and calls the code directly, without the method table. The length goes in as
// the capacity and comes back as the bytes used, and the reply is cut to it, or emptied on
// failure.
Call Invoke(const Method& m, const void* code, const std::vector<uint8_t>& input, uint32_t replySize,
            Object* instance, uint64_t context = 0)
{
    const std::vector<uint8_t> rec = calltest::Encode(m);
    // The filler makes reply bytes that were never written stand out in a comparison.
    std::vector<uint8_t> reply(replySize, 0xEE);
    uint32_t length = replySize;
    const uint32_t r = InvokePlcMethod(nullptr, rec.data(), code, instance, uint32_t(input.size()),
                                       input.empty() ? nullptr : input.data(), &length, reply.data(), context, false);
    reply.resize(r ? 0 : length);
    return {r, reply};
}

// Packs value and width pairs low byte first with no padding: {3, 2} becomes 03 00.
std::vector<uint8_t> Le(std::initializer_list<std::pair<uint64_t, int>> fields)
{
    std::vector<uint8_t> v;
    for (auto [value, width] : fields)
        for (int i = 0; i < width; ++i) v.push_back(uint8_t(value >> (8 * i)));
    return v;
}

Object g_object{kTable, 5};

TEST(InvokePlcMethod, RealReturnIsTheDoubleMadeSingle)
{
    Method m;
    m.returnSize = 4;
    // Size 4 with type id 4 selects a single-precision return, although the method leaves a
    // double. 2.5 is exact in both, so the comparison needs no tolerance.
    m.returnTypeId = 4;
    const Call c = Invoke(m, kTable[1], {}, 4, &g_object);
    ASSERT_EQ(c.result, 0u);
    float f;
    std::memcpy(&f, c.reply.data(), 4);
    EXPECT_EQ(f, 2.5f);
}

TEST(InvokePlcMethod, CountParameterSizesInputAndOutput)
{
    Method m;
    m.returnSize = 4;
    // The fourth field is the 1-based position of the count parameter, so both arrays take their
    // length from n; 0 means no count. Flag 1 marks input, 2 output and 4 data passed by pointer.
    m.params = {Param{2, 1, 2, 0, "n", "UINT"}, Param{4, 1 | 4, 3, 1, "in"}, Param{4, 2 | 4, 3, 1, "out"}};
    const std::vector<uint8_t> input = Le({{3, 2}, {10, 4}, {20, 4}, {30, 4}});
    const Call c = Invoke(m, kTable[2], input, 64, &g_object);
    ASSERT_EQ(c.result, 0u);
    // 10 + 20 + 30 plus the state 5 gives 65. The return comes first, then the doubled elements: 4
    // + 3 * 4 = 16 bytes.
    EXPECT_EQ(c.reply, Le({{65, 4}, {20, 4}, {40, 4}, {60, 4}}));
    // Through the instance's method table.
    std::vector<uint8_t> reply(64);
    uint32_t length = 64;
    m.index = 2;
    const std::vector<uint8_t> rec = calltest::Encode(m);
    EXPECT_EQ(CallMethodByIndex(nullptr, rec.data(), &g_object, uint32_t(input.size()), input.data(), &length,
                                reply.data(), 0, true),
              0u);
    EXPECT_EQ(length, 16u);
    Object noTable{nullptr, 0};
    // The input is empty too, yet the missing table, and below the missing instance, decides the
    // error.
    EXPECT_EQ(CallMethodByIndex(nullptr, rec.data(), &noTable, 0, nullptr, &length, reply.data(), 0, true), 0x712u);
    EXPECT_EQ(CallMethodByIndex(nullptr, rec.data(), nullptr, 0, nullptr, &length, reply.data(), 0, true), 0x704u);

    // An instance packed at a 4-byte offset: its table pointer is read where it lies.
    alignas(8) uint8_t packed[4 + sizeof(void*)] = {};
    const void* const* table = kTable;
    // Only the table pointer exists in this instance, so the method called must not touch state;
    // index 1 does not.
    std::memcpy(packed + 4, &table, sizeof table);
    Method real;
    real.returnSize = 4;
    real.returnTypeId = 4;
    real.index = 1;
    const std::vector<uint8_t> realRec = calltest::Encode(real);
    length = 4;
    ASSERT_EQ(CallMethodByIndex(nullptr, realRec.data(), packed + 4, 0, nullptr, &length, reply.data(), 0, true), 0u);
    float f;
    std::memcpy(&f, reply.data(), 4);
    EXPECT_EQ(f, 2.5f);
}

TEST(InvokePlcMethod, FloatingAndIntegerArgumentsInRegistersAndOnTheStack)
{
    Method m;
    m.returnSize = 8;
    m.params = {Param{8, 1, 5}, Param{4, 1, 4}, Param{4, 1, 3}, Param{8, 1, 5}, Param{8, 1, 21}, Param{4, 1, 4}};
    const double a = 1.5, d = 2.5;
    const float b = 0.5f, f = 3.0f;
    // Arguments lie packed in parameter order: 8 + 4 + 4 + 8 + 8 + 4 = 36 bytes.
    std::vector<uint8_t> input(36);
    std::memcpy(&input[0], &a, 8);
    std::memcpy(&input[8], &b, 4);
    StoreLe32(&input[12], 7);
    std::memcpy(&input[16], &d, 8);
    StoreLe64(&input[24], 1000000);
    std::memcpy(&input[32], &f, 4);
    const Call c = Invoke(m, reinterpret_cast<const void*>(&Mixed), input, 8, &g_object);
    ASSERT_EQ(c.result, 0u);
    // The expected value comes from a direct call, so the compiler's own argument placement is the
    // reference: 1500 + 50 + 7 + 25 + 1000000 + 3 = 1001585.
    EXPECT_EQ(int64_t(LoadLe64(c.reply.data())), Mixed(&g_object, a, b, 7, d, 1000000, f));
}

TEST(InvokePlcMethod, DynamicDimensionsReturnTheirBoundsBeforeTheElements)
{
    Method m;
    m.params = {Param{4, 2 | 4 | 0x20, 3}};
    // Lower and upper bound for each dimension, sent as input although the parameter is an output.
    // 0..1 and 0..2 give 2 * 3 = 6 elements, so the reply is 16 + 24 = 40 bytes.
    const std::vector<uint8_t> bounds = Le({{0, 4}, {1, 4}, {0, 4}, {2, 4}});
    const Call c = Invoke(m, reinterpret_cast<const void*>(&FillSix), bounds, 64, &g_object);
    ASSERT_EQ(c.result, 0u);
    std::vector<uint8_t> expected = bounds;
    for (uint32_t i = 0; i < 6; ++i) {
        const auto e = Le({{100 + i, 4}});
        expected.insert(expected.end(), e.begin(), e.end());
    }
    EXPECT_EQ(c.reply, expected);
}

TEST(InvokePlcMethod, FrameFormMovesOutputsShorterThanReservedDown)
{
    Method m;
    m.flags = kMethodFlagFrame;
    m.returnSize = 4;
    // The count is both input and output: 3 on entry sizes the array, and its value after the call
    // decides how many elements are returned. The tail therefore moves from reply offset 20 to 12.
    m.params = {Param{4, 1 | 2, 19, 0, "n", "UDINT"}, Param{4, 2 | 4, 3, 1, "arr"}, Param{4, 2, 19, 0, "tail"}};
    g_frameTarget = reinterpret_cast<void*>(&ShrinkCount);
    const Call c = Invoke(m, reinterpret_cast<const void*>(&PlcFrameTrampoline), Le({{3, 4}}), 64, &g_object, 77);
    ASSERT_EQ(c.result, 0u);
    // Return (the context value), the count now 1, one element instead of three, the tail behind it.
    EXPECT_EQ(c.reply, Le({{77, 4}, {1, 4}, {7, 4}, {99, 4}}));
}

TEST(InvokePlcMethod, StringInputIsBoundedByTheRequest)
{
    Method m;
    m.returnSize = 4;
    Param s{1, 1 | 4, 30, 0, "s", "STRING"};
    s.guid = {0x95, 0x19, 0x07, 0x18, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x1A};
    // The string has no count parameter, so its length comes from the terminator, which must be
    // the last byte of the request.
    m.params = {s};
    const auto code = reinterpret_cast<const void*>(&StringLength);
    const Call ok = Invoke(m, code, {'a', 'b', 'c', 0}, 4, &g_object);
    ASSERT_EQ(ok.result, 0u);
    EXPECT_EQ(LoadLe32(ok.reply.data()), 3u);
    EXPECT_EQ(Invoke(m, code, {'a', 'b', 'c'}, 4, &g_object).result, 0x705u) << "no NUL before the end";
    EXPECT_EQ(Invoke(m, code, {'a', 0, 'c'}, 4, &g_object).result, 0x705u) << "bytes left after the input";
}

TEST(InvokePlcMethod, HostileCountsBoundsAndLengthsAreRefused)
{
    const auto code = reinterpret_cast<const void*>(&SumAndDouble);
    // Builds the SumAndDouble record with a chosen width and position for the count.
    auto counted = [](uint32_t countSize, uint16_t countIndex) {
        Method m;
        m.returnSize = 4;
        m.params = {Param{countSize, 1, 19, 0, "n"}, Param{4, 1 | 4, 3, countIndex, "in"},
                    Param{4, 2 | 4, 3, countIndex, "out"}};
        return m;
    };
    struct Case {
        const char* what;
        Method m;
        std::vector<uint8_t> input;
        uint32_t reply;
        uint32_t expected;
    };
    Method dims;
    dims.params = {Param{4, 2 | 4 | 0x20, 3}};
    // With 64 KiB elements and two extents of 2^32 each, the byte size is 2^80, which is 0 in 64
    // bits.
    Method big = dims;
    big.params[0].size = 0x10000;
    // One plain 4-byte input without a count, so 5 bytes are too many and 2 too few.
    Method beyond;
    beyond.params = {Param{4, 1}};
    beyond.params[0].countIndex = 0;
    // The wrapping counts are chosen to look valid once truncated: 0x100000001 becomes 1, and
    // 0x40000001 * 4 becomes 4, exactly the input bytes that follow. Eight outputs need 4 + 32 =
    // 36 bytes against a reply of 20.
    const std::vector<Case> cases = {
        {"8-byte count with a high word", counted(8, 1), Le({{0x100000001ull, 8}, {1, 4}}), 64, 0x705},
        {"count times size wraps 32 bits", counted(4, 1), Le({{0x40000001u, 4}, {1, 4}}), 64, 0x705},
        {"count of 3 bytes", counted(3, 1), Le({{1, 3}, {1, 4}}), 64, 0x70B},
        {"count parameter after itself", counted(4, 2), Le({{1, 4}, {1, 4}}), 64, 0x70B},
        {"count parameter beyond the list", counted(4, 9), Le({{1, 4}, {1, 4}}), 64, 0x70B},
        {"upper bound below lower", dims, Le({{0, 4}, {0, 4}, {5, 4}, {4, 4}}), 64, 0x70B},
        {"bounds product wraps 64 bits", big, Le({{0x80000000u, 4}, {0x7FFFFFFF, 4}, {0x80000000u, 4}, {0x7FFFFFFF, 4}}),
         64, 0x705},
        {"bounds missing from the input", dims, Le({{0, 4}}), 64, 0x705},
        {"output larger than the reply", counted(4, 1), Le({{8, 4}, {1, 4}, {2, 4}, {3, 4}, {4, 4}, {5, 4}, {6, 4},
                                                            {7, 4}, {8, 4}}),
         20, 0x705},
        {"reply below the return size", counted(4, 1), Le({{0, 4}}), 3, 0x705},
        {"input left over", beyond, Le({{1, 4}, {2, 1}}), 8, 0x705},
        {"input short", beyond, Le({{1, 2}}), 8, 0x705},
    };
    // The code does not match the signatures of dims and beyond, so those cases rely on being
    // refused before the method is entered.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Invoke(c.m, code, c.input, c.reply, &g_object).result, c.expected);
    }
    // The input is valid here, leaving the null instance, then the null code, as the only reason
    // to refuse.
    EXPECT_EQ(Invoke(beyond, code, Le({{1, 4}}), 8, nullptr).result, 0x704u);
    EXPECT_EQ(Invoke(beyond, nullptr, Le({{1, 4}}), 8, &g_object).result, 0x712u);
}

TEST(InvokePlcMethod, RaisedExceptionEndsTheCallWithItsCode)
{
    Method m;
    m.returnSize = 4;
    const Call c = Invoke(m, reinterpret_cast<const void*>(&Raises), {}, 4, &g_object);
    EXPECT_EQ(c.result, qv::ZEMERR_PLCEXCEPTION);
    // The raised code stays readable after the call has ended; the result itself only says that an
    // exception occurred.
    EXPECT_EQ(PlcGuardExceptionCode(), 0xC0000005u);
    EXPECT_FALSE(PlcRaiseException(1)) << "no guard outside a call";
    // The next call runs normally.
    EXPECT_EQ(Invoke(m, kTable[1], {}, 4, &g_object).result, 0u);
}

} // namespace

}  // namespace invoke_plc_method_test
