// Records of the EtherCAT slave behind a submodule: which CoE object an index and subslot name, the
// slave's address, the entry count taken from the submodule's object table or read first, and the
// object read that fills the held answer.
#include <array>
#include "records/PnRecordServices.h"
#include "tests/records/HeldRead.h"

// Its own namespace: the folder's sources may be compiled together.
namespace ether_cat_object_reads_test {

namespace {

using namespace rectest;

class EtherCatReads : public RecordFixture {
protected:
    void SetUp() override
    {
        RecordFixture::SetUp();
        Build({{0, 1, 0x100, 1, 0x2}, {1, 1, 0x20, 0x21}, {1, 2, 0x20, 0x22}, {1, 3, 0x20, 0x23}, {1, 4, 0x20, 0x24}});
        Connect();
    }
    void TearDown() override
    {
        // The stored copy D the cases set is the test's, not the stack allocator's.
        if (SubmoduleEntry* first = Expected(1, 1))
            first->m_apStoredCopies[3] = nullptr, first->m_acbStoredCopies[3] = 0;
        RecordFixture::TearDown();
    }
    SubmoduleEntry* Real(uint16_t slot, uint16_t subslot)
    {
        return PnFindSubmodule(cm->m_pSubmodules, cm->m_nSubmoduleCount, 0, slot, subslot);
    }
};

// The index arithmetic: 0x3000-0x3FFF from 0x8000 with the subslot's block offset from subslot 3 on,
// 0x4000-0x40FE and 0x4800-0x48FE from 0xF000 and 0xF800.
TEST_F(EtherCatReads, CoeIndexOfTheRecord)
{
    uint8_t descriptor[1] = {0x04};
    struct Case {
        const char* name;
        uint16_t index, subslot;
        uint16_t stride;        // the first submodule's block size (own record 0x201C)
        bool descriptorBlocks;  // its module descriptor (stored copy D) has bit 2
        uint16_t block;         // the target's object-block number (own record 0x2021)
        uint16_t coe;
    };
    const Case cases[] = {
        {"subslot 1", 0x3005, 1, 16, false, 0, 0x8005},
        {"subslot 2 has no offset", 0x3005, 2, 16, false, 0, 0x8005},
        {"subslot 4 with a stride of 16", 0x3005, 4, 16, false, 0, 0x8025},
        {"subslot 3 with a stride of 8", 0x3005, 3, 8, false, 0, 0x800D},
        {"the descriptor's blocks of 16", 0x3005, 4, 0, true, 0, 0x8025},
        {"the object-block number", 0x3005, 4, 8, false, 5, 0x802D},
        {"no stride, no descriptor", 0x3005, 4, 0, false, 3, 0x8005},
        // Both come from record writes: a product past 16 bits wraps as the index does (no int overflow).
        {"stride times block past 16 bits", 0x3005, 4, 0xFF06, false, 0xD8FD, 0x98F3},
        {"0x3FFF", 0x3FFF, 1, 0, false, 0, 0x8FFF},
        {"0x4000", 0x4000, 3, 16, false, 0, 0xF000},
        {"0x40FE", 0x40FE, 1, 0, false, 0, 0xF0FE},
        {"0x4801", 0x4801, 4, 16, false, 0, 0xF801},
        {"0x48FE", 0x48FE, 1, 0, false, 0, 0xF8FE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ar().m_PendingHostRecord = {};
        station->reads.clear();
        SubmoduleEntry* first = Expected(1, 1);
        first->m_awOwnValues[1] = c.stride;
        first->m_apStoredCopies[3] = c.descriptorBlocks ? descriptor : nullptr;
        first->m_acbStoredCopies[3] = c.descriptorBlocks ? 1 : 0;
        Expected(1, c.subslot)->m_wCoeBlockIndex = c.block;
        const ReadResult r = Read(c.index, 1, c.subslot, true, 2, 100);
        Expected(1, c.subslot)->m_wCoeBlockIndex = 0;
        EXPECT_EQ(StatusText(r.status), "0");
        EXPECT_EQ(r.sendNow, 0u);
        ASSERT_EQ(station->reads.size(), 1u);
        const ZemCall& z = station->reads[0];
        EXPECT_EQ(z.group, 0xF302u);
        EXPECT_EQ(z.offset, uint32_t(c.coe) << 16) << std::hex << z.offset;
        EXPECT_EQ(z.readLength, 1u);
        EXPECT_EQ(z.invokeId >> 16, 0x123Fu) << "the entry count read first";
        // The slave behind slot 1: the own net id with bytes 4-5 = 2, 1, port 1001 + 1.
        EXPECT_EQ(z.target.port, 1002);
        EXPECT_EQ(z.target.netId.b[4], 2);
        EXPECT_EQ(z.target.netId.b[5], 1);
        EXPECT_EQ(z.target.netId.b[0], host.own.netId.b[0]);
    }
}

// The real submodule's object table gives the entry count (key 0x123E); a table too short, an entry
// shorter than its fields, or one past the table's end leaves it unknown (0x123F).
TEST_F(EtherCatReads, EntryCountFromTheObjectTable)
{
    auto table = [](uint16_t count, std::vector<std::array<uint16_t, 3>> entries) {
        Bytes t(2);
        StoreLe16(&t[0], count);
        for (const auto& e : entries) {
            const size_t at = t.size();
            t.resize(at + 6);
            StoreLe16(&t[at], e[0]);
            StoreLe16(&t[at + 2], e[1]);
            StoreLe16(&t[at + 4], e[2]);
        }
        return t;
    };
    struct Case {
        const char* name;
        Bytes table;
        uint16_t key;
        uint16_t count;  // + 1 kept while known
    };
    const Case cases[] = {
        {"found", table(2, {{6, 0x8000, 4}, {6, 0x8005, 2}}), 0x123E, 3},
        {"found after a longer entry", table(2, {{12, 0x8000, 4}, {0, 0, 0}, {6, 0x8005, 7}}), 0x123E, 8},
        {"not in the table", table(2, {{6, 0x8000, 4}, {6, 0x8006, 2}}), 0x123F, 0},
        {"the count stops the walk", table(1, {{6, 0x8000, 4}, {6, 0x8005, 2}}), 0x123F, 0},
        {"an entry shorter than its fields", table(3, {{2, 0x8000, 4}, {6, 0x8005, 2}}), 0x123F, 0},
        {"the count reaches past the end", table(9, {{6, 0x8000, 4}}), 0x123F, 0},
        {"shorter than 8 bytes", Bytes{1, 0, 6, 0, 5, 0x80}, 0x123F, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ar().m_PendingHostRecord = {};
        station->reads.clear();
        Real(1, 1)->m_pCoeObjectTable = c.table.data();
        Real(1, 1)->m_cbCoeObjectTable = uint16_t(c.table.size());
        EXPECT_EQ(StatusText(Read(0x3005, 1, 1, true, 2, 100).status), "0");
        Real(1, 1)->m_pCoeObjectTable = nullptr;
        ASSERT_EQ(station->reads.size(), 1u);
        EXPECT_EQ(station->reads[0].invokeId >> 16, c.key);
        EXPECT_EQ(station->reads[0].offset, 0x80050000u);
        EXPECT_EQ(Ar().m_PendingHostRecord.m_nRecordWaitCount, c.count);
    }
}

// The slave's answers fill the held read: the count (from the table or the slave), then the object
// with complete access from subindex 1 (subindex 0 whole for an object without entries), cut to the
// length asked for; a slave error ends the read with its result.
TEST_F(EtherCatReads, ObjectFillsTheHeldRead)
{
    const Bytes object = {0x11, 0x22, 0x33, 0x44};
    const Bytes none = {1, 0, 6, 0, 0x05, 0x80, 0, 0};  // 0x8005 without entries
    struct Case {
        const char* name;
        const Bytes* table;
        uint32_t length;  // RecordDataLength
        Bytes count;      // the slave's answer to the count read
        uint32_t countResult;
        uint32_t offset;  // of the object read; 0: none
        uint32_t result;  // of the read when it completes
        Bytes data;
    };
    const Case cases[] = {
        {"count read first", nullptr, 64, {2}, 0, 0x80050101, 0, object},
        {"the table's count over the slave's", &none, 64, {9}, 0, 0x80050000, 0, object},
        {"no entries: subindex 0 whole", nullptr, 64, {0}, 0, 0x80050000, 0, object},
        {"cut to RecordDataLength", nullptr, 3, {2}, 0, 0x80050101, 0, {0x11, 0x22, 0x33}},
        {"RecordDataLength 0", nullptr, 0, {2}, 0, 0, 0, {}},
        {"no such object", nullptr, 64, {}, 0x70C, 0, 0x70C, {}},
        {"an empty count answer", nullptr, 64, {}, 0, 0, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ar().m_PendingHostRecord = {};
        station->reads.clear();
        Real(1, 1)->m_pCoeObjectTable = c.table ? c.table->data() : nullptr;
        Real(1, 1)->m_cbCoeObjectTable = c.table ? uint16_t(c.table->size()) : 0;
        HeldRead held(station, cm);
        uint32_t sendNow = 1, cb = 0;
        EXPECT_EQ(StatusText(held.Read(cm, 0x3005, 1, 1, c.length, &sendNow, &cb, ArUuid(kArSeed))), "0");
        Real(1, 1)->m_pCoeObjectTable = nullptr;
        ASSERT_EQ(station->reads.size(), 1u);
        const uint32_t key = station->reads[0].invokeId & 0xFFFF0000u;
        EXPECT_EQ(station->reads[0].invokeId & 0xFFFF, kHandle);
        station->ZemReadCon(HuxAddr{}, key | kHandle, c.countResult, uint32_t(c.count.size()),
                            c.count.empty() ? nullptr : c.count.data());
        const PnPendingRecord& p = Ar().m_PendingHostRecord;
        if (c.offset) {
            ASSERT_EQ(station->reads.size(), 2u);
            EXPECT_EQ(station->reads[1].invokeId, 0x123E0000u | kHandle);
            EXPECT_EQ(station->reads[1].offset, c.offset) << std::hex << station->reads[1].offset;
            EXPECT_EQ(station->reads[1].readLength, c.length);
            EXPECT_EQ(p.m_dwRecordWait & 0x8000, 0u) << "answered before the object arrived";
            station->ZemReadCon(HuxAddr{}, 0x123E0000u | kHandle, 0, uint32_t(object.size()), object.data());
        } else {
            EXPECT_EQ(station->reads.size(), 1u);
        }
        EXPECT_EQ(p.m_dwRecordWait & 0x8000, 0x8000u);
        EXPECT_EQ(p.m_nRecordWaitResult, c.result);
        if (!c.result) {
            EXPECT_EQ(held.Record(), c.data);
        }
    }
}

}  // namespace

}  // namespace ether_cat_object_reads_test
