// The device's parameter file in the simulated runtime: saved in steps after a save request, loaded by
// a restarted device on the same state directory at PreOp -> SafeOp; a damaged file leaves the
// defaults and the next save rewrites it.
#include <gtest/gtest.h>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include "cm/PnCmTypes.h"
#include "net/PnPort.h"
#include "tests/component/QvPnComponentStatesWorld.h"
#include "tests/component/QvPnComponentTestAccess.h"

// Its own namespace: the folder's sources may be compiled together.
namespace qv_pn_component_parameter_file_test {

namespace {

using states::Options;
using states::World;

std::string StateDirectory()
{
    const auto dir = std::filesystem::temp_directory_path() /
                     ("kolvaris-pfile-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                      std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    return dir.string();
}

std::string FilePath(const std::string& dir)
{
    return dir + "/files/Profinet_Parameters_3030101";
}

bool Logged(World& w, const std::string& text)
{
    for (const std::string& line : w.runtime.Logger().Lines())
        if (line.find(text) != std::string::npos) return true;
    return false;
}

// Saves and steps the cycle until the save ended.
void Save(World& w)
{
    CQvPnComponentTestAccess a(*w.component);
    ASSERT_EQ(w.component->RequestParameterSave(), 0u);
    EXPECT_EQ(w.component->RequestParameterSave(), 0x712u);  // one save at a time
    for (int i = 0; i < 50 && a.ParameterFile()->GetSaveState(); ++i) w.driver.RunForMs(1);
    EXPECT_EQ(a.ParameterFile()->GetSaveState(), 0u);
}

struct ParameterFileRestart : ::testing::Test {
    std::string dir = StateDirectory();
    Options options;
    ParameterFileRestart()
    {
        options.ports = 2;
        options.stateDirectory = dir;
    }
    ~ParameterFileRestart() override { std::filesystem::remove_all(dir); }

    // A first run sets PDev, MRP, sync-start and port values and saves them.
    void FirstRun()
    {
        World w(options);
        ASSERT_EQ(w.Go(QV_STATE_SAFEOP), 0u);
        ASSERT_EQ(w.Go(QV_STATE_OP), 0u);
        CQvPnComponentTestAccess a(*w.component);
        CPnStackEx& st = a.Stack();
        EXPECT_NE(st.m_nDeviceSyncState, 2u);  // nothing was loaded
        st.m_dwPersistedOptions = 0x1040;
        st.m_abPersistedBlock[3] = 9;
        st.m_wPdevOptions = 0x1;
        st.m_dwExtraFlags = 0x20;
        const uint8_t role[6] = {1, 0, 1, 0, 3, 0};
        st.SetMrpRole(role, 0);
        MrpDomainRecord r{};
        r.wIndex = 1;
        std::strcpy(r.szName, "ring-a");
        r.wLinkChangeCount = 4;
        st.SetMrpDomainTable(&r, 1);
        CPnPort* p1 = w.component->GetAdapterPort(1);
        ASSERT_NE(p1, nullptr);
        p1->m_wCheckFlags = pnfile::kCheckPeers | pnfile::kCheckMau;
        uint32_t cb = 0;
        st.ReplaceBlob("plc-1", 5, &p1->m_pExpectedPeerStation, &cb);
        p1->m_cbExpectedPeerStation = uint16_t(cb);
        cb = 0;
        st.ReplaceBlob("port-002", 8, &p1->m_pExpectedPeerPort, &cb);
        p1->m_cbExpectedPeerPort = uint16_t(cb);
        p1->SetCheckMauType(16);
        p1->m_wAdjustFlags = pnfile::kAdjustMau;
        p1->SetAdjustMauType(11);
        a.MulticastOptions() = 0xF;
        a.TimedStartOffsetNs() = 12345;
        Save(w);
        EXPECT_TRUE(std::filesystem::exists(FilePath(dir)));
    }
};

TEST_F(ParameterFileRestart, ValuesSurviveARestart)
{
    FirstRun();
    World w(options);
    ASSERT_EQ(w.Go(QV_STATE_SAFEOP), 0u);
    CQvPnComponentTestAccess a(*w.component);
    CPnStackEx& st = a.Stack();
    EXPECT_EQ(st.m_dwPersistedOptions, 0x1040u);
    EXPECT_EQ(st.m_abPersistedBlock[3], 9u);  // kept: bit 0x40
    EXPECT_TRUE(st.m_dwModeFlags & kPnModeRpcKeepsVlanTag);
    EXPECT_EQ(st.m_dwExtraFlags, 0x20u);
    EXPECT_EQ(st.m_nMrpRole, 1u);
    EXPECT_EQ(st.m_wMrpRingPorts, 3u);
    ASSERT_EQ(st.m_nMrpDomainCount, 1u);
    EXPECT_STREQ(st.m_pMrpDomainTable[0].szName, "ring-a");
    EXPECT_EQ(a.MulticastOptions(), 0xFu);
    EXPECT_EQ(a.TimedStartOffsetNs(), 12345);
    CPnPort* p1 = w.component->GetAdapterPort(1);
    ASSERT_NE(p1, nullptr);
    EXPECT_EQ(p1->GetCheckMauType(), 16u);
    EXPECT_EQ(p1->GetAdjustMauType(), 11u);
    ASSERT_EQ(p1->m_cbExpectedPeerPort, 8u);
    EXPECT_EQ(std::memcmp(p1->m_pExpectedPeerPort, "port-002", 8), 0);
    EXPECT_EQ(st.m_nDeviceSyncState, 2u);  // hardware ports and a loaded file
    EXPECT_TRUE(Logged(w, "parameters loaded from the parameter file"));
}

TEST_F(ParameterFileRestart, DamagedFileKeepsTheDefaultsAndIsRewritten)
{
    FirstRun();
    const auto size = std::filesystem::file_size(FilePath(dir));
    std::filesystem::resize_file(FilePath(dir), size - 3);
    {
        World w(options);
        ASSERT_EQ(w.Go(QV_STATE_SAFEOP), 0u);
        CQvPnComponentTestAccess a(*w.component);
        EXPECT_EQ(a.Stack().m_dwPersistedOptions, 0u);
        EXPECT_EQ(a.Stack().m_nMrpDomainCount, 0u);
        EXPECT_EQ(a.MulticastOptions(), 0x4u);
        EXPECT_NE(a.Stack().m_nDeviceSyncState, 2u);
        EXPECT_TRUE(Logged(w, "parameter file refused"));
        ASSERT_EQ(w.Go(QV_STATE_OP), 0u);
        Save(w);
    }
    EXPECT_GT(std::filesystem::file_size(FilePath(dir)), 0u);
    World w(options);
    ASSERT_EQ(w.Go(QV_STATE_SAFEOP), 0u);
    EXPECT_TRUE(Logged(w, "parameters loaded from the parameter file"));
}

TEST_F(ParameterFileRestart, SaveWithoutAService)
{
    // The controller role has no parameter file.
    Options c = options;
    c.role = sim::Role::Controller;
    World w(c);
    EXPECT_EQ(w.component->RequestParameterSave(), 0x701u);
}

}  // namespace

}  // namespace qv_pn_component_parameter_file_test
