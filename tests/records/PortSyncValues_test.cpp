// What an RT class 3 PrmEnd gives the ports: phase limits folded from the port's IR assignments over
// the AR's frames, the phase table of the device image, the synchronisation record and the device's
// return to sync state 2 after a new sync domain.
#include <gtest/gtest.h>
#include "tests/records/PdevTestFixture.h"

// Its own namespace: the folder's sources may be compiled together.
namespace port_sync_values_test {

namespace {

using namespace pdevtest;

class PortSyncValues : public PdevFixture {
protected:
    // Port 0: assignments {TX red, orange, green, RX red, orange, green}; phase 1 takes assignment 0 for
    // red and 1 for orange and green (TX), and 1/0/1 (RX); phase 2 names an assignment that is not there.
    void SetUpPort()
    {
        CPnPort* p = Port(0);
        const uint32_t a[2][6] = {{4000, 9000, 20000, 3000, 7000, 15000}, {2000, 11000, 30000, 5000, 6000, 40000}};
        std::memcpy(p->m_aBeginEnd, a, sizeof a);
        p->m_nBeginEnd = 2;
        p->m_aPhases[0] = {{0x110, 0x101}};
        p->m_aPhases[1] = {{0x555, 0x555}};
        p->m_nPhases = 2;
    }
    void AddFrame(bool input, uint16_t phase)
    {
        PnIrFrameEntry& e = input ? cm->m_aIrInputFrames[cm->m_nIrInputFrames++]
                                  : cm->m_aIrOutputFrames[cm->m_nIrOutputFrames++];
        e = {};
        e.wPhase = phase;
    }
};

TEST_F(PortSyncValues, LimitsFoldOverTheFramesPhases)
{
    Build(2);
    SetUpPort();
    struct Case {
        const char* name;
        std::vector<std::pair<bool, uint16_t>> frames;
        uint32_t input[3];
        uint32_t output[3];
    };
    const Case cases[] = {
        // Phase 1: TX red of assignment 0, orange and green of 1; RX red of 1, orange of 0, green of 1.
        {"one frame each", {{true, 1}, {false, 1}}, {4000, 11000, 30000}, {5000, 7000, 40000}},
        // Phase 2's indices name no assignment, phase 0 and 3 no phase: nothing contributes.
        {"no usable phase", {{true, 2}, {true, 0}, {false, 3}}, {0, 0, 0}, {0, 0, 0}},
        {"usable and unusable", {{true, 2}, {true, 1}}, {4000, 11000, 30000}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cm->m_nIrInputFrames = cm->m_nIrOutputFrames = 0;
        for (auto [input, phase] : c.frames) AddFrame(input, phase);
        cm->UpdatePortSyncValues();
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(Port(0)->m_adwInputLimits[k], c.input[k]) << k;
            EXPECT_EQ(Port(0)->m_adwOutputLimits[k], c.output[k]) << k;
        }
    }
    // Without frames the limits are kept.
    cm->m_nIrInputFrames = cm->m_nIrOutputFrames = 0;
    cm->UpdatePortSyncValues();
    EXPECT_EQ(Port(0)->m_adwInputLimits[0], 4000u);
}

TEST_F(PortSyncValues, PhaseTableAndSyncRecord)
{
    Build(2);
    SetUpPort();
    uint32_t table[32];
    std::memset(table, 0xEE, sizeof table);
    uint16_t count = 0;
    Port(0)->m_pImagePhaseTable = table;
    Port(0)->m_pImagePhaseCount = &count;
    AddFrame(true, 1);
    stack->m_wSendClockFactor = 32;
    std::memset(stack->m_abSubdomainUuid, 0x5A, 16);
    cm->UpdatePortSyncValues();
    // Phase 1: RX green of assignment 1 (40,000 / 8 + 8); phase 2 names none: 2,500. The send clock of
    // 1 ms less the default 125 µs in 8-ns units.
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(table[0], 5008u);
    EXPECT_EQ(table[2], 2500u);
    EXPECT_EQ(table[1], (1000000u - 125000) / 8);
    EXPECT_EQ(table[4], 0xEEEEEEEEu);

    const PnPortSyncRecord& r = Port(0)->m_SyncRecord;
    EXPECT_EQ(r.abSubdomainUuid[0], 0x5A);
    EXPECT_EQ(LoadBe32(r.abSendClockPeriod), 1000000u ^ 0x80000000);
    EXPECT_EQ(LoadBe32(r.abLimits[0]), 4000u | 0x80000000);
    EXPECT_EQ(LoadBe32(r.abLimits[1]), 30000u | 0x80000000);
    EXPECT_EQ(Port(0)->m_bSyncRecordChanged, 1);
    // Port 1 has no phases, yet its record follows the stack.
    EXPECT_EQ(Port(1)->m_SyncRecord.abSubdomainUuid[15], 0x5A);

    // Nothing new leaves the record unmarked; the IR begin/end change marks it all the same.
    Port(0)->m_bSyncRecordChanged = 0;
    cm->UpdatePortSyncValues();
    EXPECT_EQ(Port(0)->m_bSyncRecordChanged, 0);
    cm->m_dwCmFlags |= kCmFlagIrBeginEndChanged;
    cm->UpdatePortSyncValues();
    EXPECT_EQ(Port(0)->m_bSyncRecordChanged, 1);

    // A send clock shorter than the correction leaves nothing instead of wrapping.
    for (uint16_t factor : {1, 2, 3, 4}) {
        stack->m_wSendClockFactor = factor;
        cm->UpdatePortSyncValues();
        EXPECT_EQ(table[1], 0u) << factor;
    }
    Port(0)->m_nSendBudget = 60000;
    cm->UpdatePortSyncValues();
    EXPECT_EQ(table[1], (125000u - 60000) / 8);
}

// A device's LLDP frame is built before its controller writes PDSyncData and PDIRData: their UUIDs go
// into the PTCP status TLV (and out at once), else its neighbour, which compares them before it runs
// RT class 3, never would.
TEST_F(PortSyncValues, LldpPtcpStatusTakesTheSyncDomain)
{
    Build(2);
    uint8_t frame[2][120] = {};
    for (uint32_t p = 0; p < 2; ++p) {
        Port(p)->m_pLldpFrame = frame[p];
        Port(p)->m_cbLldpFrame = p == 0 ? 120 : 60;  // port 1: a TLV that does not fit is left alone
        Port(p)->m_nLldpPtcpAt = 40;
        Port(p)->m_nLldpCountdown = 5000000;
    }
    std::memset(stack->m_abSubdomainUuid, 0x5A, 16);
    std::memset(stack->m_abIrDataUuid, 0xA5, 16);
    cm->UpdatePortSyncValues();
    const uint8_t* tlv = frame[0] + 40;
    EXPECT_EQ(tlv[5], 0) << "master MAC untouched";
    EXPECT_EQ(tlv[6], 0x5A);
    EXPECT_EQ(tlv[21], 0x5A);
    EXPECT_EQ(tlv[22], 0xA5);
    EXPECT_EQ(tlv[37], 0xA5);
    EXPECT_EQ(tlv[38], 0);
    EXPECT_EQ(Port(0)->m_nLldpCountdown, 0);
    EXPECT_EQ(frame[1][46], 0);
    EXPECT_EQ(Port(1)->m_nLldpCountdown, 5000000);
    // The same domain again: nothing is sent early.
    Port(0)->m_nLldpCountdown = 5000000;
    cm->UpdatePortSyncValues();
    EXPECT_EQ(Port(0)->m_nLldpCountdown, 5000000);
    for (uint32_t p = 0; p < 2; ++p) Port(p)->m_pLldpFrame = nullptr;
}

TEST_F(PortSyncValues, NewSyncDomainTakesTheDeviceBackToTheFirstSync)
{
    Build(2);
    uint16_t words[4] = {};
    for (int w = 0; w < 4; ++w) stack->m_apImageStatusWords[w] = &words[w];
    stack->m_wIrFrameIdMin = 0x0100;
    stack->m_wIrFrameIdMax = 0x0103;
    stack->m_nDeviceSyncState = 5;
    stack->m_wSyncSequenceId = 77;
    Port(0)->SetSyncReceived(1);

    // Same domain: the sync state stays.
    cm->UpdatePortSyncValues();
    EXPECT_EQ(stack->m_nDeviceSyncState, 5u);
    EXPECT_EQ(Port(0)->m_bSyncReceived, 1);
    EXPECT_EQ(words[0], 0x0100u);
    EXPECT_EQ(words[1], 0x0103u);
    EXPECT_EQ(words[2], 0xFFFFu);
    EXPECT_EQ(words[3], 0u);

    cm->m_dwCmFlags |= kCmFlagSyncUuidChanged;
    cm->UpdatePortSyncValues();
    EXPECT_EQ(stack->m_nDeviceSyncState, 2u);
    EXPECT_NE(stack->m_dwModeFlags & kPnModeRestoreSyncMode, 0u);
    EXPECT_EQ(stack->m_wSyncSequenceId, 0u);
    EXPECT_EQ(Port(0)->m_bSyncReceived, 0);
    EXPECT_EQ(Port(1)->m_bSyncReceived, 0);
}

TEST_F(PortSyncValues, PrmEndOfAnRtClass3ArUpdatesThem)
{
    Build(2);
    Port(0)->m_wOperationalMauType = 16;  // 100 Mbit/s full duplex
    for (uint16_t type : {uint16_t(0x0001), uint16_t(0x0010)}) {
        SCOPED_TRACE(type);
        StoreBe16(reinterpret_cast<uint8_t*>(&ar->m_wARType), type);
        stack->m_nDeviceSyncState = 5;
        cm->m_dwCmFlags |= kCmFlagSyncUuidChanged;
        cm->ActivateIoData(ar);
        EXPECT_EQ(stack->m_nDeviceSyncState, type == 0x0010 ? 2u : 5u);
    }
}

}  // namespace

}  // namespace port_sync_values_test
