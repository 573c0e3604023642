// Station tests: builders of configuration images, a component host with a simulated router, and a
// fixture holding a stack with its station table. Allocations are counted, so every test also checks
// that the stations give back all they took.
#pragma once
#include <gtest/gtest.h>
#include <cstring>
#include <memory>
#include <vector>
#include "component/PnStack.h"
#include "component/PnStationConfig.h"
#include "component/PnStationServer.h"
#include "framework/ByteOrder.h"
#include "sim/MemoryView.h"
#include "sim/MessageRouter.h"
#include "tests/component/PnStackTestHost.h"

namespace stationtest {

using Bytes = std::vector<uint8_t>;

// Writes in place without growing the vector, so the caller sizes it past at + 2 first.
inline void PutLe16(Bytes& b, size_t at, uint16_t v) { StoreLe16(b.data() + at, v); }
inline void PutLe32(Bytes& b, size_t at, uint32_t v) { StoreLe32(b.data() + at, v); }
inline void Append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

struct StationFields {
    uint8_t mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    uint16_t deviceId = 0x0101;
    uint16_t vendorId = 0x0042;
    uint8_t ip[4] = {192, 168, 0, 10};
    uint8_t mask[4] = {255, 255, 255, 0};
    uint8_t gateway[4] = {192, 168, 0, 1};
    uint16_t devices = 0;
    uint16_t flags = 0;
    const char* name = "station-a";
    uint16_t ports = 0;
    uint16_t zemPort = 0x9001;
    uint16_t reduction = 0;
    uint32_t limit = 0;
    uint16_t flags2 = 0;
    uint16_t flags3 = 0;
};

// Fills a zeroed block of fixed size. The device count is only written down here: the caller
// appends as many device entries as s.devices says.
inline Bytes StationPart(const StationFields& s)
{
    Bytes b(kPnStationPartSize, 0);
    std::memcpy(b.data() + kPnStationMac, s.mac, 6);
    PutLe16(b, kPnStationDeviceId, s.deviceId);
    std::memcpy(b.data() + kPnStationIpAddress, s.ip, 4);
    std::memcpy(b.data() + kPnStationIpAddress + 4, s.mask, 4);
    std::memcpy(b.data() + kPnStationIpAddress + 8, s.gateway, 4);
    PutLe16(b, kPnStationVendorId, s.vendorId);
    PutLe16(b, kPnStationDeviceCount, s.devices);
    PutLe16(b, kPnStationFlags, s.flags);
    // Copied without its terminator: the zero fill ends the name, which must therefore be shorter
    // than its field.
    std::memcpy(b.data() + kPnStationName, s.name, std::strlen(s.name));
    PutLe16(b, kPnStationPortCount, s.ports);
    PutLe16(b, kPnStationZemPort, s.zemPort);
    PutLe16(b, kPnStationReduction, s.reduction);
    PutLe32(b, kPnStationLimit, s.limit);
    PutLe16(b, kPnStationFlags2, s.flags2);
    PutLe16(b, kPnStationFlags3, s.flags3);
    return b;
}

// A submodule entry: kind at 34, options at 38, records (two lengths each) of kinds 0x8/0x10.
inline Bytes Submodule(uint16_t kind, uint16_t options, const std::vector<std::pair<uint16_t, uint16_t>>& records = {},
                       uint16_t slot = 1, uint16_t subslot = 1)
{
    Bytes b(kPnSubmoduleSize, 0);
    PutLe32(b, 4, 0x100);
    PutLe32(b, 8, 0x200);
    PutLe16(b, 26, slot);
    PutLe16(b, 30, subslot);
    PutLe16(b, kPnSubmoduleRecordCount, uint16_t(records.size()));
    PutLe16(b, kPnSubmoduleKind, kind);
    PutLe16(b, kPnSubmoduleOptions, options);
    // The first matching kind bit decides, so kind 0x6 is built as 0x2. With options 3 this adds
    // 32 + 52 = 84 bytes, while for 0x4 the 104 is the size of the whole entry, not an addition.
    if (kind & 0x2) b.resize(b.size() + ((options & 1) ? 32 : 0) + ((options & 2) ? 52 : 0), 0xA2);
    else if (kind & 0x4) b.resize((options & 1) ? 104 : b.size(), 0xA4);
    else if (kind & 0x18) {
        for (auto [a, c] : records) {
            // Eight bytes of head, then both data parts: lengths {4, 6} give 18 bytes. What the
            // two lengths do not overwrite stays 0xA8.
            Bytes r(8 + a + c, 0xA8);
            PutLe16(r, 2, a);
            PutLe16(r, 6, c);
            Append(b, r);
        }
        // Added once behind the last record, not per record.
        if (options & 1) b.resize(b.size() + 28, 0xAE);
    }
    return b;
}

// The counts come from what is really appended, in the order AR blocks, submodules, port entries.
inline Bytes DeviceEntry(uint16_t ars, const std::vector<Bytes>& submodules = {}, uint16_t portEntries = 0,
                         uint16_t instance = 1, uint16_t serverPort = 0xEE48, uint16_t clientPort = 0xEA60)
{
    Bytes b(kPnDeviceEntrySize, 0);
    PutLe16(b, kPnDeviceInstance, instance);
    PutLe16(b, kPnDeviceServerPort, serverPort);
    PutLe16(b, kPnDeviceClientPort, clientPort);
    PutLe16(b, kPnDeviceSubmoduleCount, uint16_t(submodules.size()));
    PutLe16(b, kPnDeviceArCount, ars);
    PutLe16(b, 12, uint16_t(submodules.size()));
    PutLe16(b, kPnDevicePortEntryCount, portEntries);
    for (uint16_t i = 0; i < ars; ++i) {
        // A fill byte per AR (0x30, 0x31, ...) tells the ARs of one entry apart; a second entry
        // starts at 0x30 again.
        Bytes uuid(kPnDeviceArSize, uint8_t(0x30 + i));
        Append(b, uuid);
    }
    for (const Bytes& s : submodules) Append(b, s);
    b.resize(b.size() + size_t(portEntries) * kPnDevicePortEntrySize, 0);
    return b;
}

// 48-byte header, station part, device entries.
inline Bytes Image(const Bytes& part, const Bytes& entries = {}, uint16_t headerWord = 0x77, uint16_t configWord = 0x66)
{
    Bytes b(kPnConfigHeaderSize, 0);
    PutLe16(b, kPnConfigHeaderStationCount, 1);
    PutLe16(b, kPnConfigHeaderWord, headerWord);
    PutLe16(b, kPnConfigHeaderConfigWord, configWord);
    Append(b, part);
    Append(b, entries);
    return b;
}

// The component as its stations see it: the router, its ZEM address (bytes 4-5 = 3.1) and its own port.
class CTestComponent : public CPnStationServerHost {
public:
    sim::CSimMessageRouter* router = nullptr;
    HuxAddr zem{};
    HuxAddr own{};
    IMessageRouter* GetStationRouter() override { return router; }
    void GetZemAddress(HuxAddr* p) override { *p = zem; }
    void GetOwnHuxAddress(HuxAddr* p) override { *p = own; }
};

// Table() comes before AddStation(), and a derived SetUp() calls this one first, since it creates
// the router and the stack.
class StationFixture : public ::testing::Test {
protected:
    static constexpr uint16_t kComponentPort = 0x8100;

    void SetUp() override
    {
        // Taken before the router and the stack exist, so both must be gone again when TearDown()
        // compares.
        m_liveBefore = sim::LiveAllocations();
        router = std::make_unique<sim::CSimMessageRouter>();
        component.router = router.get();
        component.own = router->LocalAddr(kComponentPort);
        // Starts as a copy of own, which must be set by now; only two net id bytes are then
        // replaced.
        component.zem = component.own;
        component.zem.netId.b[4] = 3;
        component.zem.netId.b[5] = 1;
        stack = std::make_unique<CPnStackEx>();
        stack->SetOwner(&host);
        stack->m_ZemAddress = component.zem;
    }
    void TearDown() override
    {
        // Stations go before the stack and router because they hold a plain pointer to the stack
        // and reach the router through the component. Empty slots are null, which delete accepts.
        // A test that deletes a station itself must clear its slot, or it is deleted twice here.
        for (CPnStation* s : host.stations) delete s;
        host.stations.clear();
        stack.reset();
        // Asked once stations and stack have had their chance to give messages back, but while the
        // router still exists to count them.
        EXPECT_EQ(router->LiveMessages(), 0u);
        router.reset();
        EXPECT_EQ(sim::LiveAllocations(), m_liveBefore);
    }
    // Station table of n entries; stations are created only where asked.
    void Table(uint32_t n, uint32_t role)
    {
        host.role = role;
        // Drops the old pointers without deleting them, so stations of an earlier table must be
        // gone first.
        host.stations.assign(n, nullptr);
        host.stationCount = n;
    }
    // The index must be below the n given to Table(). The table owns the station from here on, and
    // it still needs Configure().
    CPnStationServer* AddStation(uint16_t index)
    {
        auto* s = new CPnStationServer(&component);
        s->m_nStationIndex = index;
        s->m_pStack = stack.get();
        host.stations[index] = s;
        return s;
    }

    std::unique_ptr<sim::CSimMessageRouter> router;
    CTestComponent component;
    pntest::CTestStackHost host;
    std::unique_ptr<CPnStackEx> stack;

private:
    uint64_t m_liveBefore = 0;
};

} // namespace stationtest
