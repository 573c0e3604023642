// The terminals' process data published into the linked object's dictionary: IO variable descriptors,
// PDO mappings and assignment lists as golden operation lists, from the own records a controller
// writes (0x2011 PDO description, 0x2016/0x2017 explicit lists).
#include "cm/PnCmLifecycle.h"
#include "records/PnRecordServices.h"
#include "tests/records/RecordFixture.h"

// Its own namespace: the folder's sources may be compiled together.
namespace terminal_pdo_test {

namespace {

using namespace rectest;

// Keeps every dictionary write: "position,index,subindex,access:data".
class CDictionaryHost : public CRecordHost {
public:
    std::vector<std::string> writes;
    QvResult WriteLinkedObjectEntry(uint32_t module, uint32_t index, uint32_t subindex, const void* data,
                                    uint32_t length, uint32_t access) override
    {
        char head[64];
        std::snprintf(head, sizeof head, "%u,%04X,%u,%X:", module, index, subindex, access);
        const uint8_t* p = static_cast<const uint8_t*>(data);
        writes.push_back(head + HexText(p ? Bytes(p, p + length) : Bytes()));
        return 0;
    }
    // The linked object's modules and the base offsets of those it places in the terminal image.
    uint32_t modules = 0;
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> bases;
    QvResult LinkedOp13(uint32_t* pCount) override
    {
        *pCount = modules;
        return 0;
    }
    QvResult LinkedOp6(uint32_t module, uint32_t* pIn, uint32_t* pOut) override
    {
        auto it = bases.find(module);
        if (it == bases.end()) return 1;
        *pIn = it->second.first;
        *pOut = it->second.second;
        return 0;
    }
};

class TerminalPdoTest : public RecordFixture {
protected:
    void SetUp() override
    {
        RecordFixture::SetUp();
        dictionary.stations = {station};
        dictionary.stationCount = 1;
        stack->SetOwner(&dictionary);
        Build({{0, 1, 0x100, 1, 0x2},
               {1, 1, 0x20, 0x21},
               {1, 2, 0x20, 0x22},
               {1, 3, 0x20, 0x23},
               {1, 4, 0x20, 0x24},
               {2, 1, 0x30, 0x31}});
        Connect();
        Ar().m_nARStatus = kArStatusConnected;
    }
    // Data lengths (input: the data the device sends) of the expected and the real submodule.
    void Lengths(uint16_t slot, uint16_t subslot, uint32_t in, uint32_t out)
    {
        SubmoduleEntry* e = Expected(slot, subslot);
        ASSERT_NE(e, nullptr);
        e->m_dwInputLength = in;
        e->m_dwOutputLength = out;
        for (uint32_t i = 0; i < cm->m_nSubmoduleCount; ++i) {
            SubmoduleEntry& r = cm->m_pSubmodules[i];
            if (r.m_wSlot == slot && r.m_wSubslot == subslot) r.m_dwInputLength = in, r.m_dwOutputLength = out;
        }
    }
    static Bytes Words(std::initializer_list<uint16_t> words)
    {
        Bytes b;
        for (uint16_t w : words) b.push_back(uint8_t(w >> 8)), b.push_back(uint8_t(w));
        return b;
    }
    std::string Descriptors(bool sent, uint16_t slot, bool module, uint32_t room = 4096)
    {
        Bytes b(room);
        const uint32_t n = cm->BuildTerminalIoDescriptors(&Ar(), sent, b.data(), room, slot, module);
        b.resize(n);
        return n ? HexText(b) : "0";
    }

    CDictionaryHost dictionary;
};

TEST_F(TerminalPdoTest, DescriptorTables)
{
    Lengths(1, 1, 2, 0);
    Lengths(1, 2, 31, 1);
    Lengths(1, 4, 4, 0);
    // 0x7000 for the first submodule, 0x7001 for the others with their own subindex count; 31 bytes
    // are 240 + 8 bits, the piece behind the first with index 0.
    EXPECT_EQ(Descriptors(true, 1, false),
              "04"
              "10010070"
              "F0010170"
              "08000000"
              "20020170");
    EXPECT_EQ(Descriptors(true, 1, true),
              "01"
              "10010070");
    EXPECT_EQ(Descriptors(false, 1, false),
              "01"
              "08010160");
    EXPECT_EQ(Descriptors(false, 2, false), "00");
    EXPECT_EQ(Descriptors(true, 1, false, 12), "0") << "does not fit the buffer";

    // 257 pieces of one kind are more than a list holds; 255 still fit its count byte.
    Lengths(1, 1, 0, 0);
    Lengths(1, 4, 0, 0);
    Lengths(1, 2, 254 * 30 + 1, 0);
    EXPECT_EQ(Descriptors(true, 1, false).substr(0, 2), "FF");
    Lengths(1, 2, 256 * 30 + 1, 0);
    EXPECT_EQ(Descriptors(true, 1, false), "0");
}

TEST_F(TerminalPdoTest, MappingFollowsThePdoDescription)
{
    Lengths(1, 2, 2, 0);
    Lengths(1, 3, 0, 1);
    Lengths(1, 4, 31, 31);
    // Flags 0 (explicit indices first), receive base 0x1600, send base 0x1A00, steps 1, one explicit
    // receive index.
    ASSERT_EQ(Write(0x2011, Words({0, 0x1600, 0x1A00, 1, 1, 1, 0, 0x1610}), 1, 1), 0u);
    cm->PublishPdoMapping(&Ar());
    EXPECT_EQ(dictionary.writes, (std::vector<std::string>{
                                     "0,0000,0,1234:",
                                     "0,1A00,0,3:"
                                     "01"
                                     "10010070",
                                     "0,1601,0,3:"
                                     "01"
                                     "08011060",
                                     "0,1A02,0,3:"
                                     "02"
                                     "F0012070"
                                     "08000000",
                                     "0,1602,0,3:"
                                     "02"
                                     "F0012060"
                                     "08000000",
                                     "0,1C12,0,3:"
                                     "0300"
                                     "1016"
                                     "0116"
                                     "0216",
                                     "0,1C13,0,3:"
                                     "0200"
                                     "001A"
                                     "021A",
                                 }));
    for (uint32_t i = 0; i < cm->m_nSubmoduleCount; ++i) {
        const SubmoduleEntry& r = cm->m_pSubmodules[i];
        if (r.m_wSlot != 1) continue;
        EXPECT_EQ((r.m_dwFlagWord & kSubmoduleFlagHidden) != 0, r.m_wSubslot == 1) << r.m_wSubslot;
    }

    // Explicit indices behind the computed ones.
    dictionary.writes.clear();
    ASSERT_EQ(Write(0x2011, Words({3, 0x1600, 0x1A00, 1, 1, 1, 1, 0x1610, 0x1A10}), 1, 1), 0u);
    cm->PublishPdoMapping(&Ar());
    ASSERT_EQ(dictionary.writes.size(), 7u);
    EXPECT_EQ(dictionary.writes[5],
              "0,1C12,0,3:"
              "0300"
              "0116"
              "0216"
              "1016");
    EXPECT_EQ(dictionary.writes[6],
              "0,1C13,0,3:"
              "0300"
              "001A"
              "021A"
              "101A");
}

TEST_F(TerminalPdoTest, NothingIsPublishedFromDescriptionsThatDoNotFit)
{
    Lengths(1, 2, 2, 0);
    struct Case {
        const char* what;
        Bytes description;
    };
    const Case cases[] = {
        {"explicit counts past the record", Words({0, 0x1600, 0x1A00, 1, 1, 100, 0, 0x1610})},
        {"send count past the record", Words({0, 0x1600, 0x1A00, 1, 1, 0, 2, 0x1A10})},
        {"shorter than its header", Words({0, 0x1600, 0x1A00, 1, 1, 0})},
    };
    for (const Case& c : cases) {
        dictionary.writes.clear();
        ASSERT_EQ(Write(0x2011, c.description, 1, 1), 0u) << c.what;
        cm->PublishPdoMapping(&Ar());
        cm->PublishPdoAssignment(&Ar());
        EXPECT_TRUE(dictionary.writes.empty()) << c.what;
    }
    // A list of 0x2016 whose count passes its end.
    dictionary.writes.clear();
    ASSERT_EQ(Write(0x2011, Words({0, 0x1600, 0x1A00, 1, 1, 0, 0}), 1, 1), 0u);
    ASSERT_EQ(Write(0x2016, Words({3, 0x1605}), 1, 1), 0u);
    cm->PublishPdoAssignment(&Ar());
    EXPECT_TRUE(dictionary.writes.empty());
}

TEST_F(TerminalPdoTest, AssignmentListsTheModulesPdosAndIdents)
{
    Lengths(1, 2, 2, 0);
    Lengths(1, 3, 0, 1);
    Lengths(1, 4, 31, 31);
    ASSERT_EQ(Write(0x2011, Words({3, 0x1600, 0x1A00, 1, 1, 0, 0}), 1, 1), 0u);
    ASSERT_EQ(Write(0x2016, Words({1, 0x1605}), 1, 1), 0u);
    ASSERT_EQ(Write(0x2017, Words({0}), 1, 1), 0u);
    cm->PublishPdoAssignment(&Ar());
    EXPECT_EQ(dictionary.writes, (std::vector<std::string>{
                                     "0,F030,0,3:"
                                     "0300"
                                     "22000000"
                                     "23000000"
                                     "24000000",
                                     "0,1C12,0,3:"
                                     "0400"
                                     "0116"
                                     "0616"
                                     "0216"
                                     "0716",
                                     "0,1C13,0,3:"
                                     "0200"
                                     "001A"
                                     "021A",
                                 }));

    // Not before PrmEnd's AR types and states: an AR in data exchange publishes nothing.
    dictionary.writes.clear();
    Ar().m_nARStatus = kArStatusDataExchange;
    cm->PublishPdoAssignment(&Ar());
    cm->PublishPdoMapping(&Ar());
    EXPECT_TRUE(dictionary.writes.empty());
}

TEST_F(TerminalPdoTest, ImageOffsetsFollowTheModulesData)
{
    Lengths(1, 2, 2, 0);
    Lengths(1, 3, 0, 1);
    Lengths(1, 4, 31, 31);
    Lengths(2, 1, 4, 4);
    dictionary.modules = 2;
    dictionary.bases[1] = {100, 200};
    for (uint32_t i = 0; i < cm->m_nSubmoduleCount; ++i) {
        SubmoduleEntry& r = cm->m_pSubmodules[i];
        r.m_wConfigValue = r.m_wConfigValue2 = 0x7777;
        if (r.m_wSlot == 1 && r.m_wSubslot == 1) r.m_dwFlagWord |= kSubmoduleFlagHidden;
    }
    cm->UpdateTerminalImageOffsets();
    // Each submodule's data with its status byte, behind those of the lower subslots; a hidden
    // submodule keeps its place, a module the linked object places itself starts at 0.
    std::vector<std::string> offsets;
    for (uint32_t i = 0; i < cm->m_nSubmoduleCount; ++i) {
        const SubmoduleEntry& r = cm->m_pSubmodules[i];
        offsets.push_back(std::to_string(r.m_wSlot) + "/" + std::to_string(r.m_wSubslot) + ":" +
                          std::to_string(r.m_wConfigValue) + "," + std::to_string(r.m_wConfigValue2));
    }
    EXPECT_EQ(offsets, (std::vector<std::string>{"0/1:30583,30583", "1/1:30583,30583", "1/2:100,200", "1/3:103,201",
                                                 "1/4:104,203", "2/1:0,0"}));
}

TEST_F(TerminalPdoTest, ReplayEndsOnceTheReleasesSettledAndTheImageChangeIsAnnounced)
{
    dictionary.linked = true;
    stack->m_dwModeFlags |= kPnModeTerminal;
    Ar().m_nARStatus = kArStatusDataExchange;
    cm->m_dwArCycleFlags = kArCycleReplayMode | kArCycleReplayReleasesSent;
    cm->m_nOutstandingReleases = 1;
    cm->RunTerminalImageStep();
    EXPECT_TRUE(dictionary.requests.empty()) << "a release alarm is still outstanding";
    cm->m_nOutstandingReleases = 0;
    cm->Arm(cm->m_ReplaySettleTimer, 5);
    cm->RunTerminalImageStep();
    EXPECT_TRUE(dictionary.requests.empty()) << "still settling";
    cm->Arm(cm->m_ReplaySettleTimer, 0);
    cm->RunTerminalImageStep();
    EXPECT_EQ(dictionary.requests, (std::vector<std::pair<uint32_t, uint32_t>>{{27, 1}}));
    EXPECT_EQ(cm->m_dwArCycleFlags, kArCycleTerminalImageDue) << "replay left, the image update due";

    // The update waits for an image, and for an IO cycle outside it (the IO task may be inside the
    // image then; it skips its image work while the remap runs); then it is announced to the runtime
    // once its countdown ran out.
    cm->RunTerminalImageStep();
    EXPECT_EQ(cm->m_dwArCycleFlags, kArCycleTerminalImageDue);
    stack->m_nMappedImages = 1;
    ASSERT_TRUE(stack->EnterIoImage());
    cm->RunTerminalImageStep();
    EXPECT_EQ(cm->m_dwArCycleFlags, kArCycleTerminalImageDue) << "remapped under the IO cycle";
    stack->LeaveIoImage();
    ASSERT_TRUE(stack->TryBeginImageRemap());
    EXPECT_FALSE(stack->EnterIoImage()) << "the IO cycle went into the image during a remap";
    stack->EndImageRemap();
    cm->RunTerminalImageStep();
    EXPECT_EQ(cm->m_dwArCycleFlags, kArCycleAnnouncementDue);
    EXPECT_TRUE(stack->EnterIoImage()) << "the remap left the image to the IO cycle";
    stack->LeaveIoImage();
    EXPECT_TRUE(station->writes.empty());
    cm->Arm(cm->m_AnnouncementTimer, 0);
    cm->RunTerminalImageStep();
    ASSERT_EQ(station->writes.size(), 1u);
    EXPECT_EQ(station->writes[0].group, 0xFC01u);
    EXPECT_EQ(station->writes[0].offset, 0u);
    EXPECT_EQ(station->writes[0].target.port, 120);
    EXPECT_EQ(std::memcmp(station->writes[0].target.netId.b, dictionary.own.netId.b, 6), 0);
    EXPECT_TRUE(station->writes[0].data.empty());
    EXPECT_EQ(cm->m_dwArCycleFlags, 0u);

    // Operating kinds 5-7 hear of the end by request 106; a replay whose AR ended just stops.
    dictionary.requests.clear();
    station->m_nOperatingKind = 6;
    cm->m_dwArCycleFlags = kArCycleReplayMode;
    cm->RunTerminalImageStep();
    EXPECT_EQ(dictionary.requests, (std::vector<std::pair<uint32_t, uint32_t>>{{106, 0}}));
    dictionary.requests.clear();
    cm->m_dwArCycleFlags = kArCycleReplayMode;
    Ar().m_nARStatus = kArStatusFree;
    cm->RunTerminalImageStep();
    EXPECT_TRUE(dictionary.requests.empty());
    EXPECT_EQ(cm->m_dwArCycleFlags, 0u);
}

}  // namespace

}  // namespace terminal_pdo_test
