// Scans JSON text for numbers whose magnitude or length no double needs.
#include "symbolsvc/JsonNumberRange.h"

namespace {

// Beyond these the value is 0 or infinite anyway; a shortest double text has at most 17 digits, a
// fixed-notation one a few hundred.
constexpr long kMinExponent = -330;
constexpr long kMaxExponent = 310;
constexpr long kMaxDigits = 400;
constexpr long kExponentCap = 100000;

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

}  // namespace

size_t FindJsonNumberOutOfRange(const char* text, size_t length)
{
    if (!text) return kJsonNumbersInRange;
    size_t i = 0;
    while (i < length) {
        const char c = text[i];
        if (c == '"') {
            for (++i; i < length && text[i] != '"'; ++i)
                if (text[i] == '\\') ++i;
            ++i;
        } else if (c == '-' || IsDigit(c)) {
            const size_t start = i;
            if (!NumberInRange(text, length, i)) return start;
        } else {
            ++i;
        }
    }
    return kJsonNumbersInRange;
}
