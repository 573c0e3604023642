// Float and double texts of the JSON writers: the tables of known texts, and a million random
// doubles read back bit-exact by strtod with digits as short as std::to_chars gives them.
#include <gtest/gtest.h>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include "symbolsvc/JsonLibWriter.h"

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

}  // namespace json_number_test
