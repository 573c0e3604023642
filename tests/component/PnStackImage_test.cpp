// Process-image mapping, the status words written into it, the countdowns of the IO task and the
// supervision of consumer IOCRs. The linked IO object and the process-image object are the sim's data
// areas, which count what is still mapped.
#include <gtest/gtest.h>
#include <cstring>
#include <memory>
#include <vector>
#include "cm/PnCm.h"
#include "component/PnMakerCodes.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "component/PnStationTransports.h"
#include "component/PnTerminalMailbox.h"
#include "net/PnPort.h"
#include "sim/ConfigBuilder.h"
#include "sim/DataArea.h"
#include "sim/MemoryView.h"
#include "tests/component/PnStackFixture.h"

// Its own namespace: the folder's sources may be compiled together.
namespace pn_stack_image_test {

namespace {

class CImageHost : public pntest::CTestStackHost {
public:
    std::unique_ptr<sim::CSimDataArea> io;
    std::unique_ptr<sim::CSimDataArea> image;
    int failIoMapAt = -1;  // the n-th IO map fails (0-based)
    int ioMaps = 0;

    QvResult MapIoArea(uint32_t size, uint32_t offset, uint32_t area, void** pp) override
    {
        if (!io) return qv::E_NOINTERFACE;
        if (ioMaps++ == failIoMapAt) return qv::QV_E_INVALIDSIZE;
        return io->MapArea(size, offset, area, pp);
    }
    QvResult UnmapIoArea(void* p) override { return io ? io->UnmapArea(p) : qv::E_NOINTERFACE; }
    QvResult GetIoAreaSize(uint32_t area, uint32_t* pSize) override
    {
        return io ? io->GetAreaSize(area, pSize) : qv::E_NOINTERFACE;
    }
    QvResult MapImageArea(uint32_t size, uint32_t offset, uint32_t area, void** pp) override
    {
        return image ? image->MapArea(size, offset, area, pp) : qv::E_NOINTERFACE;
    }
    QvResult UnmapImageArea(void* p) override { return image ? image->UnmapArea(p) : qv::E_NOINTERFACE; }
    QvResult GetImageAreaSize(uint32_t area, uint32_t* pSize) override
    {
        return image ? image->GetAreaSize(area, pSize) : qv::E_NOINTERFACE;
    }
};

class ImageTest : public pntest::CStackFixture<CImageHost> {
protected:
    // The stations hold CM objects built on the stack: they go before it.
    void Release() override
    {
        DeleteStations();
        DeletePorts();
        stack.reset();
    }
    CPnStation* AddStation(std::vector<sim::SubmoduleDesc> submodules = {})
    {
        auto* s = new CPnStation();
        s->m_nStationIndex = uint16_t(host.stations.size());
        s->m_pStack = stack.get();
        s->m_bConfigured = 1;
        host.stations.push_back(s);
        if (host.stationCount < host.stations.size()) host.stationCount = uint32_t(host.stations.size());
        if (submodules.empty()) return s;
        sim::DeviceEntryDesc device;
        device.submodules = std::move(submodules);
        const sim::Role role = host.role == kPnRoleController ? sim::Role::Controller : sim::Role::Device;
        std::vector<uint8_t> entry = sim::BuildDeviceEntry(device, 0, role);
        uint16_t frameId = 0x8000;
        s->m_ppCm = new CPnCm*[1];
        s->m_ppCm.SetAt(0, new (std::nothrow) CPnCm(stack.get(), s, entry.data(), uint32_t(entry.size()), &frameId));
        s->m_nCm = 1;
        s->m_nConsumerIocrs = s->m_nProviderIocrs = s->m_ppCm[0]->m_nArCount;
        s->m_ppConsumerIocrs = new IocrEntry*[s->m_nConsumerIocrs]();
        s->m_ppProviderIocrs = new IocrEntry*[s->m_nProviderIocrs]();
        s->CollectConsumerIocrs();
        s->CollectProviderIocrs();
        return s;
    }
    static sim::SubmoduleDesc Sub(uint16_t slot, uint16_t subslot, uint32_t in, uint32_t out, uint16_t offset)
    {
        sim::SubmoduleDesc d;
        d.slot = slot;
        d.subslot = subslot;
        d.inputLength = in;
        d.outputLength = out;
        d.configValue = offset;
        return d;
    }
    const PnSubmoduleImage* SubImage(CPnStation* s, uint32_t index)
    {
        return stack->FindSubmoduleImage(s, &s->m_ppCm[0]->m_pSubmodules[index]);
    }
};

// Device role, linked IO object: station 0's image, status and control words and each submodule that
// fits are mapped piece by piece; unmapping gives every piece back.
TEST_F(ImageTest, IoAreasMappedWhereTheyFitAndReleased)
{
    host.io = std::make_unique<sim::CSimDataArea>(std::vector<uint32_t>{64, 64});
    // The device access point (8 bytes) uses the station's fallback; slot 1 fits area 1; slot 2 reaches
    // past the end of area 1 and is left unmapped.
    CPnStation* s = AddStation({Sub(0, 1, 8, 0, 0), Sub(1, 1, 16, 0, 40), Sub(2, 1, 8, 0, 60)});
    ASSERT_TRUE(stack->PrepareStationStates());
    stack->SetStationImageOffsets(s, 10, 4);
    ASSERT_EQ(stack->MapProcessImages(), 0u);
    EXPECT_TRUE(stack->m_dwModeFlags & kPnModeStatusWordsMapped);

    const PnStackStationState* state = stack->GetStationState(s);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->StationImage.p, host.io->Area(0) + 2);
    EXPECT_EQ(state->StationImage.cb, 62u);
    EXPECT_EQ(stack->m_nStation0ImageSize, 62u) << "what the configuration's image-size check compares";
    EXPECT_EQ(state->StatusImage.p, host.io->Area(0) + 10);
    EXPECT_EQ(state->ControlImage.p, host.io->Area(1) + 4);
    EXPECT_EQ(SubImage(s, 0)->Input.p, state->abInputFallback);
    EXPECT_EQ(SubImage(s, 1)->Input.p, host.io->Area(1) + 40);
    EXPECT_EQ(SubImage(s, 1)->Input.cb, 16u);
    EXPECT_EQ(SubImage(s, 2)->Input.p, nullptr);
    EXPECT_EQ(host.io->MappedCount(), 4u);

    stack->UnmapProcessImages();
    EXPECT_EQ(host.io->MappedCount(), 0u);
    EXPECT_EQ(SubImage(s, 1)->Input.p, nullptr);
    EXPECT_FALSE(stack->m_dwModeFlags & kPnModeStatusWordsMapped);
}

TEST_F(ImageTest, FailedMapLeavesNothingMapped)
{
    host.io = std::make_unique<sim::CSimDataArea>(std::vector<uint32_t>{64, 64});
    CPnStation* s = AddStation({Sub(1, 1, 4, 0, 0), Sub(2, 1, 4, 0, 8)});
    host.failIoMapAt = 4;  // station image, status, control, first submodule, then the failure
    EXPECT_EQ(stack->MapProcessImages(), 0u);
    EXPECT_EQ(host.io->MappedCount(), 0u);
    const PnStackStationState* state = stack->GetStationState(s);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->StatusImage.p, nullptr);
    EXPECT_EQ(SubImage(s, 0)->Input.p, nullptr);
}

// The status location ends with its area: whatever the station writes stays inside it (the asan build
// sees any byte beyond an area whose size is a multiple of 8).
TEST_F(ImageTest, StatusWordsStayInsideTheirArea)
{
    struct Case {
        uint32_t role;
        bool imageMode;
        uint32_t statusOffset;
        uint32_t mapped;   // bytes the status location gets
        uint32_t written;  // bytes written into it
    } cases[] = {
        {kPnRoleDevice, false, 0, 10, 10},  // status word and receive time
        {kPnRoleDevice, false, 14, 2, 2},   // room for the word only
        {kPnRoleDevice, true, 4, 12, 12},   // the whole status and the receive time
        {kPnRoleDevice, true, 12, 4, 4},    // no room for the receive time
        {kPnRoleDevice, true, 14, 2, 0},    // the 32-bit status does not fit: nothing written
        {kPnRoleController, false, 0, 10, 0},
        {kPnRoleController, true, 4, 12, 12},  // image mode: the controller writes it as a device does
        {kPnRoleController, true, 14, 2, 0},
    };
    for (const Case& c : cases) {
        host.role = c.role;
        host.io = std::make_unique<sim::CSimDataArea>(std::vector<uint32_t>{16, 16});
        CPnStation* s = AddStation();
        s->m_wStationFlags2 |= 0x0080;  // keeps receive times
        stack->m_wInitFlags = c.imageMode ? kPnInitImageSizeCheck : 0;
        if (c.role == kPnRoleController) AddStation();  // the supervisor
        ASSERT_TRUE(stack->PrepareStationStates());
        stack->SetStationImageOffsets(s, c.statusOffset, 0);
        ASSERT_EQ(stack->MapProcessImages(), 0u);
        PnStackStationState* state = stack->GetStationState(s);
        ASSERT_NE(state, nullptr);
        EXPECT_EQ(state->StatusImage.cb, c.mapped) << c.statusOffset;
        s->m_wStationStatus = 0xA1A2A3A4;
        state->qwReceiveTime = 0xB1B2B3B4B5B6B7B8ull;
        stack->TickTimers();
        const uint8_t* area = host.io->Area(0);
        uint32_t touched = 0;
        for (uint32_t i = 0; i < 16; ++i)
            if (area[i] != 0) touched = i + 1;
        EXPECT_EQ(touched, c.written ? c.statusOffset + c.written : 0) << c.statusOffset;
        if (c.written >= 2) {
            EXPECT_EQ(area[c.statusOffset], 0xA4);
        }
        stack->UnmapProcessImages();
        EXPECT_EQ(host.io->MappedCount(), 0u);
        for (CPnStation* station : host.stations) delete station;
        host.stations.clear();
        host.stationCount = 0;
    }
}

// Process-image object: areas mapped whole, submodules placed inside them (or in the station's
// fallback), unchanged sizes keep the areas, clearing gives them back.
TEST_F(ImageTest, ImageAreasAssignedClearedAndReleased)
{
    host.image = std::make_unique<sim::CSimDataArea>(std::vector<uint32_t>{32, 24});
    CPnStation* s = AddStation({Sub(0, 1, 8, 20, 0), Sub(1, 1, 8, 8, 24), Sub(2, 1, 8, 8, 28)});
    ASSERT_EQ(stack->AssignImageAreas(), 0u);
    EXPECT_EQ(host.image->MappedCount(), 2u);
    const PnStackStationState* state = stack->GetStationState(s);
    ASSERT_NE(state, nullptr);
    // The access point's input fits its fallback; its 20 output bytes do not, so they go to the image.
    EXPECT_EQ(SubImage(s, 0)->Input.p, state->abInputFallback);
    EXPECT_EQ(SubImage(s, 0)->Output.p, host.image->Area(1));
    EXPECT_EQ(SubImage(s, 1)->Input.p, host.image->Area(0) + 24);
    EXPECT_EQ(SubImage(s, 1)->Input.cb, 8u);
    EXPECT_EQ(SubImage(s, 1)->byOutputImageId, 1);
    EXPECT_EQ(SubImage(s, 1)->Output.p, host.image->Area(1));
    EXPECT_EQ(SubImage(s, 2)->Input.p, nullptr);  // 28 + 8 is past the 32-byte area

    ASSERT_EQ(stack->AssignImageAreas(), 0u);
    EXPECT_EQ(host.image->MappedCount(), 2u);

    stack->ClearImagePointers();
    EXPECT_EQ(host.image->MappedCount(), 0u);
    EXPECT_EQ(stack->m_nMappedImages, 0u);
    EXPECT_EQ(SubImage(s, 1)->Input.p, nullptr);
}

// A terminal station whose image kind keeps each submodule's status byte behind its data: the input
// location takes that byte too, where the area holds it (the provider frame's IOPS comes from there).
TEST_F(ImageTest, StatusByteBehindTheDataInImageKindThree)
{
    host.image = std::make_unique<sim::CSimDataArea>(std::vector<uint32_t>{32, 24});
    CPnStation* s = AddStation({Sub(0, 1, 8, 20, 0), Sub(1, 1, 8, 8, 12), Sub(2, 1, 8, 8, 24)});
    s->m_bTerminalImage = 1;
    s->m_wImageKind = 3;
    ASSERT_EQ(stack->AssignImageAreas(), 0u);
    EXPECT_EQ(SubImage(s, 1)->Input.cb, 9u);
    EXPECT_EQ(SubImage(s, 2)->Input.cb, 8u);  // its data end the area
    s->m_wImageKind = 0;
    ASSERT_EQ(stack->AssignImageAreas(), 0u);
    EXPECT_EQ(SubImage(s, 1)->Input.cb, 8u);
    stack->ClearImagePointers();
}

// A PROFINET terminal's submodule (subslot 1) places the terminal's mailboxes in the image at its own
// input and output places, where the mailbox fits; clearing the areas takes them back.
TEST_F(ImageTest, TerminalMailboxesAtTheirSubmodulesPlaces)
{
    host.image = std::make_unique<sim::CSimDataArea>(std::vector<uint32_t>{64, 32});
    sim::SubmoduleDesc fits = Sub(3, 1, 0, 0, 16), past = Sub(4, 1, 0, 0, 60);
    fits.moduleIdent = past.moduleIdent = kPnTerminalModuleA;
    AddStation({Sub(0, 1, 0, 0, 0), fits, past});
    for (uint16_t k = 0; k < 2; ++k) {
        TerminalImageArea& a = stack->m_aTerminalAreas[k];
        a.wAreaId = uint16_t(3 + k);
        a.cbInput = a.cbOutput = 16;
    }
    stack->m_nTerminalAreas = 2;
    ASSERT_EQ(stack->AssignImageAreas(), 0u);
    const TerminalImageArea& a = stack->m_aTerminalAreas[0];
    const TerminalImageArea& b = stack->m_aTerminalAreas[1];
    EXPECT_EQ(a.pInput, host.image->Area(0) + 16);
    EXPECT_EQ(a.pOutput, host.image->Area(1));
    EXPECT_EQ(b.pInput, nullptr) << "60 + 16 is past the 64-byte area";
    EXPECT_EQ(b.pOutput, host.image->Area(1));
    stack->ClearImagePointers();
    EXPECT_EQ(a.pInput, nullptr);
    EXPECT_EQ(a.pOutput, nullptr);
    EXPECT_EQ(b.pOutput, nullptr);
    stack->m_nTerminalAreas = 0;
}

// Outside hardware mode an area comes only from the parameter file, with its slot and message lengths
// but no sizes: the terminal's submodule gives it its data lengths (and the area its queue), so its
// mailboxes are placed there too.
TEST_F(ImageTest, TerminalAreaOfTheParameterFileTakesTheSubmodulesLengths)
{
    host.image = std::make_unique<sim::CSimDataArea>(std::vector<uint32_t>{64, 32});
    sim::SubmoduleDesc terminal = Sub(3, 1, 24, 24, 16);
    terminal.moduleIdent = kPnTerminalModuleA;
    AddStation({Sub(0, 1, 0, 0, 0), terminal});
    TerminalImageArea& a = stack->m_aTerminalAreas[0];
    a.wAreaId = 3;
    a.cbInputMessage = 32;
    a.cbOutputMessage = 24;
    stack->m_nTerminalAreas = 1;
    ASSERT_EQ(stack->AssignImageAreas(), 0u);
    EXPECT_EQ(a.cbInput, 24u);
    EXPECT_EQ(a.cbOutput, 24u);
    EXPECT_EQ(a.pInput, host.image->Area(0) + 16);
    EXPECT_EQ(a.pOutput, host.image->Area(1));
    EXPECT_NE(a.pQueue, nullptr);
    // A frame for the terminal goes into its mailbox.
    const uint8_t frame[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    a.wAcknowledged.store(5);
    EXPECT_EQ(PnPostToMailbox(a, 1, frame, sizeof frame), PnMailboxPost::kWritten);
    EXPECT_EQ(std::memcmp(host.image->Area(1) + kPnMailboxHeader, frame, sizeof frame), 0);
    stack->ClearImagePointers();
    stack->ReleaseTerminalTables();
}

// The hardware variant's image of a station whose AR set runs redundant (an AR in redundancy state 3
// or 4): every submodule has its output place in the first area and its input place in the second,
// also without data, each with room for the status byte behind the data where the area holds it.
TEST_F(ImageTest, RedundantStationKeepsPlacesForStatusBytes)
{
    struct Row {
        const char* what;
        uint16_t redundancyState;
        uint32_t inputCb[3], outputCb[3];  // of the submodules; 0: no place
    };
    const Row rows[] = {
        {"no redundancy", 0, {0, 4, 0}, {0, 0, 2}},
        {"primary", 3, {1, 5, 1}, {1, 1, 3}},
        {"backup asked", 4, {1, 5, 1}, {1, 1, 3}},
        {"lost primary", 5, {0, 4, 0}, {0, 0, 2}},
    };
    host.image = std::make_unique<sim::CSimDataArea>(std::vector<uint32_t>{32, 32});
    stack->m_dwModeFlags |= kPnModeHardware;
    // Slot 0 without data, slot 1 with 4 input bytes, slot 2 with 2 output bytes.
    CPnStation* s = AddStation({Sub(0, 2, 0, 0, 0), Sub(1, 1, 4, 0, 8), Sub(2, 1, 0, 2, 16)});
    s->m_ppCm[0]->m_pSubmodules[2].m_wConfigValue2 = 16;
    ASSERT_GE(s->m_ppCm[0]->m_nArCount, 1);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        s->m_ppCm[0]->m_pArs[0].m_nRedundancyState = row.redundancyState;
        ASSERT_EQ(stack->ReassignImageAreas(), 0u);
        for (uint32_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            const PnSubmoduleImage* image = SubImage(s, i);
            ASSERT_NE(image, nullptr);
            EXPECT_EQ(image->Input.cb, row.inputCb[i]);
            EXPECT_EQ(image->Output.cb, row.outputCb[i]);
            if (row.inputCb[i]) {
                EXPECT_EQ(image->Input.p, host.image->Area(1) + image->dwInputOffset);
            }
            if (row.outputCb[i]) {
                EXPECT_EQ(image->Output.p, host.image->Area(0) + image->dwOutputOffset);
            }
        }
    }
    s->m_ppCm[0]->m_pArs[0].m_nRedundancyState = 0;
    stack->ClearImagePointers();
}

TEST_F(ImageTest, CountdownsEndAtZeroByTheCycleTime)
{
    CPnStation* s = AddStation({Sub(1, 1, 4, 4, 0)});
    auto* rsi = new CPnRsiEndpoint(s, 0x1000);
    s->m_ppRsiInitiators = new CPnRsiEndpoint* [1] { rsi };
    s->m_nRsiInitiators = 1;
    ArEntry& ar = s->m_ppCm[0]->m_pArs[0];
    struct Case {
        uint32_t cycleUs;
        int32_t start;
        uint32_t ticks;
        int32_t floored;
        int32_t unfloored;
    } cases[] = {
        {1000, 500000, 500, 0, 0}, {1000, 500000, 499, 1000, 1000}, {1000, 300, 1, 0, -700},
        {1000, 0, 3, 0, 0},        {1000, -5, 1, -5, -5},           {250, 1000, 5, 0, 0},
    };
    for (const Case& c : cases) {
        stack->m_nCycleTimeUs = c.cycleUs;
        ar.SetTimer(c.start);
        stack->m_nSyncTimeout = c.start;
        rsi->m_nCountdown = c.start;
        for (uint32_t i = 0; i < c.ticks; ++i) stack->TickTimers();
        EXPECT_EQ(ar.TimerLeft(), c.floored) << c.start << " " << c.ticks;
        EXPECT_EQ(stack->m_nSyncTimeout, c.floored) << c.start << " " << c.ticks;
        EXPECT_EQ(rsi->m_nCountdown, c.unfloored) << c.start << " " << c.ticks;
    }
    // 10-ms ticks with the rest carried over.
    stack->m_nUptime10ms = 0;
    stack->m_nTickRemainderUs = 0;
    stack->m_nCycleTimeUs = 3000;
    for (int i = 0; i < 7; ++i) stack->TickTimers();
    EXPECT_EQ(stack->m_nUptime10ms, 2u);
    EXPECT_EQ(stack->m_nTickRemainderUs, 1000u);
}

// Interval 4, phase 1, watchdog factor 3: due when the station's counter is a multiple of 4; the fourth
// due cycle without a good frame aborts the AR.
TEST_F(ImageTest, WatchdogAbortsTheArAfterItsFactor)
{
    host.role = kPnRoleController;
    stack->m_nCycleTimeUs = 1000;
    host.stationCount = 2;  // station 1 is the supervisor, so station 0's CM gets IOCRs
    CPnStation* s = AddStation({Sub(1, 1, 4, 4, 0)});
    AddStation();
    ASSERT_TRUE(stack->PrepareStationStates());
    IocrEntry* iocr = s->m_ppConsumerIocrs[0];
    ASSERT_NE(iocr, nullptr);
    iocr->m_nState = 2;
    iocr->m_nUpdateInterval = 4;
    iocr->m_nPhase = 1;
    iocr->m_wWatchdogFactor = 3;
    iocr->m_pAr->m_nARStatus = 1;
    const PnStackStationState* state = stack->GetStationState(s);
    const PnIocrSupervision* sup = stack->FindConsumerSupervision(s, iocr);
    ASSERT_TRUE(state && sup);
    uint32_t dueCycles = 0;
    while (iocr->m_nState == 2 && state->nCycleCounter < 100) {
        stack->TickTimers();
        if (state->nCycleCounter % 4 == 0) ++dueCycles;
    }
    EXPECT_EQ(dueCycles, 4u);
    EXPECT_EQ(state->nCycleCounter, 16u);
    EXPECT_EQ(iocr->m_nState, 3);
    EXPECT_EQ(iocr->m_pAr->m_nARStatus, 4);
    EXPECT_TRUE(iocr->m_pAr->m_dwFlags & kArFlagAbortRequested);
    EXPECT_EQ(s->m_wStationStatus & 0xFFFF, 7u);
}

// The due cycles of each interval and phase (interval 1 is taken without the division): the watchdog
// (factor 3) aborts at the fourth cycle whose counter c has c % interval == phase - 1, or never.
TEST_F(ImageTest, WatchdogDueCyclesByIntervalAndPhase)
{
    host.role = kPnRoleController;
    stack->m_nCycleTimeUs = 1000;
    host.stationCount = 2;
    CPnStation* s = AddStation({Sub(1, 1, 4, 4, 0)});
    AddStation();
    ASSERT_TRUE(stack->PrepareStationStates());
    IocrEntry* iocr = s->m_ppConsumerIocrs[0];
    ASSERT_NE(iocr, nullptr);
    PnStackStationState* state = stack->GetStationState(s);
    ASSERT_NE(state, nullptr);
    struct Case {
        uint16_t interval, phase;
    } cases[] = {{1, 1}, {1, 2}, {1, 0}, {2, 1}, {2, 2}, {4, 1}, {4, 3}, {3, 2}};
    for (const Case& c : cases) {
        uint32_t expected = 0;
        for (uint32_t cycle = 1, due = 0; cycle <= 60 && !expected; ++cycle)
            if (cycle % c.interval == uint32_t(c.phase) - 1 && ++due == 4) expected = cycle;
        state->nCycleCounter = 0;
        iocr->m_nState = 2;
        iocr->m_nUpdateInterval = c.interval;
        iocr->m_nPhase = c.phase;
        iocr->m_wWatchdogFactor = 3;
        iocr->m_pAr->m_nARStatus = 1;
        iocr->m_pAr->m_dwFlags = 0;
        if (PnIocrSupervision* sup = const_cast<PnIocrSupervision*>(stack->FindConsumerSupervision(s, iocr)))
            sup->nMissCount = sup->nHoldCount = 0;
        uint32_t aborted = 0;
        while (!aborted && state->nCycleCounter < 60) {
            stack->TickTimers();
            if (iocr->m_nState != 2) aborted = state->nCycleCounter;
        }
        EXPECT_EQ(aborted, expected) << c.interval << " " << c.phase;
    }
}

TEST_F(ImageTest, SwitchValueReplacesTheLastThreeCharactersOfTheFirstLabel)
{
    host.io = std::make_unique<sim::CSimDataArea>(std::vector<uint32_t>{16, 16});
    struct Case {
        const char* configured;
        const char* expected;
    } cases[] = {{"device-abc", "device-007"}, {"dev123.plant.one", "dev007.plant.one"}, {"ab.c", "ab.c"}};
    CPnStation* s = AddStation();
    s->m_wStationFlags |= kStationFlagHostName;
    ASSERT_EQ(stack->MapProcessImages(), 0u);
    const uint16_t switchWord = 7;
    std::memcpy(host.io->Area(1), &switchWord, 2);
    uint8_t expectedMulticast[6];
    for (const Case& c : cases) {
        std::strcpy(s->m_Texts.szConfiguredName, c.configured);
        std::strcpy(s->m_Texts.szNameOfStation, c.configured);
        s->UpdateDcpNameMulticast();
        stack->UpdateDeviceStatus(1);
        EXPECT_STREQ(s->m_Texts.szNameOfStation, c.expected);
        // An Identify by the name in use reaches the station at that name's multicast address.
        s->m_Dcp.ComputeNameMulticast(expectedMulticast);
        EXPECT_EQ(std::memcmp(s->m_Dcp.NameMulticast(), expectedMulticast, 6), 0) << c.configured;
    }
    stack->UnmapProcessImages();
}

}  // namespace

}  // namespace pn_stack_image_test
