// Identification records: the order of 0xE000's modules and subslots, real submodules by API and slot
// list, hidden and unexpected submodules, module differences and APIData, decoded by tshark.
#include "tests/records/PdevTestFixture.h"
#include "tests/records/RecordFixture.h"

// Its own namespace: the folder's sources may be compiled together.
namespace identification_test {

namespace {

using namespace rectest;
using pdevtest::ToHex;

// Hex text without the blanks that group it.
std::string H(const std::string& spaced)
{
    return ToHex(pdevtest::Hex(spaced));
}

class Identification : public RecordFixture {
protected:
    void SetUp() override
    {
        RecordFixture::SetUp();
        // Slot 1 lists subslot 2 before 1; slot 3 has a submodule in API 0x3A00 as well.
        Build({{0, 1, 0x100, 1, 0x2},
               {0, 0x8001, 0x100, 0x8001, 0x4},
               {1, 2, 0x20, 0x22},
               {1, 1, 0x20, 0x21},
               {2, 1, 0x30, 0x31},
               {3, 1, 0x40, 0x41},
               {3, 2, 0x40, 0x42, 0, 0x3A00}});
        Connect();
        Ar().m_nApiListCount = 2;
        Ar().m_adwArApis[1] = 0x3A00;
    }
    std::string Decode(const char* name, const std::vector<std::pair<uint16_t, Bytes>>& records)
    {
        std::vector<Bytes> frames;
        for (const auto& r : records) frames.push_back(pdevtest::ReadResponseFrame(r.first, 0, 1, r.second));
        return pdevtest::DecodeWithTshark(name, frames);
    }
};

TEST_F(Identification, ExpectedOfTheArListsTheInterfaceModuleFirstThenByModuleIndex)
{
    // The connect named slot 2 before slot 1, and slot 0 last.
    for (uint32_t i = 0; i < Ar().m_nExpectedCount; ++i) {
        SubmoduleEntry& e = Ar().m_pExpectedSubmodules[i];
        e.m_nModuleIndex = e.m_wSlot == 0 ? 3 : e.m_wSlot == 2 ? 0 : e.m_wSlot == 1 ? 1 : 2;
    }
    const ReadResult r = Read(0xE000);
    ASSERT_EQ(StatusText(r.status), "0");
    EXPECT_EQ(ToHex(r.data), H("0012 0062 0101 0002"
                             "00000000 0004"
                             "0000 00000100 0002 0001 00000001 8001 00008001"
                             "0002 00000030 0001 0001 00000031"
                             "0001 00000020 0002 0001 00000021 0002 00000022"
                             "0003 00000040 0001 0001 00000041"
                             "00003a00 0001"
                             "0003 00000040 0001 0002 00000042"));

    const ReadResult sub = Read(0x8000, 3, 2);
    EXPECT_EQ(ToHex(sub.data), H("0012 0018 0101 0001 00003a00 0001 0003 00000040 0001 0002 00000042"));
    EXPECT_EQ(StatusText(Read(0x8000, 5, 1).status), "DE 80 B2 07");  // no such slot
    const ReadResult slot = Read(0xC000, 1, 1);
    EXPECT_EQ(ToHex(slot.data), H("0012 001e 0101 0001 00000000 0001 0001 00000020 0002 0002 00000022 0001 00000021"));

    // A real submodule the AR does not expect.
    Ar().m_pExpectedSubmodules[4].m_wSubslot = 9;
    EXPECT_EQ(ToHex(Read(0x8000, 2, 1).data), H("0012 0004 0101 0000"));
    Ar().m_pExpectedSubmodules[4].m_wSubslot = 1;

    // A device-access AR sees none of the AR's records.
    Ar().m_wARType = Swap16(kArTypeSupervisor);
    Ar().m_dwARProperties |= kArPropertyDeviceAccess;
    for (uint16_t index : {0x8000, 0xC000, 0xE000, 0xE002})
        EXPECT_EQ(Read(index, 1, 1).data.size(), 0u) << std::hex << index;

    if (!pdevtest::HaveTshark()) KOLVARIS_TOOL_MISSING() << "tshark not available";
    const std::string text = Decode("expectedident", {{0xE000, r.data}, {0x8000, sub.data}, {0xC000, slot.data}});
    EXPECT_EQ(pdevtest::BlockTypes(text), (pdevtest::Types{"0x0012", "0x0012", "0x0012"})) << text;
    EXPECT_NE(text.find("NumberOfAPIs: 2"), std::string::npos) << text;
    EXPECT_EQ(text.find("Malformed"), std::string::npos) << text;
}

TEST_F(Identification, RealDataBySlotAndApi)
{
    cm->m_pSubmodules[4].m_dwFlagWord |= kSubmoduleFlagHidden;  // slot 2 hidden
    const ReadResult all = Read(0xE001, 0, 1, false);
    EXPECT_EQ(ToHex(all.data), H("0013 0054 0101 0002"
                               "00000000 0003"
                               "0000 00000100 0002 0001 00000001 8001 00008001"
                               "0001 00000020 0002 0002 00000022 0001 00000021"
                               "0003 00000040 0001 0001 00000041"
                               "00003a00 0001"
                               "0003 00000040 0001 0002 00000042"));
    EXPECT_EQ(ToHex(Read(0x8001, 2, 1, false).data), H("0013 0004 0101 0000"));  // hidden
    const ReadResult slot = Read(0xC001, 3, 1, false);  // two APIs, each its own part
    EXPECT_EQ(ToHex(slot.data), H("0013 002c 0101 0002 00000000 0001 0003 00000040 0001 0001 00000041"
                                "00003a00 0001 0003 00000040 0001 0002 00000042"));

    // One API: always one part, even an API the device does not have.
    Bytes header = RecordHeader(0x0009, 0xF000, 0, 1, Bytes(), 256, 0x3A00);
    header.resize(64 + 256);
    uint32_t cb = 0, now = 1;
    EXPECT_EQ(cm->ReadRecord(header.data(), nullptr, &cb, &now, 2, 0, nullptr, 256), 0u);
    EXPECT_EQ(ToHex(header.data() + 64, cb), H("0013 0018 0101 0001 00003a00 0001 0003 00000040 0001 0002 00000042"));
    header = RecordHeader(0x0009, 0xF000, 0, 1, Bytes(), 256, 0x77);
    header.resize(64 + 256);
    EXPECT_EQ(cm->ReadRecord(header.data(), nullptr, &cb, &now, 2, 0, nullptr, 256), 0u);
    EXPECT_EQ(ToHex(header.data() + 64, cb), H("0013 000a 0101 0001 00000077 0000"));

    const ReadResult apis = Read(0xF821, 0, 1, false);
    EXPECT_EQ(ToHex(apis.data), H("001a 000c 0100 0002 00000000 00003a00"));

    // In hardware mode a submodule is placed by its module number, but written with its own slot.
    stack->m_dwModeFlags |= kPnModeHardware;
    cm->m_pSubmodules[4].m_dwFlagWord = 0;
    cm->m_pSubmodules[4].m_wModuleNumber = 3;  // slot 2 stands in slot 3's place
    cm->m_pSubmodules[5].m_wModuleNumber = cm->m_pSubmodules[6].m_wModuleNumber = 2;
    cm->m_pSubmodules[2].m_wModuleNumber = cm->m_pSubmodules[3].m_wModuleNumber = 1;
    const ReadResult hw = Read(0xE001, 0, 1, false);
    EXPECT_NE(ToHex(hw.data).find(H("0003 00000040 0001 0001 00000041 0002 00000030 0001 0001 00000031")),
              std::string::npos)
        << ToHex(hw.data);

    // Every builder stops at the buffer.
    for (uint16_t index : {0xE000, 0xE001, 0xC001, 0xF821})
        EXPECT_EQ(StatusText(Read(index, 3, 1, true, 2, 10).status), "DE 80 C3 00") << std::hex << index;

    if (!pdevtest::HaveTshark()) KOLVARIS_TOOL_MISSING() << "tshark not available";
    const std::string text = Decode("realident", {{0xE001, all.data}, {0xC001, slot.data}, {0xF821, apis.data}});
    EXPECT_EQ(pdevtest::BlockTypes(text), (pdevtest::Types{"0x0013", "0x0013", "0x001a"})) << text;
    EXPECT_EQ(text.find("Malformed"), std::string::npos) << text;
}

TEST_F(Identification, ModuleDifferencesOfTheAr)
{
    EXPECT_EQ(StatusText(Read(0xE002).status), "0");
    EXPECT_TRUE(Read(0xE002).data.empty());
    Ar().m_nApiPass = 1;
    SubmoduleEntry* e = Expected(2, 1);
    e->m_wDiffCode = 256;  // wrong submodule
    ++Ar().m_nModuleDiffCount;
    for (uint16_t index : {0xE002, 0xE041}) {
        const ReadResult r = Read(index);
        ASSERT_EQ(StatusText(r.status), "0");
        ASSERT_GE(r.data.size(), 8u);
        EXPECT_EQ(LoadBe16(&r.data[0]), 0x8104);
        EXPECT_EQ(LoadBe16(&r.data[2]), r.data.size() - 4);
        EXPECT_EQ(LoadBe16(&r.data[6]), 1);
        EXPECT_EQ(LoadBe16(&r.data[14]), 2);  // the slot
    }
    EXPECT_EQ(StatusText(Read(0xE002, 0, 1, true, 2, 12).status), "DE 80 C3 00");
    if (!pdevtest::HaveTshark()) KOLVARIS_TOOL_MISSING() << "tshark not available";
    const std::string text = Decode("modulediff", {{0xE002, Read(0xE002).data}});
    EXPECT_EQ(pdevtest::BlockTypes(text), (pdevtest::Types{"0x8104"})) << text;
    EXPECT_EQ(text.find("Malformed"), std::string::npos) << text;
}

}  // namespace

}  // namespace identification_test
