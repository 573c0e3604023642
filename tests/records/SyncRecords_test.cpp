// PDSyncData (0x802D, 0x8031): what a write takes over (sync domain, send clock, PTCP time-outs, the
// writing AR), the read-back as golden bytes and tshark's PROFINET decode, the addressing and role rules
// and hostile lengths.
#include <gtest/gtest.h>
#include "tests/records/PdevTestFixture.h"

// Its own namespace: the folder's sources may be compiled together.
namespace sync_records_test {

namespace {

using namespace pdevtest;

const uint32_t kInvalidWrite = Status(0xDF, 0x80, 0xB0, 0x00);
const uint32_t kBadParameter = Status(0xDF, 0x80, 0xB8, 0x00);
const uint32_t kInvalidRead = Status(0xDE, 0x80, 0xB0, 0x00);

// Subdomain 00112233-..., SyncSendFactor 32, SendClockFactor 32, timeout factors 6 and 3, name "sync-a".
const char* kSyncData =
    "0203 0038 0102 0000"
    "00112233445566778899aabbccddeeff"
    "00000000 00000000 000003e8 00000020"
    "0020 0006 0003 0000 0001 00 ff"
    "06 73796e632d61 0000 0000 00";

class SyncRecords : public PdevFixture {};

TEST_F(SyncRecords, WriteSetsTheSyncDomainAndReadsBack)
{
    Build(2);
    stack->m_wAdapterCapabilities |= 0x100;
    stack->m_wInitFlags |= 0x100;
    stack->m_nCycleTimeUs = 1000;
    // The device reports nothing until a sync domain was written.
    EXPECT_EQ(Read(0x802D, 0, 0x8000).data.size(), 0u);

    const Bytes record = Hex(kSyncData);
    ASSERT_EQ(Write(0x802D, 0, 0x8000, record), 0u);
    EXPECT_EQ(stack->m_wSendClockFactor, 32u);
    EXPECT_EQ(stack->m_nSendClockCycles, 1u);  // 32 x 31.25 µs in 1-ms cycles
    EXPECT_EQ(stack->m_nSyncTimeoutReload, 6u * 32 * 31250 / 1000);
    EXPECT_EQ(stack->m_nTakeoverTimeoutReload, 3u * 32 * 31250 / 1000);
    EXPECT_EQ(std::memcmp(stack->m_abSyncArUuid, ar->m_ARUUID, 16), 0);
    EXPECT_EQ(stack->m_wPdevContent, 0x04) << "PDSyncData alone claims no IR data";
    EXPECT_NE(cm->m_dwCmFlags & kCmFlagSyncUuidChanged, 0u);

    const ReadResult back = Read(0x802D, 0, 0x8000);
    ASSERT_EQ(back.status, 0u);
    EXPECT_EQ(ToHex(back.data), ToHex(Hex("0203 0038 0102 0000"
                                          "00112233445566778899aabbccddeeff"
                                          "00000000 00000000 000003e8 00000020"
                                          "0020 0006 0003 0000 0001 00 ff"
                                          "06 73796e632d61 00")));
    EXPECT_EQ(ToHex(Read(0x8031, 0, 0x8000).data), ToHex(back.data));
    struct Release {
        CPnStack* s;
        ~Release() { s->ReleaseOnStop(); }  // the stop frees the name copy
    } release{stack.get()};

    // A name of another length replaces the stored one.
    Bytes longer =
        Hex("0203 0038 0102 0000 00112233445566778899aabbccddeeff"
            "00000000 00000000 000003e8 00000020 0020 0006 0003 0000 0001 00 ff"
            "0b 73796e632d646f6d61696e");
    ASSERT_EQ(Write(0x802D, 0, 0x8000, longer), 0u);
    const ReadResult again = Read(0x802D, 0, 0x8000);
    ASSERT_GE(again.data.size(), 64u);
    EXPECT_EQ(again.data[52], 11);
    EXPECT_EQ(std::string(again.data.begin() + 53, again.data.begin() + 64), "sync-domain");
    EXPECT_EQ(again.data.size() % 4, 0u);

    if (!HaveTshark()) KOLVARIS_TOOL_MISSING() << "tshark not available";
    const std::string text = DecodeWithTshark("pdsyncdata", {ReadResponseFrame(0x802D, 0, 0x8000, back.data)});
    EXPECT_EQ(BlockTypes(text), (Types{"0x0203"})) << text;
    EXPECT_NE(text.find("sync-a"), std::string::npos) << text;
}

TEST_F(SyncRecords, RulesAndHostileLengths)
{
    Build(2);
    const Bytes record = Hex(kSyncData);
    // Without the capability bit the device refuses the write and the read.
    EXPECT_EQ(Write(0x802D, 0, 0x8000, record), kInvalidWrite);
    EXPECT_EQ(Read(0x802D, 0, 0x8000).status, kInvalidRead);
    stack->m_wAdapterCapabilities |= 0x100;
    EXPECT_EQ(Write(0x802D, 0, 0x8001, record), kInvalidWrite);

    struct Case {
        const char* name;
        Bytes data;
    };
    Bytes nameOutside = record;
    nameOutside[52] = 40;  // name runs past the record
    Bytes nameTooLong(53 + 241, 0);
    std::copy(record.begin(), record.begin() + 52, nameTooLong.begin());
    nameTooLong[52] = 241;
    Bytes overflow = record;
    overflow[36] = 0xFF;  // SyncSendFactor 0xFF000020 x 6 x 31,250 ns does not fit the countdown
    Bytes wrongBlock = record;
    wrongBlock[1] = 0x04;
    const Case cases[] = {{"header only", Bytes(record.begin(), record.begin() + 8)},
                          {"cut before the name length", Bytes(record.begin(), record.begin() + 52)},
                          {"name outside the record", nameOutside},
                          {"name above 240 bytes", nameTooLong},
                          {"time-out beyond the countdown", overflow},
                          {"another block", wrongBlock}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Write(0x802D, 0, 0x8000, c.data), kBadParameter);
        EXPECT_EQ(stack->m_wSendClockFactor, 0u);
        EXPECT_EQ(stack->m_nSyncTimeoutReload, 0u);
    }
}

}  // namespace

}  // namespace sync_records_test
