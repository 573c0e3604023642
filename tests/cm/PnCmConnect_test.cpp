// The CM responder's Connect: a good connect and its response blocks (also as tshark dissects them),
// the block checks as one table of mutated fields, the ModuleDiffBlock of each difference kind as
// golden bytes, and the faults of the connect path (AR selection after an error, owners of a refused
// connect, blocks that claim more than was received, expected submodules of the second IOCR).
#include <gtest/gtest.h>
#include <unistd.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>
#include "cm/PnCm.h"
#include "cm/PnCmExchange.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "framework/ByteOrder.h"
#include "net/PnPort.h"
#include "sim/MemoryView.h"
#include "sim/PcapTap.h"
#include "tests/cm/CmDeviceEntry.h"
#include "tests/cm/ConnectBuilder.h"
#include "tests/component/PnStackTestHost.h"
#include "tests/support/PcapCheck.h"
#include "tests/support/TestPaths.h"

// Its own namespace: the folder's sources may be compiled together.
namespace pn_cm_connect_test {

namespace {

using Bytes = std::vector<uint8_t>;
using cmtest::DeviceEntry;
using namespace cmtest;
using pcapcheck::PcapLint;

// The host's linked object and terminal frame service, recorded (each request's code), and a port host
// whose adapter takes multicast filter entries.
class CNoticeHost : public pntest::CTestStackHost {
public:
    bool linked = false;
    bool callback = false;
    bool terminal = false;
    std::vector<uint32_t> linkedCodes;  // through the linked object or its callback
    std::vector<uint32_t> terminalCodes;
    std::vector<std::string> eventNames;  // the name of each event that carries one (260 bytes)
    std::vector<std::pair<uint32_t, Bytes>> reports;  // code 7: argument and record
    bool HasLinkedObject() override { return linked; }
    bool HasLinkedCallback() override { return callback; }
    QvResult CallbackRequest(uint32_t code, uint32_t arg, void* buffer, uint32_t length, uint32_t flag) override
    {
        return LinkedObjectRequest(code, arg, buffer, length, flag);
    }
    bool HasTerminalFrameService() override { return terminal; }
    QvResult LinkedObjectRequest(uint32_t code, uint32_t arg, void* buffer, uint32_t length, uint32_t) override
    {
        linkedCodes.push_back(code);
        if (code == 7 && buffer)
            reports.emplace_back(arg, Bytes(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + length));
        if (buffer && length == 260)
            eventNames.emplace_back(static_cast<const char*>(buffer),
                                    strnlen(static_cast<const char*>(buffer), length));
        return 0;
    }
    QvResult TerminalFrameOp6(void*, uint32_t, uint32_t kind, uint32_t, uint32_t) override
    {
        terminalCodes.push_back(kind);
        return 0;
    }
};

class CFilterPortHost : public CPnPortHost {
public:
    std::vector<std::string> filter;  // "+" or "-" and the address, in order
    bool HasAdapter() override { return true; }
    QvResult AdapterAddMulticast(const uint8_t* mac) override { return Note('+', mac); }
    QvResult AdapterRemoveMulticast(const uint8_t* mac) override { return Note('-', mac); }

private:
    QvResult Note(char op, const uint8_t* mac)
    {
        char text[24];
        std::snprintf(text, sizeof text, "%c%02x%02x%02x%02x%02x%02x", op, mac[0], mac[1], mac[2], mac[3], mac[4],
                      mac[5]);
        filter.push_back(text);
        return 0;
    }
};

class ConnectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_live = sim::LiveAllocations();
        host.role = kPnRoleDevice;
        host.server = &log;
        stack = std::make_unique<CPnStack>();
        stack->SetOwner(&host);
        stack->m_nCycleTimeUs = 1000;
        station = new CPnStation();
        station->m_pStack = stack.get();
        station->m_wVendorId = 0x002A;
        station->m_wDeviceId = 0x0002;
        std::memcpy(station->m_abMac, kStationMac, 6);
        std::strcpy(station->m_Texts.szNameOfStation, "device-1");
        host.stations.push_back(station);
        host.stationCount = 1;
        NewCm();
        builder.Make();
    }
    // A fresh CM object with no AR.
    void NewCm(uint16_t ars = 2)
    {
        cm.reset();
        const Bytes entry = DeviceEntry(ars);
        uint16_t frameId = 0xC100;
        cm.reset(new (std::nothrow) CPnCm(stack.get(), station, entry.data(), uint32_t(entry.size()), &frameId));
    }
    void TearDown() override
    {
        cm.reset();
        delete station;
        host.stations.clear();
        stack.reset();
        EXPECT_EQ(sim::LiveAllocations(), m_live);
    }
    // Serves the request in a buffer of the RPC body size; returns the answer's bytes.
    Bytes Serve(const Bytes& request, uint16_t operation = 0)
    {
        buffer.assign(62484, 0);
        std::memcpy(buffer.data(), request.data(), request.size());
        x = CmExchange{};
        x.operation = operation;
        x.kind = kCmTransportRpc;
        x.pRequest = buffer.data();
        x.cbRequest = uint32_t(request.size());
        x.cbBuffer = uint32_t(buffer.size());
        x.pReadBuffer = buffer.data();
        x.cbReadBuffer = x.cbBuffer;
        x.port = 0;
        cm->ServeCmRequest(x);
        if (!x.nSent) return {};
        return Bytes(x.pSent, x.pSent + x.cbSent);
    }
    uint32_t Status() const { return PnioStatusRpcValue(x.sentStatus); }
    bool AnyArTaken() const
    {
        for (uint32_t i = 0; i < cm->m_nArCount; ++i)
            if (!PnIsNilUuid(cm->m_pArs[i].m_ARUUID)) return true;
        return false;
    }
    bool AnySubmoduleOwned() const
    {
        for (uint32_t i = 0; i < cm->m_nSubmoduleCount; ++i) {
            if (cm->m_pSubmodules[i].m_pOwnerAr) return true;
            for (ArEntry* a : cm->m_pSubmodules[i].m_apSharingArs)
                if (a) return true;
        }
        return false;
    }

    CNoticeHost host;
    pntest::CLogServer log;
    std::unique_ptr<CPnStack> stack;
    CPnStation* station = nullptr;
    std::unique_ptr<CPnCm> cm;
    ConnectBuilder builder;
    Bytes buffer;
    CmExchange x;
    uint64_t m_live = 0;
};

// One change to the good request and the status its answer carries.
struct MutationCase {
    const char* name;
    std::function<void(ConnectBuilder&)> mutate;
    uint32_t status;
};

uint16_t InetSum(const uint8_t* p, size_t cb)
{
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < cb; i += 2) sum += uint32_t(p[i]) << 8 | p[i + 1];
    if (cb & 1) sum += uint32_t(p[cb - 1]) << 8;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}

// The body as a connectionless DCE/RPC PDU of the PNIO device interface in a UDP/IPv4 frame.
Bytes RpcFrame(const Bytes& body, uint8_t packetType, bool toDevice)
{
    static const uint8_t kInterface[16] = {0x01, 0x00, 0xA0, 0xDE, 0x97, 0x6C, 0xD1, 0x11,
                                           0x82, 0x71, 0x00, 0xA0, 0x24, 0x42, 0xDF, 0x7D};
    static const uint8_t kActivity[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    Bytes f(14 + 20 + 8 + 80, 0);
    std::memcpy(&f[0], toDevice ? kStationMac : kInitiatorMac, 6);
    std::memcpy(&f[6], toDevice ? kInitiatorMac : kStationMac, 6);
    StoreBe16(&f[12], 0x0800);
    uint8_t* ip = &f[14];
    ip[0] = 0x45;
    StoreBe16(ip + 2, uint16_t(20 + 8 + 80 + body.size()));
    ip[8] = 64;
    ip[9] = 17;
    const uint8_t controller[4] = {192, 168, 0, 1}, device[4] = {192, 168, 0, 2};
    std::memcpy(ip + 12, toDevice ? controller : device, 4);
    std::memcpy(ip + 16, toDevice ? device : controller, 4);
    StoreBe16(ip + 10, InetSum(ip, 20));
    uint8_t* udp = ip + 20;
    StoreBe16(udp, toDevice ? 0xC001 : 0x8894);
    StoreBe16(udp + 2, toDevice ? 0x8894 : 0xC001);
    StoreBe16(udp + 4, uint16_t(8 + 80 + body.size()));
    uint8_t* rpc = udp + 8;
    rpc[0] = 4;
    rpc[1] = packetType;
    rpc[2] = packetType == 0 ? 0x20 : 0x0A;
    rpc[4] = 0x10;
    std::memcpy(rpc + 8, kObjectUuid, 16);
    // Object and interface UUIDs in little-endian form, as the data representation says.
    std::swap(rpc[8], rpc[11]), std::swap(rpc[9], rpc[10]), std::swap(rpc[12], rpc[13]), std::swap(rpc[14], rpc[15]);
    std::memcpy(rpc + 24, kInterface, 16);
    std::memcpy(rpc + 40, kActivity, 16);
    StoreLe32(rpc + 60, 1);
    StoreLe16(rpc + 70, 0xFFFF);
    StoreLe16(rpc + 72, 0xFFFF);
    StoreLe16(rpc + 74, uint16_t(body.size()));
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

// tshark reads the request and the answer without a malformed packet or an expert warning.
void ExpectTsharkClean(const Bytes& request, const Bytes& answer, const std::string& name)
{
    const std::string lint = PcapLint();
    if (lint.empty() || std::system("command -v tshark >/dev/null 2>&1") != 0) KOLVARIS_TOOL_MISSING() << "no tshark";
    const std::string path = ::testing::TempDir() + name + "_" + std::to_string(getpid()) + ".pcap";
    sim::CSimPcapTap tap;
    ASSERT_TRUE(tap.Open(path)) << tap.Error();
    const Bytes frames[2] = {RpcFrame(request, 0, true), RpcFrame(answer, 2, false)};
    uint64_t t = 132000000000000000ull;
    for (const Bytes& f : frames) tap.Record(f.data(), f.size(), t += 10000);
    tap.Close();
    EXPECT_EQ(std::system(("bash '" + lint + "' '" + path + "' >/dev/null").c_str()), 0) << path;
    // The answer is read as a PNIO connect response with its blocks.
    const std::string cmd = "tshark -r '" + path + "' -Y 'pn_io.block_type == 0x8101' 2>/dev/null | grep -q .";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::filesystem::remove(path);
}

TEST_F(ConnectTest, GoodConnectIsAnsweredWithArIocrAndAlarmCrBlocks)
{
    const Bytes request = builder.Build();
    const Bytes answer = Serve(request);
    ASSERT_EQ(x.nSent, 1u);
    EXPECT_EQ(Status(), 0u);
    ASSERT_EQ(answer.size(), 20u + 34 + 2 * 12 + 12);
    EXPECT_EQ(LoadLe32(&answer[4]), answer.size() - 20);
    EXPECT_EQ(LoadLe32(&answer[16]), answer.size() - 20);
    const uint8_t* b = &answer[20];
    const uint8_t arRes[34] = {0x81, 0x01, 0x00, 30,   1,    0,    0x00, 0x01, 0xA1, 0xA2, 0xA3, 0xA4,
                               0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0xB0,
                               0x00, 0x05, 0x02, 0,    0,    0,    1,    0,    0x88, 0x92};
    EXPECT_EQ(std::memcmp(b, arRes, 34), 0);
    // Input IOCR with the requested FrameID; output IOCR with the device's own (preassigned) one.
    const uint8_t iocrRes[24] = {0x81, 0x02, 0, 8, 1, 0, 0, 1, 0, 1, 0xC0, 0x10,
                                 0x81, 0x02, 0, 8, 1, 0, 0, 2, 0, 2, 0xC1, 0x00};
    EXPECT_EQ(std::memcmp(b + 34, iocrRes, 24), 0);
    const uint8_t alarmRes[12] = {0x81, 0x03, 0, 8, 1, 0, 0, 1, 0, 1, 0, 200};
    EXPECT_EQ(std::memcmp(b + 58, alarmRes, 12), 0);

    const ArEntry& ar = cm->m_pArs[0];
    EXPECT_EQ(ar.m_nARStatus, 2);
    EXPECT_EQ(ar.m_nModuleDiffCount, 0);
    EXPECT_EQ(ar.m_nExpectedCount, 3);
    EXPECT_EQ(ar.m_pInputCrs->m_nState, 2);
    EXPECT_EQ(ar.m_pOutputCrs->m_nState, 1);
    EXPECT_EQ(ar.m_pAlarmCrLow->m_wRemoteAlarmRef, Swap16(7));
    EXPECT_TRUE(ar.m_dwFlags & kArFlagPrimary);
    for (uint32_t i = 0; i < cm->m_nSubmoduleCount; ++i) EXPECT_EQ(cm->m_pSubmodules[i].m_pOwnerAr, &ar) << i;
    ExpectTsharkClean(request, answer, "connect_good");
}

// Each row changes one field of the good request; the answer is the block's ErrorCode1 and the field.
TEST_F(ConnectTest, BlockChecksReportTheFirstFailingField)
{
    const MutationCase cases[] = {
        {"ar version high", [](ConnectBuilder& c) { c.ar[4] = 2; }, 0xDB810102},
        {"ar type", [](ConnectBuilder& c) { StoreBe16(&c.ar[6], 0x0002); }, 0xDB810104},
        {"ar uuid nil", [](ConnectBuilder& c) { std::memset(&c.ar[8], 0, 16); }, 0xDB810105},
        {"initiator mac multicast", [](ConnectBuilder& c) { c.ar[26] = 0x01; }, 0xDB810107},
        {"object uuid", [](ConnectBuilder& c) { c.ar[33] = 0xA1; }, 0xDB810108},
        {"ar properties state", [](ConnectBuilder& c) { StoreBe32(&c.ar[48], 0x12); }, 0xDB810109},
        {"timeout factor", [](ConnectBuilder& c) { StoreBe16(&c.ar[52], 1001); }, 0xDB81010A},
        {"station name nul", [](ConnectBuilder& c) { c.ar[60] = 0; }, 0xDB81010D},
        {"ar length", [](ConnectBuilder& c) { StoreBe16(&c.ar[2], 60); }, 0xDB810101},
        {"iocr type", [](ConnectBuilder& c) { StoreBe16(&c.iocrIn[6], 3); }, 0xDB810204},
        {"iocr lt", [](ConnectBuilder& c) { StoreBe16(&c.iocrIn[10], 0x0800); }, 0xDB810206},
        {"iocr properties", [](ConnectBuilder& c) { StoreBe32(&c.iocrIn[12], 0x11); }, 0xDB810207},
        {"iocr data length", [](ConnectBuilder& c) { StoreBe16(&c.iocrIn[16], 1441); }, 0xDB810208},
        {"input frame id", [](ConnectBuilder& c) { StoreBe16(&c.iocrIn[18], 0x8000); }, 0xDB810209},
        {"send clock", [](ConnectBuilder& c) { StoreBe16(&c.iocrIn[20], 0); }, 0xDB81020A},
        {"reduction 512 at 33", [](ConnectBuilder& c) { StoreBe16(&c.iocrIn[20], 33), StoreBe16(&c.iocrIn[22], 512); },
         0xDB81020B},
        {"phase", [](ConnectBuilder& c) { StoreBe16(&c.iocrIn[24], 2); }, 0xDB81020C},
        {"frame send offset", [](ConnectBuilder& c) { StoreBe32(&c.iocrIn[28], 4000000); }, 0xDB81020E},
        {"watchdog factor", [](ConnectBuilder& c) { StoreBe16(&c.iocrIn[32], 0); }, 0xDB81020F},
        {"data hold factor", [](ConnectBuilder& c) { StoreBe16(&c.iocrIn[34], 7681); }, 0xDB810210},
        {"tag header vlan", [](ConnectBuilder& c) { StoreBe16(&c.iocrIn[36], 0xC001); }, 0xDB810211},
        {"cycle below task cycle", [](ConnectBuilder& c) { StoreBe16(&c.iocrIn[20], 8); }, 0xDB81020A},
        {"api list past the block", [](ConnectBuilder& c) { StoreBe16(&c.iocrIn[50], 200); }, 0xDB810201},
        {"alarm lt", [](ConnectBuilder& c) { StoreBe16(&c.alarm[8], 0x0800); }, 0xDB810405},
        {"alarm retries", [](ConnectBuilder& c) { StoreBe16(&c.alarm[16], 2); }, 0xDB810408},
        {"alarm data length", [](ConnectBuilder& c) { StoreBe16(&c.alarm[20], 199); }, 0xDB81040A},
        {"alarm low priority", [](ConnectBuilder& c) { StoreBe16(&c.alarm[24], 0xC000); }, 0xDB81040C},
        {"no alarm block", [](ConnectBuilder& c) { c.withAlarm = false; }, 0xDB810400},
        {"expected api count", [](ConnectBuilder& c) { StoreBe16(&c.expectedBlock[6], 4); }, 0xDB810301},
        {"expected slot", [](ConnectBuilder& c) { StoreBe16(&c.expectedBlock[12], 0x8000); }, 0xDB810306},
        {"expected module ident", [](ConnectBuilder& c) { StoreBe32(&c.expectedBlock[14], 0); }, 0xDB810307},
        {"expected subslot", [](ConnectBuilder& c) { StoreBe16(&c.expectedBlock[22], 0); }, 0xDB81030A},
        {"description length", [](ConnectBuilder& c) { StoreBe16(&c.expectedBlock[32], 1440); }, 0xDB81030E},
        {"description iocs length", [](ConnectBuilder& c) { c.expectedBlock[34] = 2; }, 0xDB81030F},
        {"same frame id twice", [](ConnectBuilder& c) { StoreBe16(&c.iocrIn[18], 0xC100); }, 0xDB810205},
    };
    for (const MutationCase& c : cases) {
        ConnectBuilder b;
        b.Make();
        c.mutate(b);
        Serve(b.Build());
        ASSERT_EQ(x.nSent, 1u) << c.name;
        EXPECT_EQ(Status(), c.status) << c.name << std::hex << " got " << Status();
        EXPECT_EQ(x.cbSent, 20u) << c.name;
        EXPECT_FALSE(AnyArTaken()) << c.name;
        EXPECT_FALSE(AnySubmoduleOwned()) << c.name;
    }
}

TEST_F(ConnectTest, ModuleDiffBlockForEachDifferenceKind)
{
    // Slot 1: wrong module ident; slot 2: a second subslot the device lacks and a wrong output length;
    // slot 3: no module at all; slot 0: wrong submodule ident.
    builder.expected = {{0, 1, 0x10, 0x99, 0, -1},
                        {1, 1, 0x77, 0x21, 4, -1},
                        {2, 1, 0x30, 0x31, -1, 3},
                        {2, 2, 0x30, 0x32, 0, -1},
                        {3, 1, 0x40, 0x41, 0, -1}};
    builder.Make();
    const Bytes request = builder.Build();
    const Bytes answer = Serve(request);
    ASSERT_EQ(Status(), 0u);
    const ArEntry& ar = cm->m_pArs[0];
    EXPECT_EQ(ar.m_nModuleDiffCount, 5);
    ASSERT_GT(answer.size(), 20u + 70);
    const Bytes diff(answer.begin() + 20 + 70, answer.end());
    const Bytes golden = {
        0x81,
        0x04,
        0x00,
        0x52,
        0x01,
        0x00,
        0x00,
        0x01,  // header, NumberOfAPIs 1
        0x00,
        0x00,
        0x00,
        0x00,
        0x00,
        0x04,  // API 0, 4 modules
        // slot 0: proper module, submodule 1 with the wrong ident (the device's own: 0x11)
        0x00,
        0x00,
        0x00,
        0x00,
        0x00,
        0x10,
        0x00,
        0x02,
        0x00,
        0x01,  //
        0x00,
        0x01,
        0x00,
        0x00,
        0x00,
        0x11,
        0x90,
        0x00,  //
        // slot 1: wrong module (the device's ident 0x20)
        0x00,
        0x01,
        0x00,
        0x00,
        0x00,
        0x20,
        0x00,
        0x01,
        0x00,
        0x01,  //
        0x00,
        0x01,
        0x00,
        0x00,
        0x00,
        0x21,
        0x90,
        0x00,  //
        // slot 2: subslot 2 missing (listed first by the input IOCR; it opens the module), output
        // length differs in subslot 1
        0x00,
        0x02,
        0x00,
        0x00,
        0x00,
        0x30,
        0x00,
        0x03,
        0x00,
        0x02,  //
        0x00,
        0x02,
        0x00,
        0x00,
        0x00,
        0x00,
        0x98,
        0x00,  //
        0x00,
        0x01,
        0x00,
        0x00,
        0x00,
        0x31,
        0x90,
        0x00,  //
        // slot 3: no module
        0x00,
        0x03,
        0x00,
        0x00,
        0x00,
        0x00,
        0x00,
        0x00,
        0x00,
        0x00,
    };
    EXPECT_EQ(diff, golden);
    EXPECT_EQ(cm->GetControlBlockLength(&cm->m_pArs[0], 0x0112), golden.size());
    uint32_t value = 0;
    EXPECT_EQ(cm->GetSubmoduleAttribute(0, 0, 7, &value), 0u);
    EXPECT_EQ(cm->GetSubmoduleAttribute(0, 0, 9, &value), 0x11u);
    ExpectTsharkClean(request, answer, "connect_modulediff");
}

// NumberOfAPIs counts (API, slot) entries: one block listing every module is the same connect as one
// block per module, answered with the same bytes, ModuleDiffBlock included.
TEST_F(ConnectTest, OneExpectedBlockForAllModulesIsTheSameConnect)
{
    const std::vector<Expected> sets[2] = {
        builder.expected,
        {{0, 1, 0x10, 0x99, 0, -1}, {1, 1, 0x77, 0x21, 4, -1}, {2, 1, 0x30, 0x31, -1, 3}, {3, 1, 0x40, 0x41, 0, -1}}};
    for (const std::vector<Expected>& set : sets) {
        Bytes answers[2];
        for (int one = 0; one < 2; ++one) {
            NewCm();
            builder.expected = set;
            builder.oneExpectedBlock = one;
            builder.Make();
            answers[one] = Serve(builder.Build());
            ASSERT_EQ(Status(), 0u) << one << std::hex << " got " << Status();
            EXPECT_EQ(cm->m_pArs[0].m_nExpectedCount, set.size());
            for (uint32_t i = 0; i < cm->m_nSubmoduleCount; ++i)
                EXPECT_EQ(cm->m_pSubmodules[i].m_pOwnerAr, &cm->m_pArs[0]) << i;
        }
        EXPECT_EQ(answers[0], answers[1]);
        EXPECT_EQ(LoadBe16(&builder.expectedBlock[6]), set.size() == 3 ? 3 : 4);
    }
}

// The entries of one block are bounded by its length; each names a known API and a slot only once.
TEST_F(ConnectTest, OneExpectedBlockRefusesRepeatedSlotsAndUnknownApis)
{
    // Entries: slot 0 at 8 (28 bytes), slot 1 at 36 (28 bytes), slot 2 at 64.
    const MutationCase cases[] = {
        {"one entry more than the block holds", [](ConnectBuilder& c) { StoreBe16(&c.expectedBlock[6], 4); },
         0xDB810301},
        {"one entry less than the block holds", [](ConnectBuilder& c) { StoreBe16(&c.expectedBlock[6], 2); },
         0xDB810301},
        {"unknown api in the last entry", [](ConnectBuilder& c) { StoreBe32(&c.expectedBlock[64], 5); }, 0xDB810305},
        {"slot 1 twice", [](ConnectBuilder& c) { StoreBe16(&c.expectedBlock[68], 1); }, 0xDB810306},
        {"slot 0 twice", [](ConnectBuilder& c) { StoreBe16(&c.expectedBlock[40], 0); }, 0xDB810306},
    };
    for (const MutationCase& c : cases) {
        NewCm();
        ConnectBuilder b;
        b.oneExpectedBlock = true;
        b.Make();
        c.mutate(b);
        Serve(b.Build());
        EXPECT_EQ(Status(), c.status) << c.name << std::hex << " got " << Status();
        EXPECT_FALSE(AnyArTaken()) << c.name;
    }
}

// The fuzzer's seed taken from a captured session (scapy's controller) is a full Connect that passes
// every block check, so that mutations of it reach the IOCR, AlarmCR and ExpectedSubmodule checks.
TEST_F(ConnectTest, CapturedConnectSeedPassesEveryBlockCheck)
{
    std::ifstream in(testpaths::SourceDir() + "/fuzz/corpus/cm_request/capture-connect", std::ios::binary);
    ASSERT_TRUE(in) << "seed missing";
    const Bytes seed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(seed.size(), 2u + 20);
    ASSERT_EQ(seed[0], 0) << "operation Connect";
    ASSERT_EQ(seed[1], 0) << "RPC transport";
    const Bytes answer = Serve(Bytes(seed.begin() + 2, seed.end()));
    EXPECT_EQ(Status(), 0u) << std::hex << Status();
    EXPECT_EQ(cm->m_pArs[0].m_nARStatus, 2);
    EXPECT_NE(cm->m_pArs[0].m_pAlarmCrLow->m_nSendState, 0);
    EXPECT_GT(cm->m_pArs[0].m_nApiPass, 1) << "the expected submodule blocks were taken";
}

// An earlier block's error must not make the AR block pick the running AR that holds its ARUUID.
TEST_F(ConnectTest, RefusedOwnVariantLeavesTheRunningArAlone)
{
    Serve(builder.Build());
    ASSERT_EQ(Status(), 0u);
    Bytes own;
    Be16(own, 0x06E0);
    Be16(own, 12);
    own.insert(own.end(), {2, 0, 1, 0, 1, 0, 0, 5, 1, 0, 0, 0});
    Bytes request(20, 0);
    request.insert(request.end(), own.begin(), own.end());
    request.insert(request.end(), builder.ar.begin(), builder.ar.end());
    StoreLe32(&request[0], 4096);
    StoreLe32(&request[4], uint32_t(request.size() - 20));
    Serve(request, 10);
    EXPECT_EQ(Status(), 0xDB830100u);
    EXPECT_EQ(cm->m_pArs[0].m_nARStatus, 2);
    EXPECT_EQ(std::memcmp(cm->m_pArs[0].m_ARUUID, kArUuid, 16), 0);
    EXPECT_EQ(x.nEnds, 1u);  // nothing was taken: the call is ended instead
}

// A block whose length reaches past what was received is refused without being read.
TEST_F(ConnectTest, BlocksAreBoundedByTheReceivedRequest)
{
    Bytes request = builder.Build();
    request.resize(20 + builder.ar.size() + 30);  // the input IOCR block is cut
    StoreLe32(&request[4], 0x10000);              // ArgsLength claims more than arrived
    Serve(request);
    EXPECT_EQ(Status(), 0xDB810201u);
    EXPECT_FALSE(AnyArTaken());
}

// Output submodules appear only in the output IOCR: their expected entries exist all the same.
TEST_F(ConnectTest, ExpectedTableHoldsTheObjectsOfBothIocrs)
{
    builder.expected = {{0, 1, 0x10, 0x11, 0, -1}, {2, 1, 0x30, 0x31, -1, 2}};
    builder.Make();
    // The input IOCR names only the DAP; the output IOCR brings the output submodule.
    Serve(builder.Build());
    ASSERT_EQ(Status(), 0u);
    const ArEntry& ar = cm->m_pArs[0];
    ASSERT_GE(ar.m_nExpectedCapacity, ar.m_nExpectedCount);
    EXPECT_EQ(ar.m_nExpectedCount, 2);
    const IocrEntry* crs[2] = {ar.m_pInputCrs, ar.m_pOutputCrs};
    for (const IocrEntry* cr : crs) {
        for (uint32_t k = 0; k < cr->m_nDataObjectCount; ++k) {
            ASSERT_NE(cr->m_ppDataObjects[k], nullptr);
            EXPECT_GE(cr->m_ppDataObjects[k], ar.m_pExpectedSubmodules);
            EXPECT_LT(cr->m_ppDataObjects[k], ar.m_pExpectedSubmodules + ar.m_nExpectedCount);
        }
        for (uint32_t k = 0; k < cr->m_nIocsCount; ++k) ASSERT_NE(cr->m_ppIocsObjects[k], nullptr);
        // Both arrays in one block, the IOCS entries behind the data objects.
        EXPECT_EQ(cr->m_bObjectsJoint, 1u);
        EXPECT_GE(cr->m_ppIocsObjects - cr->m_ppDataObjects,
                  std::max<ptrdiff_t>(cr->m_nDataObjectCount, cr->m_nIocsCount));
    }
    EXPECT_EQ(ar.m_pOutputCrs->m_nDataObjectCount, 1);
    EXPECT_EQ(ar.m_pOutputCrs->m_ppDataObjects[0]->m_wSlot, 2);
}

// A Connect naming a running AR's ARUUID, well formed or with errors in its later blocks, is refused
// with DB 81 3D 00; the running AR, its submodules and its state stay as they were.
TEST_F(ConnectTest, ConnectWithARunningArUuidIsRefusedAndTheArStays)
{
    Bytes badIocr = builder.iocrIn;
    StoreBe16(&badIocr[6], 3);  // IOCRType 3
    Bytes withBadIocr = builder.ar;
    withBadIocr.insert(withBadIocr.end(), badIocr.begin(), badIocr.end());
    struct Case {
        const char* name;
        Bytes request;
    } cases[] = {{"the same Connect again", builder.Build()},
                 {"an AR block alone", NdrRequest(builder.ar)},
                 {"an AR block and a bad IOCR block", NdrRequest(withBadIocr)}};
    Serve(builder.Build());
    ASSERT_EQ(Status(), 0u);
    ArEntry& running = cm->m_pArs[0];
    running.m_nARStatus = 1;
    const uint32_t flags = running.m_dwFlags;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Serve(c.request);
        EXPECT_EQ(Status(), 0xDB813D00u);
        EXPECT_EQ(running.m_nARStatus, 1);
        EXPECT_EQ(std::memcmp(running.m_ARUUID, kArUuid, 16), 0);
        EXPECT_EQ(running.m_dwFlags, flags);
        for (uint32_t i = 0; i < cm->m_nSubmoduleCount; ++i) EXPECT_EQ(cm->m_pSubmodules[i].m_pOwnerAr, &running) << i;
        for (uint32_t i = 1; i < cm->m_nArCount; ++i) EXPECT_TRUE(PnIsNilUuid(cm->m_pArs[i].m_ARUUID)) << i;
    }
}

// Blocks of a type the responder does not know are skipped: the Connect is served as without them.
TEST_F(ConnectTest, UnknownBlockTypesAreSkipped)
{
    Bytes unknown;
    Be16(unknown, 0x0199);
    Be16(unknown, 6);
    unknown.insert(unknown.end(), {1, 0, 0xDE, 0xAD, 0xBE, 0xEF});
    Bytes blocks = builder.Blocks();
    blocks.insert(blocks.begin() + long(builder.ar.size()), unknown.begin(), unknown.end());
    const Bytes answer = Serve(NdrRequest(blocks));
    EXPECT_EQ(Status(), 0u);
    EXPECT_EQ(answer.size(), 20u + 34 + 2 * 12 + 12);
    EXPECT_EQ(cm->m_pArs[0].m_nARStatus, 2);
}

TEST_F(ConnectTest, ReleaseAndControlForAnUnknownAr)
{
    Bytes release(20, 0);
    Be16(release, 0x0114);
    Be16(release, 28);
    release.insert(release.end(), {1, 0, 0, 0});
    Put(release, kArUuid, 16);
    release.insert(release.end(), 8, 0);
    StoreBe16(&release[20 + 28], 0x0004);
    StoreLe32(&release[4], uint32_t(release.size() - 20));
    Serve(release, 1);
    EXPECT_EQ(Status(), 0xDC814005u);
    Serve(release, 4);
    EXPECT_EQ(Status(), 0xDD814005u);
    Serve(Bytes(40, 0), 12);
    EXPECT_EQ(x.nSent, 0u);
    EXPECT_EQ(x.nResets, 1u);
}

// Connect's side effects: an AR without a reported input CR tells the terminal frame service (code 38);
// with the station's host-report option the linked object hears of the AR (code 7); the group address of
// the input CR joins the filter of the AR's port until the last AR that named it is released, while the
// stack's own groups keep their filters. ReadyForRT_CLASS_3 writes event 8 and, on a hardware variant,
// host event 55.
TEST_F(ConnectTest, ConnectTellsTheHostAndJoinsTheInputCrGroup)
{
    CFilterPortHost portHost;
    CPnPort port(0);
    port.m_pStack = stack.get();
    port.SetOwner(&portHost);
    host.ports.push_back(&port);
    struct Unhook {
        CNoticeHost& h;
        ~Unhook() { h.ports.clear(); }
    } unhook{host};
    host.linked = host.terminal = true;
    station->m_wNotifyFlags = 1;
    const uint8_t group[6] = {0x03, 0x0E, 0xCF, 0x00, 0x00, 0x2A};
    std::memcpy(&builder.iocrIn[38], group, 6);
    Serve(builder.Build());
    ASSERT_EQ(Status(), 0u);
    EXPECT_EQ(host.terminalCodes, std::vector<uint32_t>{38});
    EXPECT_EQ(host.linkedCodes, std::vector<uint32_t>{7});
    // Code 7 carries the station index and the AR's record: its ARUUID and name among it.
    ASSERT_EQ(host.reports.size(), 1u);
    EXPECT_EQ(host.reports[0].first, station->m_nStationIndex);
    const Bytes& record = host.reports[0].second;
    ASSERT_EQ(record.size(), kPnArReportSize);
    EXPECT_EQ(LoadLe32(&record[4]), 0u) << "connected";
    EXPECT_EQ(Bytes(record.begin() + 8, record.begin() + 24), Bytes(kArUuid, kArUuid + 16));
    EXPECT_EQ(record[40], 2) << "AR status";
    EXPECT_EQ(portHost.filter, std::vector<std::string>{"+030ecf00002a"});

    // A second AR names the same group; its release leaves the group to the first.
    builder.ar[8 + 15] ^= 1;
    std::memcpy(&builder.iocrIn[38], group, 6);
    Serve(builder.Build());
    ASSERT_EQ(Status(), 0u);
    ArEntry* first = cm->FindArByUuid(kArUuid);
    ArEntry* second = cm->FindArByUuid(&builder.ar[8]);
    ASSERT_TRUE(first && second && first != second);
    cm->ReleaseAr(second);
    EXPECT_EQ(portHost.filter, (std::vector<std::string>{"+030ecf00002a", "+030ecf00002a"}));

    // ReadyForRT_CLASS_3 of the first AR, running as an RT class 3 AR on a hardware variant.
    first->m_wARType = Swap16(kArTypeIocarRtc3);
    first->m_nARStatus = 1;
    stack->m_wInitFlags = -1;  // a hardware variant
    host.linkedCodes.clear();
    Bytes ready(20, 0);
    Be16(ready, 0x0117);
    Be16(ready, 28);
    ready.insert(ready.end(), {1, 0, 0, 0});
    Put(ready, kArUuid, 16);
    Be16(ready, 5);  // session key
    Be16(ready, 0);
    Be16(ready, 0x0020);  // ReadyForRT_CLASS_3
    Be16(ready, 0);
    StoreLe32(&ready[4], uint32_t(ready.size() - 20));
    Serve(ready, 4);
    EXPECT_EQ(Status(), 0u);
    EXPECT_EQ(host.linkedCodes, std::vector<uint32_t>{55});
    bool event8 = false;
    for (uint32_t i = 0; i < stack->m_nEventCount; ++i) event8 |= stack->m_aEventHistory[i].wCode == 8;
    EXPECT_TRUE(event8) << "event history code 8";
    stack->m_wInitFlags = 0;

    // The last AR with the group is released: the group leaves the filter.
    cm->ReleaseAr(first);
    EXPECT_EQ(portHost.filter.back(), "-030ecf00002a");
    EXPECT_EQ(portHost.filter.size(), 3u);

    // A hardware variant with a linked callback hears of the Connect three times: the host report, the
    // event with the AR's name and the callback's event with station and AR index.
    host.linkedCodes.clear();
    host.linked = false;
    host.callback = true;
    stack->m_wInitFlags = -1;
    builder.ar[8 + 15] ^= 2;
    Serve(builder.Build());
    ASSERT_EQ(Status(), 0u);
    EXPECT_EQ(host.linkedCodes, (std::vector<uint32_t>{7, 24, 45}));
    ArEntry* third = cm->FindArByUuid(&builder.ar[8]);
    ASSERT_NE(third, nullptr);
    ASSERT_FALSE(host.eventNames.empty());
    EXPECT_EQ(host.eventNames.back(),
              std::string(third->m_szStationName, strnlen(third->m_szStationName, sizeof third->m_szStationName)));
    EXPECT_FALSE(host.eventNames.back().empty());
    cm->ReleaseAr(third);
    stack->m_wInitFlags = 0;
    host.callback = false;
    host.linked = true;
    ASSERT_EQ(portHost.filter.size(), 5u);
    EXPECT_EQ(portHost.filter[3], "+030ecf00002a");
    EXPECT_EQ(portHost.filter[4], "-030ecf00002a");

    // The Identify group (the stack's own) is neither joined nor left by an AR.
    const uint8_t identify[6] = {0x01, 0x0E, 0xCF, 0x00, 0x00, 0x00};
    std::memcpy(&builder.iocrIn[38], identify, 6);
    Serve(builder.Build());
    ASSERT_EQ(Status(), 0u);
    cm->ReleaseAr(cm->FindArByUuid(&builder.ar[8]));
    EXPECT_EQ(portHost.filter.size(), 5u);
}

// System redundancy: the ARUUID's first six bytes name the set, bits 3-4 of its last byte (here 2) the
// slots the first Connect of a set reserves for it.
class SystemRedundancyTest : public ConnectTest {
protected:
    void SetUp() override
    {
        ConnectTest::SetUp();
        NewCm(3);  // the last slot stays for device access: a set of two fills the others
        builder.arType = kArTypeSystemRedundancy;
        builder.Make();
    }
    // Connects an AR of the set whose first ARUUID byte is `set`, told apart by its byte 10; its slot.
    ArEntry* ConnectMember(uint8_t set, uint8_t member)
    {
        builder.ar[8] = set;
        builder.ar[8 + 10] = member;
        Serve(builder.Build());
        EXPECT_EQ(Status(), 0u);
        ArEntry* ar = cm->FindArByUuid(&builder.ar[8]);
        EXPECT_NE(ar, nullptr);
        return ar;
    }
};

// The slot a set's Connect reserved and no member took goes back with the set's last AR: kept, it would
// leave a later set no room.
TEST_F(SystemRedundancyTest, ReleaseGivesBackTheSlotsReservedForTheSet)
{
    ArEntry* member = ConnectMember(0xA1, 0xAB);
    ASSERT_NE(member, nullptr);
    ArEntry& reserved = cm->m_pArs[member == &cm->m_pArs[0] ? 1 : 0];
    ASSERT_EQ(PnArType(reserved), kArTypeSystemRedundancy);
    ASSERT_TRUE(reserved.m_dwFlags & kArFlagSrBackup);
    cm->ReleaseAr(member);
    EXPECT_TRUE(PnIsNilUuid(reserved.m_ARUUID));
    EXPECT_EQ(reserved.m_wARType, 0u);
    EXPECT_FALSE(reserved.m_dwFlags & kArFlagSrBackup);
    EXPECT_NE(ConnectMember(0xB1, 0xAB), nullptr) << "another set finds both slots";
}

// A set whose primary is released: the members left are told a partner was primary; an idle one waits
// for the controller's choice at most the data-hold time. A released backup changes nothing. Each row
// reuses the slots of the one before: a freed slot is no running member of the set that reserves it next.
TEST_F(SystemRedundancyTest, ReleasedPrimaryLeavesItsPartnerWaiting)
{
    const uint8_t W = kRedundancyPartnerWasPrimary, S = kRedundancyStarted;
    const struct Row {
        uint16_t released, partner;
        uint16_t partnerAfter;
        uint8_t flagsAfter;
        uint32_t holdAfter;
    } rows[] = {
        {kSrPrimary, kSrIdle, kSrWaitPrimary, S | W, 300000},
        {kSrPrimary, kSrLostPrimary, kSrLostPrimary, S | W, 0},
        {kSrIdle, kSrIdle, kSrIdle, S, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.released * 10 + r.partner);
        ArEntry* first = ConnectMember(0xA1, 0xAB);
        ArEntry* partner = ConnectMember(0xA1, 0xAC);
        ASSERT_TRUE(first && partner && first != partner);
        first->m_nRedundancyState = r.released;
        partner->m_nRedundancyState = r.partner;
        partner->m_bRedundancyFlags = S;
        partner->m_wSrDataHoldFactor = 300;
        cm->m_nDataHoldTimer = 0;
        cm->ReleaseAr(first);
        EXPECT_EQ(partner->m_nRedundancyState, r.partnerAfter);
        EXPECT_EQ(partner->m_bRedundancyFlags, r.flagsAfter);
        EXPECT_EQ(cm->m_nDataHoldTimer, r.holdAfter);
        EXPECT_EQ(PnArType(*partner), kArTypeSystemRedundancy) << "a running member stays";
        cm->ReleaseAr(partner);
    }
}

// The set's first AR is released while its partner and an AR of another controller run: the partner,
// not the other AR, takes over the submodules, and no other AR becomes the first application AR while a
// member of the set remains.
TEST_F(SystemRedundancyTest, PartnerTakesOverFromItsReleasedSetMember)
{
    ArEntry* first = ConnectMember(0xA1, 0xAB);
    builder.arType = kArTypeIocar;
    builder.Make();
    ArEntry* other = ConnectMember(0xC1, 0xAB);
    builder.arType = kArTypeSystemRedundancy;
    builder.Make();
    ArEntry* partner = ConnectMember(0xA1, 0xAC);
    ASSERT_TRUE(first && partner && other);
    for (ArEntry* ar : {first, partner, other}) ar->m_nARStatus = kArStatusDataExchange;
    ASSERT_EQ(cm->m_pSubmodules[0].m_apSharingArs[0], other) << "the other AR stands first in line";
    cm->ReleaseAr(first);
    for (uint32_t i = 0; i < cm->m_nSubmoduleCount; ++i) EXPECT_EQ(cm->m_pSubmodules[i].m_pOwnerAr, partner) << i;
    EXPECT_FALSE(other->m_dwFlags & kArFlagPrimary);
}

}  // namespace

}  // namespace pn_cm_connect_test
