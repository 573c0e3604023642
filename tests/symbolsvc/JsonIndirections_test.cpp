// Dynamic symbols in JSON requests: values behind pointers, references and reference properties, and
// properties read through their getters and written through their setters.
#include <string>
#include "symbols/ZemSymbolData.h"
#include "tests/symbols/IndirectWorld.h"

// Its own namespace: the folder's sources may be compiled together.
namespace json_indirections_test {

namespace {

class JsonIndirections : public symtest::IndirectWorld {
protected:
    struct Reply {
        uint32_t result;
        std::string text;
    };
    Reply Send(const std::string& request)
    {
        std::vector<uint8_t> data(request.begin(), request.end());
        data.push_back(0);
        const host::ZemAnswer a = client.ReadWrite(plc.Address(), 0xF070, 0, 0x1000, data);
        EXPECT_TRUE(a.received);
        EXPECT_EQ(plc.LockDepth(), 0) << request;
        EXPECT_FALSE(plc.LockImbalance()) << request;
        std::string text(a.data.begin(), a.data.end());
        if (!text.empty()) text.pop_back();
        return {a.result, text};
    }
    struct Case {
        const char* request;
        uint32_t result;
        const char* reply;
    };
    void Run(const std::vector<Case>& cases)
    {
        for (const Case& c : cases) {
            const Reply r = Send(c.request);
            EXPECT_EQ(r.result, c.result) << c.request;
            if (c.reply) {
                EXPECT_EQ(r.text, c.reply) << c.request;
            }
        }
        // Every handle a request took is given back, the properties' too.
        EXPECT_EQ(plc.GetSymbolData()->nUsedDynSymbol, 0u);
    }
};

TEST_F(JsonIndirections, ReadsThroughChains)
{
    Run({
        {R"({"symbol":"p^"})", 0, R"({"symbol":"p^","value":30600})"},
        {R"({"symbol":"pt^"})", 0, R"({"symbol":"pt^","value":{"x":5,"y":-6}})"},
        {R"({"symbol":"pt^.y","info":0})", 0, R"({"symbol":"pt^.y","value":-6,"info":{"size":4}})"},
        {R"({"symbol":"r"})", 0, R"({"symbol":"r","value":287454020})"},
        {R"({"symbol":"rp.y","datatype":0})", 0, R"({"symbol":"rp.y","value":-6,"datatype":"DINT"})"},
        {R"({"symbol":"holder.pp^.x"})", 0, R"({"symbol":"holder.pp^.x","value":5})"},
        {R"({"symbol":"holder.rr"})", 0, R"({"symbol":"holder.rr","value":287454020})"},
        {R"({"symbol":"p^<DINT>"})", 0, nullptr},
        {R"({"symbol":"fb.Where"})", 0, R"({"symbol":"fb.Where","value":{"x":5,"y":-6}})"},
        {R"({"symbol":"fb.Where.y"})", 0, R"({"symbol":"fb.Where.y","value":-6})"},
        {R"({"symbol":"pt^.z"})", 0, R"({"symbol":"pt^.z","error":{"pt^.z":"unknown"}})"},
    });
    // A null pointer on the way: the symbol has no value.
    PlacePointer(8, nullptr);
    Run({{R"([{"symbol":"pt^.y"},{"symbol":"p^"}])", 0,
          R"([{"symbol":"pt^.y","error":{"pt^.y":"unknown"}},{"symbol":"p^","value":30600}])"}});
}

TEST_F(JsonIndirections, WritesThroughChains)
{
    Run({
        {R"({"symbol":"p^","value":-2})", 0, R"({"symbol":"p^","value":-2})"},
        {R"({"symbol":"pt^","value":{"y":77},"id":1})", 0, R"({"symbol":"pt^","value":{"x":5,"y":77},"id":1})"},
        {R"({"symbol":"r","value":-1})", 0, R"({"symbol":"r","value":-1})"},
        {R"({"symbol":"fb.Where.x","value":12})", 0, R"({"symbol":"fb.Where.x","value":12})"},
        // An array for a value without dimensions is refused.
        {R"({"symbol":"p^","value":[1]})", 0x700, nullptr},
    });
    EXPECT_EQ(mem[64], 0xFE);
    EXPECT_EQ(mem[65], 0xFF);
    EXPECT_EQ(mem[66], 0x00);
    EXPECT_EQ(Get32(72), 12);
    EXPECT_EQ(Get32(76), 77);
    EXPECT_EQ(Get32(32), -1);
}

TEST_F(JsonIndirections, PropertiesByTheirAccessors)
{
    Run({
        {R"({"symbol":"fb.Value"})", 0, R"({"symbol":"fb.Value","value":40})"},
        {R"({"symbol":"holder.fb.Value","info":1})", 0, R"({"symbol":"holder.fb.Value","value":90,"info":{"size":4}})"},
        // The setter takes the value, the getter reads it back.
        {R"({"symbol":"fb.Value","value":3})", 0, R"({"symbol":"fb.Value","value":30})"},
        {R"([{"symbol":"holder.fb.Value","value":-2},{"symbol":"holder.fb.Value"}])", 0,
         R"([{"symbol":"holder.fb.Value","value":-20},{"symbol":"holder.fb.Value","value":-20}])"},
        // A setter-only property reads back null; a value of another kind is consumed.
        {R"({"symbol":"fb.Only","value":8})", 0, R"({"symbol":"fb.Only","value":null})"},
        {R"({"symbol":"fb.Value","value":"x"})", 0, R"({"symbol":"fb.Value","value":80})"},
        {R"({"symbol":"fb.Missing"})", 0, R"({"symbol":"fb.Missing","error":{"fb.Missing":"unknown"}})"},
        // PLC code that raises fails the request with the lock given back.
        {R"({"symbol":"fb.Boom"})", 0x700, nullptr},
        {R"({"symbol":"fb.Boom","value":1})", 0x700, nullptr},
        {R"({"symbol":"fb.Value","value":[1,2]})", 0x700, nullptr},
    });
    EXPECT_EQ(Get32(256 + 8), 8);
    EXPECT_EQ(Get32(320 + 16 + 8), -2);
    // The direct call serves them the same way.
    uint32_t n = 0;
    ASSERT_EQ(plc.JsonRequest(R"({"symbol":"fb.Value","value":5})", &n, nullptr), 0u);
    EXPECT_EQ(Get32(256 + 8), 5);
    EXPECT_EQ(plc.GetSymbolData()->nUsedDynSymbol, 0u);
}

}  // namespace

}  // namespace json_indirections_test
