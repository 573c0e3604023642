// Methods in symbol paths: "#Name" selects a method of the current type (or of a member), and
// "#First(hex)#Second(hex)" a pair of notification methods with their argument bytes.
#include <cstring>
#include "platform/QvOsSys.h"
#include "platform/ResultCodes.h"
#include "symbols/ZemSymbolLookup.h"
#include "symbols/ZemWatchServerR0.h"

namespace {

constexpr uint32_t kParamInput = 0x1;
constexpr uint32_t kParamOutput = 0x2;
// Counts the terminating zero, so the longest text accepted has 511 characters.
constexpr size_t kMaxSpecText = 512;

// Returns -1 for anything but a hex digit; ParseMethodSpec relies on that to reject argument text
// before any byte is built from it.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Sums the sizes of a method's parameters that carry the flag.
uint64_t ParamBytes(const uint8_t* m, uint32_t flag)
{
    const uint8_t* p = MethodFirstParam(m);
    uint64_t sum = 0;
    // Parameter entries vary in length, so the walk steps by each entry's own length. A parameter
    // carrying both the input and the output flag counts in both sums.
    for (uint16_t i = MethodParamCount(m); i > 0; --i, p += EntryLength(p))
        if (ParamFlags(p) & flag) sum += ParamSize(p);
    return sum;
}

} // namespace

// Splits the text in place inside out->text. The first, second and args pointers all point into
// that buffer, so a plain copy of the struct would still refer to the original's text. For
// example, "A(0102)#B(ff)" gives first "A" with 2 argument bytes and second "B" with 1. The only
// failure is a text that is too long; a malformed argument part still returns true, with the
// parentheses left in the name.
bool ParseMethodSpec(const char* text, MethodSpec* out)
{
    std::memset(out, 0, sizeof *out);
    const size_t n = std::strlen(text);
    if (n >= kMaxSpecText) return false;
    std::memcpy(out->text, text, n + 1);
    // The search starts at the second character, so a '#' in first position is not a separator. An
    // empty text is not searched, since that start would lie behind its terminator.
    char* second = n ? std::strchr(out->text + 1, '#') : nullptr;
    if (second) {
        *second = 0;
        out->hasSecond = true;
        out->second = second + 1;
    }
    out->first = out->text;
    // An argument part is '(' even, non-zero hex digits ')' ending the name.
    bool bad = false;
    for (int k = 0; k < 2; ++k) {
        char* name = k ? out->second : out->first;
        if (!name) continue;
        char* open = std::strchr(name, '(');
        if (!open) continue;
        char* close = std::strchr(open, ')');
        // The first ')' must be the last character of the name; otherwise the parentheses stay
        // part of the name, as they do for "A()" or an odd digit count.
        if (!close || close[1]) continue;
        const size_t digits = size_t(close - open - 1);
        if (!digits || digits % 2) continue;
        for (const char* c = open + 1; c < close; ++c)
            if (HexDigit(*c) < 0) bad = true;
        // One non-hex character in either part gives up the split for both, even if the first part
        // was already cut.
        if (bad) break;
        out->args[k] = open + 1;
        out->argBytes[k] = uint32_t(digits / 2);
        *open = 0;
        *close = 0;
    }
    if (bad) {
        // Not an argument part: the whole text is one plain name.
        std::memcpy(out->text, text, n + 1);
        out->first = out->text;
        out->second = nullptr;
        out->hasSecond = false;
        out->args[0] = out->args[1] = nullptr;
        out->argBytes[0] = out->argBytes[1] = 0;
    }
    // Arguments alone are enough: "A(01)" is a notification without a second method, while "A" is
    // a plain method.
    out->notification = out->hasSecond || out->args[0];
    return true;
}

// Layout: the two method pointers at 0 and 8, the input sizes at 16 and 20, the output size at 24,
// then from 32 the first method's arguments and a working copy of equal size, followed by the same
// pair for the second method. With 2 and 1 input bytes the block takes 32 + 2 * 3 = 38 bytes, and
// the second arguments start at 36. The caller owns the block and releases it with
// FreeNotificationMethodBlock.
void* BuildNotificationMethodBlock(const MethodSpec& spec, const uint8_t* first, const uint8_t* second)
{
    const uint64_t in1 = ParamBytes(first, kParamInput);
    const uint64_t in2 = second ? ParamBytes(second, kParamInput) : 0;
    // The argument bytes must fill the input parameters exactly. Without a second method in2 is 0,
    // and this also keeps the copy loop below within the block.
    if (in1 != spec.argBytes[0] || in2 != spec.argBytes[1]) return nullptr;
    const uint64_t outSize = second ? ParamBytes(second, kParamOutput) + MethodReturnSize(second) : 0;
    if (outSize > UINT32_MAX) return nullptr;
    const uint64_t size = 32 + 2 * (in1 + in2);
    auto* b = static_cast<uint8_t*>(QvMemAllocate(size_t(size), nullptr, __LINE__));
    if (!b) return nullptr;
    // Clears the working copies and the four unused bytes at 28, which the loop below does not
    // write.
    std::memset(b, 0, size_t(size));
    std::memcpy(b, &first, 8);
    std::memcpy(b + 8, &second, 8);
    StoreLe32(b + 16, uint32_t(in1));
    StoreLe32(b + 20, uint32_t(in2));
    StoreLe32(b + 24, uint32_t(outSize));
    for (int k = 0; k < 2; ++k) {
        uint8_t* at = b + 32 + (k ? 2 * in1 : 0);
        // Two digits make one byte, high half first: "1f" becomes 0x1f. ParseMethodSpec has
        // already checked the digits, so HexDigit cannot return -1 here.
        for (uint32_t i = 0; i < spec.argBytes[k]; ++i)
            at[i] = uint8_t(HexDigit(spec.args[k][2 * i]) << 4 | HexDigit(spec.args[k][2 * i + 1]));
    }
    return b;
}

void FreeNotificationMethodBlock(void* block)
{
    if (block) QvMemFree(block, nullptr, __LINE__);
}

// Gives a total order in which null sorts before a block and two nulls are equal. It follows raw
// bytes, not numeric values, so only equality carries meaning beyond a stable order.
int CompareNotificationMethodBlocks(const void* a, const void* b)
{
    if (!a || !b) return a ? 1 : b ? -1 : 0;
    const auto* x = static_cast<const uint8_t*>(a);
    const auto* y = static_cast<const uint8_t*>(b);
    // The first 28 bytes cover both pointers and all three sizes. Once they match, the input sizes
    // read from x hold for y too, so the compares below stay inside both blocks.
    if (int c = std::memcmp(x, y, 28)) return c < 0 ? -1 : 1;
    // Argument bytes of both methods, without the working copies.
    const uint32_t in1 = LoadLe32(x + 16), in2 = LoadLe32(x + 20);
    if (int c = std::memcmp(x + 32, y + 32, in1)) return c < 0 ? -1 : 1;
    if (int c = std::memcmp(x + 32 + 2 * in1, y + 32 + 2 * in1, in2)) return c < 0 ? -1 : 1;
    return 0;
}

// Strips an optional cast and interface selector from the text, finds the named method or
// notification pair and attaches it to a dynamic entry. Returns null on failure. The entry keeps
// the type after a cast, while an interface selector only redirects the method search and is
// stored separately in pIfType.
ZemDynSymbolArrayEntry* CZemWatchServerR0::ParseMethod(ZemSymbolRef* pBase, const char* fullName, const uint8_t* type,
                                                       uint32_t behindFlags, uint32_t parseFlags, const char* text,
                                                       uint32_t group, uint32_t offset, uint32_t* pResult,
                                                       ZemSymbolData* p, ZemDynSymbolArrayEntry* pReuse, bool member)
{
    // A cast names the type whose methods are sought, an interface selector the interface.
    uint32_t castFlag = 0;
    char name[kZemTypeTextSize];
    if (ParseCast(text, name, &text)) {
        type = FindDataTypeFollowingTypedefs(name, p, true);
        if (!type) {
            *pResult = qv::ZEMERR_SYMBOLNOTFOUND;
            if (SearchLogs()) {
                if (member) Log(20, "CZemWatchServerR0::ZemParseSymbol type ('%s') of method symbol not found!", name);
                else Log(20, "CZemWatchServerR0::ZemParseSymbol('%s') type of method symbol not found!", fullName);
            }
            return nullptr;
        }
        castFlag = kDynFlagCastMember;
    }
    const uint8_t* ifType = nullptr;
    if (ParseInterfaceSelector(text, name, &text)) {
        ifType = FindDataTypeFollowingTypedefs(name, p, true);
        if (!ifType || !IsInterfaceType(ifType, behindFlags & kMemberFlagInterface)) {
            *pResult = qv::ZEMERR_SYMBOLNOTFOUND;
            if (SearchLogs()) Log(20, "CZemWatchServerR0::ZemParseSymbol('%s') method symbol not found!", fullName);
            return nullptr;
        }
    }
    const uint8_t* searched = ifType ? ifType : type;
    const ZemDataTypeRef* ref = FindDataTypeRefN(p, TypeName(searched), TypeNameLength(searched));
    ZemDataTypeRef local{searched, nullptr, 0, nullptr};
    // The lookup goes by name and may yield a different type of the same name. A local reference
    // then makes the search run on exactly the type that was resolved.
    if (!ref || ref->pEntry != searched) ref = &local;
    MethodSpec spec;
    if (!ParseMethodSpec(text, &spec)) {
        *pResult = qv::ZEMERR_SYMBOLNOTFOUND;
        return nullptr;
    }
    uint32_t accessor = 0;
    if (behindFlags & kMemberFlagPropertyObject) {
        accessor |= kDynFlagAdjust;
        if (!(parseFlags & kParseFlagNoProperty)) accessor |= kDynFlagInstancePtr;
    }
    if (!spec.notification) {
        const uint8_t* m = spec.first[0] ? ref->FindMethod(spec.first, true) : nullptr;
        if (!m) {
            *pResult = qv::ZEMERR_SYMBOLNOTFOUND;
            if (SearchLogs()) {
                if (member) Log(20, "CZemWatchServerR0::ZemParseSymbol('%s') method symbol not found!", fullName);
                else Log(20, "CZemWatchServerR0::ZemParseSymbol method symbol not found!");
            }
            return nullptr;
        }
        // strcspn stops at the terminator if no cut character occurs, so a non-zero character here
        // means the path goes on behind the method.
        if (spec.first[std::strcspn(spec.first, kZemPathCutChars)]) {
            *pResult = qv::ZEMERR_SYMBOLNOTFOUND;
            if (SearchLogs()) Log(20, "CZemWatchServerR0::ZemParseSymbol('%s') method has to be last subitem!", fullName);
            return nullptr;
        }
        ZemDynSymbolArrayEntry* e = NewDynEntry(pBase, group, offset, 0, type, pResult, p, pReuse);
        if (!e) return nullptr;
        e->pGetMethod = m;
        e->pIfType = ifType;
        e->flags |= kDynFlagMethod | accessor | castFlag;
        return e;
    }
    const uint8_t* first = ref->FindMethod(spec.first, true);
    // Stays null when no second method was named, which BuildNotificationMethodBlock takes as no
    // second arguments and no output.
    const uint8_t* second = spec.hasSecond ? ref->FindMethod(spec.second, true) : nullptr;
    if (!first || (spec.hasSecond && !second)) {
        *pResult = qv::ZEMERR_NOMEMORY;
        if (SearchLogs()) Log(20, "CZemWatchServerR0::ZemParseSymbol('%s') notification methods not found!", fullName);
        return nullptr;
    }
    void* block = BuildNotificationMethodBlock(spec, first, second);
    if (!block) {
        *pResult = qv::ZEMERR_NOMEMORY;
        if (SearchLogs()) Log(20, "CZemWatchServerR0::ZemParseSymbol no memory for notification methods!");
        return nullptr;
    }
    ZemDynSymbolArrayEntry* e = NewDynEntry(pBase, group, offset, 8, type, pResult, p, pReuse);
    if (!e) {
        // Until it is stored in pMethodBlock the block belongs to this function, so it has to be
        // freed when no entry is obtained.
        FreeNotificationMethodBlock(block);
        return nullptr;
    }
    e->pMethodBlock = block;
    e->pIfType = ifType;
    e->flags |= kDynFlagNotifyMethods | accessor | castFlag;
    if ((MethodFlags(first) & 0x2) && AllowsDirectMethodCall() == 0) e->flags |= kDynFlagNotifyUnlocked;
    return e;
}
