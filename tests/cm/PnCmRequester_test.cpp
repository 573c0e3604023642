// The controller's CM requester on CPnCm directly: the Connect request as tshark reads it, the throttle
// and the Connect timeout, the checks of the device's Connect response (with the output FrameID and
// frame header it gives), the ModuleDiff list and the record response header check; what the Connect
// marks (an RT device's port, whose frames then go out in the timed window; the hardware host told);
// the start-up records as one WriteMultiple (a plugged submodule's single record on its own) and in the
// CombinedObjectContainer a Connect announced; over RSI the Connect with its target header, PrmEnd, the
// 0xE041 read after the device's notification, and the device's refusals by ERR.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <functional>
#include <tuple>
#include "cm/PnCm.h"
#include "cm/PnCmArRest.h"
#include "cm/PnCmExchange.h"
#include "cm/PnCmLifecycle.h"
#include "cm/PnCmStatistics.h"
#include "cm/PnModuleDiffEntry.h"
#include "cm/PnRecordRequestState.h"
#include "component/PnHardwareModels.h"
#include "component/PnStationPortSubmodule.h"
#include "component/PnStationTransports.h"
#include "sim/LinkedObject.h"
#include "sim/MemoryView.h"
#include "sim/SimClock.h"
#include "tests/cm/ControllerEntry.h"
#include "tests/component/PnReceiveHarness.h"
#include "tests/support/PcapCheck.h"
#include "tests/support/RsiWire.h"
#include "tests/support/RsiWorld.h"

// Its own namespace: the folder's sources may be compiled together.
namespace pn_cm_requester_test {

namespace {

using namespace rxtest;
using namespace pcapcheck;

const uint8_t kArUuid[16] = {0x6B, 0x2F, 0x1D, 0x4E, 0x0A, 0x31, 0x4C, 0x55,
                             0x9E, 0x61, 0x1F, 0x2A, 0x3B, 0x4C, 0x5D, 0x6E};

using cmtest::EntryOptions;

std::vector<uint8_t> ControllerEntry(const EntryOptions& o = {})
{
    return cmtest::ControllerEntry(kArUuid, o);
}

Bytes Block(uint16_t type, uint8_t high, uint8_t low, const Bytes& body)
{
    Bytes b;
    b.push_back(uint8_t(type >> 8));
    b.push_back(uint8_t(type));
    const uint16_t length = uint16_t(body.size() + 2);
    b.push_back(uint8_t(length >> 8));
    b.push_back(uint8_t(length));
    b.push_back(high);
    b.push_back(low);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}
void Be16(Bytes& b, uint16_t v)
{
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
void Be32(Bytes& b, uint32_t v)
{
    Be16(b, uint16_t(v >> 16));
    Be16(b, uint16_t(v));
}

class RequesterTest : public ::testing::Test {
protected:
    void SetUp() override { Build(ControllerEntry(), 1, 0xC000); }
    // The controller with its own station, the device (built from the entry, with port objects for
    // its port submodules) and the supervisor on the ports; the device's IOCRs take FrameIDs from the
    // first one on.
    void Build(const Bytes& entry, uint32_t ports, uint16_t frameId, uint16_t portObjects = 0)
    {
        m_live = sim::LiveAllocations();
        const cmtest::ControllerDevice c = cmtest::BuildControllerDevice(h, entry, ports, frameId, portObjects);
        ASSERT_NE(c.cm, nullptr);
        own = c.own;
        device = c.device;
        cm = c.cm;
        client = c.client;
        ar = &cm->m_pArs[0];
    }
    void TearDown() override
    {
        h.Teardown();
        EXPECT_EQ(sim::LiveAllocations(), m_live);
    }
    void Step(uint32_t ms)
    {
        for (uint32_t i = 0; i < ms; ++i) {
            h.stack->TickTimers();
            h.stack->m_nStartupRequestsThisCycle = 0;
            cm->RunArCycle();
        }
    }
    // The AR with its Connect sent (status 5); after an end of the AR, once its pause has run out.
    void ConnectSent()
    {
        device->m_byDcpState = 6;
        Step(2 + uint32_t(ar->ReconnectLeft() > 0 ? ar->ReconnectLeft() / 1000 : 0));
        ASSERT_EQ(ar->m_nARStatus, kArStatusConnectSent);
    }
    // The AR connected with the device's answer and put in data exchange.
    void InDataExchange()
    {
        ConnectSent();
        const Bytes answer = Answer(0xC001);
        Respond(answer, uint32_t(answer.size()), uint32_t(kCmNdrHeaderSize + answer.size()));
        Step(1);
        ar->m_nARStatus = kArStatusDataExchange;
    }
    // The device's answer: ARBlockRes, both IOCRBlockRes (output FrameID as given), AlarmCRBlockRes.
    Bytes Answer(uint16_t outFrameId, bool withAlarm = true)
    {
        Bytes arRes;
        Be16(arRes, kArTypeIocar);
        arRes.insert(arRes.end(), ar->m_ARUUID, ar->m_ARUUID + 16);
        Be16(arRes, 1);
        const uint8_t mac[6] = {0x02, 0x00, 0x5E, 0x10, 0x00, 0x01};
        arRes.insert(arRes.end(), mac, mac + 6);
        Be16(arRes, 0x8892);
        Bytes blocks = Block(0x8101, 1, 0, arRes);
        Bytes in, out, alarm;
        Be16(in, 1), Be16(in, 1), Be16(in, Swap16(ar->m_pInputCrs->m_wFrameId));
        Be16(out, 2), Be16(out, 2), Be16(out, outFrameId);
        Be16(alarm, 1), Be16(alarm, 0x0003), Be16(alarm, 256);
        for (const Bytes& b : {Block(0x8102, 1, 0, in), Block(0x8102, 1, 0, out)})
            blocks.insert(blocks.end(), b.begin(), b.end());
        if (withAlarm) {
            const Bytes b = Block(0x8103, 1, 0, alarm);
            blocks.insert(blocks.end(), b.begin(), b.end());
        }
        return blocks;
    }
    // The header of an IODReadRes (0x8009) or IODWriteRes (0x8008) of the AR, without record data.
    Bytes RecordAnswer(uint16_t type, uint16_t subslot, uint16_t index)
    {
        Bytes header(64, 0);
        StoreBe16(&header[0], type);
        StoreBe16(&header[2], 60);
        header[4] = 1;
        std::memcpy(&header[8], ar->m_ARUUID, 16);
        StoreBe16(&header[30], subslot);
        StoreBe16(&header[34], index);
        return header;
    }
    // The device's Done answer to a control request of the AR.
    Bytes ControlDone(uint16_t blockType, uint16_t alarmSeq = 0)
    {
        Bytes done(32, 0);
        StoreBe16(&done[0], blockType);
        StoreBe16(&done[2], 28);
        done[4] = 1;
        std::memcpy(&done[8], ar->m_ARUUID, 16);
        std::memcpy(&done[24], &ar->m_wSessionKey, 2);
        StoreBe16(&done[26], alarmSeq);
        StoreBe16(&done[28], kControlCommandDone);
        return done;
    }
    // Hands a response (of a Connect unless said otherwise) with these blocks to the CM object as the
    // activity received it.
    void Respond(const Bytes& blocks, uint32_t argsLength, uint32_t received, uint32_t pnioStatus = 0,
                 uint16_t operation = kCmOpConnect)
    {
        uint8_t* body = client->GetRxBuffer(pnrpc::kFrameBody + kCmRpcResponseBuffer, 0);
        ASSERT_NE(body, nullptr);
        std::memset(body, 0, kCmRpcResponseBuffer);
        StoreLe32(body, pnioStatus);
        StoreLe32(body + 4, argsLength);
        if (!blocks.empty()) std::memcpy(body + kCmNdrHeaderSize, blocks.data(), blocks.size());
        client->m_cbReceivedBody = received;
        cm->HandleCmResponse(operation, body, client, 0, kCmTransportRpc);
    }

    // A host record read (0xF823) of the slot's subslot 1, index 0xAFF0, 64 bytes, held for the AR step.
    void HoldRecordRead(uint16_t slot) { ASSERT_TRUE(cmtest::HoldRecordRead(*h.stack, *device, client, slot)); }

    CReceiveHarness h;
    CPnStation* own = nullptr;
    CPnStation* device = nullptr;
    CPnCm* cm = nullptr;
    CPnRpcActivity* client = nullptr;
    ArEntry* ar = nullptr;
    size_t m_live = 0;
};

TEST_F(RequesterTest, ConnectWaitsForTheNameAssignmentAndReadsCleanInTshark)
{
    Step(5);
    EXPECT_EQ(ar->m_nARStatus, kArStatusFree) << "no Connect before the device is named and addressed";
    EXPECT_TRUE(h.Sent(0).empty());
    ConnectSent();
    ASSERT_EQ(h.Sent(0).size(), 1u);
    EXPECT_EQ(ar->m_pInputCrs->m_wDataLength, 40u) << "10 bytes of IO data still give DataLength 40";
    EXPECT_EQ(ar->m_pOutputCrs->m_nDataObjectCount, 1u);
    EXPECT_EQ(ar->m_pOutputCrs->m_nIocsCount, 2u);
    // Output frame in table order: IOCS of the access point and of the input submodule, then the outputs.
    EXPECT_EQ(cm->m_pSubmodules[1].m_wInputIocsOffset, 1u);
    EXPECT_EQ(cm->m_pSubmodules[2].m_wInputOffset, 2u);

    if (!HaveTshark()) KOLVARIS_TOOL_MISSING() << "no tshark";
    const std::string path = ::testing::TempDir() + "requester_connect_" + std::to_string(getpid()) + ".pcap";
    WritePcap(path, h.Sent(0));
    const auto fields = RunLines("tshark -r '" + path + "' -T fields -E occurrence=a -E separator='|' " +
                                 "-e pn_io.block_type -e pn_io.data_length -e pn_io.cminitiator_station_name");
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_EQ(fields[0], "0x0101,0x0102,0x0102,0x0104,0x0104,0x0104,0x0103|40,40|plc");
    EXPECT_EQ(LintFrames(path, h.Sent(0)), 0) << path;
}

TEST_F(RequesterTest, ConnectWithoutAnswerIsReleasedAfterTenSeconds)
{
    ConnectSent();
    Step(9990);
    EXPECT_EQ(ar->m_nARStatus, kArStatusConnectSent);
    Step(20);
    EXPECT_EQ(ar->m_nARStatus, kArStatusFree);
    EXPECT_EQ(device->m_byDcpState, 0) << "a new name assignment must find the device again";
}

TEST_F(RequesterTest, ConnectResponseChecks)
{
    struct Case {
        const char* what;
        uint16_t outFrameId;
        bool alarm;
        int32_t cut;  // bytes the datagrams brought fewer than ArgsLength says (negative: more)
        uint8_t status;
    } cases[] = {
        {"accepted", 0xC001, true, 0, kArStatusConnectAccepted},
        {"no AlarmCRBlockRes", 0xC001, false, 0, kArStatusFree},
        {"output FrameID outside the RT class", 0x0200, true, 0, kArStatusFree},
        {"blocks past what was received", 0xC001, true, 6, kArStatusFree},
    };
    for (const Case& c : cases) {
        ar->m_nARStatus = kArStatusFree;
        ConnectSent();
        const Bytes blocks = Answer(c.outFrameId, c.alarm);
        Respond(blocks, uint32_t(blocks.size()), uint32_t(kCmNdrHeaderSize + blocks.size() - c.cut));
        EXPECT_EQ(ar->m_nARStatus, c.status) << c.what;
        if (c.status != kArStatusConnectAccepted) continue;
        const IocrEntry& out = *ar->m_pOutputCrs;
        EXPECT_EQ(Swap16(out.m_wFrameId), c.outFrameId) << c.what;
        EXPECT_EQ(out.m_nHeaderLength, 20u);
        EXPECT_EQ(std::memcmp(out.m_abFrameHeader, device->m_abMac, 6), 0);
        EXPECT_EQ(LoadBe16(out.m_abFrameHeader + 12), 0x8100);
        EXPECT_EQ(Swap16(ar->m_pAlarmCrLow->m_wRemoteAlarmRef), 3u);
        cm->ReleaseAr(ar);
    }
}

// The device's Done answers to PrmEnd and to Release show in the station's statistics (0xF84E): the
// activation of its IO data and the Release done.
TEST_F(RequesterTest, PrmEndAndReleaseAnsweredDoneAreCounted)
{
    // The device's Done answer moves the AR on and counts once.
    auto answeredDone = [&](uint16_t blockType, uint16_t operation, uint16_t next, PnCmCounter counter) {
        ASSERT_EQ(PnCmCounterValue(device, counter), 0u);
        const Bytes done = ControlDone(blockType);
        Respond(done, uint32_t(done.size()), uint32_t(kCmNdrHeaderSize + done.size()), 0, operation);
        EXPECT_EQ(ar->m_nARStatus, next);
        EXPECT_EQ(PnCmCounterValue(device, counter), 1u);
    };
    ConnectSent();
    const Bytes answer = Answer(0xC001);
    Respond(answer, uint32_t(answer.size()), uint32_t(kCmNdrHeaderSize + answer.size()));
    Step(3);
    ASSERT_EQ(ar->m_nARStatus, kArStatusPrmEndSent);
    answeredDone(0x8110, kCmOpControl, kArStatusWaitReady, kCmCountActivations);
    EXPECT_EQ(PnCmCounterValue(device, kCmCountPrmEnd), 1u) << "the PrmEnd sent, once";

    ar->m_nARStatus = kArStatusReleaseDue;
    Step(1);
    ASSERT_EQ(ar->m_nARStatus, kArStatusReleaseSent);
    answeredDone(0x8114, kCmOpRelease, kArStatusReleaseAnswered, kCmCountReleasesDone);
    EXPECT_EQ(PnCmCounterValue(device, kCmCountReleasesSent), 1u);
}

// A device refuses a Connect with its status alone (no blocks to name the AR): the AR of the call is
// released at once with event 15, not left to the 10-s timeout, and a new name assignment finds the
// device before the next Connect.
TEST_F(RequesterTest, RefusalWithoutBlocksReleasesTheArOfTheCall)
{
    ConnectSent();
    Respond({}, 0, kCmNdrHeaderSize, 0xDB814004);
    EXPECT_EQ(ar->m_nARStatus, kArStatusFree);
    // Event 15 (class 2), then the release's event 1.
    ASSERT_GE(h.stack->m_nEventWrite, 1);
    const PnEventRecord& event = h.stack->m_aEventHistory[h.stack->m_nEventWrite - 1];
    EXPECT_EQ(event.wCode, 15u);
    EXPECT_EQ(event.bClass & 0x0F, 2u);
    EXPECT_EQ(h.stack->m_aEventHistory[h.stack->m_nEventWrite].wCode, 1u);
    EXPECT_EQ(device->m_byDcpState, 0);
    // Status 0 without blocks names no AR: nothing happens to a connecting one.
    ar->m_nARStatus = kArStatusFree;
    ConnectSent();
    Respond({}, 0, kCmNdrHeaderSize);
    EXPECT_EQ(ar->m_nARStatus, kArStatusConnectSent);
}

TEST_F(RequesterTest, ModuleDiffMarksTheListedOutputSubmodule)
{
    Bytes body;
    Be16(body, 1);  // NumberOfAPIs
    Be32(body, 0);  // API
    Be16(body, 1);  // modules
    Be16(body, 2);  // slot of the output submodule
    Be32(body, 0x21);
    Be16(body, 0x0002);  // ProperModule
    Be16(body, 1);
    Be16(body, 1);  // subslot
    Be32(body, 2);
    Be16(body, 0x9000);  // Wrong (IdentInfo 2)
    const Bytes block = Block(0x8104, 1, 0, body);
    ASSERT_EQ(cm->ParseModuleDiffBlock(LoadBe16(&block[2]), block.data(), ar), 0u);
    EXPECT_EQ(cm->m_pSubmodules[2].m_bIops, 0x60);
    ASSERT_EQ(ar->m_nModuleDiffCount, 1u);
    EXPECT_EQ(ar->m_nFaultyCount, 1u);
    EXPECT_TRUE(cm->IsSubmoduleListed(ar, &cm->m_pSubmodules[2]));

    Bytes unknown = block;
    unknown[15] = 7;  // slot 7 is not real
    EXPECT_NE(cm->ParseModuleDiffBlock(LoadBe16(&unknown[2]), unknown.data(), ar), 0u);
    Bytes arInfo = block;
    StoreBe16(&arInfo[arInfo.size() - 2], 0x8280);  // ARInfo 5
    EXPECT_NE(cm->ParseModuleDiffBlock(LoadBe16(&arInfo[2]), arInfo.data(), ar), 0u);
    EXPECT_NE(cm->ParseModuleDiffBlock(uint32_t(block.size()), block.data(), ar), 0u) << "length past the block";
}

// The device's ApplicationReady (the AR waiting in status 8) with a ModuleDiffBlock that names a slot
// the device does not have: the AR ends, unless the device is one of the maker's couplers (the maker's
// vendor id and one of its three device ids), whose blocks are not parsed.
TEST_F(RequesterTest, ApplicationReadyModuleDiffIsParsedUnlessTheDeviceIsTheMakersCoupler)
{
    struct Case {
        const char* name;
        uint16_t vendorId, deviceId;
        bool established;
    };
    const Case cases[] = {
        {"another vendor's device", 0x1A2B, kPnModuleDiffUnparsedDeviceIds[1], false},
        {"the maker's coupler", kPnMakerVendorId, kPnModuleDiffUnparsedDeviceIds[1], true},
        {"another device of the maker", kPnMakerVendorId, 0x0001, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device->m_wVendorId = c.vendorId;
        device->m_wDeviceId = c.deviceId;
        InDataExchange();
        ar->m_nARStatus = kArStatusWaitReady;
        Bytes control;
        Be16(control, 0);
        control.insert(control.end(), ar->m_ARUUID, ar->m_ARUUID + 16);
        control.insert(control.end(), reinterpret_cast<uint8_t*>(&ar->m_wSessionKey),
                       reinterpret_cast<uint8_t*>(&ar->m_wSessionKey) + 2);
        Be16(control, 0), Be16(control, kControlCommandAppReady), Be16(control, 0);
        Bytes diff;
        Be16(diff, 1), Be32(diff, 0), Be16(diff, 1);
        Be16(diff, 7), Be32(diff, 0x21), Be16(diff, 0x0002), Be16(diff, 1);  // slot 7: not real
        Be16(diff, 1), Be32(diff, 1), Be16(diff, 0x9000);
        Bytes blocks = Block(kBlockAppReadyReq, 1, 0, control);
        const Bytes diffBlock = Block(kBlockModuleDiff, 1, 0, diff);
        blocks.insert(blocks.end(), diffBlock.begin(), diffBlock.end());
        Bytes request(kCmNdrHeaderSize + 1024, 0);
        StoreLe32(&request[0], 1024);
        StoreLe32(&request[4], uint32_t(blocks.size()));
        StoreLe32(&request[16], uint32_t(blocks.size()));
        std::memcpy(&request[kCmNdrHeaderSize], blocks.data(), blocks.size());
        CmExchange x;
        x.operation = kCmOpControl;
        x.kind = kCmTransportRpc;
        x.pRequest = x.pReadBuffer = request.data();
        x.cbRequest = uint32_t(kCmNdrHeaderSize + blocks.size());
        x.cbBuffer = x.cbReadBuffer = uint32_t(request.size());
        x.port = 0;
        cm->ServeCmRequest(x);
        EXPECT_EQ(ar->m_nARStatus, c.established ? kArStatusDataExchange : kArStatusFree);
        if (ar->m_nARStatus != kArStatusFree) cm->ReleaseAr(ar);
    }
}

TEST_F(RequesterTest, RecordResponseHeaderTable)
{
    PnRecordRequestState* rec = PnRecordState(ar->m_pRecordRequest);
    rec->dwApi = 0;
    rec->wSlot = 1;
    rec->wSubslot = 1;
    rec->wIndex = 0xAFF0;
    auto header = [](uint16_t type, uint16_t index, uint32_t recordLength) {
        Bytes b(64, 0);
        StoreBe16(&b[0], type);
        StoreBe16(&b[2], 60);
        b[4] = 1;
        StoreBe16(&b[28], 1);
        StoreBe16(&b[30], 1);
        StoreBe16(&b[34], index);
        StoreBe32(&b[36], recordLength);
        return b;
    };
    struct Case {
        const char* what;
        Bytes block;
        uint32_t received;
        uint32_t status;  // 0 passes
    } cases[] = {
        {"read as asked", header(0x8009, 0xAFF0, 10), 74, 0},
        {"read one byte short", header(0x8009, 0xAFF0, 10), 73, 0xDE80A00A},
        {"read of another index", header(0x8009, 0xAFF1, 0), 64, 0xDE80A009},
        {"WriteMultiple passes", header(0x8008, 0xE040, 0), 64, 0},
        {"write of another index", header(0x8008, 0xAFF1, 0), 64, 0xDF80A109},
    };
    for (const Case& c : cases) {
        PnioStatus st = {};
        const uint32_t failed =
            cm->CheckRecordResponseHeader(ar, LoadBe16(&c.block[2]), c.received, c.block.data(), kCmOpRead, &st);
        const uint32_t value = uint32_t(st.bErrorCode) << 24 | uint32_t(st.bErrorDecode) << 16 |
                               uint32_t(st.bErrorCode1) << 8 | st.bErrorCode2;
        EXPECT_EQ(failed, c.status ? 1u : 0u) << c.what;
        EXPECT_EQ(value, c.status) << c.what;
    }
}

// The controller on a host with a recording linked object.
class LinkedRequesterTest : public RequesterTest {
protected:
    void SetUp() override
    {
        RequesterTest::SetUp();
        h.host.linked = &linked;
    }
    void TearDown() override
    {
        h.host.linked = nullptr;
        RequesterTest::TearDown();
    }
    sim::CSimClock clock;
    sim::CSimLinkedObject linked{clock, nullptr};
};

// The Connect going out puts the AR on the station's port. An RT device (operating kind 0) marks that
// port for sends of its own in the timed window (the IRT plan of a port takes the mark back, so IRT and
// other kinds leave it); on the hardware variant the linked object hears of the Connect with the own
// station's name (request 24).
TEST_F(LinkedRequesterTest, ConnectMarksAnRtDevicesPortAndTellsTheHardwareHost)
{
    const struct Case {
        uint16_t kind;
        bool hardware;
        bool marked;
    } cases[] = {{0, false, true}, {0, true, true}, {2, false, false}, {5, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << (c.hardware ? ", hardware" : ""));
        h.Port(0)->m_wPortFlags &= ~kPnPortFlagOwnCyclicSend;
        device->m_nOperatingKind = c.kind;
        h.stack->m_dwModeFlags = c.hardware ? kPnModeHardware : 0;
        linked.Clear();
        ar->m_nARStatus = kArStatusFree;
        ConnectSent();
        EXPECT_EQ(ar->m_nPortIndex, 0u);
        EXPECT_EQ((h.Port(0)->m_wPortFlags & kPnPortFlagOwnCyclicSend) != 0, c.marked);
        std::vector<std::string> names;
        for (const auto& r : linked.Requests())
            if (r.code == 24) names.emplace_back(r.data.begin(), std::find(r.data.begin(), r.data.end(), 0));
        EXPECT_EQ(names, c.hardware ? std::vector<std::string>{"plc"} : std::vector<std::string>{});
        cm->ReleaseAr(ar);
    }
    h.stack->m_dwModeFlags = 0;
}

// On a hardware variant an IRT device (operating kind 2) is connected only while the linked object
// reports port 0 in good condition (8); otherwise its name assignment starts over and no Connect goes out.
TEST_F(LinkedRequesterTest, HardwareVariantConnectsAnIrtDeviceOnlyWhileItsPortIsGood)
{
    const struct Case {
        bool hardware;
        uint16_t kind;
        uint8_t condition;
        QvResult result;
        bool connects;
    } cases[] = {{true, 2, 5, 0, false},
                 {true, 2, 8, 0, true},
                 {true, 2, 5, 1, true},
                 {true, 0, 5, 0, true},
                 {false, 2, 5, 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "hardware " << c.hardware << ", kind " << c.kind << ", condition "
                                        << int(c.condition) << ", result " << c.result);
        h.stack->m_wInitFlags = c.hardware ? -1 : 0;
        device->m_nOperatingKind = c.kind;
        linked.SetAnswer(44, 0, {c.result, {c.condition}});
        linked.Clear();
        h.Sent(0).clear();
        device->m_byDcpState = 6;
        Step(3 + uint32_t(ar->ReconnectLeft() > 0 ? ar->ReconnectLeft() / 1000 : 0));
        EXPECT_EQ(ar->m_nARStatus, c.connects ? kArStatusConnectSent : kArStatusFree);
        EXPECT_EQ(h.Sent(0).size(), c.connects ? 1u : 0u);
        EXPECT_EQ(device->m_byDcpState, c.connects ? 6 : 0) << "an unfit port restarts the name assignment";
        const auto codes = linked.RequestCodes();
        const auto asked = std::count(codes.begin(), codes.end(), 44u);
        if (!c.hardware || c.kind != 2)
            EXPECT_EQ(asked, 0);
        else if (!c.connects)
            EXPECT_EQ(asked, 1) << "asked once, then the station waits for its new assignment";
        else
            EXPECT_GE(asked, 1);
        cm->ReleaseAr(ar);
    }
    h.stack->m_wInitFlags = 0;
}

// With the adapter's timed sends the controller's release stops the ports' send schedules, also after
// an RT class 3 AR (the released AR itself no longer holds them); without timed sends they stay.
TEST_F(RequesterTest, ReleaseWithTimedSendsStopsThePortSchedules)
{
    const struct Case {
        bool timed;
        uint16_t arType;
    } cases[] = {{false, kArTypeIocar}, {true, kArTypeIocar}, {true, kArTypeIocarRtc3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "timed " << c.timed << ", ARType " << c.arType);
        InDataExchange();
        ar->m_wARType = Swap16(c.arType);
        if (c.timed) h.stack->m_dwModeFlags |= kPnModeHardwarePorts;
        h.stack->m_dwModeFlags |= kPnModeSynchronised;
        h.stack->m_nControllerSyncState = 3;
        cm->ReleaseAr(ar);
        EXPECT_EQ(h.stack->m_nControllerSyncState, c.timed ? 0u : 3u);
        EXPECT_EQ((h.stack->m_dwModeFlags & kPnModeSynchronised) != 0, !c.timed);
        h.stack->m_dwModeFlags &= ~(kPnModeHardwarePorts | kPnModeSynchronised);
        h.stack->m_nControllerSyncState = 0;
    }
}

// In the controller's timed operation an RT device's output frames leave only through its port's own
// transmit window, which the Connect's mark opens: without it they would not be sent at all.
TEST_F(RequesterTest, TimedOperationSendsAnRtDevicesFramesThroughTheMarkedPort)
{
    InDataExchange();
    ASSERT_TRUE(h.Port(0)->m_wPortFlags & kPnPortFlagOwnCyclicSend);
    device->m_ppProviderIocrs = new IocrEntry* [1] { ar->m_pOutputCrs };
    device->m_nProviderIocrs = 1;
    h.stack->PrepareStationStates();
    h.stack->m_dwModeFlags |= kPnModeHardwarePorts;
    h.PortHost(0).buffers = true;
    auto cycles = [&](uint32_t n) {
        h.Sent(0).clear();
        for (uint32_t i = 0; i < n; ++i) h.stack->SendCyclicFrames();
        std::vector<Bytes> out;
        for (const Bytes& f : h.Sent(0))
            if (f.size() >= 20 && LoadBe16(&f[16]) == 0x8892 && LoadBe16(&f[18]) == 0xC001) out.push_back(f);
        return out;
    };
    const std::vector<Bytes> sent = cycles(3);
    EXPECT_EQ(sent.size(), 3u) << "one output frame per cycle";
    h.Port(0)->m_wPortFlags &= ~kPnPortFlagOwnCyclicSend;
    EXPECT_TRUE(cycles(3).empty()) << "an unmarked port sends no RT device's frames in the timed window";
    h.stack->m_dwModeFlags &= ~kPnModeHardwarePorts;
    h.PortHost(0).buffers = false;

    if (!HaveTshark()) KOLVARIS_TOOL_MISSING() << "no tshark";
    const std::string path = ::testing::TempDir() + "requester_timed_" + std::to_string(getpid()) + ".pcap";
    WritePcap(path, sent);
    const auto ids = RunLines("tshark -r '" + path + "' -T fields -e pn_rt.frame_id");
    EXPECT_EQ(ids, std::vector<std::string>(3, "49153")) << "FrameID 0xC001: " << path;
    EXPECT_EQ(LintFrames(path, sent), 0) << path;
}

// A device with two start-up records on slot 1 (0x0100: four bytes, 0x0101: two).
class StartupRecordsTest : public RequesterTest {
protected:
    void SetUp() override
    {
        EntryOptions o;
        o.slot1Records = {{0x0100, {1, 2, 3, 4}}, {0x0101, {5, 6}}};
        Build(ControllerEntry(o), 1, 0xC000);
    }
};

// With the station's WriteMultiple flag the start-up records go as one write of index 0xE040; a plugged
// submodule with a single start-up record is written with a plain write of that record instead.
TEST_F(StartupRecordsTest, WriteMultipleButNotForAPluggedSubmodulesSingleRecord)
{
    device->m_wStationFlags |= 0x10;
    SubmoduleEntry& slot1 = cm->m_pSubmodules[1];
    ASSERT_EQ(slot1.m_wSlot, 1);
    const struct Case {
        const char* what;
        bool plugged;
        uint16_t records;
        const char* indices;  // of the write, as tshark reads them
    } cases[] = {
        {"plugged, one record", true, 1, "0x0100"},
        {"plugged, two records", true, 2, "0xe040,0x0100,0x0101"},
        {"start-up, one record", false, 1, "0xe040,0x0100"},
    };
    std::vector<Bytes> writes;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ar->m_nARStatus = kArStatusFree;
        ConnectSent();
        const Bytes answer = Answer(0xC001);
        Respond(answer, uint32_t(answer.size()), uint32_t(kCmNdrHeaderSize + answer.size()));
        ASSERT_EQ(ar->m_nARStatus, kArStatusConnectAccepted);
        std::memset(PnRecordState(ar->m_pRecordRequest), 0, sizeof(PnRecordRequestState));
        slot1.m_nStartupRecordCount = c.records;
        ar->m_nPlugState = c.plugged ? 2 : 0;
        ar->m_nPlugSubmodule = 1;
        uint16_t index = 0;
        ASSERT_EQ(cm->GetNextPlugRecordIndex(ar, c.plugged ? &slot1 : nullptr, &index), 0u);
        h.Sent(0).clear();
        ASSERT_EQ(cm->SendStartupRecords(ar, index), kStartupRecordsSent);
        ASSERT_EQ(h.Sent(0).size(), 1u);
        writes.push_back(h.Sent(0)[0]);
        EXPECT_EQ(PnRecordState(ar->m_pRecordRequest)->wIndex, c.plugged && c.records == 1 ? 0x0100 : 0xE040)
            << "the answer is checked against the index written";
        ar->m_nPlugState = 0;
        cm->ReleaseAr(ar);
    }

    if (!HaveTshark()) KOLVARIS_TOOL_MISSING() << "no tshark";
    const std::string path = ::testing::TempDir() + "requester_multiple_" + std::to_string(getpid()) + ".pcap";
    WritePcap(path, writes);
    const auto lines = RunLines("tshark -r '" + path + "' -T fields -E occurrence=a -E separator=, " +
                                "-e dcerpc.opnum -e pn_io.index");
    ASSERT_EQ(lines.size(), std::size(cases));
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i], std::string("3,") + cases[i].indices) << cases[i].what;
    EXPECT_EQ(LintFrames(path, writes), 0) << path;
}

// A host write (0xF823) the device answers good becomes the submodule's start-up record when the lengths
// agree, so the next connect writes the host's value and does not undo it; a refused write or one of
// another length leaves the record as configured, and the record beside it is never touched.
TEST_F(StartupRecordsTest, HostWriteAnsweredGoodBecomesTheStartupRecord)
{
    InDataExchange();
    const SubmoduleEntry& slot1 = cm->m_pSubmodules[1];
    ASSERT_EQ(slot1.m_wSlot, 1);
    const struct Case {
        const char* what;
        uint16_t index;
        Bytes data;
        uint32_t pnioStatus;
        Bytes records;  // the data of 0x0100 and 0x0101 afterwards
    } cases[] = {
        {"refused", 0x0100, {9, 8, 7, 6}, 0xDF80B600, {1, 2, 3, 4, 5, 6}},
        {"another length", 0x0100, {9, 8}, 0, {1, 2, 3, 4, 5, 6}},
        {"answered good", 0x0100, {9, 8, 7, 6}, 0, {9, 8, 7, 6, 5, 6}},
        {"the other record", 0x0101, {7, 7}, 0, {9, 8, 7, 6, 7, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto* held = static_cast<uint8_t*>(h.stack->AllocMessage(uint32_t(20 + c.data.size())));
        ASSERT_NE(held, nullptr);
        std::memset(held, 0, 20);
        StoreLe16(held, 1);  // a write
        StoreLe16(held + 8, 1);
        StoreLe16(held + 10, 1);
        StoreLe16(held + 12, c.index);
        StoreLe16(held + 14, uint16_t(c.data.size()));
        std::memcpy(held + 20, c.data.data(), c.data.size());
        device->m_pHeldRecordRequest = held;
        device->m_pHeldTransport = client;
        Step(1);
        ASSERT_EQ(PnRecordState(ar->m_pRecordRequest)->byState, kRecordStateWriteOut);
        Bytes answer = RecordAnswer(0x8008, 1, c.index);
        StoreBe16(&answer[28], 1);
        Respond(answer, 64, kCmNdrHeaderSize + 64, c.pnioStatus, kCmOpWrite);
        EXPECT_EQ(device->m_pHeldRecordRequest, nullptr) << "the host answered";
        const uint8_t* r = slot1.m_pStartupRecords;
        EXPECT_EQ(Bytes({r[8], r[9], r[10], r[11], r[20], r[21]}), c.records);
    }

    // The next connect writes the host's values.
    cm->ReleaseAr(ar);
    ConnectSent();
    const Bytes answer = Answer(0xC001);
    Respond(answer, uint32_t(answer.size()), uint32_t(kCmNdrHeaderSize + answer.size()));
    h.Sent(0).clear();
    Step(2);
    ASSERT_EQ(ar->m_nARStatus, kArStatusRecordsSent);
    ASSERT_EQ(h.Sent(0).size(), 1u);
    const Bytes& write = h.Sent(0)[0];
    const uint8_t written[] = {9, 8, 7, 6};
    EXPECT_TRUE(std::search(write.begin(), write.end(), std::begin(written), std::end(written)) != write.end())
        << "the start-up write of 0x0100 carries the host's value";
}

// A device whose interface asks for the CombinedObjectContainer: option 0x400 with an advanced start-up
// (option 0x80 and an output FrameID of RT class 2); its PDev table makes the interface an MRP manager
// with both ports in the ring, so that the start-up has PDev records of the interface and the ports.
class ContainerRequesterTest : public RequesterTest {
protected:
    void SetUp() override
    {
        EntryOptions o;
        o.interfaceOptions = 0x0480;
        o.mrpManager = true;
        Build(ControllerEntry(o), 2, 0x8000, 2);
    }
};

// The Connect announces the container (ARProperties bits 30 and 29); the accepted AR's start-up then
// writes its PDev records (the interface's MRP check and adjust, each ring port's MRP adjust) in one
// write of 0x80B0 to the interface submodule, a 0x0401 block per record, and the device's answer ends
// the walk: PrmEnd follows.
TEST_F(ContainerRequesterTest, ConnectAnnouncesTheContainerAndTheStartUpWritesIt)
{
    ConnectSent();
    EXPECT_EQ(ar->m_dwARProperties, 0x60000011u);
    ASSERT_EQ(h.Sent(0).size(), 1u);
    const Bytes connect = h.Sent(0)[0];
    const Bytes answer = Answer(Swap16(ar->m_pOutputCrs->m_wFrameId));
    Respond(answer, uint32_t(answer.size()), uint32_t(kCmNdrHeaderSize + answer.size()));
    ASSERT_EQ(ar->m_nARStatus, kArStatusConnectAccepted);
    // The walk (the accepted AR's step starts it over).
    std::vector<uint16_t> walk;
    for (uint16_t index = 0; walk.size() < 16 && cm->GetNextPlugRecordIndex(ar, nullptr, &index) == 0;)
        walk.push_back(index);
    EXPECT_EQ(walk, (std::vector<uint16_t>{0x8051, 0x8052, 0x8053, 0x8053}));
    h.Sent(0).clear();
    Step(2);
    ASSERT_EQ(ar->m_nARStatus, kArStatusRecordsSent);
    ASSERT_EQ(h.Sent(0).size(), 1u);
    const Bytes write = h.Sent(0)[0];
    const PnRecordRequestState* rec = PnRecordState(ar->m_pRecordRequest);
    EXPECT_EQ(rec->wSubslot, 0x8000);
    EXPECT_EQ(rec->wIndex, 0x80B0);

    // The record data: one 0x0401 block per record with its subslot and index.
    const uint8_t* header = nullptr;
    for (size_t at = 0; at + 64 <= write.size() && !header; ++at)
        if (LoadBe16(&write[at]) == 0x0008 && LoadBe16(&write[at + 2]) == 60) header = &write[at];
    ASSERT_NE(header, nullptr);
    const uint32_t cbRecord = LoadBe32(header + 36);
    ASSERT_LE(size_t(header - write.data()) + 64 + cbRecord, write.size());
    std::vector<std::pair<uint16_t, uint16_t>> inner;
    for (uint32_t at = 0; at + 20 <= cbRecord;) {
        const uint8_t* b = header + 64 + at;
        ASSERT_EQ(LoadBe16(b), 0x0401);
        inner.emplace_back(LoadBe16(b + 14), LoadBe16(b + 18));
        at += LoadBe16(b + 2) + 4u;
        EXPECT_EQ(at % 4, 0u) << "padded to four bytes";
    }
    const std::vector<std::pair<uint16_t, uint16_t>> want = {
        {0x8000, 0x8051}, {0x8000, 0x8052}, {0x8001, 0x8053}, {0x8002, 0x8053}};
    EXPECT_EQ(inner, want);

    // The device's good answer: the walk is done, PrmEnd goes out next.
    const Bytes res = RecordAnswer(0x8008, 0x8000, 0x80B0);
    Respond(res, uint32_t(res.size()), uint32_t(kCmNdrHeaderSize + res.size()), 0, kCmOpWrite);
    Step(3);
    EXPECT_EQ(ar->m_nARStatus, kArStatusPrmEndSent) << "the container ended the walk";

    if (!HaveTshark()) KOLVARIS_TOOL_MISSING() << "no tshark";
    const std::string path = ::testing::TempDir() + "requester_container_" + std::to_string(getpid()) + ".pcap";
    WritePcap(path, {connect, write});
    const auto lines = RunLines("tshark -r '" + path + "' -T fields -E occurrence=a -E separator=, " +
                                "-e dcerpc.opnum -e pn_io.ar_properties.StartupMode " +
                                "-e pn_io.ar_properties.combined_object_container -e pn_io.index -e pn_io.block_type");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "0,0x00000001,0x00000001,,0x0101,0x0102,0x0102,0x0104,0x0104,0x0104,0x0103")
        << "the Connect: StartupMode advanced, CombinedObjectContainer";
    // tshark reads the first COContainerContent of a container write only (RecordContainer_test has each
    // block read on its own).
    EXPECT_EQ(lines[1], "3,,,0x80b0,0x8051,0x0008,0x0401,0x0213") << "the container's write, its first record";
}

// --- the same device station over RSI: one initiator, the device's answers as its frames ---

class RsiRequesterTest : public RequesterTest {
protected:
    void SetUp() override
    {
        RequesterTest::SetUp();
        const uint8_t mac[6] = {0x02, 0x00, 0x5E, 0x10, 0x00, 0x01};
        std::memcpy(device->m_abMac, mac, 6);
        device->m_wStationFlags2 |= kStationFlags2Rsi;
        device->m_ppRsiInitiators = new CPnRsiEndpoint* [1] { initiator = new CPnRsiEndpoint(device, 0x1000) };
        device->m_nRsiInitiators = 1;
        initiator->RunInitiator();
    }
    // The device's PDU for the initiator's current call (ERR: the status alone).
    void Reply(uint8_t type, const Bytes& data, uint8_t addFlags = pnrsi::kAddLast, uint32_t status = 0)
    {
        rsiwire::Pdu p;
        p.type = type;
        p.dst = initiator->m_wLocalRef;
        p.src = 0x2000;
        p.sendSeq = m_peerSeq++;
        p.ackSeq = initiator->m_wSendSeq;
        p.callSeq = initiator->m_byCallSeq;
        p.opnum = initiator->m_byOpnum;
        p.data = data;
        p.addFlags = addFlags;
        p.status = status;
        const Bytes f = rsiworld::Dispatched(rsiwire::Frame(own->m_abMac, device->m_abMac, p));
        initiator->ReceiveResponsePdu(f.data(), uint32_t(f.size()));
        initiator->RunInitiator();
    }
    // The last request the initiator sent.
    rsiwire::Sent LastRequest()
    {
        const std::vector<Bytes>& out = h.Sent(0);
        for (size_t i = out.size(); i-- > 0;)
            if (rsiwire::Sent(out[i]).Type() == 0x25) return rsiwire::Sent(out[i]);
        ADD_FAILURE() << "no request sent";
        return rsiwire::Sent(out.front());
    }
    // The IODReadRes header of an answer to the 0xE041 read, without record data.
    Bytes ReadE041Answer() { return RecordAnswer(0x8009, 0, 0xE041); }
    // Connect, PrmEnd, the notification and the 0xE041 read, the device answering each.
    void ToDataExchange()
    {
        ConnectSent();
        Reply(0x26, Ok(Answer(0xC001)));
        Step(3);
        Reply(0x26, Ok(ControlDone(0x8110)));
        Reply(0x23, {}, pnrsi::kAddNotify);
        Step(1);
        Reply(0x26, Ok(ReadE041Answer()));
        ASSERT_EQ(ar->m_nARStatus, kArStatusDataExchange);
    }
    static Bytes Ok(const Bytes& blocks)
    {
        Bytes b(4, 0);
        b.insert(b.end(), blocks.begin(), blocks.end());
        return b;
    }
    CPnRsiEndpoint* initiator = nullptr;
    uint16_t m_peerSeq = 100;
};

TEST_F(RsiRequesterTest, ConnectPrmEndNotificationAndTheE041ReadToDataExchange)
{
    ConnectSent();
    ASSERT_TRUE(ar->m_dwFlags & kArFlagRsi);
    EXPECT_EQ(ar->m_wTransportRef, 0x1000);
    EXPECT_EQ(Swap16(ar->m_pAlarmCrLow->m_wLocalAlarmRef), 0x1000) << "the alarm CRs known by the initiator";
    rsiwire::Sent connect = LastRequest();
    EXPECT_EQ(connect.Dst(), pnrsi::kNoEndpoint);
    EXPECT_EQ((connect.Word() >> 24) & 0x1F, 0u);
    EXPECT_EQ(Bytes(connect.Data(), connect.Data() + 12),
              rsiwire::TargetHeader(64500, 0x1A2B, 0x0001, cm->m_wInstance, 0));
    EXPECT_EQ(LoadBe16(connect.Data() + 12), 0x0101);

    Reply(0x26, Ok(Answer(0xC001)));
    EXPECT_EQ(ar->m_nARStatus, kArStatusConnectAccepted);
    Step(3);  // no start-up records: PrmEnd
    ASSERT_EQ(ar->m_nARStatus, kArStatusPrmEndSent);
    rsiwire::Sent prmEnd = LastRequest();
    EXPECT_EQ((prmEnd.Word() >> 24) & 0x1F, kCmOpControl);
    EXPECT_EQ(LoadBe32(prmEnd.Data()), 64500u);
    EXPECT_EQ(LoadBe16(prmEnd.Data() + 4), kBlockPrmEndReq);
    Reply(0x26, Ok(ControlDone(0x8110)));
    ASSERT_EQ(ar->m_nARStatus, kArStatusReadE041Due);

    // The read waits for the device's notification.
    const size_t before = h.Sent(0).size();
    Step(5);
    EXPECT_EQ(h.Sent(0).size(), before);
    Reply(0x23, {}, pnrsi::kAddNotify);
    Step(1);
    ASSERT_EQ(ar->m_nARStatus, kArStatusReadE041Sent);
    rsiwire::Sent read = LastRequest();
    EXPECT_EQ((read.Word() >> 24) & 0x1F, kCmOpReadNotification);
    EXPECT_EQ(LoadBe16(read.Data() + 4), 0x0009);
    EXPECT_EQ(LoadBe16(read.Data() + 4 + 34), 0xE041);
    EXPECT_EQ(LoadBe32(read.Data() + 4 + 36), 64428u);

    Reply(0x26, Ok(ReadE041Answer()));
    EXPECT_EQ(ar->m_nARStatus, kArStatusDataExchange);
    EXPECT_EQ(ar->m_pInputCrs->m_nState, 2);
    EXPECT_EQ(initiator->m_nState, 2) << "the initiator idle for the next request";
}

TEST_F(RsiRequesterTest, RefusalByErrEndsTheCallTransportErrorsOnlyAreNoted)
{
    ConnectSent();
    Reply(0x24, {}, pnrsi::kAddLast, 0xCF815003);
    EXPECT_EQ(ar->m_nARStatus, kArStatusConnectSent) << "an RSI transport status is noted only";
    EXPECT_EQ(initiator->m_nState, 4);
    Reply(0x24, {}, pnrsi::kAddLast, 0xDB810100);
    EXPECT_EQ(ar->m_nARStatus, kArStatusFree) << "the refused Connect releases the AR at once";
    EXPECT_FALSE(initiator->HasArUuid(cm->m_pArs[0].m_ARUUID) && !PnIsNilUuid(cm->m_pArs[0].m_ARUUID));
    initiator->RunInitiator();  // the station's cycle frees the reset initiator
    EXPECT_EQ(device->m_byDcpState, 0) << "a new name assignment finds the device before the next Connect";
    device->m_byDcpState = 6;
    Step(3);
    EXPECT_EQ(ar->m_nARStatus, kArStatusFree) << "the next Connect waits for the pause after an end";
    Step(500);
    EXPECT_EQ(ar->m_nARStatus, kArStatusConnectSent) << "the next Connect goes out on the freed initiator";
}

TEST_F(RsiRequesterTest, PlugSequenceEndsWithTheE041ReadAndAcknowledgesTheAlarm)
{
    ToDataExchange();
    // A plug alarm for slot 1 on the high CR, as the device sends it.
    Bytes pdu(12 + 26, 0);
    StoreBe16(&pdu[0], Swap16(ar->m_pAlarmCrHigh->m_wLocalAlarmRef));
    StoreBe16(&pdu[2], 0x0003);
    pdu[4] = 0x11;  // DATA
    pdu[5] = 0x10;  // immediate acknowledgement
    StoreBe16(&pdu[6], 0xFFFF);
    StoreBe16(&pdu[8], 0xFFFE);
    StoreBe16(&pdu[10], 26);
    uint8_t* n = &pdu[12];
    StoreBe16(n, 0x0001);
    StoreBe16(n + 2, 22);
    n[4] = 1;
    StoreBe16(n + 6, 4);  // plug
    StoreBe16(n + 12, 1);
    StoreBe16(n + 14, 1);
    StoreBe32(n + 16, 0x20);
    StoreBe32(n + 20, 1);
    StoreBe16(n + 24, 0x0805);  // sequence number 5
    cm->ReceiveAlarmPdu(pdu.data(), uint32_t(pdu.size()), ar, 1);
    ASSERT_EQ(ar->m_nPlugState, 1);
    ASSERT_NE(ar->m_pAlarmCrHigh->m_pSavedPlugAlarm, nullptr) << "kept until the sequence ends";

    Step(3);  // no records of its own: the plug PrmEnd
    ASSERT_EQ(ar->m_nPlugState, 5);
    rsiwire::Sent prmEnd = LastRequest();
    EXPECT_EQ((prmEnd.Word() >> 24) & 0x1F, kCmOpControl);
    EXPECT_EQ(LoadBe16(prmEnd.Data() + 4), kBlockPlugPrmEndReq);
    EXPECT_EQ(LoadBe16(prmEnd.Data() + 4 + 26), 5) << "the saved alarm's sequence number";
    Reply(0x26, Ok(ControlDone(0x8111, 5)));
    ASSERT_EQ(ar->m_nPlugState, 9) << "over RSI the 0xE041 read follows";
    Step(1);
    ASSERT_EQ(ar->m_nPlugState, 10);
    rsiwire::Sent read = LastRequest();
    EXPECT_EQ((read.Word() >> 24) & 0x1F, kCmOpReadNotification);
    EXPECT_EQ(LoadBe16(read.Data() + 4 + 28), 1) << "slot";
    EXPECT_EQ(LoadBe16(read.Data() + 4 + 34), 0xE041);
    Reply(0x26, Ok(ReadE041Answer()));
    ASSERT_EQ(ar->m_nPlugState, 7);
    const size_t before = h.Sent(0).size();
    Step(150);
    EXPECT_EQ(ar->m_nPlugState, 7) << "the device's ApplicationReady of the plug has 200 ms";
    Step(100);
    EXPECT_EQ(ar->m_nPlugState, 0);
    EXPECT_EQ(ar->m_pAlarmCrHigh->m_pSavedPlugAlarm, nullptr);
    bool acknowledged = false;
    for (size_t i = before; i < h.Sent(0).size(); ++i) {
        const Bytes& f = h.Sent(0)[i];
        acknowledged = acknowledged || (f.size() > 34 && LoadBe16(&f[18]) == 0xFC01 && LoadBe16(&f[32]) == 0x8001);
    }
    EXPECT_TRUE(acknowledged) << "the plug alarm acknowledged on the high CR";
}

// A plug alarm on the high CR: the transport ACK at once, then the plug PrmEnd naming the alarm; the
// alarm acknowledgement only 200 ms after the device's plug ApplicationReady was answered, on the high
// CR, with the submodule out of the ModuleDiff list and its IOPS good again.
TEST_F(RequesterTest, PlugAlarmIsAcknowledgedAfterThePlugSequence)
{
    ConnectSent();
    const Bytes answer = Answer(0xC001);
    Respond(answer, uint32_t(answer.size()), uint32_t(kCmNdrHeaderSize + answer.size()));
    ASSERT_EQ(ar->m_nARStatus, kArStatusConnectAccepted);
    Step(1);  // the alarm CRs set up; the start-up itself is shown elsewhere
    Bytes diff;
    Be16(diff, 1), Be32(diff, 0), Be16(diff, 1), Be16(diff, 2), Be32(diff, 0x21), Be16(diff, 0x0002);
    Be16(diff, 1), Be16(diff, 1), Be32(diff, 2), Be16(diff, 0x9000);
    const Bytes diffBlock = Block(0x8104, 1, 0, diff);
    ASSERT_EQ(cm->ParseModuleDiffBlock(LoadBe16(&diffBlock[2]), diffBlock.data(), ar), 0u);
    ASSERT_EQ(ar->m_nModuleDiffCount, 1u);
    ar->m_nARStatus = kArStatusDataExchange;
    h.Sent(0).clear();

    // The device's DATA: a plug notification for slot 2/1 with alarm sequence 5.
    Bytes pdu(12, 0);
    StoreBe16(&pdu[0], Swap16(ar->m_pAlarmCrHigh->m_wLocalAlarmRef));
    StoreBe16(&pdu[2], 3);
    pdu[4] = 0x11, pdu[5] = 0x11;
    StoreBe16(&pdu[6], 0xFFFF), StoreBe16(&pdu[8], 0xFFFE), StoreBe16(&pdu[10], 26);
    Bytes n(26, 0);
    StoreBe16(&n[0], 0x0001), StoreBe16(&n[2], 22), n[4] = 1;
    StoreBe16(&n[6], kSubmoduleEventPlug), StoreBe16(&n[12], 2), StoreBe16(&n[14], 1), StoreBe16(&n[24], 5);
    pdu.insert(pdu.end(), n.begin(), n.end());
    cm->ReceiveAlarmPdu(pdu.data(), uint32_t(pdu.size()), ar, 1);
    auto alarmFrames = [&] {
        std::vector<Bytes> out;
        for (const Bytes& f : h.Sent(0))
            if (f.size() >= 32 && LoadBe16(&f[16]) == 0x8892 && LoadBe16(&f[18]) == 0xFC01) out.push_back(f);
        h.Sent(0).clear();
        return out;
    };
    std::vector<Bytes> sent = alarmFrames();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0][24], 0x13) << "the transport ACK, not yet the alarm acknowledgement";
    ASSERT_EQ(ar->m_nPlugState, 1u);

    Step(3);
    EXPECT_EQ(ar->m_nPlugState, 5u) << "no start-up records: the plug PrmEnd went out";
    const Bytes prmEnd = {0x01, 0x11, 0x00, 0x1C};
    bool found = false;
    for (const Bytes& f : h.Sent(0)) {
        auto at = std::search(f.begin(), f.end(), prmEnd.begin(), prmEnd.end());
        if (at == f.end() || f.end() - at < 32) continue;
        found = true;
        EXPECT_EQ(LoadBe16(&*(at + 26)), 5) << "AlarmSequenceNumber of the saved alarm";
    }
    EXPECT_TRUE(found);
    h.Sent(0).clear();

    // Done from the device, then its plug ApplicationReady answered (the responder's part).
    Bytes done;
    Be16(done, 0);
    done.insert(done.end(), ar->m_ARUUID, ar->m_ARUUID + 16);
    done.insert(done.end(), reinterpret_cast<uint8_t*>(&ar->m_wSessionKey),
                reinterpret_cast<uint8_t*>(&ar->m_wSessionKey) + 2);
    Be16(done, 5), Be16(done, 0x0008), Be16(done, 0);
    const Bytes response = Block(0x8111, 1, 0, done);
    Respond(response, uint32_t(response.size()), uint32_t(kCmNdrHeaderSize + response.size()), 0, kCmOpControl);
    ASSERT_EQ(ar->m_nPlugState, 6u);
    ar->m_nPlugState = 7;
    ar->SetTimer(200000);
    Step(150);
    EXPECT_TRUE(alarmFrames().empty()) << "acknowledged before the 200 ms";
    Step(60);
    sent = alarmFrames();
    ASSERT_EQ(sent.size(), 1u);
    const Bytes& ack = sent[0];
    ASSERT_GE(ack.size(), 32u + 22);
    EXPECT_EQ(ack[24], 0x11);
    EXPECT_EQ(LoadBe16(&ack[32]), 0x8001);
    EXPECT_EQ(LoadBe16(&ack[38]), kSubmoduleEventPlug);
    EXPECT_EQ(LoadBe16(&ack[44]), 2);
    EXPECT_EQ(LoadBe16(&ack[48]) & 0x7FF, 5);
    EXPECT_EQ(ar->m_nModuleDiffCount, 0u);
    EXPECT_EQ(ar->m_nFaultyCount, 0u);
    EXPECT_EQ(cm->m_pSubmodules[2].m_bIops, 0x80);
    EXPECT_EQ(ar->m_pAlarmCrHigh->m_pSavedPlugAlarm, nullptr);
    Step(1);
    EXPECT_EQ(ar->m_nPlugState, 0u);
    EXPECT_EQ(ar->m_nARStatus, kArStatusDataExchange);
}

// A host record request (0xF823) to a submodule the ModuleDiff list names is refused without a request
// to the device; one to another submodule goes out as a read.
TEST_F(RequesterTest, HostRecordRequestToAListedSubmoduleIsRefused)
{
    ConnectSent();
    const Bytes answer = Answer(0xC001);
    Respond(answer, uint32_t(answer.size()), uint32_t(kCmNdrHeaderSize + answer.size()));
    Step(1);
    Bytes diff;
    Be16(diff, 1), Be32(diff, 0), Be16(diff, 1), Be16(diff, 2), Be32(diff, 0x21), Be16(diff, 0x0002);
    Be16(diff, 1), Be16(diff, 1), Be32(diff, 2), Be16(diff, 0x9000);
    const Bytes diffBlock = Block(0x8104, 1, 0, diff);
    ASSERT_EQ(cm->ParseModuleDiffBlock(LoadBe16(&diffBlock[2]), diffBlock.data(), ar), 0u);
    ar->m_nARStatus = kArStatusDataExchange;
    PnRecordRequestState* rec = PnRecordState(ar->m_pRecordRequest);
    for (const uint16_t slot : {2, 1}) {
        h.Sent(0).clear();
        HoldRecordRead(slot);
        Step(1);
        EXPECT_EQ(ar->m_nARStatus, kArStatusDataExchange) << slot;
        if (slot == 2) {
            EXPECT_EQ(device->m_pHeldRecordRequest, nullptr) << "refused and freed";
            EXPECT_EQ(rec->byState, kRecordStateIdle);
            EXPECT_TRUE(h.Sent(0).empty()) << "nothing asked of the device";
        } else {
            EXPECT_EQ(rec->byState, kRecordStateReadOut);
            EXPECT_EQ(rec->wSlot, 1);
            EXPECT_FALSE(h.Sent(0).empty());
            cm->AnswerHostRecord(0, nullptr, 0);
        }
    }
}

// An AR in data exchange with nothing to do is passed by in the AR cycle: each kind of work below must
// take it out of that state, and the cycle must then do that work as before.
TEST_F(RequesterTest, ArAtRestTableEachWorkTakesTheFullStep)
{
    InDataExchange();
    ASSERT_NE(ar->m_pAlarmCrLow, nullptr);
    ASSERT_NE(ar->m_pAlarmCrHigh, nullptr);
    ASSERT_NE(ar->m_pEventPending, nullptr);
    ASSERT_NE(ar->m_pEventFree, nullptr);
    ASSERT_NE(ar->m_pRecordRequest, nullptr);
    ASSERT_TRUE(cm->ControllerArAtRest(*ar));
    const ArEntry saved = *ar;
    const AlarmCrEntry low = *ar->m_pAlarmCrLow, high = *ar->m_pAlarmCrHigh;
    h.Sent(0).clear();
    for (int i = 0; i < 3; ++i) cm->RunArCycle();
    EXPECT_TRUE(h.Sent(0).empty());
    EXPECT_EQ(std::memcmp(&saved, ar, sizeof saved), 0) << "the AR at rest is left as it was";

    uint8_t held[20] = {};
    SubmoduleEvent* event = nullptr;
    ASSERT_TRUE(ar->m_pEventFree->Get(&event));
    struct Row {
        const char* name;
        std::function<void()> give;
    };
    const Row rows[] = {
        {"another status", [&] { ar->m_nARStatus = kArStatusReleaseDue; }},
        {"abort requested", [&] { ar->m_dwFlags |= kArFlagAbortRequested; }},
        {"controlled abort", [&] { ar->m_dwFlags |= kArFlagControlledAbort; }},
        {"release pending", [&] { ar->m_dwFlags |= kArFlagReleasePending; }},
        {"plug sequence", [&] { ar->m_nPlugState = 1; }},
        {"low alarm waits for its ack", [&] { ar->m_pAlarmCrLow->m_nSendState = 2; }},
        {"high alarm waits for its ack", [&] { ar->m_pAlarmCrHigh->m_nSendState = 2; }},
        {"alarm held back", [&] { ar->m_pAlarmEvent = event; }},
        {"event queued", [&] { ASSERT_TRUE(ar->m_pEventPending->Put(event)); }},
        {"host record held", [&] { device->m_pHeldRecordRequest = held; }},
    };
    ASSERT_TRUE(PnControllerArCycleAtRest(*cm));
    for (const Row& row : rows) {
        row.give();
        EXPECT_FALSE(cm->ControllerArAtRest(*ar)) << row.name;
        // The station walk calls the CM object's AR step for it.
        EXPECT_FALSE(PnControllerArCycleAtRest(*cm)) << row.name;
        SubmoduleEvent* back = nullptr;
        if (ar->m_pEventPending->Get(&back)) {
            EXPECT_EQ(back, event);
        }
        device->m_pHeldRecordRequest = nullptr;
        *ar = saved;
        *ar->m_pAlarmCrLow = low;
        *ar->m_pAlarmCrHigh = high;
        EXPECT_TRUE(cm->ControllerArAtRest(*ar)) << row.name;
        EXPECT_TRUE(PnControllerArCycleAtRest(*cm)) << row.name;
    }
    EXPECT_TRUE(ar->m_pEventFree->Put(event));
    // Work of the CM object beside its ARs: the tunnel messages, and the terminal image step that the
    // mode flags may ask for.
    const uint32_t cmFlags = cm->m_dwCmFlags, modeFlags = h.stack->m_dwModeFlags;
    for (const auto& [name, cmFlag, modeFlag] :
         {std::tuple{"tunnel", kCmFlagTunnelHwMode, 0u}, std::tuple{"terminal mode", 0u, kPnModeTerminal},
          std::tuple{"hardware mode", 0u, kPnModeHardware}}) {
        cm->m_dwCmFlags = cmFlags | cmFlag;
        h.stack->m_dwModeFlags = modeFlags | modeFlag;
        EXPECT_TRUE(cm->ControllerArAtRest(*ar)) << name;
        EXPECT_FALSE(PnControllerArCycleAtRest(*cm)) << name;
        cm->m_dwCmFlags = cmFlags;
        h.stack->m_dwModeFlags = modeFlags;
    }
    ASSERT_TRUE(PnControllerArCycleAtRest(*cm));

    // The work is done: an abort asked for sends the ERR and releases the AR.
    ar->m_dwFlags |= kArFlagAbortRequested;
    Step(1);
    EXPECT_FALSE(h.Sent(0).empty());
    EXPECT_NE(ar->m_nARStatus, kArStatusDataExchange);
}

// The station walk (the stack's acyclic cycle) passes a CM object at rest by, and takes the full AR step
// again once the AR has work.
TEST_F(RequesterTest, StationWalkTakesTheArStepForWork)
{
    InDataExchange();
    ASSERT_TRUE(PnControllerArCycleAtRest(*cm));
    const ArEntry saved = *ar;
    h.Sent(0).clear();
    for (int i = 0; i < 3; ++i) h.stack->RunAcyclicCycle(1);
    EXPECT_TRUE(h.Sent(0).empty());
    EXPECT_EQ(std::memcmp(&saved, ar, sizeof saved), 0) << "the AR at rest is left as it was";

    ar->m_dwFlags |= kArFlagAbortRequested;
    h.stack->RunAcyclicCycle(1);
    EXPECT_FALSE(h.Sent(0).empty()) << "the ERR";
    EXPECT_NE(ar->m_nARStatus, kArStatusDataExchange);
}

// The station walk passes a station by while nothing its AR steps read has changed since it last found
// them at rest. Work given by any path (the host, the timers, the record service) after that must still
// be taken by the next walk.
constexpr const char* kWorkAfterRest[] = {"AbortAsked", "ControlledAbortDue", "RecordReadHeld"};
class StationWalkWorkAfterRest : public RequesterTest, public ::testing::WithParamInterface<int> {};

TEST_P(StationWalkWorkAfterRest, IsTakenByTheNextWalk)
{
    const std::function<void()> give[] = {
        [&] { ar->m_dwFlags |= kArFlagAbortRequested; },
        [&] {
            ar->SetAbort(0);
            ar->m_dwFlags |= kArFlagControlledAbort;
        },
        [&] { HoldRecordRead(1); },
    };
    static_assert(std::size(give) == std::size(kWorkAfterRest));
    InDataExchange();
    const auto walk = [&] {
        h.stack->TickTimers();
        h.stack->RunAcyclicCycle(1);
    };
    for (int i = 0; i < 3; ++i) walk();
    ASSERT_EQ(ar->m_nARStatus, kArStatusDataExchange);
    ASSERT_TRUE(PnControllerArCycleAtRest(*cm, device));
    h.Sent(0).clear();
    walk();
    ASSERT_TRUE(h.Sent(0).empty()) << "the station at rest sends nothing";
    give[GetParam()]();
    walk();
    EXPECT_FALSE(h.Sent(0).empty()) << "the work is taken by the next walk";
    if (device->m_pHeldRecordRequest) cm->AnswerHostRecord(0, nullptr, 0);
}

INSTANTIATE_TEST_SUITE_P(Work, StationWalkWorkAfterRest, ::testing::Range(0, int(std::size(kWorkAfterRest))),
                         [](const ::testing::TestParamInfo<int>& info) { return kWorkAfterRest[info.param]; });

// The station walk reads the ARs' event queues and the RPC activities only while the station's flags
// say they may hold work: after each walk a clear flag must mean empty queues and idle activities, and
// the writers (an event queued, a call sent) must set the flag again so that the walk takes the work.
TEST_F(RequesterTest, StationWalkFlagsFollowTheQueuesAndTheActivities)
{
    InDataExchange();
    const auto walk = [&](uint32_t cycles) {
        for (uint32_t i = 0; i < cycles; ++i) {
            h.stack->TickTimers();
            h.stack->RunAcyclicCycle(1);
            if (!device->m_bEventsQueued) {
                EXPECT_EQ(ar->m_pEventPending->m_nCount, 0) << "a clear flag with an event queued";
            }
            if (!device->m_bRpcMaybeBusy) {
                EXPECT_FALSE(PnAnyRpcActivityBusy(device->m_ppRpcActivities, device->m_nRpcActivities))
                    << "a clear flag with an activity at work";
            }
        }
    };
    walk(3);
    EXPECT_EQ(device->m_bEventsQueued, 0) << "the queues were read empty";
    ASSERT_TRUE(PnControllerArCycleAtRest(*cm));

    // An event queued: the flag goes up, the walk takes the AR step and sends the alarm.
    h.Sent(0).clear();
    const SubmoduleEntry& sub = cm->m_pSubmodules[1];
    ASSERT_TRUE(cm->QueueSubmoduleEvent(ar, sub.m_wSlot, sub.m_wSubslot, kSubmoduleEventDiagnosis, 0, 0, 1));
    EXPECT_EQ(device->m_bEventsQueued, 1);
    EXPECT_TRUE(PnControllerArCycleAtRest(*cm, device)) << "the flag alone tells the walk of the event";
    walk(1);
    EXPECT_FALSE(h.Sent(0).empty()) << "the alarm of the queued event";
    EXPECT_EQ(ar->m_pEventPending->m_nCount, 0);

    // A host record read goes out through the client activity: its flag goes up, and the walk repeats
    // the unanswered request after the repeat time as the full walk does.
    ar->m_pAlarmCrLow->m_nSendState = 1;
    ar->m_pAlarmCrHigh->m_nSendState = 1;
    walk(2);
    HoldRecordRead(1);
    h.Sent(0).clear();
    walk(1);
    ASSERT_EQ(h.Sent(0).size(), 1u) << "the read request";
    const Bytes request = h.Sent(0)[0];
    EXPECT_FALSE(client->IsIdle());
    EXPECT_EQ(device->m_bRpcMaybeBusy, 1);
    walk(pnrpc::kFragmentRepeatUs / 1000 + 1);
    // The repeat: the same call (same length), its serial number moved on.
    const auto repeats =
        std::count_if(h.Sent(0).begin(), h.Sent(0).end(), [&](const Bytes& f) { return f.size() == request.size(); });
    EXPECT_GE(repeats, 2) << "the request repeated";
    cm->AnswerHostRecord(0, nullptr, 0);
}

// The station walk lowers a group of countdowns only when one of them is not 0: each countdown the
// walk owns, armed alone, must still be lowered by one cycle time, and one below 0 is left as it is.
TEST_F(RequesterTest, EachCountdownArmedAloneIsLoweredByTheStationWalk)
{
    device->m_byAssignmentState = kAssignmentStateComplete;  // no waiting step: the station never sleeps
    CyclicLink* link = h.AddConsumer(1, 0xC100, 40);
    ArEntry& consumerAr = link->ar;
    struct Row {
        const char* name;
        std::function<void(int32_t)> set;
        std::function<int32_t()> get;
        std::function<void()> arm;  // what else makes the countdown run
    };
    const auto none = [] {};
    const auto plain = [&](const char* name, int32_t* f, std::function<void()> arm) {
        return Row{name, [f](int32_t v) { *f = v; }, [f] { return *f; }, std::move(arm)};
    };
    // The CM's own countdowns run on its clock.
    const auto onCm = [&](const char* name, PnCountdown* c) {
        return Row{name, [this, c](int32_t v) { cm->Arm(*c, v); }, [this, c] { return cm->Left(*c); }, none};
    };
    const Row rows[] = {
        plain("IP helper", &device->m_nIpHelperTimer, none),
        plain("SNMP", &device->m_nSnmpCountdown, none),
        plain("DCP request", &device->m_DcpCtl.m_nRequestCountdown, none),
        plain("DCP signal", &device->m_DcpCtl.m_nSignalCountdown, none),
        onCm("start-up", &cm->m_StartupTimer),
        onCm("device access", &cm->m_DeviceAccessTimer),
        onCm("request", &cm->m_RequestTimer),
        onCm("PDev read-back", &cm->m_PdevReadBackTimer),
        onCm("replay settle", &cm->m_ReplaySettleTimer),
        onCm("announcement", &cm->m_AnnouncementTimer),
        onCm("tunnel", &cm->m_TunnelTimer),
        plain("CM record wait", &cm->m_PendingHostRecord.m_nRecordWaitTimer,
              [&] { cm->m_PendingHostRecord.m_dwRecordWait = 1; }),
        plain("AR record wait", &ar->m_PendingHostRecord.m_nRecordWaitTimer,
              [&] { ar->m_PendingHostRecord.m_dwRecordWait = 1; }),
        // The AR's own on its CM's clock, the consumer AR's and its alarm CRs' on the AR's consumer
        // clock, which moves on for its consumer IOCR.
        {"AR timer", [&](int32_t v) { ar->SetTimer(v); }, [&] { return ar->TimerLeft(); }, none},
        {"reconnect wait", [&](int32_t v) { ar->SetReconnect(v); }, [&] { return ar->ReconnectLeft(); }, none},
        {"low alarm retransmit", [&](int32_t v) { link->alarmLow.SetRetransmit(v); },
         [&] { return link->alarmLow.RetransmitLeft(); }, none},
        {"high alarm retransmit", [&](int32_t v) { link->alarmHigh.SetRetransmit(v); },
         [&] { return link->alarmHigh.RetransmitLeft(); }, none},
        {"held read", [&](int32_t v) { consumerAr.SetHeldRead(v); }, [&] { return consumerAr.HeldReadLeft(); }, none},
        {"abort", [&](int32_t v) { consumerAr.SetAbort(v); }, [&] { return consumerAr.AbortLeft(); }, none},
    };
    const int32_t cycleUs = int32_t(h.stack->m_nCycleTimeUs);
    ASSERT_GT(cycleUs, 0);
    const auto restAll = [&] {
        for (const Row& r : rows) r.set(0);
        cm->m_nDataHoldTimer = 0;
        cm->m_PendingHostRecord.m_dwRecordWait = 0;
        ar->m_PendingHostRecord.m_dwRecordWait = 0;
    };
    for (const int32_t start : {5 * cycleUs, -7}) {
        for (const Row& row : rows) {
            restAll();
            row.arm();
            row.set(start);
            h.stack->TickTimers();
            EXPECT_EQ(row.get(), start > 0 ? start - cycleUs : start) << row.name;
        }
    }
    restAll();
    cm->m_nDataHoldTimer = uint32_t(5 * cycleUs);
    h.stack->TickTimers();
    EXPECT_EQ(cm->m_nDataHoldTimer, uint32_t(4 * cycleUs)) << "data hold";
    restAll();
}

// The walk passes a CM object by whose record waits (its own and its ARs') it found closed, while the AR
// work generation stands: a wait opened after such walks, through its wait word alone, is lowered by the
// next walk.
TEST_F(RequesterTest, RecordWaitOpenedAfterTheWalkFoundAllClosedIsLowered)
{
    device->m_byAssignmentState = kAssignmentStateComplete;  // no waiting step: the station never sleeps
    const int32_t cycleUs = int32_t(h.stack->m_nCycleTimeUs);
    struct Row {
        const char* name;
        PnPendingRecord* wait;
    };
    for (const Row& row : {Row{"CM", &cm->m_PendingHostRecord}, Row{"AR", &ar->m_PendingHostRecord}}) {
        cm->m_PendingHostRecord.m_dwRecordWait = 0;
        ar->m_PendingHostRecord.m_dwRecordWait = 0;
        row.wait->m_nRecordWaitTimer = 5 * cycleUs;
        h.stack->TickTimers();
        h.stack->TickTimers();  // every wait closed: passed by
        EXPECT_EQ(row.wait->m_nRecordWaitTimer, 5 * cycleUs) << row.name;
        row.wait->m_dwRecordWait = kRecordWaitHostWrite;
        h.stack->TickTimers();
        EXPECT_EQ(row.wait->m_nRecordWaitTimer, 4 * cycleUs) << row.name;
        row.wait->m_dwRecordWait = 0;
        h.stack->TickTimers();
        EXPECT_EQ(row.wait->m_nRecordWaitTimer, 4 * cycleUs) << row.name;
    }
}

}  // namespace

}  // namespace pn_cm_requester_test
