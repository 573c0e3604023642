// The library writer's guards and CJsonWriter's events, key helpers and text copies.
#include "symbolsvc/JsonWriter.h"
#include <gtest/gtest.h>
#include <string>
#include "platform/ResultCodes.h"

// Its own namespace: the folder's sources may be compiled together.
namespace json_writer_test {

namespace {

TEST(JsonLibWriter, RefusesUnbalancedClosingAndASecondRoot)
{
    rapidjson::StringBuffer sb;
    CJsonLibWriter w(sb);
    EXPECT_FALSE(w.EndObject());
    EXPECT_FALSE(w.EndArray());
    ASSERT_TRUE(w.StartArray());
    // The innermost open container is the array, so only EndArray may close it; the object inside
    // it is guarded the same way below.
    EXPECT_FALSE(w.EndObject());
    ASSERT_TRUE(w.StartObject());
    EXPECT_FALSE(w.EndArray());
    ASSERT_TRUE(w.EndObject());
    ASSERT_TRUE(w.EndArray());
    // The root array is closed, so the document is complete and each further value is refused. The
    // text compared below shows that refused calls write nothing.
    EXPECT_FALSE(w.Int(1));
    EXPECT_FALSE(w.StartObject());
    EXPECT_FALSE(w.Double(1.0));
    EXPECT_FALSE(w.Float(1.0f));
    EXPECT_STREQ(sb.GetString(), "[{}]");
    // Resets the nesting state along with the text, otherwise the Int that follows would be
    // refused as a second root.
    w.ResetText();
    ASSERT_TRUE(w.Int(5));
    EXPECT_STREQ(sb.GetString(), "5");
}

TEST(JsonLibWriter, KeyHelpersAndDeepNesting)
{
    rapidjson::StringBuffer sb;
    CJsonLibWriter w(sb);
    ASSERT_TRUE(w.StartObject());
    ASSERT_TRUE(JsonKeyString(w, "s", "x"));
    // Beyond the 32-bit range, so a narrowing helper would change the number; the unsigned value
    // below is likewise too large for a signed int.
    ASSERT_TRUE(JsonKeyInt64(w, "i", -5000000000));
    ASSERT_TRUE(JsonKeyUint(w, "u", 4000000000u));
    ASSERT_TRUE(JsonKeyInt(w, "n", -1));
    ASSERT_TRUE(JsonKeyStartArray(w, "a"));
    ASSERT_TRUE(w.EndArray());
    ASSERT_TRUE(JsonKeyStartObject(w, "o"));
    ASSERT_TRUE(JsonKeyStartArray(w, "d"));
    // Starts at 1 because the key helper has already opened the first array, which makes 100 to
    // close.
    for (int i = 1; i < 100; ++i) ASSERT_TRUE(w.StartArray());
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(w.EndArray());
    ASSERT_TRUE(w.EndObject());
    ASSERT_TRUE(w.EndObject());
    const std::string text = sb.GetString();
    EXPECT_EQ(text, R"({"s":"x","i":-5000000000,"u":4000000000,"n":-1,"a":[],"o":{"d":)" + std::string(100, '[') +
                        std::string(100, ']') + "}}");
    EXPECT_TRUE(w.IsComplete());
}

TEST(CJsonWriter, EventsEscapesAndText)
{
    CJsonWriter w;
    uint32_t n = 0;
    // An empty writer still needs one byte, for the NUL.
    ASSERT_EQ(w.GetText(nullptr, &n), 0u);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(w.StartObject(), 0u);
    EXPECT_EQ(w.Key("a"), 0u);
    EXPECT_EQ(w.Int(1), 0u);
    EXPECT_EQ(w.Key("b"), 0u);
    EXPECT_EQ(w.String("x"), 0u);
    // The tab, quote, backslash and control character are escaped. The lone byte C3, which is not
    // valid UTF-8 by itself, passes through unchanged.
    EXPECT_EQ(w.KeyString("t\tk\xC3", "q\"\\\x01"), 0u);
    EXPECT_EQ(w.KeyDouble("d", 1.5), 0u);
    EXPECT_EQ(w.KeyBool("f", false), 0u);
    EXPECT_EQ(w.KeyNull("z"), 0u);
    EXPECT_EQ(w.KeyInt("i", -3), 0u);
    EXPECT_EQ(w.Key("r"), 0u);
    // The raw text is copied as it stands, so its space after the comma survives in the expected
    // result.
    EXPECT_EQ(w.RawArray("[1, 2]"), 0u);
    EXPECT_EQ(w.Key("ds"), 0u);
    EXPECT_EQ(w.DateTimeSeconds(86400), 0u);
    EXPECT_EQ(w.KeyDateTimeFileTime("ft", 116444736000000000ull), 0u);
    // Zero nanoseconds is the start of 2000, while the FILETIME above it maps to 1970: each date
    // helper has its own epoch.
    EXPECT_EQ(w.KeyDateTimeNanoseconds("dc", 0), 0u);
    EXPECT_EQ(w.Key("fl"), 0u);
    EXPECT_EQ(w.Float(1.1f), 0u);
    EXPECT_EQ(w.EndObject(), 0u);
    const std::string want =
        "{\"a\":1,\"b\":\"x\",\"t\\tk\xC3\":\"q\\\"\\\\\\u0001\",\"d\":1.5,\"f\":false,"
        "\"z\":null,\"i\":-3,\"r\":[1, 2],\"ds\":\"1970-01-02T00:00:00\","
        "\"ft\":\"1970-01-01T00:00:00\",\"dc\":\"2000-01-01T00:00:00\",\"fl\":1.1}";
    EXPECT_EQ(std::string(w.Text()), want);
    // GetText: exactly n + 1 works and can be repeated; n fails and keeps the length.
    std::string buf(want.size() + 1, 'x');
    n = uint32_t(want.size());
    EXPECT_EQ(w.GetText(buf.data(), &n), qv::QV_E_INVALIDSIZE);
    EXPECT_EQ(n, want.size());
    n = uint32_t(want.size() + 1);
    ASSERT_EQ(w.GetText(buf.data(), &n), 0u);
    // The appended NUL makes the comparison cover the terminator too; the buffer was filled with
    // x, so a missing one would show.
    EXPECT_EQ(buf, want + '\0');
    ASSERT_EQ(w.GetText(buf.data(), &n), 0u);
    // The root object is already closed, so there is nothing left to end.
    EXPECT_EQ(w.EndObject(), qv::ZemToResult(qv::ZEMERR_INVALIDSTATE));
    EXPECT_EQ(w.Reserved1(), 0x80004001u);
    EXPECT_EQ(w.Reserved3(), 0x80004001u);
    // Starts non-null so that the check below proves the failed query cleared it.
    void* p = &w;
    EXPECT_EQ(w.QueryInterface(QvGuid{}, &p), 0x80004005u);
    EXPECT_EQ(p, nullptr);
    // The count starts at 1, and the Release that follows brings it back there.
    EXPECT_EQ(w.AddRef(), 2u);
    EXPECT_EQ(w.Release(), 1u);
    EXPECT_EQ(w.Reset(), 0u);
    // After the reset the writer is empty and takes a new root, here an array.
    EXPECT_EQ(w.TextLength(), 0u);
    EXPECT_EQ(w.StartArray(), 0u);
    // Inside an array the key and its value simply become two string elements.
    EXPECT_EQ(w.KeyString("k", "v"), 0u);  // written without complaint
    EXPECT_EQ(w.EndArray(), 0u);
    EXPECT_STREQ(w.Text(), R"(["k","v"])");
}

}  // namespace

}  // namespace json_writer_test
