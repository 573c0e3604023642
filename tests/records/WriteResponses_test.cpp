// Record writes as the CM responder answers them: the status of each record in its IODWriteResHeader,
// WriteMultiple with its entries' own results.
#include "cm/PnCmExchange.h"
#include "tests/records/RecordFixture.h"

// Its own namespace: the folder's sources may be compiled together.
namespace write_responses_test {

namespace {

using namespace rectest;

class WriteResponseTest : public RecordFixture {
protected:
    // Serves the blocks as a Write (operation 3) without transport; the answer's bytes behind the NDR
    // header.
    Bytes Serve(const Bytes& blocks)
    {
        buffer.assign(62484, 0);
        StoreLe32(&buffer[0], 4096);
        StoreLe32(&buffer[4], uint32_t(blocks.size()));
        StoreLe32(&buffer[8], 4096);
        StoreLe32(&buffer[16], uint32_t(blocks.size()));
        std::memcpy(&buffer[20], blocks.data(), blocks.size());
        x = CmExchange{};
        x.operation = 3;
        x.kind = 0;
        x.pRequest = x.pReadBuffer = buffer.data();
        x.cbRequest = uint32_t(20 + blocks.size());
        x.cbBuffer = x.cbReadBuffer = uint32_t(buffer.size());
        x.port = 0;
        cm->ServeCmRequest(x);
        if (!x.nSent || x.cbSent < 20) return {};
        return Bytes(x.pSent + 20, x.pSent + x.cbSent);
    }
    // One IODWriteReq with its data, padded to 4 as inside a WriteMultiple.
    static Bytes WriteReq(uint16_t index, const Bytes& data, bool pad = true)
    {
        Bytes b = RecordHeader(0x0008, index, 0, 1, ArUuid(kArSeed), uint32_t(data.size()));
        b.insert(b.end(), data.begin(), data.end());
        if (pad) b.resize((b.size() + 3) & ~size_t(3), 0);
        return b;
    }
    static Bytes WriteMultiple(const std::vector<Bytes>& entries)
    {
        Bytes inner;
        for (const Bytes& e : entries) inner.insert(inner.end(), e.begin(), e.end());
        Bytes b = RecordHeader(0x0008, 0xE040, 0, 0, ArUuid(kArSeed), uint32_t(inner.size()));
        b.insert(b.end(), inner.begin(), inner.end());
        return b;
    }
    std::vector<uint16_t> RegistryKeys() const
    {
        std::vector<uint16_t> keys;
        for (const RegistryWrite& w : station->registry) keys.push_back(w.key);
        return keys;
    }

    Bytes buffer;
    CmExchange x;
};

// A WriteMultiple inside a WriteMultiple is refused for its entry (invalid index) and nothing in it is
// written; the entries around it keep their own results.
TEST_F(WriteResponseTest, NestedWriteMultipleIsRefusedForItsEntryOnly)
{
    Connect();
    const Bytes im2 = ImBlock(0x0022, 22, "2024-05-01 10:00");
    const Bytes im3 = ImBlock(0x0023, 60, "outer descriptor");
    const Bytes im3Nested = ImBlock(0x0023, 60, "nested descriptor");
    const Bytes nested = WriteMultiple({WriteReq(0xAFF3, im3Nested)});
    const Bytes nestedEntry = WriteReq(0xE040, Bytes(nested.begin() + 64, nested.end()));
    for (const bool empty : {false, true}) {
        SCOPED_TRACE(empty);
        station->registry.clear();
        const Bytes answer = Serve(WriteMultiple(
            {WriteReq(0xAFF2, im2), empty ? WriteReq(0xE040, Bytes()) : nestedEntry, WriteReq(0xAFF3, im3)}));
        EXPECT_EQ(PnioStatusRpcValue(x.sentStatus), 0u);
        ASSERT_EQ(answer.size(), 4u * 64);
        const uint16_t indexes[4] = {0xE040, 0xAFF2, 0xE040, 0xAFF3};
        const char* statuses[4] = {"0", "0", "DF 80 B0 00", "0"};
        for (int i = 0; i < 4; ++i) {
            const uint8_t* h = &answer[64 * i];
            EXPECT_EQ(LoadBe16(h), 0x8008) << i;
            EXPECT_EQ(LoadBe16(h + 34), indexes[i]) << i;
            EXPECT_EQ(StatusText(PnioStatusValue(h[44], h[45], h[46], h[47])), statuses[i]) << i;
        }
        EXPECT_EQ(RegistryKeys(), (std::vector<uint16_t>{0x123B, 0x123C}));
        EXPECT_EQ(std::string(station->m_Texts.szImDescriptor).substr(0, 16), "outer descriptor");
    }
}

}  // namespace

}  // namespace write_responses_test
