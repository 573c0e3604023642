// Scans JSON text for numbers whose magnitude or length no double needs.
#include "symbolsvc/JsonNumberRange.h"
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// Beyond these the value is 0 or infinite anyway; a shortest double text has at most 17 digits, a
// fixed-notation one a few hundred.
constexpr long kMinExponent = -330;
constexpr long kMaxExponent = 310;
constexpr long kMaxDigits = 400;
constexpr long kExponentCap = 100000;
// A number of fewer characters, without exponent, has fewer digits and leading zeros than any limit.
constexpr size_t kShortNumber = 300;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The number at text[i]; i is moved behind it. False when it is out of range.
bool NumberInRange(const char* text, size_t length, size_t& i)
{
    if (text[i] == '-') ++i;
    long digits = 0, leadExponent = 0;
    bool significant = false;
    long intDigits = 0;
    while (i < length && IsDigit(text[i])) {
        if (text[i] != '0' && !significant) significant = true;
        if (significant) ++intDigits;
        ++digits;
        ++i;
    }
    long fracZeros = 0;
    if (i < length && text[i] == '.') {
        ++i;
        while (i < length && IsDigit(text[i])) {
            if (!significant) {
                if (text[i] == '0')
                    ++fracZeros;
                else
                    significant = true;
            }
            ++digits;
            ++i;
        }
    }
    long exponent = 0;
    if (i < length && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool negative = false;
        if (i < length && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
        while (i < length && IsDigit(text[i])) {
            if (exponent < kExponentCap) exponent = exponent * 10 + (text[i] - '0');
            ++i;
        }
        if (negative) exponent = -exponent;
    }
    if (digits > kMaxDigits) return false;
    if (!significant) return exponent >= -kExponentCap + 1 && exponent < kExponentCap;
    leadExponent = (intDigits > 0 ? intDigits - 1 : -(fracZeros + 1)) + exponent;
    return leadExponent >= kMinExponent && leadExponent <= kMaxExponent;
}

#ifdef __SSE2__
// From a token boundary at i, 16 bytes at a time over text with neither quotes nor exponent letters:
// only runs of number characters can matter there, and each stays short of kShortNumber. Returns where
// the exact scan goes on (the start of the run the blocks ended in); *pUntil is where blocks may be
// tried again.
size_t SkipPlainBlocks(const char* text, size_t length, size_t i, size_t* pUntil)
{
    const __m128i quote = _mm_set1_epi8('"'), e = _mm_set1_epi8('e'), E = _mm_set1_epi8('E');
    const __m128i dot = _mm_set1_epi8('.'), minus = _mm_set1_epi8('-');
    const __m128i zero = _mm_set1_epi8('0'), bias = _mm_set1_epi8(char(0x80)), ten = _mm_set1_epi8(char(0x80 + 10));
    // Where the run of number characters that reaches the block started (the byte before is none).
    size_t runStart = i;
    for (; i + 16 <= length; i += 16) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
        const __m128i special =
            _mm_or_si128(_mm_cmpeq_epi8(b, quote), _mm_or_si128(_mm_cmpeq_epi8(b, e), _mm_cmpeq_epi8(b, E)));
        if (_mm_movemask_epi8(special)) {
            *pUntil = i + 16;
            return runStart;
        }
        const __m128i digit = _mm_cmplt_epi8(_mm_xor_si128(_mm_sub_epi8(b, zero), bias), ten);
        const unsigned number = unsigned(_mm_movemask_epi8(
            _mm_or_si128(digit, _mm_or_si128(_mm_cmpeq_epi8(b, dot), _mm_cmpeq_epi8(b, minus)))));
        // The run goes on through its leading number bytes; one ending at the block's end starts anew.
        const size_t runEnd = number == 0xFFFF ? i + 16 : i + unsigned(__builtin_ctz(~number));
        if (runEnd - runStart >= kShortNumber) {
            *pUntil = runStart;
            return runStart;
        }
        if (number != 0xFFFF) runStart = i + 16 - unsigned(__builtin_clz(~number << 16));
    }
    *pUntil = length;
    return runStart;
}
#endif

}  // namespace

bool JsonNumberInRange(const char* text, size_t length)
{
    size_t i = 0;
    return !length || NumberInRange(text, length, i);
}

size_t FindJsonNumberOutOfRange(const char* text, size_t length)
{
    if (!text) return kJsonNumbersInRange;
    size_t i = 0, until = 0;
    while (i < length) {
#ifdef __SSE2__
        if (i >= until) {
            i = SkipPlainBlocks(text, length, i, &until);
            if (i >= length) break;
        }
#endif
        const char c = text[i];
        if (c == '"') {
            for (++i; i < length && text[i] != '"'; ++i)
                if (text[i] == '\\') ++i;
            ++i;
        } else if (c == '-' || IsDigit(c)) {
            // Fewer digits than could lead past the range, and no exponent: within. Only the rest is
            // measured exactly.
            const size_t start = i;
            size_t j = i + (c == '-');
            while (j < length && (IsDigit(text[j]) || text[j] == '.')) ++j;
            if (j - start < kShortNumber && (j == length || (text[j] != 'e' && text[j] != 'E'))) {
                i = j;
                continue;
            }
            if (!NumberInRange(text, length, i)) return start;
        } else {
            ++i;
        }
    }
    return kJsonNumbersInRange;
}
