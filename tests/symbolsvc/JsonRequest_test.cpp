// The JSON request service over 0xF070 and as a direct call: a table of requests and replies with
// the echo faults, writes read back over 0xF005, error documents, hostile texts and the lock count.
#include <cmath>
#include <string>
#include "framework/Base64.h"
#include "framework/ByteOrder.h"
#include "symbols/ZemVariant.h"
#include "tests/symbolsvc/JsonWorld.h"

// Its own namespace: the folder's sources may be compiled together.
namespace json_request_test {

namespace {

using jsontest::JsonWorld;

class JsonRequest : public JsonWorld {
protected:
    struct Reply {
        uint32_t result;
        std::string text;
    };
    Reply Send(const std::string& request, uint32_t readLength = 0x10000, uint32_t offset = 0, bool nul = true)
    {
        std::vector<uint8_t> data(request.begin(), request.end());
        if (nul) data.push_back(0);
        const host::ZemAnswer a = client.ReadWrite(plc.Address(), 0xF070, offset, readLength, data);
        EXPECT_TRUE(a.received);
        EXPECT_EQ(plc.LockDepth(), 0) << request;
        std::string text(a.data.begin(), a.data.end());
        if (!text.empty()) {
            EXPECT_EQ(text.back(), '\0');
            text.pop_back();
        }
        return {a.result, text};
    }
};

TEST_F(JsonRequest, RepliesByRequest)
{
    Put<int16_t>(300, 42);
    Put<int16_t>(302, 1);
    Put<double>(328, 1500.25);
    Put<float>(364, 1.1f);
    Put<uint64_t>(368, 18446744073709551615ull);
    std::memcpy(Mem(336), "abcde", 5);
    const struct {
        const char* request;
        const char* reply;
    } cases[] = {
        {R"({"symbol":"Main.nValue"})", R"({"symbol":"Main.nValue","value":42})"},
        {R"( {"Symbol" : "main.nvalue"} )", R"({"Symbol":"main.nvalue","value":42})"},
        {R"({"symbol":"Motor.Speed"})", R"({"symbol":"Motor.Speed","value":1500.25})"},
        {R"({"symbol":"Main.fReal"})", R"({"symbol":"Main.fReal","value":1.100000023841858})"},
        {R"({"symbol":"Main.nBig"})", R"({"symbol":"Main.nBig","value":18446744073709551615})"},
        {R"({"symbol":"Main.sShort"})", R"({"symbol":"Main.sShort","value":"abcde"})"},
        {R"({"symbol":"Main.eLevel"})", R"({"symbol":"Main.eLevel","value":1,"enum":"Mid"})"},
        {R"({"symbol":"Main.aGrid"})", R"({"symbol":"Main.aGrid","value":[[0,0,0],[0,0,0]]})"},
        {R"({"symbol":"Main.tDt"})", R"({"symbol":"Main.tDt","value":"1970-01-01T00:00:00"})"},
        {R"({"symbol":"Main.stJson.nInt"})", R"({"symbol":"Main.stJson.nInt","value":0})"},
        {R"({"symbol":"Nope"})", R"({"symbol":"Nope","error":{"Nope":"unknown"}})"},
        {R"([{"symbol":"Main.nValue"},{"symbol":"Main.eLevel"}])",
         R"([{"symbol":"Main.nValue","value":42},{"symbol":"Main.eLevel","value":1,"enum":"Mid"}])"},
        {R"({"id":7,"symbol":"Main.nValue","info":true})",
         R"({"id":7,"symbol":"Main.nValue","value":42,"info":{"comment":"a counter","size":2,)"
         R"("attributes":[{"name":"unit","value":"rpm"}]}})"},
        {R"({"symbol":"Main.nValue","datatype":0})", R"({"symbol":"Main.nValue","value":42,"datatype":"INT"})"},
        {R"({"datatype":"E_Level"})",
         R"({"datatype":{"name":"E_Level","type":"INT","enums":{"Low":0,"Mid":1,"High":-2},"size":2}})"},
        {R"({"datatype":"Nope"})", R"({"datatype":null})"},
        {R"({"datatype":[1,{"a":2}]})", R"({"datatype":null})"},
        {R"({"timestamp":1})", R"({"timestamp":null})"},
        {R"({"x":[1,{"y":null}],"z":1e400})", nullptr},
        {R"({"x":[1.5,true,"s",{"y":null}],"v":-7})", R"({"x":[1.5,true,"s",{"y":null}],"v":-7})"},
        {R"({"value":5})", R"({"value":5})"},
        {R"(3)", R"(3)"},
        // Echo faults: every echoed value keeps its key.
        {R"({"info":1,"symbol":"Main.nValue"})", R"({"info":null,"symbol":"Main.nValue","value":42})"},
        {R"({"timestamp":1,"symbol":"Main.nValue"})", R"({"timestamp":null,"symbol":"Main.nValue","value":42})"},
        {R"({"parameter":{"a":1}})", R"({"parameter":{"a":1}})"},
        {R"({"symbol":"Nope","symbol":"Main.nValue"})",
         R"({"symbol":"Nope","error":{"Nope":"unknown"},"symbol":"Main.nValue","value":42})"},
        {R"({"symbol":"Main.nValue","extra":{"nInt":1}})", R"({"symbol":"Main.nValue","value":42,"extra":{"nInt":1}})"},
        {R"({"symbol":"Main.nValue","info":[1,2],"value":9})",
         R"({"symbol":"Main.nValue","value":42,"info":{"comment":"a counter","size":2,)"
         R"("attributes":[{"name":"unit","value":"rpm"}]}})"},
    };
    for (const auto& c : cases) {
        if (!c.reply) continue;
        const Reply r = Send(c.request);
        EXPECT_EQ(r.result, 0u) << c.request;
        EXPECT_EQ(r.text, c.reply) << c.request;
    }
    EXPECT_EQ(Get<int16_t>(300), 42);
}

TEST_F(JsonRequest, WritesReadBackOverTheValueService)
{
    const struct {
        const char* request;
        const char* reply;
    } cases[] = {
        {R"({"symbol":"Main.nValue","value":5})", R"({"symbol":"Main.nValue","value":5})"},
        {R"({"symbol":"Main.aDints","value":[1,null,3,4]})", R"({"symbol":"Main.aDints","value":[1,0,3]})"},
        {R"({"symbol":"Main.aGrid","value":[[1,2,3],[4,5,6]]})",
         R"({"symbol":"Main.aGrid","value":[[1,2,3],[4,5,6]]})"},
        {R"({"symbol":"Main.stPair","value":{"B":2.5}})", R"({"symbol":"Main.stPair","value":{"a":0,"b":2.5}})"},
        {R"({"symbol":"Main.sShort","value":"abcd"})", R"({"symbol":"Main.sShort","value":"abcd"})"},
        {R"({"symbol":"Main.sShort","value":"abcde"})", R"({"symbol":"Main.sShort","value":"abcd"})"},
        {R"({"symbol":"Main.tDt","value":"1970-01-02T00:00:00"})",
         R"({"symbol":"Main.tDt","value":"1970-01-02T00:00:00"})"},
        // Dates the target cannot hold leave it as it was.
        {R"({"symbol":"Main.tDt","value":"1969-12-31T23:59:59"})",
         R"({"symbol":"Main.tDt","value":"1970-01-02T00:00:00"})"},
        {R"({"symbol":"Main.tDt","value":"2106-02-07T06:28:16"})",
         R"({"symbol":"Main.tDt","value":"1970-01-02T00:00:00"})"},
        {R"({"symbol":"Main.stJson.tDc","value":"1707-09-22T00:12:43"})",
         R"({"symbol":"Main.stJson.tDc","value":"2000-01-01T00:00:00"})"},
        {R"({"symbol":"Main.stJson.tFt","value":"1601-01-01T00:00:00+01:00"})",
         R"({"symbol":"Main.stJson.tFt","value":"1601-01-01T00:00:00"})"},
        {R"({"symbol":"Motor.Speed","value":0.1})", R"({"symbol":"Motor.Speed","value":0.1})"},
        {R"({"symbol":"Main.nBig","value":4294967296})", R"({"symbol":"Main.nBig","value":4294967296})"},
        {R"({"symbol":"Main.nValue","value":2.5})", R"({"symbol":"Main.nValue","value":5})"},
        {R"({"symbol":"Main.stJson","value":{"bFlag":true,"nBits":6}})", nullptr},
    };
    for (const auto& c : cases) {
        const Reply r = Send(c.request);
        EXPECT_EQ(r.result, 0u) << c.request;
        if (c.reply) {
            EXPECT_EQ(r.text, c.reply) << c.request;
        }
    }
    EXPECT_EQ(Mem(0)[2], 0x01 | (6 << 1));
    // Read back over handles and 0xF005.
    const std::string name = "Main.nValue";
    const host::ZemAnswer h =
        client.ReadWrite(plc.Address(), 0xF003, 0, 4, std::vector<uint8_t>(name.begin(), name.end()));
    ASSERT_EQ(h.result, 0u);
    const host::ZemAnswer v = client.Read(plc.Address(), 0xF005, LoadLe32(h.data.data()), 2);
    ASSERT_EQ(v.result, 0u);
    EXPECT_EQ(LoadLe16(v.data.data()), 5);
    EXPECT_GT(plc.LockCount(), 0u);
}

TEST_F(JsonRequest, ErrorDocuments)
{
    const struct {
        std::string request;
        uint32_t offset;
        const char* reply;
    } cases[] = {
        {"", 1, R"({"error":{"reason":"The document is empty.","offset":0}})"},
        {"  \t", 1, R"({"error":{"reason":"The document is empty.","offset":3}})"},
        {R"({"a":1} {"b":2})", 1,
         R"({"error":{"reason":"The document root must not be followed by other values.","offset":8}})"},
        {R"({"a":})", 1, R"({"error":{"reason":"Invalid value.","offset":5}})"},
        {R"({"a" 1})", 1, R"({"error":{"reason":"Missing a colon after a name of object member.","offset":5}})"},
        {R"({"a":1)", 1, R"({"error":{"reason":"Missing a comma or '}' after an object member.","offset":6}})"},
        {R"("\x")", 1, R"({"error":{"reason":"Invalid escape character in string.","offset":1}})"},
        {R"({"symbol":"Main.nValue","value":[1]})", 1,
         R"({"error":{"reason":"Terminate parsing due to Handler error.","offset":33}})"},
        {R"({"symbol":"Main.stPair","value":{"zz":1}})", 1,
         R"({"error":{"reason":"Terminate parsing due to Handler error.","offset":37}})"},
        {std::string(100000, '['), 1, nullptr},
        {R"({"a":1})", 0, nullptr},
        // Numbers no double carries, the reader's own error at each, also behind a string and a value
        // that bind.
        {R"({"a":[1,-1e999]})", 1, R"({"error":{"reason":"Number too big to be stored in double.","offset":8}})"},
        {R"({"s":"1e999","symbol":"Main.nValue","value":0.)" + std::string(400, '0') + R"(1})", 1,
         R"({"error":{"reason":"Number too big to be stored in double.","offset":44}})"},
        {R"({"a":)" + std::string(401, '7') + "}", 1,
         R"({"error":{"reason":"Number too big to be stored in double.","offset":5}})"},
    };
    for (const auto& c : cases) {
        const Reply r = Send(c.request, 0x10000, c.offset);
        if (c.offset == 0) {
            EXPECT_EQ(r.result, 0u);
            continue;
        }
        EXPECT_EQ(r.result, 0u) << c.request.substr(0, 40);
        if (c.reply) {
            EXPECT_EQ(r.text, c.reply) << c.request;
        } else {
            EXPECT_EQ(r.text.rfind(R"({"error":{"reason":"Terminate parsing due to Handler error.")", 0), 0u);
        }
    }
    // Parse errors without error documents: the result alone.
    EXPECT_EQ(Send(R"({"a":)", 0x10000, 0).result, 0x700u);
    EXPECT_EQ(Send(R"({"a":1})", 0x10000, 0, false).result, 0x706u);
    // The empty request: 43 bytes and a NUL.
    const std::string empty = R"({"error":{"reason":"Request buffer empty"}})";
    ASSERT_EQ(empty.size(), 43u);
    std::vector<uint8_t> none;
    host::ZemAnswer a = client.ReadWrite(plc.Address(), 0xF070, 1, 44, none);
    EXPECT_EQ(a.result, 0u);
    EXPECT_EQ(std::string(a.data.begin(), a.data.end()), empty + '\0');
    a = client.ReadWrite(plc.Address(), 0xF070, 1, 43, none);
    EXPECT_EQ(a.result, 0x706u);
    EXPECT_TRUE(a.data.empty());
    // A reply of n bytes needs n + 1.
    const std::string request = R"({"symbol":"Main.nValue"})";
    const std::string reply = R"({"symbol":"Main.nValue","value":0})";
    Reply r = Send(request, uint32_t(reply.size()), 0);
    EXPECT_EQ(r.result, 0x705u);
    r = Send(request, uint32_t(reply.size()), 1);
    EXPECT_EQ(r.result, 0x705u);  // the error document does not fit either
    uint32_t n = 0;
    ASSERT_EQ(plc.JsonRequest(R"({"symbols":0})", &n, nullptr), 0u);
    r = Send(R"({"symbols":0})", 100, 1);
    EXPECT_EQ(r.result, 0u);
    EXPECT_EQ(r.text, R"({"error":{"reason":"Buffer too small","required_size":)" + std::to_string(n + 1) + "}}");
    r = Send(request, uint32_t(reply.size() + 1), 0);
    EXPECT_EQ(r.text, reply);
}

// A request is served as it is read: values before the point where it fails are written, none after
// it, whatever ends it (a number no double carries, a member that does not resolve, bad syntax).
TEST_F(JsonRequest, RefusedRequestsStopWhereTheyFail)
{
    const std::string before = R"([{"symbol":"Main.nValue","value":5},)";
    const std::string after = R"(,{"symbol":"Main.eLevel","value":2}])";
    const struct {
        const char* what;
        std::string bad;
        const char* reason;
    } cases[] = {
        {"number too big", R"({"symbol":"Main.aDints","value":[7,-1e999]})", "Number too big to be stored in double."},
        {"long mantissa", R"({"symbol":"Main.aDints","value":[7,)" + std::string(401, '7') + "]}",
         "Number too big to be stored in double."},
        {"unknown member", R"({"symbol":"Main.stPair","value":{"zz":7}})", "Terminate parsing due to Handler error."},
        {"bad syntax", R"({"symbol":"Main.aDints","value":[7,]})", "Invalid value."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Put<int16_t>(300, 0);
        Put<int16_t>(302, 0);
        Put<int32_t>(312, 0);
        const std::string request = before + c.bad + after;
        const Reply r = Send(request, 0x10000, 1);
        EXPECT_EQ(r.result, 0u);
        EXPECT_EQ(r.text.rfind(std::string(R"({"error":{"reason":")") + c.reason + R"(","offset":)", 0), 0u) << r.text;
        EXPECT_EQ(Get<int16_t>(300), 5);
        // Before the failing value of its own object: written as read.
        if (c.bad.find("aDints") != std::string::npos) {
            EXPECT_EQ(Get<int32_t>(312), 7);
        }
        EXPECT_EQ(Get<int16_t>(302), 0);
    }
}

TEST_F(JsonRequest, DirectCall)
{
    Put<int16_t>(300, -3);
    const std::string reply = R"({"symbol":"Main.nValue","value":-3})";
    uint32_t n = 0;
    ASSERT_EQ(plc.JsonRequest(R"({"symbol":"Main.nValue"})", &n, nullptr), 0u);
    EXPECT_EQ(n, reply.size());
    std::string buf(n + 1, 'x');
    n = uint32_t(reply.size() - 1);
    EXPECT_EQ(plc.JsonRequest(R"({"symbol":"Main.nValue"})", &n, buf.data()), 0x705u);
    EXPECT_EQ(n, reply.size() - 1);
    n = uint32_t(reply.size());
    ASSERT_EQ(plc.JsonRequest(R"({"symbol":"Main.nValue"})", &n, buf.data()), 0u);
    EXPECT_EQ(buf, reply + 'x');  // no room: no NUL
    n = uint32_t(reply.size() + 1);
    ASSERT_EQ(plc.JsonRequest(R"({"symbol":"Main.nValue"})", &n, buf.data()), 0u);
    EXPECT_EQ(buf, reply + '\0');
    EXPECT_EQ(plc.JsonRequest("", &n, buf.data()), 0x700u);
    EXPECT_EQ(plc.JsonRequest("{} 1", &n, buf.data()), 0x700u);
    EXPECT_EQ(plc.LockDepth(), 0);
}

TEST_F(JsonRequest, LargeArraysOfReals)
{
    float* reals = reinterpret_cast<float*>(plc.Arena(0x4020)->data());
    for (int i = 0; i < 100000; ++i) reals[i] = float(i) / 8;
    uint32_t n = 0;
    ASSERT_EQ(plc.JsonRequest(R"({"symbol":"Main.aReals"})", &n, nullptr), 0u);
    // The length alone is counted as the text is written and dropped: the same length.
    const uint32_t counted = n;
    std::string text(n + 1, '\0');
    ASSERT_EQ(plc.JsonRequest(R"({"symbol":"Main.aReals"})", &n, text.data()), 0u);
    EXPECT_EQ(n, counted);
    EXPECT_NE(text.find("[0.0,0.125,0.25,"), std::string::npos);
    EXPECT_NE(text.find(",12499.875]}"), std::string::npos);
    // Write them all back doubled.
    std::string request = R"({"symbol":"Main.aReals","value":[)";
    for (int i = 0; i < 100000; ++i) request += (i ? "," : "") + std::to_string(i / 4.0);
    request += "]}";
    n = 0;
    ASSERT_EQ(plc.JsonRequest(request.c_str(), &n, nullptr), 0u);
    EXPECT_EQ(reals[99999], 99999 / 4.0f);
}

TEST_F(JsonRequest, MethodsAndPropertyGetters)
{
    ASSERT_TRUE(plc.PlacePlcObject(0x4040, 400, 5));
    const struct {
        const char* request;
        uint32_t result;
        const char* reply;
    } cases[] = {
        {R"({"symbol":"Main.fb#Add","parameter":{"a":2,"b":3}})", 0, R"({"symbol":"Main.fb#Add","value":10})"},
        {R"({"symbol":"Main.fb#Add","parameter":{"b":3,"a":-9},"id":1})", 0,
         R"({"symbol":"Main.fb#Add","value":-1,"id":1})"},
        {R"([{"symbol":"Main.fb#Check"},{"symbol":"Main.fb#Check"}])", 0,
         R"([{"symbol":"Main.fb#Check","value":1,"parameter":{"o":5}},)"
         R"({"symbol":"Main.fb#Check","value":1,"parameter":{"o":5}}])"},
        {R"({"symbol":"Main.fb#Add","parameter":{"a":2}})", 0,
         R"({"symbol":"Main.fb#Add","error":{"b":"missing"}})"},
        {R"({"symbol":"Main.fb#Add","parameter":{"z":1,"a":1,"b":1}})", 0,
         R"({"symbol":"Main.fb#Add","error":{"z":"unknown"}})"},
        {R"({"symbol":"Main.fb","info":0})", 0,
         R"({"symbol":"Main.fb","value":{"nState":5,"Value":1},"info":{"size":16}})"},
        {R"({"symbol":"Main.nValue","parameter":{"a":1}})", 0,
         R"({"symbol":"Main.nValue","value":0,"parameter":{"a":1}})"},
        // An output-only parameter takes no value; the PLC code's exception is caught and the
        // request fails with the lock released.
        {R"({"symbol":"Main.fb#Check","parameter":{"o":1}})", 0x700, nullptr},
        {R"({"symbol":"Main.fb#Boom","parameter":{"x":1}})", 0x700, nullptr},
    };
    for (const auto& c : cases) {
        const Reply r = Send(c.request);
        EXPECT_EQ(r.result, c.result) << c.request;
        if (c.reply) {
            EXPECT_EQ(r.text, c.reply) << c.request;
        }
    }
    // A method without return that changes the instance, read back as a member.
    EXPECT_EQ(Send(R"({"symbol":"Main.fb#Start","parameter":{"x":-7}})").text, R"({"symbol":"Main.fb#Start"})");
    EXPECT_EQ(Send(R"({"symbol":"Main.fb.nState"})").text, R"({"symbol":"Main.fb.nState","value":-7})");
    // The method is called once, with the lock held.
    EXPECT_EQ(Get<int32_t>(408), -7);
}

// Returns the call passes in serialised form (a VARIANTTYPE, a structure by its GUID) are written as
// values: the variant as {"$type", "$value"}, the structure with its variant member.
TEST_F(JsonRequest, VariantAndStructureReturns)
{
    ASSERT_TRUE(plc.PlacePlcObject(0x4040, 400, 6));
    EXPECT_EQ(Send(R"({"symbol":"Main.fb#Variant"})").text,
              R"({"symbol":"Main.fb#Variant","value":{"$type":"DINT","$value":6}})");
    EXPECT_EQ(Send(R"({"symbol":"Main.fb#Tagged"})").text,
              R"({"symbol":"Main.fb#Tagged","value":{"n":6,"v":{"$type":"DINT","$value":6}}})");
    // A text held out of line, longer than the 32 bytes the return takes in memory.
    Put<int32_t>(408, -1);
    EXPECT_EQ(Send(R"({"symbol":"Main.fb#Variant"})").text,
              R"j({"symbol":"Main.fb#Variant","value":{"$type":"STRING(10)","$value":"state text"}})j");
    EXPECT_EQ(Send(R"({"symbol":"Main.fb#Tagged"})").text,
              R"j({"symbol":"Main.fb#Tagged","value":{"n":-1,"v":{"$type":"STRING(10)","$value":"state text"}}})j");
}

TEST_F(JsonRequest, MethodInputsSizedByTheRequest)
{
    ASSERT_TRUE(plc.PlacePlcObject(0x4040, 400, 5));
    const std::string longText(5000, 'y');
    std::string many = R"({"symbol":"Main.fb#Sum","parameter":{"n":1000,"a":[)";
    for (int i = 0; i < 1000; ++i) many += (i ? "," : "") + std::to_string(i);
    many += "]}}";
    const struct {
        std::string request;
        uint32_t result;
        const char* reply;
    } cases[] = {
        // A text of any length, longer than its declared STRING(80) too.
        {R"({"symbol":"Main.fb#Text","parameter":{"s":"abc"}})", 0, R"({"symbol":"Main.fb#Text","value":3})"},
        {R"({"symbol":"Main.fb#Text","parameter":{"s":""}})", 0, R"({"symbol":"Main.fb#Text","value":0})"},
        {R"({"symbol":"Main.fb#Text","parameter":{"s":")" + longText + R"("}})", 0,
         R"({"symbol":"Main.fb#Text","value":5000})"},
        // Array elements grow their input as they arrive; null skips one.
        {R"({"symbol":"Main.fb#Sum","parameter":{"a":[1,2,3],"n":3}})", 0, R"({"symbol":"Main.fb#Sum","value":6})"},
        {R"({"symbol":"Main.fb#Sum","parameter":{"n":3,"a":[10,null,5]}})", 0,
         R"({"symbol":"Main.fb#Sum","value":15})"},
        {many, 0, R"({"symbol":"Main.fb#Sum","value":499500})"},
        // Not given: a number for the text, an empty array.
        {R"({"symbol":"Main.fb#Text","parameter":{"s":5}})", 0, R"({"symbol":"Main.fb#Text","error":{"s":"missing"}})"},
        {R"({"symbol":"Main.fb#Sum","parameter":{"n":0,"a":[]}})", 0,
         R"({"symbol":"Main.fb#Sum","error":{"a":"missing"}})"},
        // Refused: a text with a NUL inside, an array element that is an array, structures by key.
        {R"({"symbol":"Main.fb#Text","parameter":{"s":"a\u0000b"}})", 0x700, nullptr},
        {R"({"symbol":"Main.fb#Sum","parameter":{"n":1,"a":[[1]]}})", 0x700, nullptr},
    };
    for (const auto& c : cases) {
        const Reply r = Send(c.request, 0x10000);
        EXPECT_EQ(r.result, c.result) << c.request.substr(0, 80);
        if (c.reply) {
            EXPECT_EQ(r.text, c.reply) << c.request.substr(0, 80);
        }
    }
    // Structured elements are bound member by member; the call reads them as laid out.
    const Reply pairs = Send(R"({"symbol":"Main.fb#Pairs","parameter":{"p":[{"a":1,"b":0.5},{"b":2}]}})");
    EXPECT_EQ(pairs.result, 0u);
    EXPECT_EQ(pairs.text, R"({"symbol":"Main.fb#Pairs","value":1})");
}

TEST_F(JsonRequest, VariantValues)
{
    const struct {
        const char* request;
        uint32_t result;
        const char* reply;
    } cases[] = {
        {R"({"symbol":"Main.vAny"})", 0, R"({"symbol":"Main.vAny","value":{}})"},
        {R"({"symbol":"Main.vAny","value":{"$type":"INT","$value":7}})", 0,
         R"({"symbol":"Main.vAny","value":{"$type":"INT","$value":7}})"},
        {R"({"symbol":"Main.vAny","value":{"$TYPE":"DINT","$Value":[1,2,3]}})", 0,
         R"({"symbol":"Main.vAny","value":{"$type":"DINT","$value":[1,2,3]}})"},
        {R"({"symbol":"Main.vAny","value":{"$type":"LREAL","$value":[0.5,null,-2,4,5]},"id":2})", 0,
         R"({"symbol":"Main.vAny","value":{"$type":"LREAL","$value":[0.5,0.0,-2.0,4.0,5.0]},"id":2})"},
        {R"({"symbol":"Main.vAny","value":{"$type":"ST_Pair","$value":[{"a":1},{"b":2.5}]}})", 0,
         R"({"symbol":"Main.vAny","value":{"$type":"ST_Pair","$value":[{"a":1,"b":0.0},{"a":0,"b":2.5}]}})"},
        {R"({"symbol":"Main.vAny","value":{"$type":"DINT","$value":[]}})", 0,
         R"({"symbol":"Main.vAny","value":{"$type":"DINT","$value":[]}})"},
        // Refused: "$value" first, a type not known, another key, "$type" inside a parameter.
        {R"({"symbol":"Main.vAny","value":{"$value":1}})", 0x700, nullptr},
        {R"({"symbol":"Main.vAny","value":{"$type":"Nope","$value":1}})", 0x700, nullptr},
        {R"({"symbol":"Main.vAny","value":{"$type":"INT","x":1}})", 0x700, nullptr},
        // Raw bytes would set the variant's pointer and ownership: a base64 text is not stored.
        {R"({"symbol":"Main.vAny","value":"AAAAAAAAAAAAAAAAAAAAAAgAAAAAAEEDAAAAAAAAAAA="})", 0,
         R"({"symbol":"Main.vAny","value":{"$type":"INT","$value":0}})"},
    };
    for (const auto& c : cases) {
        const Reply r = Send(c.request);
        EXPECT_EQ(r.result, c.result) << c.request;
        if (c.reply) {
            EXPECT_EQ(r.text, c.reply) << c.request;
        }
    }
}

// A pointer read answers its target's value; raw bytes written to it would be an address every later
// read follows, so a base64 text is not stored, as a symbol or as a member.
TEST_F(JsonRequest, PointersTakeNoRawBytes)
{
    Put<int16_t>(300, 7);
    const uint64_t target = uint64_t(uintptr_t(Mem(300)));
    Put<uint64_t>(128, target);
    uint8_t other[8];
    StoreLe64(other, uint64_t(uintptr_t(Mem(302))));
    char text[16] = {};
    ASSERT_EQ(Base64Encode(other, sizeof other, text, sizeof text, false, false), 12u);
    const std::string raw = text;
    const struct {
        std::string request;
        const char* tail;
    } cases[] = {
        {R"({"symbol":"Main.stJson.pInt","value":")" + raw + R"("})", R"("value":7})"},
        {R"({"symbol":"Main.stJson","value":{"pInt":")" + raw + R"("}})", R"("pInt":7}})"},
    };
    for (const auto& c : cases) {
        const Reply r = Send(c.request);
        EXPECT_EQ(r.result, 0u) << c.request;
        EXPECT_TRUE(r.text.ends_with(c.tail)) << r.text;
        EXPECT_EQ(Get<uint64_t>(128), target) << c.request;
    }
}

TEST_F(JsonRequest, VariantGrowthStopsAtItsCountWidth)
{
    auto elements = [](uint32_t n) {
        std::string s = R"({"symbol":"Main.vAny","value":{"$type":"INT","$value":[)";
        for (uint32_t i = 0; i < n; ++i) s += i ? ",1" : "1";
        return s + "]}}";
    };
    const Reply kept = Send(elements(30000), 0x40000);
    ASSERT_EQ(kept.result, 0u);
    CZemVariant v;
    std::memcpy(static_cast<void*>(&v), Mem(416), sizeof v);
    EXPECT_EQ(v.m_nElements, 30000);
    EXPECT_EQ(v.m_cbSize, 60000u);
    EXPECT_EQ(Send(elements(70000), 0x40000).result, 0x700u);
    std::memcpy(static_cast<void*>(&v), Mem(416), sizeof v);
    EXPECT_EQ(v.m_nElements, 65535);
    // The variant's own block goes with it.
    EXPECT_EQ(Send(R"({"symbol":"Main.vAny","value":{"$type":"INT","$value":1}})").result, 0u);
}

TEST_F(JsonRequest, MemberKeysThatArePaths)
{
    const Reply r = Send(R"({"symbol":"Main.stHolder","value":{"arr[2].a":5,"arr[3]":{"b":1.5},"arr[4].A":-1}})");
    EXPECT_EQ(r.result, 0u);
    EXPECT_EQ(Get<int16_t>(448 + 2 * 6), 5);
    EXPECT_EQ(Get<float>(448 + 3 * 6 + 2), 1.5f);
    EXPECT_EQ(Get<int16_t>(448 + 4 * 6), -1);
    EXPECT_EQ(Send(R"({"symbol":"Main.stJson","value":{"nInt":3,"xRaw.y":1}})").result, 0x700u);
    EXPECT_EQ(Send(R"({"symbol":"Main.stHolder","value":{"arr[10].a":1}})").result, 0x700u);
    EXPECT_EQ(Get<int16_t>(0), 3);
    // Each path's dynamic symbol is given back: more paths than the pool holds.
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(Send(R"({"symbol":"Main.stHolder","value":{"arr[1].a":7}})").result, 0u) << i;
    EXPECT_EQ(Get<int16_t>(448 + 6), 7);
}

// A download whose type table lacks some of a structure's member types (no BOOL, no UINT here): a
// write of the structure stores the members it can type and passes over the others, as it does for
// any value its target cannot take; the reply reads them all back by their own type ids.
TEST_F(JsonRequest, StructureWritesPassOverMembersOfUnknownTypes)
{
    ASSERT_EQ(client
                  .Write(plc.Address(), 0xF00D, 0, symtest::Generate(R"({"types": [
        {"name": "INT", "size": 2, "dataType": 2},
        {"name": "ST_Part", "size": 6, "dataType": 65, "members": [
          {"name": "bOn", "type": "BOOL", "size": 1, "offset": 0, "dataType": 33},
          {"name": "nRpm", "type": "INT", "size": 2, "offset": 2, "dataType": 2},
          {"name": "nMode", "type": "UINT", "size": 2, "offset": 4, "dataType": 18}]}],
      "symbols": [{"name": "Part", "type": "ST_Part", "group": 16448, "size": 6, "dataType": 65}]})"))
                  .result,
              0u);
    const struct {
        const char* request;
        int16_t rpm;
    } cases[] = {
        {R"({"symbol":"Part","value":{"bOn":false,"nRpm":13}})", 13},
        {R"({"symbol":"Part","value":{"nMode":70000,"nRpm":70000}})", 4464},
        {R"({"symbol":"Part","value":{"bOn":{"x":1},"nRpm":-2}})", -2},
        {R"({"symbol":"Part","value":{"bOn":"AQ==","nMode":null}})", 300},
    };
    for (const auto& c : cases) {
        Mem(0)[0] = 1;
        Put<int16_t>(2, 300);
        Put<uint16_t>(4, 7);
        const Reply r = Send(c.request);
        EXPECT_EQ(r.result, 0u) << c.request;
        EXPECT_EQ(r.text, R"({"symbol":"Part","value":{"bOn":true,"nRpm":)" + std::to_string(c.rpm) + R"(,"nMode":7}})")
            << c.request;
        EXPECT_EQ(Get<int16_t>(2), c.rpm) << c.request;
    }
    // A member named alone is written by its own type id.
    EXPECT_EQ(Send(R"({"symbol":"Part.bOn","value":false})").text, R"({"symbol":"Part.bOn","value":false})");
    // The import fills what the text names or nothing, and the value view walks only typed members.
    uint8_t value[6] = {};
    EXPECT_EQ(plc.SetValueFromJson(R"({"nRpm":1,"bOn":null})", "ST_Part", 6, value), 0x700u);
    EXPECT_EQ(plc.SetValueFromJson(R"({"nRpm":1})", "ST_Part", 6, value), 0u);
    EXPECT_EQ(value[2], 1);
    uint32_t length = 0;
    EXPECT_EQ(plc.GetValueJson("ST_Part", 6, value, &length, nullptr), 0x706u);
}

}  // namespace

}  // namespace json_request_test
