// AutoConfiguration: the fixed part, one entry per real submodule, and when it is refused.
#include "tests/records/RecordFixture.h"

// Its own namespace: the folder's sources may be compiled together.
namespace auto_configuration_test {

namespace {

using namespace rectest;

TEST_F(RecordFixture, AutoConfigurationListsTheRealSubmodules)
{
    cm->m_pSubmodules[2].m_dwInputLength = 2;
    cm->m_pSubmodules[2].m_dwOutputLength = 3;
    ReadResult r = Read(0xF850, 0, 1, false);
    ASSERT_EQ(r.status, 0u);
    ASSERT_EQ(r.data.size(), 48u + 4 * 20);
    EXPECT_EQ(LoadBe16(&r.data[0]), 0x0700);
    EXPECT_EQ(LoadBe16(&r.data[2]), r.data.size() - 4);
    EXPECT_EQ(LoadBe16(&r.data[8]), 0x0701);
    EXPECT_EQ(LoadBe16(&r.data[10]), 28);
    EXPECT_EQ(LoadBe16(&r.data[16]), 0x0020);
    EXPECT_EQ(LoadBe32(&r.data[18]), 0u);
    EXPECT_EQ(LoadBe32(&r.data[22]), 0x80u);
    EXPECT_EQ(LoadBe16(&r.data[40]), 0x0702);
    EXPECT_EQ(LoadBe16(&r.data[42]), 4 + 4 * 20);
    const uint8_t* third = &r.data[48 + 2 * 20];
    EXPECT_EQ(LoadBe16(third + 4), cm->m_pSubmodules[2].m_wSlot);
    EXPECT_EQ(LoadBe32(third + 8), cm->m_pSubmodules[2].m_dwModuleIdent);
    EXPECT_EQ(LoadBe32(third + 12), cm->m_pSubmodules[2].m_dwSubmoduleIdent);
    EXPECT_EQ(LoadBe16(third + 16), 2);
    EXPECT_EQ(LoadBe16(third + 18), 3);

    station->m_wDeviceId = 0x245E;
    r = Read(0xF850);
    ASSERT_EQ(r.status, 0u);
    EXPECT_EQ(LoadBe32(&r.data[18]), 4u);

    EXPECT_EQ(StatusText(Read(0xF850, 0, 1, true, 2, 100).status), "DE 80 C3 00");

    // The bit the configuration always adds does not refuse it; the configured one does.
    station->m_wStationFlags2 |= 0x200;
    EXPECT_EQ(Read(0xF850).status, 0u);
    station->m_wConfiguredFlags2 = 0x200;
    r = Read(0xF850);
    EXPECT_EQ(StatusText(r.status), "DE 80 B0 00");
    EXPECT_TRUE(r.data.empty());
}

}  // namespace

}  // namespace auto_configuration_test
