// JSON number text to its value.
#include "symbolsvc/JsonRawNumber.h"
#include <locale.h>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include "symbolsvc/JsonNumberRange.h"

namespace {

// Longer than any number the range check lets through (400 digits and an exponent).
constexpr size_t kMaxNumberText = 512;
// Shorter texts without an exponent are within the range whatever their digits.
constexpr size_t kShortNumberText = 300;

// The conversion must not follow the process locale's decimal point.
locale_t CLocale()
{
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return c;
}

// Powers of ten a double holds exactly.
constexpr double kExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// One pass over a number text the reader took (its grammar is JSON's): the sign, up to 19 significant
// digits, the decimal exponent they stand at and the form.
struct Scanned {
    bool negative = false;
    bool integer = true;    // no point, no exponent
    bool whole = true;      // every significant digit is in m
    bool exponent = false;  // an exponent follows the digits
    uint64_t m = 0;
    int exp10 = 0;
};

// The exponent behind the digits, when there is one: 'e' or 'E', a sign, digits.
void ScanExponent(const char* p, const char* end, Scanned& s)
{
    if (p >= end) return;
    s.integer = false;
    s.exponent = true;
    ++p;
    const bool down = p < end && *p == '-';
    if (p < end && (*p == '-' || *p == '+')) ++p;
    int e = 0;
    for (; p < end; ++p) {
        if (e > 1000) {
            s.whole = false;
            return;
        }
        e = e * 10 + (*p - '0');
    }
    s.exp10 += down ? -e : e;
}

Scanned Scan(const char* p, const char* end)
{
    Scanned s;
    s.negative = *p == '-';
    if (s.negative) ++p;
    // Most texts have 19 digits or fewer in all: taken straight, leading zeros adding nothing.
    {
        const char* q = p;
        uint64_t m = 0;
        while (q < end && unsigned(*q - '0') < 10) m = m * 10 + unsigned(*q++ - '0');
        const char* intEnd = q;
        int fraction = 0;
        if (q < end && *q == '.') {
            s.integer = false;
            const char* f = ++q;
            while (q < end && unsigned(*q - '0') < 10) m = m * 10 + unsigned(*q++ - '0');
            fraction = int(q - f);
        }
        if ((intEnd - p) + fraction <= 19) {
            s.m = m;
            s.exp10 = -fraction;
            ScanExponent(q, end, s);
            return s;
        }
        s.integer = true;
    }
    int digits = 0;
    bool fraction = false;
    for (; p < end; ++p) {
        const char c = *p;
        if (c == '.') {
            fraction = true;
            s.integer = false;
            continue;
        }
        if (c < '0' || c > '9') break;
        if (!s.m && c == '0') {
            if (fraction) --s.exp10;
            continue;
        }
        if (++digits > 19) {
            s.whole = false;
            for (; p < end && !s.exponent; ++p) s.exponent = *p == 'e' || *p == 'E';
            return s;
        }
        s.m = s.m * 10 + uint64_t(c - '0');
        if (fraction) --s.exp10;
    }
    ScanExponent(p, end, s);
    return s;
}

// Digits that fit 53 bits at a decimal exponent at most 22 away: one exact product or quotient of two
// exact doubles, so a single correctly rounded operation. False leaves the text to the full conversion.
bool ShortDecimal(const Scanned& s, double* out)
{
    double d;
    if (!s.whole) return false;
    if (!s.m) {
        d = 0.0;
    } else if (s.m > (uint64_t(1) << 53) || s.exp10 > 22 || s.exp10 < -22) {
        return false;
    } else {
        d = s.exp10 >= 0 ? double(s.m) * kExactPowers[s.exp10] : double(s.m) / kExactPowers[-s.exp10];
    }
    *out = s.negative ? -d : d;
    return true;
}

// The common short form in one pass: an optional '-', digits, a '.' and digits, 19 digits at most,
// no exponent. The same value Scan and ShortDecimal give it; false leaves the text to them.
bool ShortForm(const char* p, const char* end, JsonNumberValue* v)
{
    const bool negative = *p == '-';
    p += negative;
    const char* const first = p;
    uint64_t m = 0;
    for (unsigned d; p != end && (d = unsigned(*p) - '0') < 10; ++p) m = m * 10 + d;
    if (p == first || p - first > 19) return false;
    if (p == end) {
        if (!negative) {
            v->u = m;
            v->kind = m <= UINT32_MAX ? JsonNumberValue::Uint : JsonNumberValue::Uint64;
            return true;
        }
        if (m > uint64_t(INT64_MAX) + 1) return false;
        v->i = int64_t(0 - m);
        v->kind = v->i >= INT32_MIN ? JsonNumberValue::Int : JsonNumberValue::Int64;
        return true;
    }
    if (*p != '.') return false;
    const char* const fraction = ++p;
    if (end - first > 20) return false;  // more than 19 digits with the point
    for (unsigned d; p != end && (d = unsigned(*p) - '0') < 10; ++p) m = m * 10 + d;
    const ptrdiff_t f = p - fraction;
    if (p != end || !f || f > 22 || m > (uint64_t(1) << 53)) return false;
    const double d = m ? double(m) / kExactPowers[f] : 0.0;
    v->d = negative ? -d : d;
    v->kind = JsonNumberValue::Double;
    return true;
}

}  // namespace

JsonNumberValue ConvertJsonNumber(const char* text, size_t length)
{
    JsonNumberValue v;
    if (!text || !length) return v;
    if (ShortForm(text, text + length, &v)) return v;
    const char* end = text + length;
    const Scanned s = Scan(text, end);
    if ((s.exponent || length >= kShortNumberText) && !JsonNumberInRange(text, length)) {
        v.kind = JsonNumberValue::TooBig;
        return v;
    }
    if (length >= kMaxNumberText) return v;
    if (s.integer && s.whole) {
        // Up to 19 digits: the smallest kind that holds it, as the reader would give it.
        if (!s.negative) {
            v.u = s.m;
            v.kind = s.m <= UINT32_MAX ? JsonNumberValue::Uint : JsonNumberValue::Uint64;
            return v;
        }
        if (s.m <= uint64_t(INT64_MAX) + 1) {
            v.i = int64_t(0 - s.m);
            v.kind = v.i >= INT32_MIN ? JsonNumberValue::Int : JsonNumberValue::Int64;
            return v;
        }
    } else if (s.integer && !s.negative) {
        // 20 digits may still fit 64 bits.
        uint64_t u = 0;
        const auto r = std::from_chars(text, end, u);
        if (r.ec == std::errc() && r.ptr == end) {
            v.u = u;
            v.kind = JsonNumberValue::Uint64;
            return v;
        }
    }
    // Integers beyond 64 bits are doubles, as the reader has them.
    double d = 0.0;
    if (!s.integer && ShortDecimal(s, &d)) {
        v.d = d;
        v.kind = JsonNumberValue::Double;
        return v;
    }
    // Exact and locale-free; a value beyond the double range on either side is left to the C
    // library's conversion below, which rounds an underflow to the nearest value.
    const auto r = std::from_chars(text, end, d);
    if (r.ec == std::errc() && r.ptr == end) {
        if (std::isinf(d) || std::isnan(d)) return v;
        v.d = d;
        v.kind = JsonNumberValue::Double;
        return v;
    }
    if (r.ec != std::errc::result_out_of_range || r.ptr != end) return v;
    char buffer[kMaxNumberText];
    std::memcpy(buffer, text, length);
    buffer[length] = 0;
    const locale_t c = CLocale();
    if (!c) return v;
    char* stop = nullptr;
    // Underflow to a subnormal or zero is the nearest value and taken; overflow is refused.
    d = strtod_l(buffer, &stop, c);
    if (stop != buffer + length || std::isinf(d) || std::isnan(d)) return v;
    v.d = d;
    v.kind = JsonNumberValue::Double;
    return v;
}
