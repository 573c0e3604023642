// SetValueFromJson: a table of texts into values of the fixture's types, the hostile texts, and the
// round trip through the value view.
#include <string>
#include <vector>
#include "symbolsvc/JsonWriter.h"
#include "tests/symbolsvc/JsonWorld.h"

// Its own namespace: the folder's sources may be compiled together.
namespace json_import_test {

namespace {

using jsontest::JsonWorld;

// Two lowercase digits per byte in memory order, so a DINT of 1 reads "01000000" and not as the
// number is written.
std::string Hex(const std::vector<uint8_t>& v)
{
    static const char* d = "0123456789abcdef";
    std::string s;
    for (uint8_t b : v) s += {d[b >> 4], d[b & 15]};
    return s;
}

class JsonImport : public JsonWorld {
protected:
    // Imports text into a value of type that starts as 0x11 bytes; the bytes after, or "<result>".
    std::string Import(const char* type, const std::string& text, uint32_t size)
    {
        // The value sits between two guards of four bytes. The 0x11 fill shows which bytes an
        // import left alone: {"a":1} on ST_Pair gives "01001111 1111", only the first two bytes
        // written.
        std::vector<uint8_t> value(size + 8, 0x11);
        const QvResult r = plc.SetValueFromJson(text.c_str(), type, size, value.data() + 4);
        for (int i : {0, 1, 2, 3}) EXPECT_EQ(value[i], 0x11) << "guard before";
        for (uint32_t i = size + 4; i < size + 8; ++i) EXPECT_EQ(value[i], 0x11) << "guard after";
        // A failure must leave everything untouched, even when earlier parts of the text were
        // good: "[1,2,3,4]" for three DINTs may not store the first three. The result is printed
        // in decimal, so 0x700 appears as "<1792>".
        if (r) {
            for (uint8_t b : value) EXPECT_EQ(b, 0x11) << "a failed import changed the value";
            return "<" + std::to_string(r) + ">";
        }
        return Hex(std::vector<uint8_t>(value.begin() + 4, value.end() - 4));
    }
};

// A text can be stored, refused with a result, or accepted without storing, which shows as success
// with all bytes still 11: "abcde" for STRING(4), or a date before 1970 for DT. Integers too wide
// for a small target are cut: 70000 is 0x11170, an INT keeps 0x1170, and the bytes read "7011".
TEST_F(JsonImport, TextsByType)
{
    const struct {
        const char* type;
        uint32_t size;
        const char* text;
        const char* result;
    } cases[] = {
        {"ST_Pair", 6, R"({"a":1,"b":2.5})", "01000000 2040"},
        {"ST_Pair", 6, R"({"a":1})", "01001111 1111"},
        {"ST_Pair", 6, R"({"A":-2})", "feff1111 1111"},
        {"ST_Pair", 6, R"({"c":1})", "<1792>"},
        {"ST_Pair", 6, R"({"a.b":1})", "<1792>"},
        {"ARRAY [0..2] OF DINT", 12, "[1,2,3]", "01000000 02000000 03000000"},
        {"ARRAY [0..2] OF DINT", 12, "[1,null,3]", "01000000 11111111 03000000"},
        {"ARRAY [0..2] OF DINT", 12, "[1,2,3,4]", "<1792>"},
        {"ARRAY [0..2] OF DINT", 12, "[[1]]", "<1792>"},
        {"ARRAY [0..1,0..2] OF INT", 12, "[[1,2,3],[4,5,6]]", "01000200 03000400 05000600"},
        {"ARRAY [0..1,0..2] OF INT", 12, "[[1,2,3,4]]", "<1792>"},
        {"STRING(4)", 5, R"("abc")", "61626300 11"},
        {"STRING(4)", 5, R"("abcd")", "61626364 00"},
        {"STRING(4)", 5, R"("abcde")", "11111111 11"},
        {"INT", 2, "2.5", "<1792>"},
        {"INT", 2, "true", "0100"},
        {"INT", 2, "70000", "7011"},
        {"REAL", 4, "4294967296", "0000804f"},
        {"LREAL", 8, "-1", "00000000 0000f0bf"},
        {"ULINT", 8, "18446744073709551615", "ffffffff ffffffff"},
        {"UDINT", 4, "4294967296", "<1792>"},
        {"DT", 4, R"("1970-01-02T00:00:00")", "80510100"},
        {"DT", 4, R"("1970-01-01T00:00:00")", "00000000"},
        {"DT", 4, R"("1969-12-31T23:59:59")", "11111111"},
        {"DT", 4, R"("2106-02-07T06:28:16")", "11111111"},
        {"UDINT", 4, R"("1970-01-02T00:00:00")", "<1792>"},
        {"DCTIME64", 8, R"("2000-01-01T00:00:01.5")", "002f6859 00000000"},
        {"RAW3", 3, R"("AQID")", "010203"},
        {"RAW3", 3, R"("AQIDBA==")", "111111"},
        {"RAW3", 3, R"("not base64!")", "<1792>"},
        // A pointer's bytes are an address every later read follows.
        {"POINTER TO INT", 8, R"("AQAAAAAAAAA=")", "<1792>"},
        {"REFERENCE TO INT", 8, R"("AQAAAAAAAAA=")", "<1792>"},
        {"ST_Json", 136, R"({"bFlag":true,"nBits":5})", nullptr},
        {"INT", 2, "   ", "<1792>"},
        {"INT", 2, "", "<1792>"},
        {"INT", 2, "1 2", "<1792>"},
        {"INT", 2, "[1", "<1792>"},
        {"INT", 2, R"({"a":1})", "<1792>"},
        {"INT", 2, "1e999", "<1792>"},
        {"INT", 2, R"("\u0000AQ")", "<1792>"},
        {"INT", 3, "1", "<1815>"},
        {"Nope", 2, "1", "<1804>"},
        {"ST_Pair", 6, R"({"a":1,"a":{"x":1}})", "<1792>"},
    };
    for (const auto& c : cases) {
        // A null result marks the bit field row, which is checked after the loop; building a
        // std::string from null would be undefined.
        if (!c.result) continue;
        std::string want = c.result;
        // Spaces in the table only group the digits; Hex writes none.
        std::erase(want, ' ');
        EXPECT_EQ(Import(c.type, c.text, c.size), want) << c.type << " " << c.text;
    }
    // Bits land in their bits only.
    std::vector<uint8_t> v(136, 0);
    // The upper four bits belong to neither member named in the text and must survive the write.
    v[2] = 0xF0;
    ASSERT_EQ(plc.SetValueFromJson(R"({"bFlag":true,"nBits":5})", "ST_Json", 136, v.data()), 0u);
    // bFlag is bit 0 and nBits starts at bit 1: 5 << 1 is 0x0A, so the whole byte becomes 0xFB.
    EXPECT_EQ(v[2], 0xF0 | 0x01 | (5 << 1));
}

TEST_F(JsonImport, DeepAndLongDocumentsAreRefused)
{
    for (size_t depth : {65u, 100000u}) {
        // The brackets are balanced, so the refusal cannot come from a missing one.
        const std::string deep = std::string(depth, '[') + std::string(depth, ']');
        EXPECT_EQ(Import("ARRAY [0..1,0..2] OF INT", deep, 12), "<1792>");
    }
    std::string many = "[";
    for (int i = 0; i < 100000; ++i) many += i ? ",1" : "1";
    many += "]";
    EXPECT_EQ(Import("ARRAY [0..2] OF DINT", many, 12), "<1792>");
}

// Numbers far outside a double are refused, while the extremes a double does carry still import
// exactly. Zero mantissas with large exponents and long mantissas at the bottom of the range once
// crashed the reader's own conversion.
TEST_F(JsonImport, NumbersAtTheEdgesOfTheDoubleRange)
{
    // This is 3e-361, far below the smallest double of about 4.9e-324.
    const std::string tiny = "0." + std::string(360, '0') + "3";
    // Zero is not always accepted: "0." with 500 zeros is refused for its length, while "0e-300"
    // imports. A value just under the smallest double, such as the 40 digits with e-364 (about
    // 1.2e-325), rounds to zero instead of failing.
    const struct {
        std::string text;
        const char* result;
    } cases[] = {
        {tiny, "<1792>"},
        {"[" + tiny + "]", "<1792>"},
        {"1" + std::string(500, '0'), "<1792>"},
        {"0." + std::string(500, '0'), "<1792>"},
        {"3e-400", "<1792>"},
        {"1e-99999999999", "<1792>"},
        {"4.9406564584124654e-324", "01000000 00000000"},
        {"1.7976931348623157e308", "ffffffff ffffef7f"},
        {"0.1", "9a999999 9999b93f"},
        {"0." + std::string(300, '0') + "1", "<0>"},
        {"0e-300", "00000000 00000000"},
        {"-0.0", "00000000 00000080"},
        {"0.000e-99999", "00000000 00000000"},
        {"1234567890123456789012345678901234567890e-364", "00000000 00000000"},
        {"0." + std::string(320, '0') + "123456789012345678901234567890", "<0>"},
        {"18446744073709551616", "00000000 0000f043"},
        {"0.30000000000000004", "34333333 3333d33f"},
    };
    for (const auto& c : cases) {
        std::string want = c.result;
        std::erase(want, ' ');
        const std::string got = Import("LREAL", c.text, 8);
        // "<0>" is a marker of this table, not something Import returns: any successful import
        // will do, whatever its bytes.
        if (want == "<0>")
            EXPECT_EQ(got.front() == '<', false) << c.text.size();
        else
            EXPECT_EQ(got, want) << c.text.substr(0, 40);
    }
    // The request service names the number that was refused.
    const std::string request = R"({"x":)" + tiny + "}";
    uint32_t length = 0;
    EXPECT_NE(plc.JsonRequest(request.c_str(), &length, nullptr), 0u);
}

TEST_F(JsonImport, LargeValueUsesAllocatedScratch)
{
    std::vector<uint8_t> value(60, 0);
    // Four elements for an array of ten are enough; null skips the third, and the rest keep their
    // zeroes.
    ASSERT_EQ(plc.SetValueFromJson(R"([{"a":1},{"b":-1.5},null,{"a":4,"b":1e3}])", "ARRAY [0..9] OF ST_Pair", 60,
                                   value.data()),
              0u);
    EXPECT_EQ(value[0], 1);
    // Elements are 6 bytes with b at offset 2, so the fourth element's a is at 3 * 6 = 18 and the
    // second's b at 6 + 2 = 8.
    EXPECT_EQ(value[18], 4);
    float b;
    std::memcpy(&b, &value[8], 4);
    EXPECT_EQ(b, -1.5f);
}

TEST_F(JsonImport, ViewAndImportRoundTrip)
{
    // Values by type: view, import into zeroes, bytes equal.
    Put<int16_t>(0, -300);
    // 0x0B is bFlag set and nBits 5, by the layout checked in TextsByType.
    Mem()[2] = 0x0B;
    Put<float>(4, 3.25f);
    Put<double>(8, 0.1);
    // 13 characters and the NUL; the quotes and the tab must be escaped in the view and restored
    // by the import.
    std::memcpy(Mem(16), "round \"trip\"\t", 14);
    Put<int16_t>(98, 1);
    Put<uint32_t>(100, 1700000000);
    Put<int64_t>(104, 123456789);
    Put<uint64_t>(112, 133000000000000000ull);
    std::memcpy(Mem(120), "\xff\x00\x7f", 3);
    for (const auto& [type, offset, size] : std::vector<std::tuple<const char*, uint32_t, uint32_t>>{
             {"ST_Json", 0, 128}, {"ARRAY [0..1,0..2] OF INT", 200, 12}, {"ARRAY [1..4] OF LREAL", 216, 32}}) {
        if (offset == 200)
            for (int i = 0; i < 6; ++i) Put<int16_t>(200 + 2 * i, int16_t(i * 1000 - 2500));
        // Fractions such as 1/3 scaled to about 1e-301 and 1e299 need all their digits in the text
        // to come back bit for bit.
        if (offset == 216)
            for (int i = 0; i < 4; ++i) Put<double>(216 + 8 * i, 1.0 / (i + 3) * (i & 1 ? -1e300 : 1e-300));
        // The calls take the full 136 bytes of ST_Json, but only the first 128 are compared, as
        // the pointer pInt lies at 128.
        const uint32_t typeSize = std::string(type) == "ST_Json" ? 136 : size;
        CJsonWriter w;
        ASSERT_EQ(plc.WriteValueJson(&w, type, typeSize, Mem(offset)), 0u);
        std::string text = w.Text();
        // The view shows a pointer as its target's value, which cannot restore the address, so the
        // text is cut before pInt and closed again.
        if (offset == 0) text = text.substr(0, text.find(R"(,"pInt")")) + "}";
        std::vector<uint8_t> back(typeSize, 0);
        ASSERT_EQ(plc.SetValueFromJson(text.c_str(), type, typeSize, back.data()), 0u) << text;
        // Two digits per byte, hence size * 2.
        EXPECT_EQ(Hex(back).substr(0, size * 2), Hex(std::vector<uint8_t>(Mem(offset), Mem(offset + size)))) << text;
    }
}

}  // namespace

}  // namespace json_import_test
