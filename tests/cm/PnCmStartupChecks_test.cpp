// Checks and stores beside the controller's device start-up: the RSI target header of a request to the
// device, the PDev read-back into the port table (bounded by the record), the kept read-back data and
// the endpoint-mapper answers (bounded by what was received).
#include <gtest/gtest.h>
#include <cstring>
#include "cm/PnCm.h"
#include "cm/PnCmLifecycle.h"
#include "cm/PnCmResponder.h"
#include "cm/PnRpcActivity.h"
#include "component/PnStationPortSubmodule.h"
#include "component/PnStationTransports.h"
#include "sim/MemoryView.h"
#include "tests/cm/CmDeviceEntry.h"
#include "tests/component/PnReceiveHarness.h"

// Its own namespace: the folder's sources may be compiled together.
namespace pn_cm_startup_checks_test {

namespace {

using rxtest::Bytes;

class StartupChecks : public ::testing::Test {
protected:
    void Build(uint32_t role)
    {
        m_live = sim::LiveAllocations();
        h.Setup(role, 3, 1, false);
        station = h.Station(1);
        station->m_wVendorId = 0x1A2B;
        station->m_wDeviceId = 0x0004;
        const std::vector<uint8_t> entry = cmtest::DeviceEntry(1);
        uint16_t frameId = 0xC000;
        cm = new (std::nothrow) CPnCm(h.stack.get(), station, entry.data(), uint32_t(entry.size()), &frameId);
        ASSERT_NE(cm, nullptr);
        station->m_ppCm = new CPnCm* [1] { cm };
        station->m_nCm = 1;
        cm->m_wInstance = 1;
    }
    void TearDown() override
    {
        h.Teardown();
        EXPECT_EQ(sim::LiveAllocations(), m_live);
    }
    rxtest::CReceiveHarness h;
    CPnStation* station = nullptr;
    CPnCm* cm = nullptr;
    size_t m_live = 0;
};

Bytes Target(uint32_t rspMax, uint16_t vendor, uint16_t device, uint16_t instance, uint8_t rsiInterface,
             uint8_t reserved = 0)
{
    Bytes b(12, 0);
    StoreBe32(&b[0], rspMax);
    StoreBe16(&b[4], vendor);
    StoreBe16(&b[6], device);
    StoreBe16(&b[8], instance);
    b[10] = rsiInterface;
    b[11] = reserved;
    return b;
}

TEST_F(StartupChecks, RecordRequestTargetTable)
{
    Build(kPnRoleDevice);
    struct Case {
        const char* what;
        Bytes header;
        uint16_t operation;
        uint32_t status;  // 0 passes
    } cases[] = {
        {"connect to this device", Target(1000, 0x1A2B, 4, 1, 0), 0, 0},
        {"connect with interface 2", Target(1000, 0x1A2B, 4, 1, 2), 0, 0},
        {"implicit read with interface 1", Target(1000, 0x1A2B, 4, 1, 1), 5, 0},
        {"implicit read with interface 3", Target(64, 0x1A2B, 4, 1, 3), 5, 0},
        {"another vendor", Target(1000, 0x1A2C, 4, 1, 0), 0, 0xDB815002},
        {"another device", Target(1000, 0x1A2B, 5, 1, 0), 10, 0xDE815002},
        {"another instance", Target(1000, 0x1A2B, 4, 2, 1), 5, 0xDE815002},
        {"connect asking for the read interface", Target(1000, 0x1A2B, 4, 1, 1), 0, 0xDB815002},
        {"read asking for the connect interface", Target(1000, 0x1A2B, 4, 1, 0), 5, 0xDE815002},
        {"reserved byte set", Target(1000, 0x1A2B, 4, 1, 0, 1), 6, 0xDE815002},
        {"response length 63", Target(63, 0x1A2B, 4, 1, 0), 0, 0xDB815005},
        {"response length 63 and another device", Target(63, 0x1A2B, 5, 1, 1), 5, 0xDE815002},
    };
    for (const Case& c : cases) {
        PnioStatus st = {};
        const uint32_t failed = cm->CheckRecordRequestTarget(c.header.data(), c.operation, &st);
        const uint32_t value = uint32_t(st.bErrorCode) << 24 | uint32_t(st.bErrorDecode) << 16 |
                               uint32_t(st.bErrorCode1) << 8 | st.bErrorCode2;
        EXPECT_EQ(failed, c.status ? 1u : 0u) << c.what;
        EXPECT_EQ(value, c.status) << c.what;
    }
}

// An IODReadRes header for the subslot and index with the record behind it.
Bytes ReadRes(uint16_t subslot, uint16_t index, const Bytes& record, int32_t announcedExtra = 0)
{
    Bytes b(64, 0);
    StoreBe16(&b[0], 0x8009);
    StoreBe16(&b[2], 60);
    b[4] = 1;
    StoreBe16(&b[30], subslot);
    StoreBe16(&b[34], index);
    StoreBe32(&b[36], uint32_t(int32_t(record.size()) + announcedExtra));
    b.insert(b.end(), record.begin(), record.end());
    return b;
}

Bytes Text(const char* s)
{
    Bytes b{uint8_t(std::strlen(s))};
    b.insert(b.end(), s, s + std::strlen(s));
    return b;
}

// PDPortDataReal with one peer and the link state.
Bytes PortDataReal(uint16_t linkState)
{
    Bytes b(12, 0);
    StoreBe16(&b[0], 0x020F);
    const Bytes own = Text("port-001");
    b.insert(b.end(), own.begin(), own.end());
    b.push_back(1);  // one peer
    const size_t peer = b.size();
    const Bytes port = Text("port-002"), name = Text("switch");
    b.insert(b.end(), port.begin(), port.end());
    b.insert(b.end(), name.begin(), name.end());
    while ((b.size() - peer) % 4) b.push_back(0);
    b.resize(b.size() + 12 + 12, 0);
    b.push_back(uint8_t(linkState >> 8));
    b.push_back(uint8_t(linkState));
    return b;
}

// PDInterfaceMrpDataReal: one instance (version 1.0) or several (1.2), each manager with the ring state.
Bytes MrpDataReal(const std::vector<uint16_t>& ringStates, bool several)
{
    Bytes b(6, 0);
    StoreBe16(&b[0], 0x0211);
    b[4] = 1;
    b[5] = several ? 2 : 0;
    if (several) {
        b.push_back(0);
        b.push_back(uint8_t(ringStates.size()));
    }
    for (uint16_t ring : ringStates) {
        if (several) b.resize(b.size() + 8, 0);
        b.resize(b.size() + 2 + 16, 0);
        b.push_back(0);
        b.push_back(2);  // manager
        b.resize(b.size() + 2, 0);
        const Bytes domain = Text("mrpdomain-1");
        b.insert(b.end(), domain.begin(), domain.end());
        while (b.size() % 4) b.push_back(0);
        b.resize(b.size() + 26, 0);
        b.push_back(uint8_t(ring >> 8));
        b.push_back(uint8_t(ring));
    }
    return b;
}

TEST_F(StartupChecks, PdevReadBackStoresWithinTheRecordAndTheTable)
{
    Build(kPnRoleController);
    // Two PDev port table entries: manager on subslots 0x8001/0x8002, client on 0x8003/0x8004.
    PdevPortEntry t[2] = {};
    PdevPortEntry* built = cm->m_pPdevPorts;  // the table the entry built goes back at teardown
    const uint16_t builtCount = cm->m_nPdevPortCount;
    cm->m_pPdevPorts = t;
    cm->m_nPdevPortCount = 2;
    t[0].awValues[1] = 2, t[0].awValues[3] = 0x8001, t[0].awValues[4] = 0x8002;
    t[1].awValues[1] = 1, t[1].awValues[3] = 0x8003, t[1].awValues[4] = 0x8004;

    Bytes b = ReadRes(0x8002, 0x802A, PortDataReal(1));
    cm->StorePdevReadBack(b.data(), uint32_t(b.size()));
    EXPECT_EQ(t[0].awReadBack[0], 1);
    EXPECT_EQ(t[1].awReadBack[0], 0);
    // A record cut short (by the answer or by its own length) stores nothing.
    b = ReadRes(0x8003, 0x802A, PortDataReal(5));
    cm->StorePdevReadBack(b.data(), uint32_t(b.size() - 1));
    b = ReadRes(0x8003, 0x802A, PortDataReal(5), -1);
    cm->StorePdevReadBack(b.data(), uint32_t(b.size()));
    EXPECT_EQ(t[1].awReadBack[0], 0);
    b = ReadRes(0x8003, 0x802A, PortDataReal(5));
    cm->StorePdevReadBack(b.data(), uint32_t(b.size()));
    EXPECT_EQ(t[1].awReadBack[0], 5);

    b = ReadRes(0x8000, 0x8050, MrpDataReal({3}, false));
    cm->StorePdevReadBack(b.data(), uint32_t(b.size()));
    EXPECT_EQ(t[0].awReadBack[1], 3);
    // Several instances: the ones beyond the table are ignored.
    b = ReadRes(0x8000, 0x8050, MrpDataReal({4, 6, 7, 8}, true));
    cm->StorePdevReadBack(b.data(), uint32_t(b.size()));
    EXPECT_EQ(t[0].awReadBack[1], 4);
    EXPECT_EQ(t[1].awReadBack[1], 6);
    // An instance count far beyond the record reads nothing past it.
    Bytes lying = MrpDataReal({9}, true);
    lying[7] = 200;
    b = ReadRes(0x8000, 0x8050, lying);
    cm->StorePdevReadBack(b.data(), uint32_t(b.size()));
    EXPECT_EQ(t[0].awReadBack[1], 9);
    EXPECT_EQ(t[1].awReadBack[1], 6);
    cm->m_pPdevPorts = built;
    cm->m_nPdevPortCount = builtCount;
}

TEST_F(StartupChecks, ReadBackDataIsKeptAsACopyAndReplaced)
{
    Build(kPnRoleController);
    const uint8_t first[5] = {1, 2, 3, 4, 5};
    EXPECT_EQ(cm->StoreReadBackData(first, sizeof first), 11);
    ASSERT_EQ(cm->m_cbAccessResult, 5u);
    EXPECT_EQ(0, std::memcmp(cm->m_pAccessResult, first, 5));
    EXPECT_EQ(cm->Left(cm->m_StartupTimer), 15000000);
    EXPECT_EQ(cm->StoreReadBackData(nullptr, 0), 11);
    EXPECT_EQ(cm->m_pAccessResult, nullptr);
    EXPECT_EQ(cm->m_cbAccessResult, 0u);
    EXPECT_EQ(cm->StoreReadBackData(first, 2), 11);
    EXPECT_EQ(cm->m_cbAccessResult, 2u);
}

// PDRealData of one port submodule (slot, subslot): its PDPortDataReal with one peer (aligned from the
// block's start), wrapped in its outer block.
Bytes PdRealData(uint16_t slot, uint16_t subslot)
{
    Bytes port(12, 0);
    StoreBe16(&port[0], 0x020F);
    const Bytes own = Text("port-001");
    port.insert(port.end(), own.begin(), own.end());
    port.push_back(1);
    while (port.size() % 4) port.push_back(0);
    const Bytes peerPort = Text("port-002"), peerName = Text("switch");
    port.insert(port.end(), peerPort.begin(), peerPort.end());
    port.insert(port.end(), peerName.begin(), peerName.end());
    while (port.size() % 4) port.push_back(0);
    const Bytes tail = {0, 0, 0, 10, 2, 0, 0, 0, 0, 7, 0, 0};
    port.insert(port.end(), tail.begin(), tail.end());
    StoreBe16(&port[2], uint16_t(port.size() - 4));
    Bytes r(16, 0);
    StoreBe16(&r[0], 0xF000);
    StoreBe16(&r[12], slot);
    StoreBe16(&r[14], subslot);
    r.insert(r.end(), port.begin(), port.end());
    StoreBe16(&r[2], uint16_t(r.size() - 4));
    return r;
}

// The start-up read's answer: kept for the host, or (while the stack evaluates topology) taken as the
// device's port peers and not kept; over RPC from the own activity, over RSI only while the start-up
// runs over RSI. Each start-up that ends lowers the count of the discovery's running reads.
TEST_F(StartupChecks, StartupReadAnswerIsKeptOrEvaluatedForTopology)
{
    Build(kPnRoleController);
    auto* client = new CPnRpcActivity(cm, kRpcKindClient, 0xC010, kRpcRoleImplicitRead, 0, nullptr, nullptr, station);
    station->m_ppRpcActivities = new CPnRpcActivity* [1] { client };
    station->m_nRpcActivities = 1;
    const SubmoduleEntry& sub = cm->m_pSubmodules[0];
    auto* port = new CPnPortSubmodule(station, h.stack.get(), 0);
    port->m_pSubmodule = &cm->m_pSubmodules[0];
    station->m_ppPortSubmodules = new CPnPortSubmodule* [1] { port };
    station->m_nPortSubmodules = 1;
    cm->m_dwStartupReadApi = 0;
    cm->m_wStartupReadSlot = 0;
    cm->m_wStartupReadSubslot = sub.m_wSubslot;
    cm->m_wStartupReadIndex = 0xF841;
    Bytes res = ReadRes(sub.m_wSubslot, 0xF841, PdRealData(sub.m_wSlot, sub.m_wSubslot));
    StoreBe16(&res[28], 0);

    auto rpc = [&](const Bytes& blocks) {
        uint8_t* body = client->GetRxBuffer(pnrpc::kFrameBody + kCmRpcResponseBuffer, 0);
        ASSERT_NE(body, nullptr);
        std::memset(body, 0, kCmNdrHeaderSize);
        StoreLe32(body + 4, uint32_t(blocks.size()));
        std::memcpy(body + kCmNdrHeaderSize, blocks.data(), blocks.size());
        client->m_cbReceivedBody = uint32_t(kCmNdrHeaderSize + blocks.size());
        cm->HandleStartupReadResponse(kCmOperationReadImplicit, body, client, 0);
    };
    auto peerPort = [&] {
        const PnPortNeighbour& nb = port->m_aNeighbours[0];
        const uint8_t* p = nb.Pointer(PnPortNeighbour::kPortId);
        return p ? std::string(reinterpret_cast<const char*>(p), nb.U16(PnPortNeighbour::kPortIdLength)) : "";
    };

    cm->m_nStartupState = 10;
    rpc(res);
    EXPECT_EQ(cm->m_nStartupState, 11) << "no topology evaluation: the data is kept";
    EXPECT_EQ(cm->m_cbAccessResult, res.size() - 64);
    EXPECT_EQ(peerPort(), "");

    cm->StoreReadBackData(nullptr, 0);
    h.stack->m_bTopologyEvaluation = true;
    cm->m_nStartupState = 10;
    rpc(res);
    EXPECT_EQ(cm->m_nStartupState, 12);
    EXPECT_EQ(cm->m_cbAccessResult, 0u) << "evaluated, not kept";
    EXPECT_EQ(peerPort(), "port-002");

    // RSI framing: status, then the blocks; only while the start-up runs over RSI.
    port->ClearNeighbour(0);
    Bytes rsi(4, 0);
    rsi.insert(rsi.end(), res.begin(), res.end());
    int foreign = 0;
    cm->m_nStartupState = 10;
    cm->HandleStartupReadResponse(kCmOperationReadImplicit, rsi.data(), &foreign, uint32_t(rsi.size()));
    EXPECT_EQ(cm->m_nStartupState, 10) << "not the own activity and no RSI start-up";
    cm->m_dwCmFlags |= kCmFlagStartupRsi;
    cm->HandleStartupReadResponse(kCmOperationReadImplicit, rsi.data(), &foreign, 3);
    EXPECT_EQ(cm->m_nStartupState, 10) << "shorter than the status";
    cm->HandleStartupReadResponse(kCmOperationReadImplicit, rsi.data(), &foreign, uint32_t(rsi.size()));
    EXPECT_EQ(cm->m_nStartupState, 12);
    EXPECT_EQ(peerPort(), "port-002");

    // A negative answer leaves the state to its countdown; a header for another index ends the read.
    cm->m_dwCmFlags &= ~kCmFlagStartupRsi;
    cm->m_nStartupState = 0;
    rpc(res);  // outside state 10: ignored
    EXPECT_EQ(cm->m_nStartupState, 0);
    uint8_t* body = client->GetRxBuffer(0, 0);
    StoreLe32(body, 0x0A0080DE);
    cm->m_nStartupState = 10;
    cm->HandleStartupReadResponse(kCmOperationReadImplicit, body, client, 0);
    EXPECT_EQ(cm->m_nStartupState, 10);
    Bytes other = res;
    StoreBe16(&other[34], 0x802A);
    rpc(other);
    EXPECT_EQ(cm->m_nStartupState, 12);

    // The end of a start-up lowers the discovery's count only while topology is evaluated.
    h.stack->m_nDiscoveryPending = 2;
    cm->m_nStartupState = 20;
    cm->RunDeviceStartup();
    EXPECT_EQ(h.stack->m_nDiscoveryPending, 1);
    h.stack->m_bTopologyEvaluation = false;
    cm->m_nStartupState = 20;
    cm->RunDeviceStartup();
    EXPECT_EQ(h.stack->m_nDiscoveryPending, 1);
    port->FreeBuffers();
}

}  // namespace

}  // namespace pn_cm_startup_checks_test
