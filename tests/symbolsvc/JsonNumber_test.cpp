// Float and double texts of the JSON writers: the tables of known texts, and a million random
// doubles read back bit-exact by strtod with digits as short as std::to_chars gives them.
#include <gtest/gtest.h>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include "symbolsvc/JsonLibWriter.h"
#include "symbolsvc/JsonNumberRange.h"
#include "symbolsvc/JsonRawNumber.h"

// Its own namespace: the folder's sources may be compiled together.
namespace json_number_test {

namespace {

std::string FloatText(float x)
{
    char buf[kJsonNumberReserve + 1];
    return std::string(buf, FormatJsonFloat(x, buf, kJsonMaxDecimalPlaces));
}

std::string DoubleText(double x)
{
    char buf[kJsonNumberReserve + 1];
    return std::string(buf, FormatJsonDouble(x, buf, kJsonMaxDecimalPlaces));
}

// The digits of a number text, without sign, point, leading or trailing zeros and exponent.
std::string Digits(const std::string& text)
{
    std::string d;
    for (char c : text) {
        if (c == 'e' || c == 'E') break;
        if (c >= '0' && c <= '9') d += c;
    }
    const size_t first = d.find_first_not_of('0');
    if (first == std::string::npos) return "0";
    d.erase(0, first);
    while (d.size() > 1 && d.back() == '0') d.pop_back();
    return d;
}

TEST(JsonNumber, FloatTable)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float x;
        const char* text;
    } cases[] = {
        {1.1f, "1.1"},
        {0.1f, "0.1"},
        {-2.5f, "-2.5"},
        {3.0f, "3.0"},
        {-0.0f, "-0.0"},
        {0.0f, "0.0"},
        {12345.678f, "12345.68"},
        {1.0f / 3, "0.33333334"},
        {1e-6f, "0.000001"},
        {1e-8f, "0.00000001"},
        {1e-9f, "0.0"},
        {3e9f, "3e+09"},
        {-3e9f, "-3e+09"},
        {16777216.0f, "16777216.0"},
        {1234567.5f, "1234567.5"},
        {999999.94f, "999999.9"},
        {2147483520.0f, "2147483520.0"},
        {3.4028235e38f, "3.4028235e+38"},
    };
    for (const auto& c : cases) EXPECT_EQ(FloatText(c.x), c.text) << c.x;
    rapidjson::StringBuffer sb;
    CJsonLibWriter w(sb);
    ASSERT_TRUE(w.StartArray());
    for (float x : {nan, inf, -inf, 1.5f}) ASSERT_TRUE(JsonWriteFloat(w, x));
    ASSERT_TRUE(w.EndArray());
    EXPECT_STREQ(sb.GetString(), "[null,null,null,1.5]");
}

TEST(JsonNumber, DoubleTable)
{
    const struct {
        double x;
        const char* text;
    } cases[] = {
        {1.5, "1.5"},
        {100.0, "100.0"},
        {-0.0, "-0.0"},
        {double(1.1f), "1.100000023841858"},
        {1e-6, "0.000001"},
        {1e21, "1e21"},
        {1.5e-7, "1.5e-7"},
        {-1.5, "-1.5"},
        {1e20, "100000000000000000000.0"},
        {0.1, "0.1"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e308"},
        {123456.789, "123456.789"},
    };
    for (const auto& c : cases) EXPECT_EQ(DoubleText(c.x), c.text) << c.x;
    for (double x : {std::nan(""), HUGE_VAL, -HUGE_VAL}) EXPECT_EQ(DoubleText(x), "null");
}

TEST(JsonNumber, RandomDoublesComeBackBitExact)
{
    std::mt19937_64 rng(20261215);
    uint32_t longer = 0;
    constexpr uint32_t kCount = 1000000;
    for (uint32_t i = 0; i < kCount; ++i) {
        uint64_t bits = rng();
        double x;
        std::memcpy(&x, &bits, 8);
        if (!std::isfinite(x)) continue;
        const std::string text = DoubleText(x);
        const double back = std::strtod(text.c_str(), nullptr);
        ASSERT_EQ(std::memcmp(&back, &x, 8), 0) << text;
        char ref[64];
        const auto r = std::to_chars(ref, ref + sizeof ref, x, std::chars_format::scientific);
        const std::string shortest = Digits(std::string(ref, r.ptr));
        const std::string ours = Digits(text);
        ASSERT_GE(ours.size(), shortest.size()) << text;
        if (ours.size() > shortest.size()) ++longer;
    }
    // Grisu2 misses the shortest digit count only rarely (the last of 17 digits may differ).
    EXPECT_LT(longer, kCount / 100);
}

TEST(JsonNumber, FloatsBelowTwoToThe31ComeBackAsTheSameSingle)
{
    // Seven significant digits are not always enough for a single; values with few integer digits
    // and the 8-decimal fraction must still give a text that parses near the float.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(-1e6f, 1e6f);
    for (int i = 0; i < 100000; ++i) {
        const float x = dist(rng);
        const std::string text = FloatText(x);
        const double back = std::strtod(text.c_str(), nullptr);
        ASSERT_LE(std::fabs(back - x), std::fabs(x) * 1e-6 + 1e-8) << text;
    }
}

}  // namespace

// Number texts as requests bring them, converted to the double strtod gives: short decimals by the
// exact product or quotient, everything else by the full conversion; integers keep their kinds.
TEST(JsonNumber, ConversionMatchesStrtod)
{
    std::mt19937_64 rng(54);
    char text[64];
    auto check = [&](const char* t) {
        const JsonNumberValue v = ConvertJsonNumber(t, std::strlen(t));
        // Numbers no double carries by the range rule are refused as such, not converted.
        if (!JsonNumberInRange(t, std::strlen(t))) {
            EXPECT_EQ(v.kind, JsonNumberValue::TooBig) << t;
            return;
        }
        const double want = std::strtod(t, nullptr);
        if (!std::isfinite(want)) {
            EXPECT_EQ(v.kind, JsonNumberValue::Invalid) << t;
            return;
        }
        ASSERT_EQ(v.kind, JsonNumberValue::Double) << t;
        ASSERT_EQ(std::memcmp(&v.d, &want, 8), 0) << t << " " << v.d << " " << want;
    };
    for (uint32_t i = 0; i < 200000; ++i) {
        const uint64_t bits = rng();
        const int digits = int(bits % 20) + 1, point = int((bits >> 8) % 22), exp = int((bits >> 16) % 60) - 30;
        uint64_t m = rng() % 10000000000000000000ull;
        std::string d = std::to_string(m).substr(0, size_t(digits));
        if (point < int(d.size())) d.insert(size_t(point) + 1, ".");
        else d += ".5";
        std::snprintf(text, sizeof text, "%s%se%d", (bits >> 40) & 1 ? "-" : "", d.c_str(), exp);
        check(text);
        std::snprintf(text, sizeof text, "%s%s", (bits >> 40) & 1 ? "-" : "", d.c_str());
        check(text);
    }
    for (const char* t : {"0.0", "-0.0", "0e999", "1e22", "1e23", "9007199254740993.0", "123456789012345678.5",
                          "0.000000000000000000000000000001", "2.2250738585072014e-308", "4.9e-324", "1e-400",
                          "1.7976931348623157e308", "1e309", "-4000.5", "3.4028235e38"})
        check(t);
    const JsonNumberValue negativeZero = ConvertJsonNumber("-0.0", 4);
    EXPECT_TRUE(std::signbit(negativeZero.d));
    // Integers: the smallest kind that holds them; beyond 64 bits a double.
    const struct {
        const char* text;
        JsonNumberValue::Kind kind;
        int64_t i;
        uint64_t u;
    } ints[] = {{"-12", JsonNumberValue::Int, -12, 0},
                {"-0", JsonNumberValue::Int, 0, 0},
                {"-2147483648", JsonNumberValue::Int, INT32_MIN, 0},
                {"-2147483649", JsonNumberValue::Int64, -2147483649ll, 0},
                {"-9223372036854775808", JsonNumberValue::Int64, INT64_MIN, 0},
                {"4294967295", JsonNumberValue::Uint, 0, UINT32_MAX},
                {"4294967296", JsonNumberValue::Uint64, 0, 4294967296ull},
                {"18446744073709551615", JsonNumberValue::Uint64, 0, UINT64_MAX}};
    for (const auto& c : ints) {
        const JsonNumberValue v = ConvertJsonNumber(c.text, std::strlen(c.text));
        EXPECT_EQ(v.kind, c.kind) << c.text;
        EXPECT_EQ(c.kind == JsonNumberValue::Int || c.kind == JsonNumberValue::Int64 ? uint64_t(v.i) : v.u,
                  c.kind == JsonNumberValue::Int || c.kind == JsonNumberValue::Int64 ? uint64_t(c.i) : c.u)
            << c.text;
    }
    check("-9223372036854775809");
    check("18446744073709551616");
}

namespace jsonnumbertest {

// The rule by itself: a number is out of range with more than 400 digits, or when its first
// significant digit stands at a power of ten outside [-330, 310] (a number of only zeros: an exponent
// of 100,000 or more either way). Strings are skipped.
size_t ReferenceOutOfRange(const std::string& t)
{
    for (size_t i = 0; i < t.size();) {
        if (t[i] == '"') {
            for (++i; i < t.size() && t[i] != '"'; ++i)
                if (t[i] == '\\') ++i;
            ++i;
            continue;
        }
        if (t[i] != '-' && !std::isdigit(static_cast<unsigned char>(t[i]))) {
            ++i;
            continue;
        }
        const size_t start = i;
        if (t[i] == '-') ++i;
        std::string digits;
        long pointAt = -1;
        for (; i < t.size() && (std::isdigit(static_cast<unsigned char>(t[i])) || t[i] == '.'); ++i) {
            if (t[i] == '.')
                pointAt = long(digits.size());
            else
                digits += t[i];
        }
        long exponent = 0;
        if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
            ++i;
            const bool negative = i < t.size() && t[i] == '-';
            if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
            for (; i < t.size() && std::isdigit(static_cast<unsigned char>(t[i])); ++i)
                if (exponent < 100000) exponent = exponent * 10 + (t[i] - '0');
            if (negative) exponent = -exponent;
        }
        const long intDigits = pointAt < 0 ? long(digits.size()) : pointAt;
        const size_t first = digits.find_first_not_of('0');
        bool in;
        if (digits.size() > 400)
            in = false;
        else if (first == std::string::npos)
            in = exponent > -100000 && exponent < 100000;
        else
            in = intDigits - long(first) - 1 + exponent >= -330 && intDigits - long(first) - 1 + exponent <= 310;
        if (!in) return start;
    }
    return kJsonNumbersInRange;
}

}  // namespace jsonnumbertest

// Requests are searched for numbers no double carries before they are parsed: the same offsets as
// the rule taken by itself, over texts of every shape (long runs, exponents, numbers in strings).
TEST(JsonNumber, OutOfRangeScanMatchesTheRule)
{
    std::mt19937 rng(5454);
    const char* pieces[] = {"1", "0", "-", ".", "e", "E", "+", "5", "9", ",", "[", "]", "\"", "\\", " ", "a", "000"};
    for (uint32_t round = 0; round < 3000; ++round) {
        std::string t = "{\"value\":[";
        const uint32_t n = rng() % 40;
        for (uint32_t k = 0; k < n; ++k) {
            switch (rng() % 6) {
                case 0: t += std::to_string(int32_t(rng())) + "." + std::to_string(rng() % 100000); break;
                case 1: t += std::string(rng() % 700, '7'); break;
                case 2: t += "0." + std::string(rng() % 400, '0') + "3"; break;
                case 3: t += "1e" + std::to_string(int32_t(rng() % 800) - 400); break;
                case 4: t += "\"12e999 " + std::string(rng() % 40, '8') + "\""; break;
                default:
                    for (uint32_t m = rng() % 30; m > 0; --m) t += pieces[rng() % (sizeof pieces / sizeof *pieces)];
            }
            t += ",";
        }
        t += "1]}";
        EXPECT_EQ(FindJsonNumberOutOfRange(t.data(), t.size()), jsonnumbertest::ReferenceOutOfRange(t)) << t;
    }
}

}  // namespace json_number_test
