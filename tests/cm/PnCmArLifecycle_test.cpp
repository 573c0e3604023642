// The device role's AR life cycle in virtual time, driven on CPnCm directly: PrmEnd, ApplicationReady
// 200 ms later, the controller's answer and data exchange; the control block checks; the ends of an AR
// (watchdog, establishment timeout, missing full-duplex link, release) with the RTA-ERR each sends as
// tshark reads it, and what a release gives back.
#include <gtest/gtest.h>
#include <cstdlib>
#include <filesystem>
#include <string>
#include "cm/PnCm.h"
#include "cm/PnCmExchange.h"
#include "cm/PnCmLifecycle.h"
#include "cm/PnCmStatistics.h"
#include "component/PnStackStationState.h"
#include "component/PnStationTransports.h"
#include "component/PnStation_Cycle.h"
#include "component/PnTerminalModels.h"
#include "sim/LinkedObject.h"
#include "sim/MemoryView.h"
#include "sim/PcapTap.h"
#include "tests/cm/CmStationFixture.h"
#include "tests/cm/ConnectBuilder.h"
#include "tests/component/PnReceiveHarness.h"
#include "tests/support/ConnectedAr.h"
#include "tests/support/PcapCheck.h"

// Its own namespace: the folder's sources may be compiled together.
namespace pn_cm_ar_lifecycle_test {

namespace {

using namespace rxtest;
using namespace pcapcheck;

constexpr uint16_t kArCount = 2;
constexpr uint32_t kActivityTimeoutUs = 1000000;  // CMInitiatorActivityTimeoutFactor 10
constexpr uint16_t kWatchdogFactor = 3;
constexpr uint16_t kDataLength = 40;

Bytes ArUuid(uint16_t ar)
{
    Bytes u(16);
    for (int i = 0; i < 16; ++i) u[i] = uint8_t(0xA0 + ar * 0x10 + i);
    return u;
}

// A device entry: two submodules (slot 1 with IO data, slot 2 without) and kArCount free AR slots.
Bytes DeviceEntry()
{
    Bytes b(52, 0);
    StoreLe16(&b[0], 1);
    StoreLe16(&b[2], 0xEE48);
    StoreLe16(&b[4], 0xEA60);
    StoreLe16(&b[6], 2);
    StoreLe16(&b[10], kArCount);
    StoreLe16(&b[12], 2);
    b.insert(b.end(), 16u * kArCount, 0);  // the device role's slots start free
    for (uint16_t slot = 1; slot <= 2; ++slot) {
        Bytes e(76, 0);
        StoreLe32(&e[4], 0x100 + slot);
        StoreLe32(&e[8], 0x200 + slot);
        StoreLe32(&e[12], slot == 1 ? 4 : 0);
        StoreLe32(&e[16], slot == 1 ? 2 : 0);
        StoreLe16(&e[26], slot);
        StoreLe16(&e[30], 1);
        b.insert(b.end(), e.begin(), e.end());
    }
    return b;
}

// A control block (32 bytes) as a controller sends it.
Bytes ControlBlock(uint16_t type, const Bytes& arUuid, uint16_t sessionKey, uint16_t command, uint16_t seq = 0)
{
    Bytes b(32, 0);
    Put16(b, 0, type);
    Put16(b, 2, 28);
    b[4] = 1;
    std::memcpy(&b[8], arUuid.data(), 16);
    Put16(b, 24, sessionKey);
    Put16(b, 26, seq);
    Put16(b, 28, command);
    return b;
}

// An RPC response body: NDR header with the status (RPC form), then the blocks.
Bytes RpcResponse(uint32_t status, const Bytes& blocks)
{
    Bytes b(20, 0);
    StoreLe32(&b[0], status);
    StoreLe32(&b[4], uint32_t(blocks.size()));
    StoreLe32(&b[8], 62430);
    StoreLe32(&b[16], uint32_t(blocks.size()));
    b.insert(b.end(), blocks.begin(), blocks.end());
    b.resize(kCmRpcResponseBuffer, 0);  // the activity's body area
    return b;
}

class ArLifecycleTest : public cmtest::CCmStationTest {
protected:
    void SetUp() override
    {
        CPnPort* port = StartHarness();
        std::snprintf(station->m_Texts.szNameOfStation, sizeof station->m_Texts.szNameOfStation, "io-device");
        station->m_wVendorId = 0x0C0D;
        station->m_wDeviceId = 0x0A0B;
        port->m_wOperationalMauType = kMau100FullDuplex;

        ASSERT_TRUE(AttachCm(DeviceEntry()));
        ASSERT_EQ(cm->m_nArCount, kArCount);
        h.stack->PrepareStationStates();

        // A client activity for the device's requests and a server activity for the controller's.
        station->m_ppRpcActivities = new CPnRpcActivity*[2];
        station->m_ppRpcActivities[0] = client =
            new CPnRpcActivity(cm, kRpcKindClient, 0xEA60, kRpcRoleCmClient, 0, nullptr, nullptr, station);
        station->m_ppRpcActivities[1] = server =
            new CPnRpcActivity(cm, kRpcKindServer, 0xEE48, kRpcRoleCmServer, 1, nullptr, nullptr, station);
        station->m_nRpcActivities = 2;
    }

    // The AR as an accepted Connect leaves it (status 2), its transports bound to its ARUUID.
    ArEntry* Connect(uint16_t index, bool withAlarmCr = true)
    {
        ArEntry& ar = cm->m_pArs[index];
        const Bytes uuid = ArUuid(index);
        std::memcpy(ar.m_ARUUID, uuid.data(), 16);
        ar.m_wARType = Swap16(kArTypeIocar);
        ar.m_wSessionKey = Swap16(uint16_t(7 + index));
        std::memcpy(ar.m_abPeerMac, kPeerMac.data(), 6);
        std::snprintf(ar.m_szStationName, sizeof ar.m_szStationName, "plc-%u", unsigned(index));
        ar.m_dwARProperties = 0x11;
        ar.m_nTimerReload = kActivityTimeoutUs;
        ar.SetTimer(int32_t(kActivityTimeoutUs));
        ar.m_nPortIndex = 0;
        if (index == 0) ar.m_dwFlags |= kArFlagPrimary;
        AlarmCrEntry* crs[2] = {ar.m_pAlarmCrLow, ar.m_pAlarmCrHigh};
        for (AlarmCrEntry* cr : crs) {
            if (!withAlarmCr) continue;
            cr->m_wRemoteAlarmRef = Swap16(uint16_t(0x0301 + index));
            cr->m_wLt = Swap16(0x8892);
            cr->m_wTag = Swap16(cr == ar.m_pAlarmCrHigh ? 0xC000 : 0xA000);
            cr->m_nAlarmState = cr->m_nSendState = cr->m_nReceiveState = 1;
            h.stack->m_nAlarmLimit = uint8_t(h.stack->m_nAlarmLimit + 4);
        }
        IocrEntry& in = ar.m_pInputCrs[0];
        in.m_wIocrReference = Swap16(1);
        in.m_wDataLength.Set(kDataLength);
        in.m_nState = 2;
        h.stack->m_nRepeatLimit = uint8_t(h.stack->m_nRepeatLimit + 2);
        IocrEntry& out = ar.m_pOutputCrs[0];
        out.m_wIocrReference = Swap16(2);
        out.m_wDataLength.Set(kDataLength);
        out.m_nUpdateInterval = 1;
        out.m_nPhase = 1;
        out.m_wWatchdogFactor = kWatchdogFactor;
        out.m_nState = 1;
        ar.m_nARStatus = kArStatusConnected;
        server->SetArUuid(ar.m_ARUUID);
        client->SetArUuid(ar.m_ARUUID);
        client->m_nPortIndex = 0;
        const uint8_t activityUuid[16] = {0x11, 0x22, 0x33, uint8_t(index)};
        client->SetupCall(kPeerMac.data(), 0xC80AA8C0, 0x8894, activityUuid, kUuidPnioControllerInterface,
                          ar.m_InitiatorObjectUuid);
        return &ar;
    }

    // Virtual time: per millisecond the IO task's timers, the controller's output frames of the ARs it
    // runs (controllerSends), then the AR cycle.
    void Step(uint32_t ms)
    {
        for (uint32_t i = 0; i < ms; ++i) {
            h.stack->TickTimers();
            for (uint16_t a = 0; a < kArCount && controllerSends; ++a) {
                const ArEntry& ar = cm->m_pArs[a];
                if (ar.m_nARStatus == kArStatusFree || !ar.m_pOutputCrs) continue;
                const uint16_t frameId = Swap16(ar.m_pOutputCrs[0].m_wFrameId);
                Classify(*h.stack, CyclicFrame(StationMac(0), kPeerMac, frameId, kDataLength, m_cycle, 0x35));
            }
            m_cycle = uint16_t(m_cycle + 32);
            cm->RunArCycle();
        }
    }

    // The controller's Release of AR 0 through the responder: operation 1, or a release block in a
    // Control (operation 4). The answer stays in m_request.
    CmExchange ServeRelease(uint16_t operation)
    {
        return ServeBlock(operation, ControlBlock(kBlockReleaseReq, ArUuid(0), 7, kControlCommandRelease));
    }
    // One block of the controller's through the responder, as operation; the answer stays in m_request.
    CmExchange ServeBlock(uint16_t operation, const Bytes& block, uint32_t argsMaximum = 62430)
    {
        m_request.assign(62484, 0);
        StoreLe32(&m_request[0], argsMaximum);
        StoreLe32(&m_request[4], uint32_t(block.size()));
        StoreLe32(&m_request[8], 62430);
        StoreLe32(&m_request[16], uint32_t(block.size()));
        std::memcpy(&m_request[20], block.data(), block.size());
        CmExchange x;
        x.operation = operation;
        x.kind = kCmTransportRpc;
        x.pRequest = x.pReadBuffer = m_request.data();
        x.cbRequest = uint32_t(20 + block.size());
        x.cbBuffer = x.cbReadBuffer = uint32_t(m_request.size());
        x.port = 0;
        cm->ServeCmRequest(x);
        return x;
    }

    // A call (NDR header and blocks) complete in the server activity, handed to the CM as the
    // station's cycle hands it.
    void ServeOnServer(uint16_t opnum, const Bytes& body)
    {
        uint8_t* rx = server->GetRxBuffer(pnrpc::kFrameBody + uint32_t(body.size()), 0);
        ASSERT_NE(rx, nullptr);
        std::memcpy(rx, body.data(), body.size());
        server->m_cbReceivedBody = uint32_t(body.size());
        server->m_nOpnum = int16_t(opnum);
        server->m_dwComplete = 1;
        cm->HandleCmRequest(opnum, rx, server, 0, kCmTransportRpc);
    }

    // The RTA-ERR frames port 0 sent, as (frame) vectors.
    std::vector<Bytes> ErrFrames()
    {
        std::vector<Bytes> errs;
        for (const Bytes& f : h.Sent(0))
            if (f.size() >= 36 && LoadBe16(&f[12]) == 0x8100 && LoadBe16(&f[16]) == 0x8892 && f[24] == 0x14)
                errs.push_back(f);
        return errs;
    }

    bool Logged(const std::string& text) const
    {
        for (const std::string& line : h.log.lines)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

    // tshark reads the frames as they went out (padded as an adapter pads them).
    void Lint(const std::vector<Bytes>& frames, const char* name)
    {
        const std::string lint = PcapLint();
        if (lint.empty() || std::system("command -v tshark >/dev/null 2>&1") != 0) KOLVARIS_TOOL_MISSING() << "no tshark";
        const std::string path = ::testing::TempDir() + name;
        sim::CSimPcapTap tap;
        ASSERT_TRUE(tap.Open(path)) << tap.Error();
        uint64_t t = 132000000000000000ull;
        for (const Bytes& f : frames) {
            Bytes padded = f;
            if (padded.size() < 60) padded.resize(60, 0);
            tap.Record(padded.data(), padded.size(), t += 10000);
        }
        tap.Close();
        EXPECT_EQ(std::system(("bash '" + lint + "' '" + path + "' >/dev/null").c_str()), 0) << path;
        std::filesystem::remove(path);
    }

    CPnRpcActivity* client = nullptr;
    CPnRpcActivity* server = nullptr;
    bool controllerSends = true;
    Bytes m_request;
    uint16_t m_cycle = 0;
};

TEST_F(ArLifecycleTest, ApplicationReadyGoesOut200msAfterPrmEnd)
{
    ArEntry* ar = Connect(0);
    ASSERT_EQ(cm->ActivateIoData(ar), 1u);
    EXPECT_EQ(ar->m_nARStatus, kArStatusReadyDue);
    EXPECT_EQ(ar->m_pOutputCrs[0].m_nState, 2u);
    EXPECT_TRUE(ar->m_dwFlags & kArFlagStart);
    EXPECT_EQ(PnCmCounterValue(station, kCmCountPrmEnd), 1u);

    Step(195);
    EXPECT_EQ(ar->m_nARStatus, kArStatusReadyDue) << "ApplicationReady must wait its 200 ms";
    if (!client->GetTxBuffer(200, 0)) GTEST_SKIP() << "the RPC engine gives no send buffer yet";
    h.Sent(0).clear();
    Step(10);
    ASSERT_EQ(ar->m_nARStatus, kArStatusReadySent);
    EXPECT_EQ(ar->TimerLeft(), int32_t(kActivityTimeoutUs) - 5000) << "the answer is awaited for the activity timeout";
    EXPECT_EQ(PnCmCounterValue(station, kCmCountAppReadySent), 1u);

    // On the wire: one RPC request carrying IODControlReq 0x0112 with the ARUUID, session key and
    // ControlCommand ApplicationReady.
    const Bytes want = ControlBlock(kBlockAppReadyReq, ArUuid(0), 7, kControlCommandAppReady);
    bool found = false;
    for (const Bytes& f : h.Sent(0))
        found = found || std::search(f.begin(), f.end(), want.begin(), want.end()) != f.end();
    EXPECT_TRUE(found) << "no ApplicationReady request on the wire";
    Lint(h.Sent(0), "application_ready.pcap");
}

TEST_F(ArLifecycleTest, ControllerAnswerEntersDataExchange)
{
    ArEntry* ar = Connect(0);
    ASSERT_EQ(cm->ActivateIoData(ar), 1u);
    ar->m_nARStatus = kArStatusReadySent;  // as the request left

    // An answer for an ARUUID no AR holds changes nothing.
    Bytes other = RpcResponse(0, ControlBlock(0x8112, ArUuid(5), 7, kControlCommandDone));
    client->m_cbReceivedBody = kCmRpcResponseBuffer;  // the whole body area came
    cm->HandleCmResponse(kCmOpControl, other.data(), client, 0, kCmTransportRpc);
    EXPECT_EQ(ar->m_nARStatus, kArStatusReadySent);

    Bytes done = RpcResponse(0, ControlBlock(0x8112, ArUuid(0), 7, kControlCommandDone));
    client->m_cbReceivedBody = kCmRpcResponseBuffer;
    cm->HandleCmResponse(kCmOpControl, done.data(), client, 0, kCmTransportRpc);
    EXPECT_EQ(ar->m_nARStatus, kArStatusDataExchange);
    EXPECT_EQ(ar->TimerLeft(), 0);
    EXPECT_FALSE(ar->m_dwFlags & kArFlagStart);
    EXPECT_TRUE(station->m_wStationStatus & 0x1);
    EXPECT_TRUE(Logged("17 : Profinet IO -> AR with \"plc-0\" is established (device \"io-device\")!"));
    EXPECT_EQ(PnCmCounterValue(station, kCmCountAppReadyAnswered), 1u);
    Step(3000);
    EXPECT_EQ(ar->m_nARStatus, kArStatusDataExchange) << "data exchange has no establishment timer";
}

TEST_F(ArLifecycleTest, FaultyAnswersEndTheAr)
{
    struct Case {
        const char* what;
        uint32_t rpcStatus;
        uint16_t command;
        uint16_t sessionKey;
        uint8_t errCode1, errCode2;  // of the RTA-ERR sent; 0: none
    };
    const Case cases[] = {
        {"refused by the controller", 0xDD811600, kControlCommandDone, 7, 0, 0},
        {"answer without Done", 0, kControlCommandAppReady, 7, 0xFD, 0x15},
        {"other session key", 0, kControlCommandDone, 8, 0xFD, 0x15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ArEntry* ar = Connect(0);
        ar->m_nARStatus = kArStatusReadySent;
        h.Sent(0).clear();
        Bytes answer = RpcResponse(c.rpcStatus, ControlBlock(0x8112, ArUuid(0), c.sessionKey, c.command));
        client->m_cbReceivedBody = kCmRpcResponseBuffer;
        cm->HandleCmResponse(kCmOpControl, answer.data(), client, 0, kCmTransportRpc);
        EXPECT_EQ(ar->m_nARStatus, kArStatusFree);
        EXPECT_TRUE(PnIsNilUuid(ar->m_ARUUID));
        const std::vector<Bytes> errs = ErrFrames();
        if (c.errCode1) {
            ASSERT_EQ(errs.size(), 1u);
            EXPECT_EQ(LoadBe16(&errs[0][18]), 0xFC01) << "faulty answers are refused on the high CR";
            EXPECT_EQ(errs[0][34], c.errCode1);
            EXPECT_EQ(errs[0][35], c.errCode2);
        } else {
            EXPECT_TRUE(errs.empty());
        }
    }
}

TEST_F(ArLifecycleTest, ControlBlockChecks)
{
    ArEntry* ar = Connect(0);
    ar->m_pAlarmCrLow->m_wAlarmSeq = 6;
    struct Case {
        const char* what;
        Bytes block;
        uint32_t length;  // BlockLength as the caller read it
        uint32_t refused;
        PnioStatus status;
    };
    const Bytes u = ArUuid(0);
    auto with = [](Bytes b, size_t at, uint8_t v) {
        b[at] = v;
        return b;
    };
    const Bytes prmEnd = ControlBlock(kBlockPrmEndReq, u, 7, kControlCommandPrmEnd);
    const Case cases[] = {
        {"PrmEnd", prmEnd, 28, 0, {}},
        {"PrmEnd without its command",
         ControlBlock(0x0110, u, 7, kControlCommandAppReady),
         28,
         1,
         {0xDD, 0x81, 0x14, 8}},
        {"wrong session key", ControlBlock(0x0110, u, 8, kControlCommandPrmEnd), 28, 1, {0xDD, 0x81, 0x14, 6}},
        {"short block", prmEnd, 27, 1, {0xDD, 0x81, 0x14, 1}},
        {"block length", with(prmEnd, 3, 27), 28, 1, {0xDD, 0x81, 0x14, 1}},
        {"version high", with(prmEnd, 4, 2), 28, 1, {0xDD, 0x81, 0x14, 2}},
        {"version low", with(prmEnd, 5, 1), 28, 1, {0xDD, 0x81, 0x14, 3}},
        {"reserved word", with(prmEnd, 7, 1), 28, 1, {0xDD, 0x81, 0x14, 4}},
        {"properties", with(prmEnd, 31, 1), 28, 1, {0xDD, 0x81, 0x14, 9}},
        {"PrmEnd with an alarm sequence", ControlBlock(0x0110, u, 7, 1, 3), 28, 1, {0xDD, 0x81, 0x14, 7}},
        {"plug PrmEnd after alarm 5", ControlBlock(0x0111, u, 7, 1, 5), 28, 0, {}},
        {"plug PrmEnd for another alarm", ControlBlock(0x0111, u, 7, 1, 4), 28, 1, {0xDD, 0x81, 0x15, 7}},
        {"plug PrmEnd before any alarm", ControlBlock(0x0111, u, 7, 1, 0x07FF), 28, 1, {0xDD, 0x81, 0x15, 7}},
        {"Release", ControlBlock(0x0114, u, 7, kControlCommandRelease), 28, 0, {}},
        {"Release without its command",
         ControlBlock(0x0114, u, 7, kControlCommandPrmEnd),
         28,
         1,
         {0xDC, 0x81, 0x28, 8}},
        {"ApplicationReady answered", ControlBlock(0x8112, u, 7, kControlCommandDone), 28, 0, {}},
        {"answer not Done (no status)",
         ControlBlock(0x8112, u, 7, kControlCommandAppReady),
         28,
         1,
         {0xEE, 0xEE, 0xEE, 0xEE}},
        {"PrmBegin needs no command", ControlBlock(0x0118, u, 7, 0x0040), 28, 0, {}},
        {"PrmBegin with a reserved word", with(ControlBlock(0x0118, u, 7, 0x0040), 6, 1), 28, 1, {0xDD, 0x81, 0x00, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PnioStatus s = {0xEE, 0xEE, 0xEE, 0xEE};
        EXPECT_EQ(cm->CheckControlBlock(ar, c.length, c.block.data(), &s), c.refused);
        if (c.refused) {
            EXPECT_EQ(0, std::memcmp(&s, &c.status, 4));
        }
    }
    ar->m_pAlarmCrLow->m_wAlarmSeq = 0;
    PnioStatus s = {};
    EXPECT_EQ(cm->CheckControlBlock(ar, 28, ControlBlock(0x0111, u, 7, 1, 0x07FF).data(), &s), 0u)
        << "before the CR's first alarm the plug PrmEnd names 0x07FF";
}

TEST_F(ArLifecycleTest, WatchdogAbortSendsRtaErrAndFreesTheSlotAfterTheAbortTime)
{
    ArEntry* ar = Connect(0);
    ar->m_nARStatus = kArStatusDataExchange;
    ar->m_pOutputCrs[0].m_nState = 2;  // the controller's frames were coming, and stop
    controllerSends = false;
    h.Sent(0).clear();

    uint32_t ms = 0;
    while (ar->m_nARStatus != kArStatusFree && ms < 100) Step(1), ++ms;
    EXPECT_EQ(ms, kWatchdogFactor + 1u) << "the abort follows the watchdog at once";
    const std::vector<Bytes> errs = ErrFrames();
    ASSERT_EQ(errs.size(), 1u);
    const Bytes& f = errs[0];
    ASSERT_EQ(f.size(), 36u);
    const uint8_t head[] = {0x02, 0,    0,    0,    0,    0x99, 0x02, 0,    0,    0,    1,    0,
                            0x81, 0x00, 0xA0, 0x00, 0x88, 0x92, 0xFE, 0x01, 0x03, 0x01, 0x00, 0x01,
                            0x14, 0x01, 0xFF, 0xFF, 0xFF, 0xFE, 0x00, 0x04, 0xCF, 0x81, 0xFD, 0x05};
    EXPECT_EQ(Bytes(f.begin(), f.end()), Bytes(std::begin(head), std::end(head)));
    EXPECT_EQ(station->m_nRtaErrorCount, 1u);
    EXPECT_EQ(station->m_aRtaErrors[0].abPnioStatus[3], 0x05);
    EXPECT_EQ(PnCmLastStatusValue(station, kCmLastRtaErrSent).bErrorCode2, 0x05);
    // One line for the end, naming its cause rather than the ERR that followed it.
    EXPECT_TRUE(
        Logged("18 : Profinet IO -> AR with \"plc-0\" is aborted (device \"io-device\"): watchdog expired, no "
               "frames from the controller!"));
    EXPECT_FALSE(Logged("is released"));

    // The slot stays taken (its ARUUID bound) for the abort time, then it is free.
    EXPECT_FALSE(PnIsNilUuid(ar->m_ARUUID));
    EXPECT_EQ(cm->FindArByUuid(ArUuid(0).data()), ar);
    Step(498);
    EXPECT_FALSE(PnIsNilUuid(ar->m_ARUUID));
    Step(3);
    EXPECT_TRUE(PnIsNilUuid(ar->m_ARUUID));
    EXPECT_FALSE(ar->m_dwFlags & kArFlagReleasePending);
    EXPECT_EQ(ErrFrames().size(), 1u) << "one ERR per abort";
    Lint(errs, "watchdog_rta_err.pcap");
}

TEST_F(ArLifecycleTest, EstablishmentTimeouts)
{
    struct Case {
        uint8_t status;
        uint8_t errCode2;  // 0: no timeout in this status
    };
    const Case cases[] = {
        {kArStatusConnected, 0x06},     {kArStatusPrmBegin, 0x06},      {kArStatusReadySent, 0x18},
        {kArStatusRtc3ReadySent, 0x18}, {kArStatusPlugReadySent, 0x18}, {kArStatusDataExchange, 0},
        {kArStatusRtc3Established, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.status));
        ArEntry* ar = Connect(0);
        ar->m_nARStatus = c.status;
        h.Sent(0).clear();
        h.log.lines.clear();
        Step(kActivityTimeoutUs / 1000 - 1);
        EXPECT_EQ(ar->m_nARStatus, c.status);
        Step(2);
        const std::vector<Bytes> errs = ErrFrames();
        if (!c.errCode2) {
            EXPECT_EQ(ar->m_nARStatus, c.status);
            EXPECT_TRUE(errs.empty());
            cm->ReleaseAr(ar);
            continue;
        }
        EXPECT_EQ(ar->m_nARStatus, kArStatusFree);
        EXPECT_TRUE(PnIsNilUuid(ar->m_ARUUID));
        ASSERT_EQ(errs.size(), 1u);
        EXPECT_EQ(errs[0][35], c.errCode2);
        EXPECT_TRUE(Logged("20 : Profinet IO, Fehler bei Verbindungsaufbau, AR wird abgebaut. pAR->m_nARStatus = " +
                           std::to_string(c.status)));
        char end[96];
        std::snprintf(end, sizeof end, "is aborted (device \"io-device\"): RTA-ERR sent, PNIO status CF 81 FD %02X!",
                      c.errCode2);
        EXPECT_TRUE(Logged(end));
    }
}

std::vector<uint32_t> ResponseStatuses(const std::vector<Bytes>& frames);

// A device-access AR (ARType 6, DeviceAccess) stays in status 2: its AR timer is no establishment
// timeout but an idle time of CMInitiatorActivityTimeoutFactor x 100 ms that each of its requests starts
// again. Read every second for 30 s it lives; left idle it ends after 10 s, without the establishment
// error's log, and its ARUUID is unknown from then on.
TEST_F(ArLifecycleTest, DeviceAccessArLivesWhileItsControllerUsesIt)
{
    constexpr uint16_t kTimeoutFactor = 100;  // 10 s
    station->m_byDcpState = 6;
    const Bytes uuid = ArUuid(5);
    const uint8_t activityUuid[16] = {0x5A, 0x5B};
    server->SetupCall(kPeerMac.data(), 0xC80AA8C0, 0x8894, activityUuid, nullptr, nullptr);
    server->m_nPortIndex = 0;

    const char name[] = "engineering";
    Bytes arBlock(58 + sizeof name - 1, 0);
    Put16(arBlock, 0, 0x0101);
    Put16(arBlock, 2, uint16_t(arBlock.size() - 4));
    arBlock[4] = 1;
    Put16(arBlock, 6, kArTypeSupervisor);
    std::memcpy(&arBlock[8], uuid.data(), 16);
    Put16(arBlock, 24, 1);
    std::memcpy(&arBlock[26], kPeerMac.data(), 6);
    const uint8_t object[16] = {0xDE, 0xA0, 0x00, 0x00, 0x6C, 0x97, 0x11, 0xD1, 0x82, 0x71, 0, 1, 0, 2, 0, 3};
    std::memcpy(&arBlock[32], object, 16);
    StoreBe32(&arBlock[48], 0x00000111);  // state 1, parameterisation server, DeviceAccess
    Put16(arBlock, 52, kTimeoutFactor);
    Put16(arBlock, 54, 0x8892);
    Put16(arBlock, 56, uint16_t(sizeof name - 1));
    std::memcpy(&arBlock[58], name, sizeof name - 1);
    Bytes readHeader(64, 0);
    Put16(readHeader, 0, 0x0009);
    Put16(readHeader, 2, 60);
    readHeader[4] = 1;
    std::memcpy(&readHeader[8], uuid.data(), 16);
    Put16(readHeader, 28, 1);
    Put16(readHeader, 30, 1);
    Put16(readHeader, 34, 0xAFF0);  // I&M0
    StoreBe32(&readHeader[36], 100);
    const Bytes read = cmtest::NdrRequest(readHeader);

    h.Sent(0).clear();
    ServeOnServer(0, cmtest::NdrRequest(arBlock));
    ASSERT_EQ(ResponseStatuses(h.Sent(0)), (std::vector<uint32_t>{0u}));
    ArEntry* ar = cm->FindArByUuid(uuid.data());
    ASSERT_NE(ar, nullptr);
    ASSERT_EQ(ar->m_nARStatus, kArStatusConnected);
    controllerSends = false;
    h.log.lines.clear();
    for (int second = 1; second <= 30; ++second) {
        Step(1000);
        h.Sent(0).clear();
        ServeOnServer(2, read);
        ASSERT_EQ(ResponseStatuses(h.Sent(0)), (std::vector<uint32_t>{0u})) << "read at " << second << " s";
    }
    EXPECT_EQ(ar->m_nARStatus, kArStatusConnected);
    Step(kTimeoutFactor * 100 - 50);
    EXPECT_EQ(ar->m_nARStatus, kArStatusConnected) << "idle for less than its timeout";
    Step(100);
    EXPECT_EQ(ar->m_nARStatus, kArStatusFree);
    EXPECT_EQ(cm->FindArByUuid(uuid.data()), nullptr);
    EXPECT_FALSE(Logged("Fehler bei Verbindungsaufbau"));
    h.Sent(0).clear();
    ServeOnServer(2, read);
    EXPECT_EQ(ResponseStatuses(h.Sent(0)), (std::vector<uint32_t>{0xDE814005u}));
}

// The controller's Release (operation 1) and a release block in a Control (operation 4) through the
// responder: answered Done, the AR aborted with CF 81 FD 0F or CF 81 FD 02 and its slot freed.
// A read asking for less than the record holds gets the whole record while the caller's ArgsMaximum
// holds it; an answer beyond ArgsMaximum is refused (DE 81 40 00, CMRPC ArgsLength invalid) with the
// bare response header, never sent longer than the caller takes.
TEST_F(ArLifecycleTest, ReadAnswersNeverExceedArgsMaximum)
{
    Connect(0);
    struct Case {
        uint32_t recordDataLength, argsMaximum;
        uint32_t status;
        uint32_t cbRecord;
    } const cases[] = {
        {4096, 62430, 0, 60},
        {10, 62430, 0, 60},
        {60, 124, 0, 60},
        {10, 74, PnioStatusValue(0xDE, 0x81, 0x40, 0x00), 0},
    };
    for (const Case& c : cases) {
        Bytes read(64, 0);
        Put16(read, 0, 0x0009);
        Put16(read, 2, 60);
        read[4] = 1;
        std::memcpy(&read[8], ArUuid(0).data(), 16);
        Put16(read, 28, 1);
        Put16(read, 30, 1);
        Put16(read, 34, 0xAFF0);
        StoreBe32(&read[36], c.recordDataLength);
        const CmExchange x = ServeBlock(2, read, c.argsMaximum);
        SCOPED_TRACE(testing::Message() << "RecordDataLength " << c.recordDataLength << ", ArgsMaximum "
                                        << c.argsMaximum);
        ASSERT_EQ(x.nSent, 1u);
        const uint8_t* sent = x.pSent;
        EXPECT_EQ(LoadLe32(sent), PnioStatusRpcValue(PnioStatusFromValue(c.status)));
        EXPECT_EQ(LoadLe32(sent + 4), 64 + c.cbRecord);
        EXPECT_LE(LoadLe32(sent + 4), c.argsMaximum);
        EXPECT_EQ(LoadBe16(sent + 20), 0x8009);
        EXPECT_EQ(LoadBe32(sent + 20 + 36), c.cbRecord);
        EXPECT_EQ(x.cbSent, 20 + 64 + c.cbRecord);
    }
}

TEST_F(ArLifecycleTest, ReleaseRequestsEndTheAr)
{
    struct Case {
        uint16_t operation;
        uint8_t errCode2;
    };
    for (const Case& c : {Case{kCmOpRelease, 0x0F}, Case{kCmOpControl, 0x02}}) {
        SCOPED_TRACE(c.operation);
        ArEntry* ar = Connect(0);
        ar->m_nARStatus = kArStatusDataExchange;
        h.Sent(0).clear();
        h.log.lines.clear();
        const CmExchange x = ServeRelease(c.operation);

        ASSERT_EQ(x.nSent, 1u);
        ASSERT_GE(x.cbSent, 52u);
        EXPECT_EQ(LoadBe16(x.pSent + 20), 0x8114);
        EXPECT_EQ(LoadBe16(x.pSent + 20 + 28), kControlCommandDone);
        EXPECT_EQ(ar->m_nARStatus, kArStatusFree);
        EXPECT_TRUE(PnIsNilUuid(ar->m_ARUUID));
        const std::vector<Bytes> errs = ErrFrames();
        ASSERT_EQ(errs.size(), 1u);
        EXPECT_EQ(errs[0][35], c.errCode2);
        // The ERR that follows the Release is part of it: the end is the Release's, once.
        EXPECT_TRUE(Logged("17 : Profinet IO -> AR with \"plc-0\" is released (device \"io-device\")!"));
        EXPECT_FALSE(Logged("is aborted"));
    }
}

// On a hardware variant the controller's plug PrmEnd (0x0111) tells the linked object 88, and a release
// block in a Control (0x0114) tells it 90; a Release (operation 1) tells it neither.
TEST_F(ArLifecycleTest, HardwareVariantHearsOfPlugPrmEndAndReleaseControl)
{
    sim::CSimClock clock;
    sim::CSimLinkedObject linked(clock, nullptr);
    h.host.linked = &linked;
    h.stack->m_wInitFlags = -1;  // a hardware variant
    auto codes = [&] {
        std::vector<uint32_t> out;
        for (const auto& r : linked.Requests())
            if (r.code == 88 || r.code == 90) out.push_back(r.code);
        return out;
    };

    ArEntry* ar = Connect(0);
    ar->m_nARStatus = kArStatusDataExchange;
    ar->m_pAlarmCrLow->m_wAlarmSeq = 0;
    linked.Clear();
    ServeBlock(kCmOpControl, ControlBlock(kBlockPlugPrmEndReq, ArUuid(0), 7, kControlCommandPrmEnd, 0x07FF));
    EXPECT_EQ(codes(), std::vector<uint32_t>{88});

    for (uint16_t operation : {kCmOpControl, kCmOpRelease}) {
        SCOPED_TRACE(operation);
        ar = Connect(0);
        ar->m_nARStatus = kArStatusDataExchange;
        linked.Clear();
        ServeRelease(operation);
        EXPECT_EQ(ar->m_nARStatus, kArStatusFree);
        EXPECT_EQ(codes(), operation == kCmOpControl ? std::vector<uint32_t>{90} : std::vector<uint32_t>{});
    }
    h.host.linked = nullptr;
    h.stack->m_wInitFlags = 0;
}

// A connect without AlarmCRBlockReq (a device-access AR) leaves the AR without an alarm endpoint: its
// end by Release or by the watchdog sends no RTA PDU at all.
TEST_F(ArLifecycleTest, ArWithoutAlarmCrEndsWithoutRtaPdu)
{
    for (int watchdog = 0; watchdog < 2; ++watchdog) {
        SCOPED_TRACE(watchdog);
        ArEntry* ar = Connect(0, false);
        ar->m_nARStatus = kArStatusDataExchange;
        h.Sent(0).clear();
        if (watchdog) {
            ar->m_pOutputCrs[0].m_nState = 2;
            controllerSends = false;
            for (uint32_t ms = 0; ar->m_nARStatus != kArStatusFree && ms < 100; ++ms) Step(1);
            Step(600);  // past the abort time
            controllerSends = true;
        } else {
            const CmExchange x = ServeRelease(kCmOpRelease);
            ASSERT_EQ(x.nSent, 1u);
            EXPECT_EQ(LoadBe16(x.pSent + 20), 0x8114);
        }
        EXPECT_EQ(ar->m_nARStatus, kArStatusFree);
        EXPECT_TRUE(PnIsNilUuid(ar->m_ARUUID));
        for (const Bytes& f : h.Sent(0))
            EXPECT_FALSE(f.size() >= 20 && LoadBe16(&f[16]) == 0x8892 &&
                         (LoadBe16(&f[18]) == 0xFC01 || LoadBe16(&f[18]) == 0xFE01))
                << "RTA PDU on FrameID 0x" << std::hex << LoadBe16(&f[18]);
        EXPECT_EQ(station->m_nRtaErrorCount, 0u);
    }
}

// The PNIO statuses of the RPC responses port 0 sent (untagged UDP frames, packet type 2).
std::vector<uint32_t> ResponseStatuses(const std::vector<Bytes>& frames)
{
    std::vector<uint32_t> out;
    for (const Bytes& f : frames)
        if (f.size() >= 42 + 80 + 4 && LoadBe16(&f[12]) == 0x0800 && f[23] == 17 && f[42 + 1] == 2)
            out.push_back(LoadLe32(&f[42 + 80]));
    return out;
}

// A user record write waits for the host when the AR ends. Aborted by the watchdog, the AR keeps its
// transports for the abort time: the waiting call is answered with an error, also when the activity
// that holds it is not the AR's own. Released, the AR's activity ends with the AR: no answer.
TEST_F(ArLifecycleTest, WriteWaitingForTheHostIsNeverAnsweredOkOnceTheArEnds)
{
    struct Case {
        const char* name;
        bool release;
        bool boundToAr;  // the activity is the one the AR's connect bound
        bool answered;   // an answer (with an error) is expected
    };
    const Case cases[] = {{"watchdog, the AR's activity", false, true, true},
                          {"watchdog, another activity", false, false, true},
                          {"release, the AR's activity", true, true, false}};
    station->m_byDcpState = 6;  // name and address: calls are served
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArEntry* ar = Connect(0);
        ar->m_nARStatus = kArStatusDataExchange;
        ar->m_pOutputCrs[0].m_nState = 2;
        if (!c.boundToAr) std::memset(server->m_abArUuid, 0, 16);
        for (uint32_t i = 0; i < cm->m_nSubmoduleCount; ++i) cm->m_pSubmodules[i].m_pOwnerAr = ar;
        const uint8_t activityUuid[16] = {0x77, 0x66, 0x55};
        server->SetupCall(kPeerMac.data(), 0xC80AA8C0, 0x8894, activityUuid, nullptr, nullptr);
        server->m_nPortIndex = 0;

        // An IODWriteReq of user record 0x0100 (slot 1), a complete call of the server activity.
        Bytes body(20 + 64 + 4, 0);
        StoreLe32(&body[0], 4096);
        StoreLe32(&body[4], 68);
        StoreLe32(&body[16], 68);
        uint8_t* hdr = &body[20];
        StoreBe16(hdr, 0x0008);
        StoreBe16(hdr + 2, 60);
        hdr[4] = 1;
        std::memcpy(hdr + 8, ArUuid(0).data(), 16);
        StoreBe16(hdr + 28, 1);
        StoreBe16(hdr + 30, 1);
        StoreBe16(hdr + 34, 0x0100);
        StoreBe32(hdr + 36, 4);
        h.Sent(0).clear();
        ServeOnServer(3, body);
        ASSERT_TRUE(ar->m_PendingHostRecord.m_dwRecordWait & kRecordWaitHostWrite) << "the write waits";
        ASSERT_TRUE(ResponseStatuses(h.Sent(0)).empty());

        if (c.release) {
            ServeRelease(kCmOpRelease);
        } else {
            controllerSends = false;
            for (uint32_t ms = 0; ar->m_nARStatus != kArStatusFree && ms < 100; ++ms) Step(1);
            controllerSends = true;
        }
        ASSERT_EQ(ar->m_nARStatus, kArStatusFree);
        // The station's cycles hand the activity's call on until the abort time is over.
        CPnStationCycleCalls calls;
        for (int ms = 0; ms < 700; ++ms) {
            Step(1);
            PnDispatchQueuedRequests(*station, false, calls);
        }
        const std::vector<uint32_t> statuses = ResponseStatuses(h.Sent(0));
        for (uint32_t st : statuses) EXPECT_EQ(st, 0xDF80B500u) << std::hex << st;
        EXPECT_EQ(statuses.size(), c.answered ? 1u : 0u);
        EXPECT_EQ(server->IsBusy(nullptr), 0u);
        server->EndCall();
    }
}

// A Connect refused on the activity that a running AR's controller uses ends that call only: the
// activity stays bound to the AR and serves its Release.
TEST_F(ArLifecycleTest, RefusedConnectLeavesTheArItsActivity)
{
    ArEntry* ar = Connect(0);
    ar->m_nARStatus = kArStatusDataExchange;
    const uint8_t activityUuid[16] = {0x44, 0x33, 0x22};
    server->SetupCall(kPeerMac.data(), 0xC80AA8C0, 0x8894, activityUuid, nullptr, nullptr);
    server->m_nPortIndex = 0;

    // An ARBlockReq of another AR with BlockVersionHigh 2: DB 81 01 02, no AR taken.
    Bytes block(58 + 4, 0);
    StoreBe16(&block[0], 0x0101);
    StoreBe16(&block[2], 58);
    block[4] = 2;
    std::memcpy(&block[8], ArUuid(1).data(), 16);
    StoreBe16(&block[56], 4);
    std::memcpy(&block[58], "plc2", 4);
    Bytes body(20, 0);
    StoreLe32(&body[0], 4096);
    StoreLe32(&body[4], uint32_t(block.size()));
    StoreLe32(&body[16], uint32_t(block.size()));
    body.insert(body.end(), block.begin(), block.end());
    h.Sent(0).clear();
    ServeOnServer(0, body);
    EXPECT_EQ(ResponseStatuses(h.Sent(0)), (std::vector<uint32_t>{0xDB810102u}));
    EXPECT_TRUE(server->HasArUuid(ArUuid(0).data())) << "the activity is still the AR's";
    EXPECT_EQ(std::memcmp(server->m_abActivityUuid, activityUuid, 16), 0);
    EXPECT_EQ(server->IsBusy(nullptr), 0u);
    EXPECT_EQ(ar->m_nARStatus, kArStatusDataExchange);

    // The AR's Release on the same activity is served.
    h.Sent(0).clear();
    Bytes release(20, 0);
    const Bytes rb = ControlBlock(kBlockReleaseReq, ArUuid(0), 7, kControlCommandRelease);
    StoreLe32(&release[0], 4096);
    StoreLe32(&release[4], uint32_t(rb.size()));
    StoreLe32(&release[16], uint32_t(rb.size()));
    release.insert(release.end(), rb.begin(), rb.end());
    ServeOnServer(1, release);
    EXPECT_EQ(ResponseStatuses(h.Sent(0)), (std::vector<uint32_t>{0u}));
    EXPECT_EQ(ar->m_nARStatus, kArStatusFree);
}

TEST_F(ArLifecycleTest, PrmEndWithoutFullDuplexLinkAbortsWithFd24)
{
    ArEntry* ar = Connect(0);
    h.host.ports[0]->m_wOperationalMauType = 15;  // 100 Mbit/s half duplex
    h.Sent(0).clear();
    EXPECT_EQ(cm->ActivateIoData(ar), 0u);
    EXPECT_EQ(ar->m_nARStatus, kArStatusFree);
    EXPECT_TRUE(PnIsNilUuid(ar->m_ARUUID));
    const std::vector<Bytes> errs = ErrFrames();
    ASSERT_EQ(errs.size(), 1u);
    EXPECT_EQ(errs[0][35], 0x24);
    EXPECT_TRUE(Logged("is aborted (device \"io-device\"): RTA-ERR sent, PNIO status CF 81 FD 24!"));
    Lint(errs, "prmend_no_link_rta_err.pcap");
}

TEST_F(ArLifecycleTest, ReleaseGivesEverythingBack)
{
    ArEntry* first = Connect(0);
    ArEntry* second = Connect(1);
    second->m_nARStatus = kArStatusDataExchange;
    const uint8_t alarmLimit = h.stack->m_nAlarmLimit;
    const uint8_t repeatLimit = h.stack->m_nRepeatLimit;

    // Slot 1 is owned by the first AR and shared by the second, which expects it as locked.
    SubmoduleEntry& real = cm->m_pSubmodules[0];
    real.m_pOwnerAr = first;
    real.m_nOwnerKind = 3;
    real.m_apSharingArs[0] = second;
    real.m_awSharingKinds[0] = 3;
    // Slot 2 is only shared by the first.
    SubmoduleEntry& shared = cm->m_pSubmodules[1];
    shared.m_pOwnerAr = second;
    shared.m_apSharingArs[0] = first;
    second->m_pExpectedSubmodules = static_cast<SubmoduleEntry*>(h.stack->AllocMessage(sizeof(SubmoduleEntry)));
    std::memset(second->m_pExpectedSubmodules, 0, sizeof(SubmoduleEntry));
    second->m_nExpectedCount = 1;
    SubmoduleEntry& expected = second->m_pExpectedSubmodules[0];
    expected.m_wSlot = 1;
    expected.m_wSubslot = 1;
    expected.m_wDiffCode = 512;
    expected.m_wDiffFlags = 0x43;
    // What the first AR's connect took from the stack allocator.
    first->m_pExpectedSubmodules = static_cast<SubmoduleEntry*>(h.stack->AllocMessage(2 * sizeof(SubmoduleEntry)));
    first->m_nExpectedCount = 2;
    std::memset(first->m_pExpectedSubmodules, 0, 2 * sizeof(SubmoduleEntry));
    first->m_pOutputCrs[0].m_ppDataObjects.Set(static_cast<SubmoduleEntry**>(h.stack->AllocMessage(16)));
    first->m_pOutputCrs[0].m_ppIocsObjects.Set(static_cast<SubmoduleEntry**>(h.stack->AllocMessage(16)));
    first->m_pAlarmCrLow->m_pSavedFrame = static_cast<uint8_t*>(h.stack->AllocMessage(58));
    cm->m_pStoredConnect = static_cast<uint8_t*>(h.stack->AllocMessage(100));
    PnNotifyEntry* note = nullptr;
    ASSERT_TRUE(first->m_pNotifyFree->Get(&note));
    note->pPayload = h.stack->AllocMessage(40);
    ASSERT_TRUE(first->m_pNotifyPending->Put(note));

    // Events and their forwarding pending for the station: the AR's end takes both marks.
    station->m_wStateFlags |= kStationStateNewEvents | kStationStateForwarding | kStationStateIoScan;

    // A connect refused after the owners were assigned: the AR never left status 0.
    first->m_nARStatus = kArStatusFree;
    cm->ReleaseAr(first);
    EXPECT_EQ(station->m_wStateFlags & (kStationStateNewEvents | kStationStateForwarding | kStationStateIoScan),
              kStationStateIoScan);

    EXPECT_TRUE(PnIsNilUuid(first->m_ARUUID));
    EXPECT_EQ(first->m_wARType, 0u);
    EXPECT_EQ(first->m_szStationName[0], 0);
    EXPECT_EQ(first->m_pExpectedSubmodules, nullptr);
    EXPECT_EQ(first->m_nExpectedCount, 0u);
    EXPECT_EQ(first->m_pOutputCrs[0].m_ppDataObjects, nullptr);
    EXPECT_EQ(first->m_pAlarmCrLow->m_pSavedFrame, nullptr);
    EXPECT_EQ(cm->m_pStoredConnect, nullptr);
    EXPECT_EQ(first->m_pNotifyPending->Count(), 0);
    EXPECT_EQ(first->m_pNotifyFree->Count(), kArNotifyRingCapacity);
    EXPECT_EQ(first->m_pAlarmCrLow->m_wRemoteAlarmRef, 0u);
    EXPECT_EQ(first->m_pAlarmCrHigh->m_nSendState, 0u);
    EXPECT_EQ(first->m_pAlarmCrLow->m_pAr, first) << "the CR stays the slot's";
    EXPECT_EQ(h.stack->m_nAlarmLimit, alarmLimit - 8);
    EXPECT_EQ(h.stack->m_nRepeatLimit, repeatLimit - 2);
    EXPECT_FALSE(first->m_dwFlags & kArFlagPrimary);

    // Ownership went back although the AR had no status: the sharing AR in data exchange took slot 1 and
    // hears of it; the first AR left slot 2's sharing list.
    EXPECT_EQ(real.m_pOwnerAr, second);
    EXPECT_EQ(real.m_apSharingArs[0], nullptr);
    EXPECT_EQ(expected.m_wDiffFlags, 0x3u);
    EXPECT_EQ(expected.m_dwInputLength, real.m_dwInputLength);
    SubmoduleEvent* event = nullptr;
    ASSERT_TRUE(second->m_pEventPending->Get(&event));
    EXPECT_EQ(event->m_nKind, kSubmoduleEventReleased);
    EXPECT_EQ(event->m_nSubmoduleIndex, 0u);
    second->m_pEventFree->Put(event);
    EXPECT_EQ(shared.m_pOwnerAr, second);
    EXPECT_EQ(shared.m_apSharingArs[0], nullptr);
    // The second AR, in data exchange, is now the first application AR.
    EXPECT_TRUE(second->m_dwFlags & kArFlagPrimary);

    // A release of the running second AR is logged and written to the history; a second release of
    // the same slot changes nothing more.
    h.log.lines.clear();
    const uint32_t events = h.stack->m_nEventCount;
    cm->ReleaseAr(second);
    EXPECT_TRUE(Logged("17 : Profinet IO -> AR with \"plc-1\" is released (device \"io-device\")!"));
    EXPECT_EQ(h.stack->m_nEventCount, events + 1);
    EXPECT_EQ(h.stack->m_aEventHistory[h.stack->m_nEventWrite].wCode, 1u);
    EXPECT_EQ(real.m_pOwnerAr, nullptr);
    h.log.lines.clear();
    cm->ReleaseAr(second);
    EXPECT_TRUE(h.log.lines.empty());
    EXPECT_EQ(h.stack->m_nAlarmLimit, 2u) << "the limits never fall below 2";
    EXPECT_EQ(h.stack->m_nRepeatLimit, 2u);
}

// The AR that becomes the first application AR at a release, a blocked one or one in data exchange,
// is reported to a host that wants reports as at a connect (code 7, argument the station index).
TEST_F(ArLifecycleTest, PromotedFirstArIsReportedToTheHost)
{
    sim::CSimClock clock;
    sim::CSimLinkedObject linked{clock, nullptr};
    h.host.linked = &linked;
    station->m_wNotifyFlags = 1;
    const struct {
        const char* name;
        uint32_t flags;
        uint8_t status;
    } cases[] = {{"blocked", kArFlagPrimaryBlocked, kArStatusConnected}, {"in data exchange", 0, kArStatusDataExchange}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ArEntry* first = Connect(0);
        ArEntry* second = Connect(1);
        second->m_dwFlags |= c.flags;
        second->m_nARStatus = c.status;
        linked.Clear();
        cm->ReleaseAr(first);
        EXPECT_TRUE(second->m_dwFlags & kArFlagPrimary);
        std::vector<std::pair<uint32_t, uint32_t>> reports;  // (argument, AR index)
        for (const auto& r : linked.Requests())
            if (r.code == 7 && r.data.size() >= 4) reports.emplace_back(r.argument, LoadLe16(&r.data[2]));
        EXPECT_EQ(reports, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 0}, {station->m_nStationIndex, 1}}));
        cm->ReleaseAr(second);
    }
    station->m_wNotifyFlags = 0;
    h.host.linked = nullptr;
}

// With the adapter's timed sends a release clears the state word of the station's interface submodule;
// a device leaves its ports' send schedules alone (that is the controller's part).
TEST_F(ArLifecycleTest, ReleaseWithTimedSendsClearsTheInterfaceState)
{
    SubmoduleEntry& interface = cm->m_pSubmodules[1];
    interface.m_wKind |= kSubmoduleKindInterface;
    for (bool timed : {false, true}) {
        SCOPED_TRACE(timed);
        ArEntry* ar = Connect(0);
        ar->m_nARStatus = kArStatusDataExchange;
        interface.m_dwState = 0x60;
        if (timed) h.stack->m_dwModeFlags |= kPnModeHardwarePorts;
        h.stack->m_nControllerSyncState = 3;
        cm->ReleaseAr(ar);
        EXPECT_EQ(interface.m_dwState, timed ? 0u : 0x60u);
        EXPECT_EQ(h.stack->m_nControllerSyncState, 3u);
        h.stack->m_dwModeFlags &= ~kPnModeHardwarePorts;
    }
    interface.m_wKind &= uint16_t(~kSubmoduleKindInterface);
}

// PDPortDataAdjust of port 1 (slot 0, subslot 0x8001) with the given AdjustMAUType: domain boundary
// ingress, peer-to-peer boundary and DCP boundary (identify and hello blocked).
Bytes PortDataAdjust(uint16_t mauType)
{
    Bytes b = {0x02, 0x02, 0x00, 0x48, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x01, 0x02, 0x09, 0x00, 0x10,
               0x01, 0x01, 0x00, 0x00, 0,    0,    0,    1,    0,    0,    0,    0,    0,    0,    0,    0,
               0x02, 0x0E, 0x00, 0x08, 0x01, 0x00, 0x00, 0x00, 0,    0,    0x00, 0x00, 0x02, 0x24, 0x00, 0x0C,
               0x01, 0x00, 0x00, 0x00, 0,    0,    0,    1,    0,    0,    0,    0,    0x02, 0x25, 0x00, 0x0C,
               0x01, 0x00, 0x00, 0x00, 0,    0,    0,    3,    0,    0,    0,    0};
    Put16(b, 40, mauType);
    return b;
}

// A port host with a multicast filter, recording what is set and deleted.
class CFilterPortHost final : public CPnPortHost {
public:
    std::vector<std::pair<uint8_t, uint32_t>> sets;  // (last MAC byte, enable)
    bool HasAdapter() override { return true; }
    bool HasMulticastFilter() override { return true; }
    QvResult FilterSet(const uint8_t* mac, uint32_t enable) override
    {
        sets.emplace_back(mac[5], enable);
        return 0;
    }
};

class ArActivationTest : public ArLifecycleTest {
protected:
    CPnPort* Port() { return h.host.ports[0]; }

    uint32_t WriteRecord(uint16_t ar, uint16_t index, uint16_t slot, uint16_t subslot, const Bytes& data)
    {
        Bytes request(64, 0);
        Put16(request, 0, 0x0008);
        Put16(request, 2, 60);
        request[4] = 1;
        const Bytes uuid = ArUuid(ar);
        std::memcpy(&request[8], uuid.data(), 16);
        Put16(request, 28, slot);
        Put16(request, 30, subslot);
        Put16(request, 34, index);
        StoreBe32(&request[36], uint32_t(data.size()));
        request.insert(request.end(), data.begin(), data.end());
        uint32_t sendNow = 1;
        return cm->WriteRecord(request.data(), nullptr, uint32_t(data.size()), 0, &sendNow, kCmTransportRpc);
    }
};

TEST_F(ArActivationTest, PrmEndWithoutPortRecordsResetsThePortValues)
{
    // Values left from earlier ARs that no record of this one holds (flags clear).
    CPnPort* port = Port();
    port->SetCheckMauType(0x1000);
    port->SetCheckLinkState(1);
    port->SetCheckLineDelay(1000);
    port->SetPeerToPeerBoundary(1);
    port->SetDcpBoundary(3);
    port->SetDomainBoundaryIngress(1);
    port->SetDomainBoundaryEgress(1);
    h.stack->m_wBoundaryWord = kPdevBoundaryIngress | kPdevBoundaryEgress | kPdevBoundaryDcpIdentify;
    CFilterPortHost filters;
    CPnPortHost* owner = port->GetOwner();
    port->SetOwner(&filters);

    ArEntry* ar = Connect(0);
    const uint32_t result = cm->ActivateIoData(ar);
    port->SetOwner(owner);
    ASSERT_EQ(result, 1u);
    EXPECT_EQ(port->GetCheckMauType(), 0);
    EXPECT_EQ(port->GetCheckLinkState(), 0);
    EXPECT_EQ(port->GetCheckLineDelay(), 0u);
    EXPECT_EQ(port->GetPeerToPeerBoundary(), 0u);
    EXPECT_EQ(port->GetDcpBoundary(), 0u);
    EXPECT_EQ(port->GetDomainBoundaryIngress(), 0u);
    EXPECT_EQ(port->GetDomainBoundaryEgress(), 0u);
    EXPECT_EQ(h.stack->m_wBoundaryWord, 0);
    const uint8_t allOnes[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(std::memcmp(port->m_abMrpDomainUuid, allOnes, 16), 0) << "the default MRP domain UUID";
    // The DCP multicast filters the old boundary had set are opened again.
    EXPECT_EQ(filters.sets, (std::vector<std::pair<uint8_t, uint32_t>>{{0x00, 0}, {0x01, 0}}));
    EXPECT_EQ(h.host.parameterSaves, 0u) << "defaults alone are nothing to save";
}

TEST_F(ArActivationTest, AdjustedPortValuesStayAndAreSaved)
{
    CPnPort* port = Port();
    port->SetAutonegAdvertisedCap(0xFFFF);
    ArEntry* ar = Connect(0);
    ASSERT_EQ(WriteRecord(0, 0x802F, 0, 0x8001, PortDataAdjust(kMau100FullDuplex)), 0u);
    ASSERT_EQ(port->GetAdjustMauType(), kMau100FullDuplex);

    ASSERT_EQ(cm->ActivateIoData(ar), 1u) << "the adjusted MAU type is the one the link runs with";
    EXPECT_EQ(port->GetAdjustMauType(), kMau100FullDuplex);
    EXPECT_EQ(port->GetPeerToPeerBoundary(), 1u);
    EXPECT_EQ(port->GetDcpBoundary(), 3u);
    EXPECT_EQ(port->GetDomainBoundaryIngress(), 1u);
    EXPECT_EQ(h.stack->m_wBoundaryWord, kPdevBoundaryIngress | kPdevBoundaryDcpIdentify | kPdevBoundaryDcpHello);
    EXPECT_EQ(h.host.parameterSaves, 1u);
    EXPECT_FALSE(cm->m_dwCmFlags & kCmFlagPortDataChanged);
    EXPECT_TRUE(station->m_wStateFlags & kStationStateMauTypes) << "the new MAU type is applied";

    // The next PrmEnd without a record keeps what the controller adjusted, and saves nothing.
    cm->ReleaseAr(ar);
    ar = Connect(0);
    ASSERT_EQ(cm->ActivateIoData(ar), 1u);
    EXPECT_EQ(port->GetAdjustMauType(), kMau100FullDuplex);
    EXPECT_EQ(port->GetDcpBoundary(), 3u);
    EXPECT_EQ(h.host.parameterSaves, 1u);
}

TEST_F(ArActivationTest, MauTypeChangeThatCostsTheLinkAbortsWithFd1B)
{
    struct Case {
        const char* what;
        uint16_t adjusted;  // 0: a stale AdjustMAUType that no record holds
        uint16_t stale;
    };
    const Case cases[] = {
        {"adjusted to 10 Mbit/s while the link runs 100 Mbit/s", kMau10FullDuplex, 0},
        {"a MAU type no record holds goes back to auto-negotiation", 0, kMau100FullDuplex},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CPnPort* port = Port();
        port->SetAutonegAdvertisedCap(0xFFFF);
        port->m_wAdjustFlags = 0;
        port->SetAdjustMauType(c.stale);
        ArEntry* ar = Connect(0);
        if (c.adjusted) {
            ASSERT_EQ(WriteRecord(0, 0x802F, 0, 0x8001, PortDataAdjust(c.adjusted)), 0u);
        }
        h.Sent(0).clear();
        EXPECT_EQ(cm->ActivateIoData(ar), 0u);
        EXPECT_EQ(ar->m_nARStatus, kArStatusFree);
        EXPECT_TRUE(station->m_wStateFlags & kStationStateMauTypes);
        EXPECT_FALSE(cm->m_dwCmFlags & kCmFlagPortDataChanged);
        const std::vector<Bytes> errs = ErrFrames();
        ASSERT_EQ(errs.size(), 1u);
        EXPECT_EQ(errs[0][32], 0xCF);
        EXPECT_EQ(errs[0][33], 0x81);
        EXPECT_EQ(errs[0][34], 0xFD);
        EXPECT_EQ(errs[0][35], 0x1B);
        Lint(errs, "prmend_port_changed_rta_err.pcap");
        station->m_wStateFlags &= uint16_t(~kStationStateMauTypes);
    }
}

TEST_F(ArActivationTest, ParametersAreSavedOnlyWhenSomethingChanged)
{
    struct Case {
        const char* what;
        uint32_t cmFlags;
        QvResult answer;
        uint32_t saves;
        bool retry;
    };
    const Case cases[] = {
        {"nothing changed", 0, 1, 0, false},
        {"a port value changed", kCmFlagPortValueChanged, 1, 1, false},
        {"the SNMP adjust value changed", kCmFlagValue8200Changed, 1, 1, false},
        {"terminal image sizes changed", kCmFlagTerminalImageSizes, 1, 1, false},
        {"save busy: tried again later", kCmFlagSyncUuidChanged, 0x712, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        h.host.parameterSaves = 0;
        h.host.parameterSaveAnswer = c.answer;
        h.stack->m_dwModeFlags &= ~kPnModeRetryParameterSave;
        cm->m_dwCmFlags |= c.cmFlags;
        ArEntry* ar = Connect(0);
        ASSERT_EQ(cm->ActivateIoData(ar), 1u);
        EXPECT_EQ(h.host.parameterSaves, c.saves);
        EXPECT_EQ((h.stack->m_dwModeFlags & kPnModeRetryParameterSave) != 0, c.retry);
        EXPECT_FALSE(cm->m_dwCmFlags & c.cmFlags) << "the change is taken";
        cm->ReleaseAr(ar);
    }
    // Only the first application AR saves.
    h.host.parameterSaves = 0;
    cm->m_dwCmFlags |= kCmFlagPortValueChanged;
    ArEntry* second = Connect(1);
    ASSERT_EQ(cm->ActivateIoData(second), 1u);
    EXPECT_EQ(h.host.parameterSaves, 0u);
}

// Hardware mode: at PrmEnd the linked object's cycle value is asked (71) and, where it changes, set
// (70); a failed set is retried and noticed. At the release it hears of the outputs (77, 60).
TEST_F(ArActivationTest, HardwareModeKeepsTheLinkedObjectsCycleValue)
{
    sim::CSimClock clock;
    sim::CSimLinkedObject linked(clock, nullptr);
    h.host.linked = &linked;
    h.stack->m_dwModeFlags |= kPnModeHardware;
    struct Case {
        uint32_t options;
        uint16_t current, interval;
        int set;  // -1: none
    };
    const Case cases[] = {
        {0, 5, 1, 1},           {0, 1, 1, -1},           {0x4000, 1, 1, 0x8000}, {0x4000, 0x8000, 1, -1},
        {0x2000, 0x8000, 200, 128}, {0x2000, 2, 200, 32}, {0x2000, 2, 0, -1},     {0x2000, 2, 16, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.options << " " << c.current << " " << c.interval);
        linked.Clear();
        linked.SetAnswer(71, {0, {uint8_t(c.current), uint8_t(c.current >> 8)}});
        h.stack->m_dwPersistedOptions = c.options;
        ArEntry* ar = Connect(0);
        ar->m_pOutputCrs[0].m_nUpdateInterval = c.interval;
        ASSERT_EQ(cm->ActivateIoData(ar), 1u);
        std::vector<int> sets;
        for (const auto& r : linked.Requests())
            if (r.code == 70 && r.data.size() >= 2) sets.push_back(r.data[0] | r.data[1] << 8);
        EXPECT_EQ(sets, c.set < 0 ? std::vector<int>{} : std::vector<int>{c.set});
        cm->ReleaseAr(ar);
    }
    EXPECT_FALSE(h.stack->m_dwModeFlags & kPnModeCycleTimeChange);

    linked.Clear();
    linked.SetAnswer(71, {0, {5, 0}});
    linked.SetAnswer(70, {1, {}});
    h.stack->m_dwPersistedOptions = 0;
    cm->m_wOutputBehaviour = 4;
    ArEntry* ar = Connect(0);
    ASSERT_EQ(cm->ActivateIoData(ar), 1u);
    EXPECT_TRUE(h.stack->m_dwModeFlags & kPnModeCycleTimeChange);
    linked.Clear();
    cm->ReleaseAr(ar);
    std::vector<std::pair<uint32_t, uint32_t>> outputs;
    for (const auto& r : linked.Requests())
        if (r.code == 77 || r.code == 60) outputs.emplace_back(r.code, r.argument);
    EXPECT_EQ(outputs, (std::vector<std::pair<uint32_t, uint32_t>>{{77, 0}, {60, 1}}));
    cm->m_wOutputBehaviour = 3;
    ar = Connect(0);
    ASSERT_EQ(cm->ActivateIoData(ar), 1u);
    linked.Clear();
    cm->ReleaseAr(ar);
    for (const auto& r : linked.Requests()) EXPECT_TRUE(r.code != 77 && r.code != 60) << r.code;
    h.host.linked = nullptr;
}

// Hardware mode, the own terminals of a connect: each is compared with the data lengths the terminal in
// its slot reports (a differing one is code 64) and takes its place in the AR's run of terminal data,
// each length in the terminal's step. While the host keeps slots (host state 0x40), a slot its map marks
// carries no difference and turns good again, and the slots behind it shift by one; a replay ends at it.
class HardwareCheckTest : public ArActivationTest {
protected:
    static constexpr uint32_t kAnalogIn = 0x0C1E3052;  // model 3102
    static constexpr uint32_t kDigitalOut = 0x07D83052;  // model 2008
    void SetUp() override
    {
        ArActivationTest::SetUp();
        if (HasFatalFailure()) return;
        h.host.linked = &linked;
        h.stack->m_dwModeFlags |= kPnModeHardware;
        const struct {
            uint32_t module, in, out;
        } reals[2] = {{kAnalogIn, 3, 0}, {kDigitalOut, 0, 1}};
        for (uint16_t i = 0; i < 2; ++i) {
            SubmoduleEntry& r = cm->m_pSubmodules[i];
            r.m_dwModuleIdent = reals[i].module;
            r.m_dwSubmoduleIdent = 1;
            r.m_dwInputLength = reals[i].in;
            r.m_dwOutputLength = reals[i].out;
            r.m_wHwOffset = uint16_t(i + 1);
        }
        std::vector<sim::CSimLinkedObject::TerminalSlot> slots(2);
        slots[0] = {kAnalogIn, 1, 24, 0, true, 0, 0, 4};
        slots[1] = {kDigitalOut, 1, 0, 8, true, 0, 0, 2};
        linked.SetTerminalSlots(slots);
        ar = Connect(0);
        ASSERT_TRUE(pnsupport::ExpectRealSubmodules(cm, *ar, *h.stack));
    }
    void TearDown() override
    {
        h.stack->m_dwModeFlags &= ~kPnModeHardware;
        std::memset(h.stack->m_abHostState, 0, sizeof h.stack->m_abHostState);
        std::memset(h.stack->m_abSlotMap, 0, sizeof h.stack->m_abSlotMap);
        h.host.linked = nullptr;
        ArActivationTest::TearDown();
    }
    // The controller expects the analog input in slot 1 and the output terminal with 2 bytes in slot 2.
    void Check(uint32_t first, std::vector<cmtest::Expected> expected = {{1, 1, kAnalogIn, 1, 3, -1},
                                                                         {2, 1, kDigitalOut, 1, -1, 2}})
    {
        cmtest::ConnectBuilder b;
        b.expected = std::move(expected);
        b.oneExpectedBlock = true;
        const Bytes block = b.ExpectedBlock();
        PnioStatus status = {};
        cm->CheckExpectedSubmoduleBlockReq(0, uint32_t(block.size() - 4), block.data(), &status, first);
        EXPECT_FALSE(PnioStatusIsError(status));
    }
    SubmoduleEntry& Expected(uint16_t slot) { return ar->m_pExpectedSubmodules[slot - 1]; }

    sim::CSimClock clock;
    sim::CSimLinkedObject linked{clock, nullptr};
    ArEntry* ar = nullptr;
};

TEST_F(HardwareCheckTest, OwnTerminalsAgainstTheTerminalsInTheSlots)
{
    CPnCm::s_nHwSlotOffset = 0;
    Check(1);
    EXPECT_EQ(Expected(1).m_wDiffCode, 0);
    EXPECT_EQ(Expected(2).m_wDiffCode, 64) << "two output bytes expected, the terminal holds one";
    // Slot 1's three input bytes take a step of 4, slot 2's output byte (two expected) one of 2.
    EXPECT_EQ(Expected(1).m_wHwInputOffset, 0);
    EXPECT_EQ(Expected(2).m_wHwInputOffset, 4);
    EXPECT_EQ(Expected(2).m_wHwOutputOffset, 0);
    EXPECT_EQ(ar->m_awHwLengths[0], 4);
    EXPECT_EQ(ar->m_awHwLengths[1], 2);
    EXPECT_EQ(Expected(1).m_wDiffFlags & 0xC, 0xC) << "the offsets were taken";
    EXPECT_EQ(Expected(1).m_dwInputLength, 3u) << "the lengths the connect describes";
}

TEST_F(HardwareCheckTest, HostKeptSlotShiftsTheSlotsBehindIt)
{
    h.stack->m_abHostState[0] = 0x40;
    h.stack->m_abSlotMap[0] = 0x02;  // slot 1
    CPnCm::s_nHwSlotOffset = 0;
    Expected(1).m_bIops = Expected(1).m_bIocs = 0x40;
    // Slot 1 is the host's (its module differs from the terminal); slot 2 is the terminal of slot 1.
    Check(1, {{1, 1, 0x99, 1, 0, -1}, {2, 1, kAnalogIn, 1, 3, -1}});
    EXPECT_EQ(Expected(1).m_wDiffCode, 0);
    EXPECT_EQ(Expected(1).m_wDiffFlags & 0x30, 0x30) << "marked, and good again";
    EXPECT_EQ(Expected(1).m_bIops, 0x80);
    EXPECT_EQ(Expected(2).m_wDiffCode, 0) << "compared with slot 1's terminal";
    EXPECT_EQ(CPnCm::s_nHwSlotOffset, 1);
    EXPECT_EQ(ar->m_nModuleDiffCount, 0);
    // A replay ends at the kept slot: slot 2 is not looked at again.
    Expected(2).m_wDiffCode = 256;
    CPnCm::s_nHwSlotOffset = 0;
    Check(0, {{1, 1, 0x99, 1, 0, -1}, {2, 1, kAnalogIn, 1, 3, -1}});
    EXPECT_EQ(Expected(2).m_wDiffCode, 256);
    EXPECT_EQ(CPnCm::s_nHwSlotOffset, 1);
    // Without the host state the differences stand and nothing shifts.
    h.stack->m_abHostState[0] = 0;
    CPnCm::s_nHwSlotOffset = 0;
    Check(1, {{1, 1, 0x99, 1, 0, -1}, {2, 1, kAnalogIn, 1, 3, -1}});
    EXPECT_EQ(Expected(1).m_wDiffCode, 32) << "the host's module is no terminal of the slot";
    EXPECT_EQ(CPnCm::s_nHwSlotOffset, 0);
    CPnCm::s_nHwSlotOffset = 0;
}

// The rematch after a connect: an own terminal's real lengths are its class bits (a direction with
// data or not), any other submodule's lengths must equal the connect's; a changed expected count asks
// for the adoption too, but not while the host keeps slots to itself (host state 0x40).
TEST_F(HardwareCheckTest, RematchComparesOwnTerminalsByTheirClassBits)
{
    CPnCm::s_nHwSlotOffset = 0;
    cm->m_pSubmodules[0].m_dwInputLength = 1;   // the analog input terminal: inputs
    cm->m_pSubmodules[1].m_dwOutputLength = 1;  // the output terminal: outputs
    Expected(1).m_dwExpectedInputLength = 3;
    Expected(2).m_dwExpectedOutputLength = 2;
    EXPECT_EQ(cm->RematchOwnSubmodules(0), 1u) << "the first pass counts the expected submodules";
    EXPECT_EQ(cm->RematchOwnSubmodules(0), 0u) << "own terminals by their class bits";
    Expected(2).m_dwModuleIdent = 0x21;
    EXPECT_EQ(cm->RematchOwnSubmodules(0), 1u) << "another module: its lengths, 2 against 1";
    Expected(2).m_dwModuleIdent = kDigitalOut;
    Expected(1).m_dwExpectedInputLength = 0;
    EXPECT_EQ(cm->RematchOwnSubmodules(0), 1u) << "a terminal without inputs is another class";
    Expected(1).m_dwExpectedInputLength = 3;
    ar->m_nExpectedCount = 1;
    h.stack->m_abHostState[0] = 0x40;
    EXPECT_EQ(cm->RematchOwnSubmodules(0), 0u) << "the count is the host's with its slot map";
    h.stack->m_abHostState[0] = 0;
    EXPECT_EQ(cm->RematchOwnSubmodules(0), 1u);
    ar->m_nExpectedCount = 2;
}

// The adoption of a connect's submodules the real table lacks: the interface submodule becomes the
// station's interface, an own terminal takes its class bits as lengths and the linked object is asked
// for the terminal's lengths (sizes, module state 44) and told the connect's where they differ, which
// the PrmEnd notice owes the host; another module takes the connect's lengths and asks nothing.
TEST_F(HardwareCheckTest, AdoptionTakesTheInterfaceAndTellsTheTerminalsTheirLengths)
{
    CPnCm::s_nHwSlotOffset = 0;
    std::vector<sim::CSimLinkedObject::TerminalSlot> slots(4);
    slots[0] = {kAnalogIn, 1, 24, 0, true, 0, 0, 4};
    slots[1] = {kDigitalOut, 1, 0, 8, true, 0, 0, 2};
    slots[2] = {kAnalogIn, 1, 16, 0, true, 0, 0, 4};  // two input bytes where the connect wants four
    slots[3] = {0x99, 1, 16, 0, true, 0, 0, 0};
    linked.SetTerminalSlots(slots);
    cmtest::ConnectBuilder b;
    b.expected = {{0, 0x8000, 0x100, 2, 0, -1}, {3, 1, kAnalogIn, 1, 4, -1}, {4, 1, 0x99, 1, 3, -1}};
    b.oneExpectedBlock = true;
    const Bytes block = b.ExpectedBlock();
    auto interfaces = [&] {
        std::vector<uint16_t> subslots;
        for (uint16_t i = 0; i < cm->m_nSubmoduleCount; ++i)
            if (cm->m_pSubmodules[i].m_wKind & kSubmoduleKindInterface)
                subslots.push_back(cm->m_pSubmodules[i].m_wSubslot);
        return subslots;
    };
    ASSERT_TRUE(interfaces().empty());
    const uint16_t before = cm->m_nSubmoduleCount;
    cm->m_bHostNoticePending = false;
    linked.Clear();
    cm->AdoptExpectedSubmodules(0, uint32_t(block.size() - 4), block.data());
    ASSERT_EQ(cm->m_nSubmoduleCount, before + 3);
    EXPECT_EQ(interfaces(), std::vector<uint16_t>{0x8000});
    const SubmoduleEntry& terminal = cm->m_pSubmodules[before + 1];
    EXPECT_EQ(terminal.m_wSlot, 3);
    EXPECT_EQ(terminal.m_dwInputLength, 1u);
    const SubmoduleEntry& other = cm->m_pSubmodules[before + 2];
    EXPECT_EQ(other.m_wSlot, 4);
    EXPECT_EQ(other.m_dwInputLength, 3u);
    std::vector<std::string> told;
    for (const auto& op : linked.Operations())
        if (op.rfind("SetSlotLengths(", 0) == 0) told.push_back(op);
    EXPECT_EQ(told, std::vector<std::string>{"SetSlotLengths(3,4,0)"});
    std::vector<uint32_t> states;
    for (const auto& r : linked.Requests())
        if (r.code == 44) states.push_back(r.argument);
    EXPECT_EQ(states, std::vector<uint32_t>{3});
    EXPECT_TRUE(cm->m_bHostNoticePending);
    cm->m_bHostNoticePending = false;
}

// The release of the first application AR in hardware mode: the host no longer writes the provider data
// in place (image flag 0x10), unless the station keeps that (flag 0x4).
TEST_F(HardwareCheckTest, ReleaseDropsTheHostsInPlaceProviderDataUnlessKept)
{
    for (uint8_t flags : {kStationImageHostWrites, uint8_t(kStationImageHostWrites | kStationImageKeepHostWrites)}) {
        SCOPED_TRACE(int(flags));
        ar = Connect(0);
        station->m_byImageFlags = flags;
        cm->ReleaseAr(ar);
        EXPECT_EQ(station->m_byImageFlags, (flags & kStationImageKeepHostWrites) ? flags : 0);
    }
    station->m_byImageFlags = 0;
}

// Hardware mode, PrmEnd of the first application AR: a slot whose submodule carries extra lengths (own
// record 0x200E) hands its length sums to the terminal; the host-state word that no own record of this
// connect set again goes back to 0 and is saved. The release tells a host that wants reports (code 7).
TEST_F(HardwareCheckTest, ActivationAndReleaseOfTheFirstAr)
{
    cm->m_pSubmodules[0].m_awRealValues[0] = 2;
    h.stack->m_abHostState[0] = 0x40;
    h.host.parameterSaves = 0;
    linked.Clear();
    ASSERT_EQ(cm->ActivateIoData(ar), 1u);
    std::vector<std::string> lengths;
    for (const auto& op : linked.Operations())
        if (op.rfind("SetSlotLengths(", 0) == 0) lengths.push_back(op);
    EXPECT_EQ(lengths, std::vector<std::string>{"SetSlotLengths(1,5,0)"});
    EXPECT_EQ(h.stack->m_abHostState[0], 0);
    EXPECT_EQ(h.host.parameterSaves, 1u);

    // The host report of the released AR carries the AR's record (argument 1: released).
    station->m_wNotifyFlags = 1;
    std::snprintf(ar->m_szStationName, sizeof ar->m_szStationName, "plc-a");
    ar->m_dwARProperties = 0x40000011;
    const Bytes arUuid(ar->m_ARUUID, ar->m_ARUUID + 16);
    const uint8_t status = ar->m_nARStatus;
    linked.Clear();
    cm->ReleaseAr(ar);
    std::vector<sim::CSimLinkedObject::Request> reports;
    for (const auto& r : linked.Requests())
        if (r.code == 7) reports.push_back(r);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].argument, 1u);
    const Bytes& rec = reports[0].data;
    ASSERT_EQ(rec.size(), kPnArReportSize);
    EXPECT_EQ(Bytes(rec.begin(), rec.begin() + 8), (Bytes{0, 0, 0, 0, 1, 0, 0, 0}));
    EXPECT_EQ(Bytes(rec.begin() + 8, rec.begin() + 24), arUuid);
    EXPECT_EQ(LoadLe32(&rec[28]), 0x40000011u);
    EXPECT_EQ(rec[40], status);
    EXPECT_EQ(rec[41], 5);
    EXPECT_EQ(std::string(rec.begin() + 42, rec.begin() + 47), "plc-a");
    EXPECT_EQ(rec[47], 0);
    station->m_wNotifyFlags = 0;

    // A host state an own record of the connect set (CM flag 0x8000) stays.
    ar = Connect(0);
    ASSERT_TRUE(pnsupport::ExpectRealSubmodules(cm, *ar, *h.stack));
    h.stack->m_abHostState[0] = 0x40;
    cm->m_dwCmFlags |= kCmFlagOwnRecord2001;
    h.host.parameterSaves = 0;
    ASSERT_EQ(cm->ActivateIoData(ar), 1u);
    EXPECT_EQ(h.stack->m_abHostState[0], 0x40);
    EXPECT_EQ(h.host.parameterSaves, 0u);
    cm->m_dwCmFlags &= ~kCmFlagOwnRecord2001;
}

// The hardware variant's status exchange with the host (terminal mode unless a test says otherwise):
// AR 0, primary, in data exchange; slot 2 of the device entry stands at slot 0 (the diagnosis target) and
// slot 1's outputs lie in image area 3.
class HardwareStatusTest : public ArLifecycleTest {
protected:
    static constexpr uint32_t kArea = 3;
    void SetUp() override
    {
        ArLifecycleTest::SetUp();
        if (HasFatalFailure()) return;
        h.host.linked = &linked;
        h.stack->m_dwModeFlags |= kPnModeTerminal;
        cm->m_pSubmodules[1].m_wSlot = 0;
        ar = Connect(0);
        ar->m_nARStatus = kArStatusDataExchange;
        ASSERT_TRUE(pnsupport::ExpectRealSubmodules(cm, *ar, *h.stack));
        PnStackStationState* state = h.stack->GetStationState(station);
        ASSERT_NE(state, nullptr);
        ASSERT_EQ(state->pSubmodules, nullptr);
        state->pSubmodules = static_cast<PnSubmoduleImage*>(QvMemAllocate(sizeof(PnSubmoduleImage), nullptr, __LINE__));
        state->nSubmodules = 1;
        PnSubmoduleImage& image = state->pSubmodules[0];
        image = PnSubmoduleImage{};
        image.wSlot = 1;
        image.wSubslot = 1;
        image.Output = PnImageSpan{m_output, sizeof m_output, 0};
        image.byOutputImageId = uint8_t(2 * kArea + 1);
    }
    void TearDown() override
    {
        cm->ReleaseAr(ar);
        h.stack->m_dwModeFlags &= ~kPnModeTerminal;
        h.stack->m_dwHostOption = 0;
        h.stack->m_awImageCopy[kArea] = 1;
        h.host.linked = nullptr;
        ArLifecycleTest::TearDown();
    }
    // One AR cycle; the submodule events it queued on slot 0, subslot 1, by kind.
    std::vector<uint16_t> Cycle()
    {
        cm->RunArCycle();
        std::vector<uint16_t> kinds;
        SubmoduleEvent* e = nullptr;
        while (ar->m_pEventPending->Get(&e)) {
            const SubmoduleEntry& s = ar->m_pExpectedSubmodules[e->m_nSubmoduleIndex];
            EXPECT_TRUE(s.m_wSlot == 0 && s.m_wSubslot == 1);
            kinds.push_back(e->m_nKind);
            ar->m_pEventFree->Put(e);
        }
        return kinds;
    }
    uint32_t Marks(uint32_t bits) const
    {
        const uint32_t expected = ar->m_pExpectedSubmodules[1].m_dwState & bits;
        EXPECT_EQ(cm->m_pSubmodules[1].m_dwState & bits, expected) << "the real submodule carries the same marks";
        EXPECT_EQ(ar->m_dwFlags & bits, expected) << "the AR carries the same marks";
        return expected;
    }
    size_t Requests(uint32_t code, uint32_t argument)
    {
        size_t n = 0;
        for (const auto& r : linked.Requests()) n += r.code == code && r.argument == argument;
        return n;
    }

    sim::CSimClock clock;
    sim::CSimLinkedObject linked{clock, nullptr};
    ArEntry* ar = nullptr;
    uint8_t m_output[3] = {};
};

// An IO area the host releases (no bit but 0x2 in the image copy table) raises the diagnosis of slot 0
// and sets status bit 0x4; taken back, the diagnosis disappears. In the synchronised image mode the first
// release after data exchange began (or after a loss) also starts the sync image (bit 0x10, request 113
// with 1), after which losing the area marks the sync image lost instead of reporting again.
TEST_F(HardwareStatusTest, ReleasedIoAreaRaisesTheSlot0Diagnosis)
{
    constexpr uint32_t kFound = 0x80000, kLost = 0x100000;
    using Kinds = std::vector<uint16_t>;
    EXPECT_EQ(Cycle(), Kinds{});
    EXPECT_EQ(station->m_wTerminalStatus & 0x4, 0);
    h.stack->m_awImageCopy[kArea] = 2;
    EXPECT_EQ(Cycle(), Kinds{kSubmoduleEventDiagnosis});
    EXPECT_EQ(station->m_wTerminalStatus & 0x14, 0x4) << "no sync image outside its mode";
    EXPECT_EQ(Marks(kFound | kLost), kFound);
    EXPECT_EQ(Cycle(), Kinds{}) << "reported once";
    h.stack->m_awImageCopy[kArea] = 1;
    EXPECT_EQ(Cycle(), Kinds{kSubmoduleEventDiagnosisDisappears});
    EXPECT_EQ(station->m_wTerminalStatus & 0x4, 0);
    EXPECT_EQ(Marks(kFound | kLost), 0u);

    h.stack->m_dwHostOption = 8;
    linked.Clear();
    h.stack->m_awImageCopy[kArea] = 0;
    EXPECT_EQ(Cycle(), Kinds{kSubmoduleEventDiagnosis});
    EXPECT_EQ(station->m_wTerminalStatus & 0x14, 0x14);
    EXPECT_EQ(Requests(113, 1), 1u);
    h.stack->m_awImageCopy[kArea] = 1;
    EXPECT_EQ(Cycle(), Kinds{});
    EXPECT_EQ(Marks(kFound | kLost), kLost);
    h.stack->m_awImageCopy[kArea] = 2;
    EXPECT_EQ(Cycle(), Kinds{}) << "the lost sync image stays reported";
    EXPECT_EQ(Marks(kFound | kLost), kFound | kLost);
    EXPECT_EQ(Requests(113, 1), 2u) << "a find after a loss starts the sync image again";
}

// Status bit 0x1 and the time word: an RT class 3 AR reports the running device sync, an AR whose
// report is posted the stack's synchronisation, one whose report is not neither. The host's value comes
// from request 113 while the stack has an image, in the host's byte order.
TEST_F(HardwareStatusTest, SyncBitAndValueWordFollowTheArAndTheHostsByteOrder)
{
    const struct Case {
        uint16_t arType;
        bool reportPending;
        uint16_t deviceSync;
        bool synchronised;
        bool bit;
    } cases[] = {{kArTypeIocarRtc3, false, 6, false, true},
                 {kArTypeIocarRtc3, false, 4, true, false},
                 {kArTypeIocar, false, 4, true, true},
                 {kArTypeIocar, false, 6, false, false},
                 {kArTypeIocar, true, 6, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "ARType " << c.arType << ", report pending " << c.reportPending << ", sync "
                                        << c.deviceSync << ", synchronised " << c.synchronised);
        ar->m_wARType = Swap16(c.arType);
        ar->m_dwFlags =
            c.reportPending ? (ar->m_dwFlags | kArFlagReportInputCr) : (ar->m_dwFlags & ~kArFlagReportInputCr);
        h.stack->m_nDeviceSyncState = c.deviceSync;
        h.stack->m_dwModeFlags = c.synchronised ? (h.stack->m_dwModeFlags | kPnModeSynchronised)
                                                : (h.stack->m_dwModeFlags & ~kPnModeSynchronised);
        station->m_dwTerminalTime = 0x55;
        Cycle();
        EXPECT_EQ((station->m_wTerminalStatus & 0x1) != 0, c.bit);
        if (c.arType == kArTypeIocarRtc3 || c.reportPending) {
            EXPECT_EQ(station->m_dwTerminalTime, 0u);
        }
    }
    h.stack->m_dwModeFlags &= ~kPnModeSynchronised;
    h.stack->m_nDeviceSyncState = 1;
    ar->m_wARType = Swap16(kArTypeIocar);

    linked.SetAnswer(113, {0, {0x34, 0x12}});
    Cycle();
    EXPECT_EQ(station->m_wTerminalValue, 0) << "no image, no value";
    h.stack->m_nMappedImages = 1;
    Cycle();
    EXPECT_EQ(station->m_wTerminalValue, 0x1234);
    h.stack->m_dwHostOption = 0x2;
    Cycle();
    EXPECT_EQ(station->m_wTerminalValue, 0x3412);
    h.stack->m_nMappedImages = 0;
}

// Each of the host's three event bits reaches the linked object once per rise (48, 49, 64), and only a
// rise the AR saw: a bit already set when the AR came gives nothing until it falls and rises again.
TEST_F(HardwareStatusTest, HostEventBitsReachTheLinkedObjectOncePerRise)
{
    auto sent = [&] {
        std::vector<uint32_t> codes;
        for (uint32_t code : linked.RequestCodes())
            if (code == 48 || code == 49 || code == 64) codes.push_back(code);
        linked.Clear();
        return codes;
    };
    using Codes = std::vector<uint32_t>;
    station->m_wStateFlags |= 0x4;
    Cycle();
    EXPECT_EQ(sent(), Codes{}) << "already set: no rise seen";
    station->m_wStateFlags &= ~0x4;
    Cycle();
    station->m_wStateFlags |= 0x1 | 0x4;
    Cycle();
    Cycle();
    EXPECT_EQ(sent(), (Codes{48, 64}));
    station->m_wStateFlags = uint16_t((station->m_wStateFlags & ~0x1) | 0x2);
    Cycle();
    EXPECT_EQ(sent(), Codes{49});
    station->m_wStateFlags |= 0x1;
    Cycle();
    EXPECT_EQ(sent(), Codes{48});
    station->m_wStateFlags &= ~0x7;

    // A backup AR (neither primary nor assigned) exchanges nothing.
    ar->m_dwFlags &= ~kArFlagPrimary;
    Cycle();
    station->m_wStateFlags |= 0x1;
    Cycle();
    EXPECT_EQ(sent(), Codes{});
    station->m_wStateFlags &= ~0x1;
}

// Without terminal ports the hardware host gives both words itself: request 113 the value, 44 the status.
TEST_F(HardwareStatusTest, WithoutTerminalPortsTheHostGivesBothWords)
{
    h.stack->m_dwModeFlags = (h.stack->m_dwModeFlags & ~kPnModeTerminal) | kPnModeHardware;
    linked.SetAnswer(113, {0, {0x34, 0x12}});
    linked.SetAnswer(44, 0, {0, {0x05, 0x00}});
    Cycle();
    EXPECT_EQ(station->m_wTerminalValue, 0x1234);
    EXPECT_EQ(station->m_wTerminalStatus, 0x5);
    h.stack->m_dwModeFlags &= ~kPnModeHardware;
}

}  // namespace

}  // namespace pn_cm_ar_lifecycle_test
