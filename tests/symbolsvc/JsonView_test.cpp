// Value and attribute views and the type at an address, over the json.json fixture.
#include <cmath>
#include <string>
#include "platform/ResultCodes.h"
#include "symbolsvc/JsonDataType.h"
#include "symbolsvc/JsonWriter.h"
#include "tests/symbolsvc/JsonWorld.h"

// Its own namespace: the folder's sources may be compiled together.
namespace json_view_test {

namespace {

using jsontest::JsonWorld;

// Shared helpers for the view tests. Both return text, so a failing case shows the JSON it got
// instead of only a result code.
class JsonView : public JsonWorld {
protected:
    // The view of a value, or "<result>" on failure.
    std::string View(const char* type, uint32_t size, const void* data)
    {
        // With a null buffer the first call only reports the length needed, and the second call
        // writes into a buffer of exactly that size. Both calls must get the same type, size and
        // data, or the length would not fit the text.
        uint32_t n = 0;
        QvResult r = plc.GetValueJson(type, size, data, &n, nullptr);
        // The code is printed in decimal, so 0x717 reads <1815> and 0x70C reads <1804> in the
        // expected texts.
        if (r) return "<" + std::to_string(r) + ">";
        std::string text(n, '\0');
        r = plc.GetValueJson(type, size, data, &n, text.data());
        EXPECT_EQ(r, 0u);
        // n counts the terminating NUL, which must go before the text can equal a plain literal.
        text.resize(n - 1);
        return text;
    }
    std::string Attributes(const char* type, const char* filter, QvResult want = 0)
    {
        CJsonWriter w;
        // The text is returned even when the call fails, so a caller can check both the code in
        // want and what the writer was left holding.
        EXPECT_EQ(plc.WriteTypeAttributesJson(&w, type, filter), want) << type << " " << filter;
        return w.Text();
    }
};

TEST_F(JsonView, StructureOfEveryKind)
{
    Put<int16_t>(0, -7);
    // 0x0B is binary 1011: the lowest bit is bFlag, and the three bits above it are 101, which is
    // 5.
    Mem()[2] = 0x0B;  // bFlag (bit 16) set, nBits (bits 17-19) = 5
    Put<float>(4, 1.1f);
    Put<double>(8, 1.1);
    // Six bytes, so the NUL that ends the string is copied too.
    std::memcpy(Mem(16), "hello", 6);
    // -2 is the value of High in E_Level; the view writes the number, not the enum name.
    Put<int16_t>(98, -2);
    // 86400 seconds are one day, which gives 1970-01-02.
    Put<uint32_t>(100, 86400);
    // Nanoseconds counted from 2000-01-01, so this is 1.5 seconds past that midnight.
    Put<int64_t>(104, 1500000000);
    // A FILETIME counts 100 ns steps from 1601; this many steps reach the start of 1970.
    Put<uint64_t>(112, 116444736000000000ull);
    std::memcpy(Mem(120), "abc", 3);
    Put<int16_t>(300, 42);
    // The pointer member holds a real host address inside the PLC memory, and the view follows it
    // to the 42 stored at 300, outside the 136 bytes of the structure.
    Put<uint64_t>(128, uint64_t(uintptr_t(Mem(300))));
    EXPECT_EQ(View("ST_Json", 136, Mem()),
              R"({"nInt":-7,"bFlag":true,"nBits":5,"fReal":1.1,"fLreal":1.1,"sText":"hello","eLevel":-2,)"
              R"("tDt":"1970-01-02T00:00:00","tDc":"2000-01-01T00:00:01.5","tFt":"1970-01-01T00:00:00",)"
              R"("xRaw":"YWJj","pInt":42})");
    // A zero pointer is not followed; the member stays in the object with the value null.
    Put<uint64_t>(128, 0);
    EXPECT_NE(View("ST_Json", 136, Mem()).find(R"("pInt":null})"), std::string::npos);
}

TEST_F(JsonView, ScalarsArraysAndFailures)
{
    const float reals[3] = {1.1f, 2.5f, -0.0f};
    const uint8_t raw[3] = {1, 2, 3};
    // The last index runs fastest, so the six values split into two rows of three.
    const int16_t grid[6] = {1, 2, 3, 4, 5, 6};
    // The same four zero bytes serve as DT and as UDINT, which shows that the type alone decides
    // between a date and a number.
    const uint32_t dt = 0;
    char fullText[5] = {'a', 'b', 'c', 'd', 'e'};  // no NUL: bounded by the value
    const struct {
        const char* type;
        uint32_t size;
        const void* data;
        const char* text;
    } cases[] = {
        {"ARRAY [0..1,0..2] OF INT", 12, grid, "[[1,2,3],[4,5,6]]"},
        {"RAW3", 3, raw, "\"AQID\""},
        {"DT", 4, &dt, "\"1970-01-01T00:00:00\""},
        {"UDINT", 4, &dt, "0"},
        {"STRING(4)", 5, fullText, "\"abcde\""},
        {"INT", 1, grid, "<1815>"},
        {"NoSuchType", 2, grid, "<1804>"},
    };
    for (const auto& c : cases) EXPECT_EQ(View(c.type, c.size, c.data), c.text) << c.type;
    // REALs through a writer array: the float output.
    CJsonWriter w;
    // The array is needed because a writer accepts a single root value, and three floats are
    // written.
    w.StartArray();
    for (float f : reals) {
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        ASSERT_TRUE(plc.WriteTypedValueJson(&w, plc.FindDataType("REAL"), reinterpret_cast<const uint8_t*>(&f), 4, 0));
    }
    w.EndArray();
    // The floats keep their shortest form: 1.1f widened to double would print as
    // 1.10000002384185791. The sign of negative zero is kept as well.
    EXPECT_STREQ(w.Text(), "[1.1,2.5,-0.0]");
    // A failure after a writer is known writes null; no writer is 0x70B.
    CJsonWriter w2;
    EXPECT_EQ(plc.WriteValueJson(&w2, "INT", 3, grid), 0x717u);
    EXPECT_STREQ(w2.Text(), "null");
    EXPECT_EQ(plc.WriteValueJson(nullptr, "INT", 2, grid), 0x70Bu);
    // Needed length, then a buffer one byte short.
    uint32_t n = 0;
    ASSERT_EQ(plc.GetValueJson("INT", 2, grid, &n, nullptr), 0u);
    // One digit and the NUL.
    EXPECT_EQ(n, 2u);
    char buf[2];
    n = 1;
    EXPECT_EQ(plc.GetValueJson("INT", 2, grid, &n, buf), 0x705u);
    // On failure n keeps the size passed in and does not report the size needed.
    EXPECT_EQ(n, 1u);
}

TEST_F(JsonView, CircularListEndsInNull)
{
    // Two nodes pointing at each other: the walk stops at its nesting bound with null.
    Put<int16_t>(400, 1);
    // The pointer follows the 2-byte INT without padding, so a node takes 10 bytes and the pointer
    // sits at an unaligned offset.
    Put<uint64_t>(402, uint64_t(uintptr_t(Mem(420))));
    Put<int16_t>(420, 2);
    Put<uint64_t>(422, uint64_t(uintptr_t(Mem(400))));
    const std::string text = View("ST_Node", 10, Mem(400));
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    // It shows the walk passing through both nodes and back to the first.
    EXPECT_EQ(text.rfind(R"({"v":1,"pNext":{"v":2,"pNext":{"v":1,)", 0), 0u) << text;
    EXPECT_NE(text.find("null"), std::string::npos);
    rapidjson::Reader reader;
    rapidjson::BaseReaderHandler<> h;
    rapidjson::StringStream ss(text.c_str());
    // Parsing the text proves that the objects opened before the bound was reached were all closed
    // again.
    EXPECT_FALSE(reader.Parse(ss, h).IsError());
}

TEST_F(JsonView, AttributeViews)
{
    // The filter takes several names separated by a bar. An attribute of the type itself stands at
    // the top level, while one of a member is nested under the member's name.
    EXPECT_EQ(Attributes("ST_Json", "unit|min"), R"({"unit":"mm","fReal":{"min":"0"}})");
    EXPECT_EQ(Attributes("ST_Json", "hidden"), R"({"hidden":""})");
    // An array gives one key carrying its index range, not one key per element.
    EXPECT_EQ(Attributes("ST_Holder", "min"), R"({"arr[0..9].b":{"min":"-1"}})");
    EXPECT_EQ(Attributes("ARRAY [0..9] OF ST_Pair", "min"), R"({"[0..9].b":{"min":"-1"}})");
    // No match is still a success with the text null; the unknown type below gives the same text,
    // so only the result code tells them apart.
    EXPECT_EQ(Attributes("ST_Json", "nothing"), "null");
    EXPECT_EQ(Attributes("Nope", "x", 0x70C), "null");
    uint32_t n = 0;
    ASSERT_EQ(plc.GetTypeAttributesJson("ST_Pair", "min", &n, nullptr), 0u);
    // sizeof of a literal includes its NUL, just as n does.
    EXPECT_EQ(n, sizeof R"({"b":{"min":"-1"}})");
}

TEST_F(JsonView, DataTypeDescriptions)
{
    rapidjson::StringBuffer sb;
    CJsonLibWriter w(sb);
    w.StartArray();
    for (const char* t : {"E_Level", "ARRAY [1..4] OF LREAL", "ST_Pair", "ST_Json"})
        ASSERT_TRUE(WriteDataTypeJson(w, plc.FindDataType(t)));
    w.EndArray();
    const std::string text = sb.GetString();
    // The first three descriptions are compared in full by cutting the text before ST_Json, which
    // is only probed for a few fragments.
    EXPECT_EQ(text.substr(0, text.find(R"(,{"name":"ST_Json")")),
              R"([{"name":"E_Level","type":"INT","enums":{"Low":0,"Mid":1,"High":-2},"size":2},)"
              R"({"name":"ARRAY [1..4] OF LREAL","type":"LREAL","array":[{"lBound":1,"elements":4}],"size":32},)"
              R"({"name":"ST_Pair","items":[{"name":"a","type":"INT","offs":0,"size":2},)"
              R"({"name":"b","type":"REAL","offs":2,"size":4}],"size":6})");
    EXPECT_NE(text.find(R"("comment":"every kind of member")"), std::string::npos);
    // An attribute without a value has no value key here, whereas the attribute view writes it as
    // an empty string.
    EXPECT_NE(text.find(R"("attributes":[{"name":"unit","value":"mm"},{"name":"hidden"}])"), std::string::npos);
}

TEST_F(JsonView, TypeAtAddress)
{
    char name[32];
    uint32_t n = sizeof name;
    ASSERT_EQ(plc.GetTypeNameAt(0x4040, 300, 2, &n, name), 0u);
    EXPECT_STREQ(name, "INT");
    // Three letters and the NUL; the size of 3 tried next is therefore one byte short.
    EXPECT_EQ(n, 4u);
    n = 3;
    EXPECT_EQ(plc.GetTypeNameAt(0x4040, 300, 2, &n, name), 0x705u);
    n = 4;
    EXPECT_EQ(plc.GetTypeNameAt(0x4040, 300, 2, &n, nullptr), 0u);
    EXPECT_EQ(plc.GetTypeNameAt(0x4040, 100000, 2, &n, name), 0x70Cu);
    ZemGuid g;
    ASSERT_EQ(plc.GetTypeGuidAt(0x4040, 344, 4, &g), 0u);
    EXPECT_EQ(g.bytes[15], 0x4C);
    ASSERT_EQ(plc.GetTypeGuidAt(0x4040, 300, 2, &g), 0u);
    EXPECT_EQ(g.bytes[15], 0x06);
    // A type without GUID gives the zero GUID.
    ASSERT_EQ(plc.GetTypeGuidAt(0x4040, 302, 2, &g), 0u);
    // g still held the GUID of the previous call, so zeros here show that the call overwrites it.
    EXPECT_EQ(g.bytes[15], 0);
    EXPECT_EQ(g.bytes[0], 0);
    EXPECT_EQ(plc.GetTypeGuidAt(0x4041, 0, 2, &g), 0x70Cu);
}

}  // namespace

}  // namespace json_view_test
