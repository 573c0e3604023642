// The call thunks against direct calls of Microsoft x64 functions, and the registers and stack the
// PLC code sees.
#include <gtest/gtest.h>
#include <cstring>
#include <tuple>
#include <vector>
#include "symbolsvc/PlcCallThunk.h"

// Its own namespace: the folder's sources may be compiled together.
namespace plc_call_thunk_test {

extern "C" {
// The assembly probes store what they saw here, so each test reads these right after its call and
// before the next probe overwrites them.
extern uint64_t g_probeRsp, g_probeRbx;
uint64_t PlcProbe();
void PlcFrameProbe();
// The callback is a plain function pointer, so callers pass captureless lambdas and carry inputs
// and results through arg. The tests take 0 to mean that no callee-saved register changed.
uint64_t ProbeCalleeSaved(void (*call)(void*), void* arg);
}

namespace {

// ms_abi makes the compiler use the Microsoft x64 convention even where the platform default
// differs; noinline keeps the direct calls real calls.
#define MSABI __attribute__((ms_abi, noinline))

template <class T>
uint64_t Bits(T v)
{
    // Starting from zero gives a 4-byte value clear upper bytes: Bits(3.5f) is 0x40600000. T must
    // not exceed 8 bytes, or the copy overruns b.
    uint64_t b = 0;
    std::memcpy(&b, &v, sizeof v);
    return b;
}

// Folds every argument's bits by position, so a swapped or lost argument changes the result.
template <class... A>
MSABI uint64_t MixInt(A... a)
{
    // The comma fold runs left to right, so each argument is scaled once for every argument after
    // it. Without arguments the result is 17.
    uint64_t h = 17;
    ((h = h * 1000003 + Bits(a)), ...);
    return h;
}
template <class... A>
MSABI double MixFloat(A... a)
{
    uint64_t h = 17;
    ((h = h * 1000003 + Bits(a)), ...);
    // The remainder is below 1000000 and dividing by 8 is exact, so the result is never NaN and
    // can be compared bit for bit.
    return double(h % 1000000) / 8.0;
}

// At 24 bytes this is too large for RAX, so the caller passes a hidden pointer to the result.
struct Big24 {
    uint64_t a, b, c;
};
MSABI Big24 ReturnBig(uint64_t instance, uint64_t x, double y)
{
    return {instance + 1, x * 2, uint64_t(y * 4)};
}

// One call in two forms: code with slots and fp for the thunk, direct for the compiler's own call.
// slots and fp run parallel, one entry per argument.
struct Case {
    std::vector<uint64_t> slots;
    std::vector<uint8_t> fp;
    const void* code;
    uint64_t (*direct)(const std::vector<uint64_t>&);
    bool floatReturn;
};

template <class T>
T As(uint64_t v)
{
    // Takes the low sizeof(T) bytes of the slot, undoing Bits.
    T t;
    std::memcpy(&t, &v, sizeof t);
    return t;
}

template <class... A, size_t... I>
uint64_t CallInt(const std::vector<uint64_t>& s, std::index_sequence<I...>)
{
    return MixInt<A...>(As<A>(s[I])...);
}
template <class... A, size_t... I>
uint64_t CallFloat(const std::vector<uint64_t>& s, std::index_sequence<I...>)
{
    return Bits(MixFloat<A...>(As<A>(s[I])...));
}

template <bool F, class... A>
Case Make(std::vector<uint64_t> values)
{
    Case c;
    c.slots = std::move(values);
    // For u64, double, u64 this gives {0, 1, 0}. The number of values is not checked against A, so
    // each case must list one per type.
    c.fp = {(std::is_floating_point_v<A> ? uint8_t(1) : uint8_t(0))...};
    c.floatReturn = F;
    if constexpr (F) {
        c.code = reinterpret_cast<const void*>(&MixFloat<A...>);
        c.direct = [](const std::vector<uint64_t>& s) { return CallFloat<A...>(s, std::index_sequence_for<A...>{}); };
    } else {
        c.code = reinterpret_cast<const void*>(&MixInt<A...>);
        c.direct = [](const std::vector<uint64_t>& s) { return CallInt<A...>(s, std::index_sequence_for<A...>{}); };
    }
    return c;
}

const uint64_t kD1 = Bits(1.5), kD2 = Bits(-2.25e10), kF1 = Bits(3.5f), kF2 = Bits(-0.125f);

TEST(PlcCallThunk, MatchesDirectCallsFromNoneToTenArguments)
{
    using u64 = uint64_t;
    using u32 = uint32_t;
    // The first four arguments travel in registers chosen by position, later ones on the stack.
    // For {9, kF1, kD2, 4} that means RCX, XMM1, XMM2 and R9.
    const std::vector<Case> cases = {
        Make<false>({}),
        Make<false, u64>({0x1122334455667788}),
        Make<false, u64, u32>({1, 0xFFFFFFFF}),
        Make<false, u64, double, u64>({5, kD1, 7}),
        Make<false, u64, float, double, u32>({9, kF1, kD2, 4}),
        Make<false, u64, u64, u64, u64, u64>({1, 2, 3, 4, 5}),
        Make<false, u64, double, float, u64, double, float>({1, kD1, kF1, 4, kD2, kF2}),
        Make<false, u64, u64, u64, u64, u64, u64, u64>({1, 2, 3, 4, 5, 6, 7}),
        Make<false, u64, u64, u64, u64, u64, u64, u64, u64>({8, 7, 6, 5, 4, 3, 2, 1}),
        Make<false, u64, float, u64, double, u64, float, u64, double, u64>({1, kF1, 3, kD1, 5, kF2, 7, kD2, 9}),
        Make<false, u64, u64, u64, u64, u64, u64, u64, u64, u64, u64>({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}),
        Make<true>({}),
        Make<true, u64, double>({3, kD1}),
        Make<true, double, float, double, float, double, float, double, float, double, float>(
            {kD1, kF1, kD2, kF2, kD1, kF1, kD2, kF2, kD1, kF1}),
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const Case& c = cases[i];
        std::vector<uint64_t> slots = c.slots;
        // The element behind the arguments receives a floating-point result; the marker shows
        // whether it was written.
        slots.push_back(0xDEAD);
        std::vector<uint8_t> fp = c.fp;
        // The matching extra flag tells the thunk which kind of return to expect.
        fp.push_back(c.floatReturn);
        const uint64_t expected = c.direct(c.slots);
        const uint64_t rax = PlcCallThunk(c.code, uint32_t(c.slots.size()), slots.data(), fp.data());
        EXPECT_EQ(c.floatReturn ? slots.back() : rax, expected);
        if (!c.floatReturn) {
            EXPECT_EQ(slots.back(), 0xDEADu) << "an integer return leaves the result slot alone";
        }
        EXPECT_TRUE(std::equal(c.slots.begin(), c.slots.end(), slots.begin()));
    }
}

TEST(PlcCallThunk, ReturnAboveEightBytesGoesThroughTheBufferInSlotZero)
{
    Big24 direct = ReturnBig(100, 21, 2.5);
    Big24 viaThunk{};
    // The hidden pointer counts as the first argument and shifts the others by one, so 2.5 lands
    // in XMM3. The count passed is 4; the fifth element is the result slot.
    uint64_t slots[5] = {uint64_t(uintptr_t(&viaThunk)), 100, 21, Bits(2.5), 0};
    const uint8_t fp[5] = {0, 0, 0, 1, 0};
    const uint64_t rax = PlcCallThunk(reinterpret_cast<const void*>(&ReturnBig), 4, slots, fp);
    EXPECT_EQ(rax, uint64_t(uintptr_t(&viaThunk)));
    EXPECT_EQ(viaThunk.a, direct.a);
    EXPECT_EQ(viaThunk.b, direct.b);
    EXPECT_EQ(viaThunk.c, direct.c);
}

TEST(PlcCallThunk, StackIsAlignedHomeAreaReservedAndCallerRegistersKept)
{
    // Up to 4 nothing but the home area is needed; 5, 6 and 9 put one, two and five 8-byte
    // arguments on the stack, covering odd and even numbers for the alignment.
    for (uint32_t count : {0u, 1u, 4u, 5u, 6u, 9u}) {
        SCOPED_TRACE(count);
        struct Arg {
            uint32_t count;
            uint64_t rax;
        } arg{count, 0};
        const uint64_t changed = ProbeCalleeSaved(
            [](void* p) {
                auto* a = static_cast<Arg*>(p);
                std::vector<uint64_t> slots(a->count + 1, 40);
                std::vector<uint8_t> fp(a->count + 1, 0);
                a->rax = PlcCallThunk(reinterpret_cast<const void*>(&PlcProbe), a->count, slots.data(), fp.data());
            },
            &arg);
        EXPECT_EQ(changed, 0u);
        EXPECT_EQ(g_probeRsp % 16, 8u) << "entry RSP is 16-aligned before the call";
        // Without arguments the probe has no defined input, so its result is checked only for the
        // other counts.
        if (count) {
            EXPECT_EQ(arg.rax, 47u);
        }
    }
}

TEST(PlcCallThunkFrame, FrameIsCopiedBothWaysWithTheContextInRbx)
{
    // 24 and 200 are not multiples of 16, so the alignment check below also covers reserves that
    // need padding.
    for (uint64_t reserve : {0ull, 16ull, 24ull, 200ull}) {
        SCOPED_TRACE(reserve);
        struct Arg {
            uint64_t reserve;
            // The length passed is 16 bytes, the first two elements; the third is a guard behind
            // them.
            uint64_t frame[3];
        } arg{reserve, {21, 0, 99}};
        const uint64_t changed = ProbeCalleeSaved(
            [](void* p) {
                auto* a = static_cast<Arg*>(p);
                PlcCallThunkFrame(reinterpret_cast<const void*>(&PlcFrameProbe), a->frame, 16, a->reserve, 1000);
            },
            &arg);
        EXPECT_EQ(changed, 0u) << "RBX and the other callee-saved registers come back";
        EXPECT_EQ(g_probeRbx, 1000u);
        EXPECT_EQ(g_probeRsp % 16, 8u);
        EXPECT_EQ(arg.frame[0], 21u);
        EXPECT_EQ(arg.frame[1], 1042u);
        EXPECT_EQ(arg.frame[2], 99u) << "only the frame length is copied back";
    }
}

} // namespace

}  // namespace plc_call_thunk_test
