// Diagnosis records: one DiagnosisData block per diagnosed submodule with its channel entries, the
// selection by subslot, slot, API, AR and device, and the channel entries themselves.
#include <gtest/gtest.h>
#include "tests/records/PdevTestFixture.h"

// Its own namespace: the folder's sources may be compiled together.
namespace diagnosis_test {

namespace {

using namespace pdevtest;

class Diagnosis : public PdevFixture {
protected:
    ReadResult ReadDiag(uint16_t index, uint16_t slot, uint16_t subslot, uint32_t api = 0, uint32_t capacity = 4096,
                        ArEntry* pAr = reinterpret_cast<ArEntry*>(1))
    {
        const Bytes h = Header(index, slot, subslot, 0x0009, api);
        Bytes out(capacity, 0xAA);
        uint32_t cb = 0xFFFF;
        const uint32_t status = cm->ReadDiagnosisRecord(pAr == reinterpret_cast<ArEntry*>(1) ? ar : pAr, h.data(),
                                                        out.data(), capacity, &cb);
        out.resize(cb);
        return {status, out};
    }
    SubmoduleEntry& Io() { return cm->m_pSubmodules[cm->m_nSubmoduleCount - 1]; }
    SubmoduleEntry& PortEntry(uint32_t k) { return cm->m_pSubmodules[1 + k]; }
};

TEST_F(Diagnosis, ChannelEntriesFollowTheStateWord)
{
    Build(2);
    Io().m_dwState = 0x400 | 0x2;
    const ReadResult r = ReadDiag(0x800A, kIoSlot, 1);
    ASSERT_EQ(r.status, 0u);
    const std::string golden =
        "0010 0028 0101 00000000 0001 0001 8000 0800 8002"
        "8000 0800 8001 8001 00000000"   // 0x2: MAU type / peer port
        "8000 0800 8001 8004 00000000";  // 0x400
    EXPECT_EQ(ToHex(r.data), ToHex(Hex(golden)));

    // The host's error type stands alone.
    PortEntry(0).m_dwState = 0x1 | kDiagHostErrorType;
    PortEntry(0).m_wHostErrorType = 0x0123;
    const ReadResult link = ReadDiag(0x800B, 0, 0x8001);
    EXPECT_EQ(ToHex(link.data), ToHex(Hex("0010 0016 0101 00000000 0000 8001 8000 0800 8000 8000 0800 0123")));

    // Bits that are no channel diagnosis give the header and API only (no hardware variant here).
    PortEntry(1).m_dwState = kDiagManufacturer;
    EXPECT_EQ(ToHex(ReadDiag(0x800C, 0, 0x8002).data), ToHex(Hex("0010 0006 0101 00000000")));

    // A submodule without diagnosis answers nothing.
    PortEntry(1).m_dwState = 0;
    EXPECT_EQ(ReadDiag(0x800A, 0, 0x8002).data.size(), 0u);

    if (!HaveTshark()) KOLVARIS_TOOL_MISSING() << "tshark not available";
    const std::string text = DecodeWithTshark(
        "diagnosis", {ReadResponseFrame(0x800A, kIoSlot, 1, r.data), ReadResponseFrame(0x800B, 0, 0x8001, link.data)});
    EXPECT_EQ(BlockTypes(text), (Types{"0x0010", "0x0010"})) << text;
    EXPECT_NE(text.find("ExtChannelErrorType"), std::string::npos) << text;
}

TEST_F(Diagnosis, SelectionBySlotApiDeviceAndAr)
{
    Build(2);
    Io().m_dwState = 0x4;
    PortEntry(1).m_dwState = 0x8000;
    auto blocks = [](const Bytes& data) {
        std::vector<std::pair<uint16_t, uint16_t>> found;
        for (size_t at = 0; at + 14 <= data.size(); at += LoadBe16(&data[at + 2]) + 4u)
            found.emplace_back(LoadBe16(&data[at + 10]), LoadBe16(&data[at + 12]));
        return found;
    };
    using Found = std::vector<std::pair<uint16_t, uint16_t>>;
    EXPECT_EQ(blocks(ReadDiag(0xF80C, 0, 0).data), (Found{{0, 0x8002}, {kIoSlot, 1}}));
    EXPECT_EQ(blocks(ReadDiag(0xC00A, kIoSlot, 0).data), (Found{{kIoSlot, 1}}));
    EXPECT_EQ(blocks(ReadDiag(0xF00A, 0, 0).data), (Found{{0, 0x8002}, {kIoSlot, 1}}));
    EXPECT_EQ(ReadDiag(0xF00A, 0, 0, 0x3A00).data.size(), 0u);
    Io().m_dwApi = 0x3A00;
    EXPECT_EQ(blocks(ReadDiag(0xF00A, 0, 0, 0x3A00).data), (Found{{kIoSlot, 1}}));

    // The AR variant reports the AR's expected submodules; it needs an AR.
    EXPECT_EQ(ReadDiag(0xE00B, 0, 0, 0, 4096, nullptr).status, Status(0xDE, 0x80, 0xB8, 0x00));

    // Two blocks that do not fit are refused, not cut.
    const ReadResult whole = ReadDiag(0xF80C, 0, 0);
    const ReadResult cut = ReadDiag(0xF80C, 0, 0, 0, uint32_t(whole.data.size() - 1));
    EXPECT_EQ(cut.status, Status(0xDE, 0x80, 0xC3, 0x00));
    EXPECT_EQ(cut.data.size(), 0u);
}

TEST_F(Diagnosis, HardwareModeRefusesAFlaggedSubmodule)
{
    Build(2);
    stack->m_dwModeFlags |= kPnModeHardware;
    SubmoduleEntry expected = Io();
    expected.m_dwFlagWord = kSubmoduleFlagHwRefused;
    ar->m_pExpectedSubmodules = &expected;
    ar->m_nExpectedCount = 1;
    Io().m_dwState = 0x4;
    EXPECT_EQ(ReadDiag(0x800A, kIoSlot, 1).status, Status(0xDE, 0x80, 0xB6, 0x00));
    // The AR variant does not test it.
    expected.m_dwState = 0x4;
    EXPECT_EQ(ReadDiag(0xE00C, 0, 0).status, 0u);
    ar->m_pExpectedSubmodules = nullptr;
    ar->m_nExpectedCount = 0;
}

TEST(ChannelDiagnosis, ErrorTypesAndSpecifiers)
{
    SubmoduleEntry e{};
    e.m_dwState = 0x4 | 0x8000;
    uint8_t out[12];
    struct Case {
        uint32_t bit;
        uint32_t appearing;
        const char* bytes;
    };
    const Case cases[] = {
        {0x4, 1, "8000 0800 8001 8000 00000000"},  {0x4, 0, "8000 1800 8001 8000 00000000"},  // 0x8000 remains
        {0x20, 0, "8000 1800 8003 8000 00000000"}, {0x40000, 1, "8000 0800 8004 0001 00000000"},
        {0x10, 1, "8000 0800 0000 0000 00000000"},
    };
    for (const Case& c : cases) {
        std::memset(out, 0xAA, sizeof out);
        EXPECT_EQ(CPnCm::FillChannelDiagnosis(&e, out, c.bit, c.appearing), 12u);
        EXPECT_EQ(ToHex(out, 12), ToHex(Hex(c.bytes))) << std::hex << c.bit;
    }
    e.m_dwState = 0x4;
    EXPECT_EQ(CPnCm::FillChannelDiagnosis(&e, out, 0x4, 0), 12u);
    EXPECT_EQ(ToHex(out, 4), "80001000");
}

}  // namespace

}  // namespace diagnosis_test
