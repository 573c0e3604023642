// Checks and stores beside the controller's device start-up: the RSI target header of a request to the
// device, the PDev read-back into the port table (bounded by the record), the kept read-back data and
// the endpoint-mapper answers (bounded by what was received).
#include <gtest/gtest.h>
#include <cstring>
#include "cm/PnCm.h"
#include "cm/PnRpcActivity.h"
#include "component/PnStationTransports.h"
#include "sim/MemoryView.h"
#include "tests/cm/CmDeviceEntry.h"
#include "tests/component/PnReceiveHarness.h"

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
    EXPECT_EQ(cm->m_nStartupTimer, 15000000);
    EXPECT_EQ(cm->StoreReadBackData(nullptr, 0), 11);
    EXPECT_EQ(cm->m_pAccessResult, nullptr);
    EXPECT_EQ(cm->m_cbAccessResult, 0u);
    EXPECT_EQ(cm->StoreReadBackData(first, 2), 11);
    EXPECT_EQ(cm->m_cbAccessResult, 2u);
}

}  // namespace
