/*
 * Formats floats and doubles as JSON text at out and returns the end of the text, without a NUL as
 * part of it. Zero keeps its sign and is written as 0.0 or -0.0.
 */
#include "symbolsvc/JsonNumber.h"
#include <cmath>
#include <cstdio>
#include <cstring>
#include "symbolsvc/RapidJson.h"

namespace {

char* PutUnsigned(uint64_t v, char* out)
{
    // The largest 64-bit value has 20 digits. They come out lowest first and are copied in
    // reverse.
    char digits[20];
    int n = 0;
    do {
        digits[n++] = char('0' + v % 10);
        v /= 10;
    } while (v);
    while (n) *out++ = digits[--n];
    return out;
}

char* PutZero(bool negative, char* out)
{
    if (negative) *out++ = '-';
    std::memcpy(out, "0.0", 3);
    return out + 3;
}

}  // namespace

char* FormatJsonFloat(float x, char* out, int maxDecimals)
{
    uint32_t bits;
    std::memcpy(&bits, &x, 4);
    const int d = maxDecimals < 8 ? maxDecimals : 8;
    if (!(bits & 0x7FFFFFFF)) return PutZero(bits >> 31, out);
    // From 2 to the 31st up, d counts significant digits and the text may have an exponent.
    if (x <= -2147483648.0f || x >= 2147483648.0f) {
        const int n = std::snprintf(out, kJsonNumberReserve, "%.*g", d < 0 ? 0 : d, double(x));
        return out + (n > 0 ? n : 0);
    }
    if (x < 0) {
        *out++ = '-';
        x = -x;
    }
    double v = x;
    if (v >= 1) {
        // Rounds to seven significant digits: 123.45678 has e = 2, is scaled by 10000 and becomes
        // 123.4568.
        const int e = int(std::log10(v));
        if (e + 1 <= 6) {
            const double s = std::pow(10.0, 6 - e);
            v = std::floor(v * s + 0.5) / s;
        }
    }
    const double p = std::pow(10.0, d < 0 ? 0 : d);
    const double w = std::floor(v * p + 0.5) / p;
    const uint64_t i = uint64_t(w);
    const double f = w - double(i);
    out = PutUnsigned(i, out);
    if (maxDecimals <= 0) return out;
    *out++ = '.';
    uint64_t k = uint64_t(f * p + 0.5);
    const uint64_t limit = uint64_t(p);
    if (k >= limit) k = limit - 1;  // w is a multiple of 1/p, so only a rounding slip gets here
    char* frac = out;
    for (int j = d - 1; j >= 0; --j, k /= 10) frac[j] = char('0' + k % 10);
    // Trailing zeros go, but one decimal stays: 500 becomes 5, and 000 becomes 0.
    out = frac + d;
    while (out > frac + 1 && out[-1] == '0') --out;
    return out;
}

char* FormatJsonDouble(double x, char* out, int maxDecimals)
{
    if (!std::isfinite(x)) {
        std::memcpy(out, "null", 4);
        return out + 4;
    }
    if (x == 0) return PutZero(std::signbit(x), out);
    if (x < 0) {
        *out++ = '-';
        x = -x;
    }
    // dtoa cuts off surplus decimals, so half a unit of the last place is added first: 1.239 with
    // 2 decimals becomes 1.244 and is written as 1.24.
    if (maxDecimals <= 99) x += 0.5 * std::pow(10.0, -maxDecimals);
    return rapidjson::internal::dtoa(x, out, maxDecimals);
}
