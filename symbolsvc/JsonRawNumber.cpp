// JSON number text to its value.
#include "symbolsvc/JsonRawNumber.h"
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>

namespace {

// Longer than any number the range check lets through (400 digits and an exponent).
constexpr size_t kMaxNumberText = 512;

// The conversion must not follow the process locale's decimal point.
locale_t CLocale()
{
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return c;
}

bool IsInteger(const char* text, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        if (text[i] == '.' || text[i] == 'e' || text[i] == 'E') return false;
    return true;
}

}  // namespace

JsonNumberValue ConvertJsonNumber(const char* text, size_t length)
{
    JsonNumberValue v;
    if (!text || !length || length >= kMaxNumberText) return v;
    const char* end = text + length;
    if (IsInteger(text, length)) {
        if (text[0] == '-') {
            int64_t i = 0;
            const auto r = std::from_chars(text, end, i);
            if (r.ec == std::errc() && r.ptr == end) {
                v.i = i;
                v.kind = i >= INT32_MIN ? JsonNumberValue::Int : JsonNumberValue::Int64;
                return v;
            }
        } else {
            uint64_t u = 0;
            const auto r = std::from_chars(text, end, u);
            if (r.ec == std::errc() && r.ptr == end) {
                v.u = u;
                v.kind = u <= UINT32_MAX ? JsonNumberValue::Uint : JsonNumberValue::Uint64;
                return v;
            }
        }
        // Integers beyond 64 bits are doubles, as the reader has them.
    }
    // Exact and locale-free; a value beyond the double range on either side is left to the C
    // library's conversion below, which rounds an underflow to the nearest value.
    double d = 0.0;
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
