// The device's parameter file in the simulated runtime: saved in steps after a save request, loaded by
// a restarted device on the same state directory at PreOp -> SafeOp; a damaged file leaves the
// defaults and the next save rewrites it.
#include <gtest/gtest.h>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include "cm/PnCmTypes.h"
#include "component/PnParameterImage.h"
#include "framework/ByteOrder.h"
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

const uint8_t kSubdomain[16] = {0x5E, 0x5E, 0, 1, 0, 2, 0, 3, 0, 4, 0, 0, 0, 0, 0, 5};
const uint8_t kIrData[16] = {0x1A, 0x1A, 0, 1, 0, 2, 0, 3, 0, 4, 0, 0, 0, 0, 0, 6};
const uint8_t kSyncAr[16] = {0xA5, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// What PDSyncData and PDIRData leave in the stack and port 0, the PDInterfaceAdjust mode, the
// terminal words and a terminal's configured message lengths.
void SetSyncAndIr(CPnStackEx& st, CPnPort& p0)
{
    st.m_wPdevContent = pnfile::kContentIr | pnfile::kContentSync;
    std::memcpy(st.m_abSubdomainUuid, kSubdomain, 16);
    std::memcpy(st.m_abIrDataUuid, kIrData, 16);
    std::memcpy(st.m_abSyncArUuid, kSyncAr, 16);
    st.m_SyncData = {0, 0, 1000, 32, 6, 3, 0, 1, 0, 0xFF};
    st.m_wSendClockFactor = 32;
    st.m_nSyncTimeoutReload = 6000;
    st.m_nTakeoverTimeoutReload = 3000;
    st.m_dwMaxBridgeDelay = 1500;
    st.m_wIrFrameIdMin = 0x100;
    st.m_wIrFrameIdMax = 0x101;
    st.m_wStartOfRedFrameId = 0x100;
    st.m_wEndOfRedFrameId = 0x101;
    st.m_pSubdomainName = static_cast<uint8_t*>(st.AllocMessage(9));
    std::memcpy(st.m_pSubdomainName, "sync-peer", 9);
    st.m_cbSubdomainName = 9;
    p0.m_dwMaxPortTxDelay = 200;
    p0.m_dwMaxPortRxDelay = 300;
    p0.m_dwMaxLineRxDelay = 600;
    p0.m_dwYellowTime = 125000;
    p0.m_nBeginEnd = 1;
    p0.m_aBeginEnd[0] = {{0, 10000, 30000, 0, 20000, 40000}};
    p0.m_nPhases = 1;
    p0.m_aPhases[0] = {{0x0000, 0x0000}};  // every period begin from assignment 0
    p0.m_bHasIrData = 1;
    st.m_dwMultipleInterfaceMode = 1;
    st.m_wPdevOptions |= pnfile::kOptionValue;
    st.m_wHostWord = 0x0042;
    st.m_wTerminalInstance = 7;
    st.m_aTerminalAreas[0].wAreaId = 3;
    st.m_aTerminalAreas[0].cbInputMessage = 24;
    st.m_aTerminalAreas[0].cbOutputMessage = 40;
    st.m_nTerminalAreas = 1;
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
        SetSyncAndIr(st, *w.component->GetAdapterPort(0));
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

    // PDSyncData and PDIRData as the stack held them, and what goes with them.
    EXPECT_EQ(st.m_wPdevContent, pnfile::kContentIr | pnfile::kContentSync);
    EXPECT_EQ(std::memcmp(st.m_abSubdomainUuid, kSubdomain, 16), 0);
    EXPECT_EQ(std::memcmp(st.m_abIrDataUuid, kIrData, 16), 0);
    EXPECT_EQ(std::memcmp(st.m_abSyncArUuid, kSyncAr, 16), 0);
    EXPECT_EQ(st.m_SyncData.dwPllWindow, 1000u);
    EXPECT_EQ(st.m_SyncData.dwSyncSendFactor, 32u);
    EXPECT_EQ(st.m_SyncData.wPtcpTimeoutFactor, 6u);
    EXPECT_EQ(st.m_SyncData.byMasterPriority2, 0xFFu);
    EXPECT_EQ(st.m_wSendClockFactor, 32u);
    EXPECT_EQ(st.m_nSyncTimeoutReload, 6000u);  // 6 x 32 x 31.25 us
    EXPECT_EQ(st.m_nTakeoverTimeoutReload, 3000u);
    EXPECT_EQ(st.m_dwMaxBridgeDelay, 1500u);
    EXPECT_EQ(st.m_wIrFrameIdMax, 0x101u);
    EXPECT_EQ(st.m_wEndOfRedFrameId, 0x101u);
    ASSERT_EQ(st.m_cbSubdomainName, 9u);
    EXPECT_EQ(std::memcmp(st.m_pSubdomainName, "sync-peer", 9), 0);
    CPnPort* p0 = w.component->GetAdapterPort(0);
    EXPECT_EQ(p0->m_dwMaxPortTxDelay, 200u);
    EXPECT_EQ(p0->m_dwYellowTime, 125000u);
    ASSERT_EQ(p0->m_nBeginEnd, 1u);
    EXPECT_EQ(p0->m_aBeginEnd[0].adwValues[2], 30000u);
    EXPECT_EQ(p0->m_aBeginEnd[0].adwValues[5], 40000u);
    EXPECT_EQ(p0->m_nPhases, 1u);
    EXPECT_EQ(p0->m_bHasIrData, 1u);
    EXPECT_EQ(p1->m_nBeginEnd, 0u);
    EXPECT_EQ(st.m_dwMultipleInterfaceMode, 1u);
    EXPECT_EQ(st.m_wHostWord, 0x42u);
    EXPECT_EQ(st.m_wTerminalInstance, 7u);
    ASSERT_EQ(st.m_nTerminalAreas, 1u);
    EXPECT_EQ(st.m_aTerminalAreas[0].wAreaId, 3u);
    EXPECT_EQ(st.m_aTerminalAreas[0].cbOutputMessage, 40u);

    // Op programs port 0's IR frame table from that data: its one phase starts frames at the RX green
    // begin (40,000 ns / 8 + 8), the rest of the 1-ms send clock less the yellow time is the cycle word.
    ASSERT_EQ(w.Go(QV_STATE_OP), 0u);
    ASSERT_NE(p0->m_pImagePhaseTable, nullptr);
    ASSERT_NE(p0->m_pImagePhaseCount, nullptr);
    EXPECT_EQ(*p0->m_pImagePhaseCount, 1u);
    EXPECT_EQ(p0->m_pImagePhaseTable[0], 40000u / 8 + 8);
    EXPECT_EQ(p0->m_pImagePhaseTable[1], (32u * 31250 - 125000) >> 3);
    ASSERT_NE(p1->m_pImagePhaseCount, nullptr);
    EXPECT_EQ(*p1->m_pImagePhaseCount, 0u) << "port 1 has no IR data";
}

// A file of an older version (1009: no terminal image areas) still loads, sync data and all.
TEST_F(ParameterFileRestart, AnOlderFileStillLoads)
{
    std::vector<uint8_t> f;
    auto u16 = [&](uint16_t v) { f.push_back(uint8_t(v)), f.push_back(uint8_t(v >> 8)); };
    auto u32 = [&](uint32_t v) { u16(uint16_t(v)), u16(uint16_t(v >> 16)); };
    u32(1009);
    u16(pnfile::kContentSync);
    u16(0);
    u16(0x4);  // multicast options
    u32(0);    // start offset
    u16(0);    // terminal options
    std::vector<uint8_t> record(120, 0);
    std::memcpy(&record[24], kSubdomain, 16);
    record[52] = 32;  // sync send factor
    record[56] = 64;  // send clock factor
    record[58] = 6;   // PTCP time-out factor
    record[60] = 3;
    record[108] = 4;  // name length
    f.insert(f.end(), record.begin(), record.end());
    for (char c : std::string("ring")) f.push_back(uint8_t(c));
    u16(0), u16(0);  // sync words
    for (int port = 0; port < 2; ++port) u16(0), u16(0);
    u32(0);
    f.insert(f.end(), 64, 0);
    u32(0);  // extra flags
    u16(0);  // terminal word
    std::filesystem::create_directories(dir + "/files");
    std::ofstream(FilePath(dir), std::ios::binary).write(reinterpret_cast<const char*>(f.data()), long(f.size()));

    World w(options);
    ASSERT_EQ(w.Go(QV_STATE_SAFEOP), 0u);
    EXPECT_TRUE(Logged(w, "parameters loaded from the parameter file (version 1009)"));
    CQvPnComponentTestAccess a(*w.component);
    CPnStackEx& st = a.Stack();
    EXPECT_EQ(std::memcmp(st.m_abSubdomainUuid, kSubdomain, 16), 0);
    EXPECT_EQ(st.m_wSendClockFactor, 64u);
    EXPECT_EQ(st.m_nSyncTimeoutReload, 6000u);
    ASSERT_EQ(st.m_cbSubdomainName, 4u);
    EXPECT_EQ(std::memcmp(st.m_pSubdomainName, "ring", 4), 0);
    EXPECT_EQ(st.m_nTerminalAreas, 0u);
    // Saved again as the current version.
    ASSERT_EQ(w.Go(QV_STATE_OP), 0u);
    Save(w);
    std::ifstream in(FilePath(dir), std::ios::binary);
    uint8_t version[4] = {};
    in.read(reinterpret_cast<char*>(version), 4);
    EXPECT_EQ(LoadLe32(version), 1010u);
}

// Time-outs of a sync record that do not fit the stack's countdowns refuse the file.
TEST_F(ParameterFileRestart, SyncTimeoutsBeyondTheCountdownsRefuseTheFile)
{
    FirstRun();
    std::vector<uint8_t> f(std::filesystem::file_size(FilePath(dir)));
    std::ifstream(FilePath(dir), std::ios::binary).read(reinterpret_cast<char*>(f.data()), long(f.size()));
    // Item 7 follows the 16 bytes of items 1-6: SyncSendFactor 0xFFFFFFFF, PTCP time-out factor 0xFFFF.
    StoreLe32(&f[16 + 52], 0xFFFFFFFF);
    StoreLe16(&f[16 + 58], 0xFFFF);
    std::ofstream(FilePath(dir), std::ios::binary).write(reinterpret_cast<const char*>(f.data()), long(f.size()));
    World w(options);
    ASSERT_EQ(w.Go(QV_STATE_SAFEOP), 0u);
    EXPECT_TRUE(Logged(w, "sync record time-outs"));
    CQvPnComponentTestAccess a(*w.component);
    EXPECT_EQ(a.Stack().m_wSendClockFactor, 0u);
    EXPECT_EQ(a.Stack().m_dwPersistedOptions, 0u);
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
