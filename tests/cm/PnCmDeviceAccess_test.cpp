// The host's device access in virtual time against scripted devices: the device found by its MAC, a
// temporary address where it has none (skipping taken ones), the device-access Connect, its timeout,
// the host's stop and the device's own address given back.
#include <gtest/gtest.h>
#include "cm/PnCm.h"
#include "cm/PnCmLifecycle.h"
#include "cm/PnRpcActivity.h"
#include "component/PnStationTransports.h"
#include "tests/cm/CmDeviceEntry.h"
#include "tests/net/DcpControllerWorld.h"

// Its own namespace: the folder's sources may be compiled together.
namespace pn_cm_device_access_test {

namespace {

using namespace dcpctl;

const std::array<uint8_t, 4> kMask = {255, 255, 255, 0};

// Two device stations (192.168.10.11 and .35); the device access runs on station 1.
struct AccessWorld : World {
    CPnCm* cm = nullptr;
    ScriptedDevice* device = nullptr;
    AccessWorld() : World(2)
    {
        deviceOnWire = false;
        const uint8_t own[12] = {192, 168, 10, 1, 255, 255, 255, 0, 0, 0, 0, 0};
        std::memcpy(station0->m_IpSuite + 4, own, sizeof own);
        Ctl(2)->m_IpSuite[7] = 35;
        Ctl(1)->m_bConfigured = Ctl(2)->m_bConfigured = 1;
        CPnStation* s = Ctl(1);
        const std::vector<uint8_t> entry = cmtest::DeviceEntry(1);
        uint16_t frameId = 0xC000;
        cm = new (std::nothrow) CPnCm(ctl.stack.get(), s, entry.data(), uint32_t(entry.size()), &frameId);
        s->m_ppCm = new CPnCm* [1] { cm };
        s->m_nCm = 1;
        s->m_ppRpcActivities = new CPnRpcActivity*[1];
        s->m_ppRpcActivities[0] =
            new CPnRpcActivity(cm, kRpcKindClient, 0xC010, kRpcRoleCmClient, 0, nullptr, nullptr, s);
        s->m_nRpcActivities = 1;
        device = &AddPeer();
        device->name = "far-away";
        device->vendorId = 0x1A2B;
        device->deviceId = 0x0004;
    }
    // The host's 0xF840 write for AR 0 of station 1.
    uint32_t Start()
    {
        uint8_t data[10] = {};
        std::memcpy(data, device->mac.data(), 6);
        return Ctl(1)->ZemWriteArGroup(0xF840, 0, sizeof data, data);
    }
    uint32_t Stop()
    {
        uint8_t data[10] = {};
        return Ctl(1)->ZemWriteArGroup(0xF841, 0, sizeof data, data);
    }
    void Cycle()
    {
        Step();
        if (cm->m_nDeviceAccessState) cm->RunDeviceAccessSequence();
    }
    bool CycleUntil(const std::function<bool()>& done, uint32_t maxMs)
    {
        for (uint32_t i = 0; i < maxMs && !done(); ++i) Cycle();
        return done();
    }
    ArEntry& Ar() { return cm->m_pArs[0]; }
    // UDP datagrams to the PNIO port, as sent.
    std::vector<Bytes> RpcSent() const
    {
        std::vector<Bytes> out;
        for (const Bytes& f : Sent(0x0800))
            if (f.size() > 42 && LoadBe16(f.data() + 36) == 0x8894) out.push_back(f);
        return out;
    }
};

TEST(DeviceAccess, DeviceWithoutAddressIsReachedUnderAFreeTemporaryOneAndGetsItsOwnBack)
{
    AccessWorld w;
    ScriptedDevice& squatter = w.AddPeer();  // holds .34 already
    squatter.mac = kOtherMac;
    squatter.dcp = false;
    squatter.ip = {192, 168, 10, 34};
    ASSERT_EQ(w.Start(), 0u);
    EXPECT_EQ(PnArType(w.Ar()), kArTypeSupervisor);
    ASSERT_TRUE(w.CycleUntil([&] { return w.Ar().m_nARStatus == kArStatusConnectSent; }, 8000))
        << "state " << w.cm->m_nDeviceAccessState;
    w.Cycle();  // the Connect on the wire
    EXPECT_EQ(w.device->gets, 1u);
    EXPECT_EQ(squatter.arps, 1u);
    // .34 answered, .35 is a configured device's: the device is set to .36.
    EXPECT_EQ(w.device->ip, (std::array<uint8_t, 4>{192, 168, 10, 36}));
    const std::vector<Bytes> rpc = w.RpcSent();
    ASSERT_EQ(rpc.size(), 1u);
    const Bytes& f = rpc[0];
    EXPECT_EQ(0, std::memcmp(f.data() + 30, w.device->ip.data(), 4)) << "the Connect goes to the temporary address";
    // The body: NDR header, then the ARBlockReq alone (ARType 6, ARProperties 0x111, timeout 600).
    const uint8_t* body = f.data() + 14 + 20 + 8 + 80;
    const uint32_t args = LoadLe32(body + 4);
    EXPECT_EQ(args, 4u + 54u + uint32_t(strlen(w.station0->m_Texts.szNameOfStation)));
    const uint8_t* ar = body + 20;
    EXPECT_EQ(LoadBe16(ar), 0x0101);
    EXPECT_EQ(LoadBe16(ar + 6), 0x0006);
    EXPECT_EQ(LoadBe32(ar + 48), 0x00000111u);
    EXPECT_EQ(LoadBe16(ar + 52), 600);

    // No answer: after 10 s the AR is released and the device gets its own (empty) address back.
    ASSERT_TRUE(w.CycleUntil([&] { return w.cm->m_nDeviceAccessState == 0; }, 16000));
    EXPECT_EQ(w.Ar().m_nARStatus, kArStatusFree);
    EXPECT_EQ(PnArType(w.Ar()), kArTypeIocar);
    EXPECT_EQ(w.device->ip, (std::array<uint8_t, 4>{0, 0, 0, 0}));
    EXPECT_EQ(w.device->sets, 2u);
    EXPECT_EQ(w.Ctl(1)->m_IpSuite[7], 11) << "the station keeps its configured address";
}

TEST(DeviceAccess, DeviceInTheOwnSubnetIsConnectedAsItIs)
{
    AccessWorld w;
    w.device->ip = {192, 168, 10, 77};
    w.device->mask = kMask;
    ASSERT_EQ(w.Start(), 0u);
    ASSERT_TRUE(w.CycleUntil([&] { return w.Ar().m_nARStatus == kArStatusConnectSent; }, 4000));
    w.Cycle();
    EXPECT_EQ(w.device->sets, 0u);
    EXPECT_EQ(w.device->arps, 0u);
    ASSERT_EQ(w.RpcSent().size(), 1u);
    EXPECT_EQ(w.RpcSent()[0][33], 77);
    // A second start while it runs is refused; the host's stop ends it without a Set.
    EXPECT_EQ(w.Start(), uint32_t(qv::ZEMERR_BUSY));
    EXPECT_EQ(w.Stop(), 0u);
    ASSERT_TRUE(w.CycleUntil([&] { return w.cm->m_nDeviceAccessState == 0; }, 100));
    EXPECT_EQ(w.Ar().m_nARStatus, kArStatusFree);
    EXPECT_EQ(w.device->sets, 0u);
}

TEST(DeviceAccess, EveryTemporaryAddressTakenGivesUp)
{
    AccessWorld w;
    // One host answers ARP for every address.
    w.peers.push_back([](const Bytes& f, std::vector<Bytes>& out) {
        if (LoadBe16(f.data() + 12) != 0x0806 || f.size() < 42 || LoadBe16(f.data() + 20) != 1) return;
        Mac to;
        std::memcpy(to.data(), f.data() + 6, 6);
        Bytes r = rxtest::ArpFrame(to, 2, kOtherMac, {f[38], f[39], f[40], f[41]}, {f[28], f[29], f[30], f[31]});
        std::memcpy(r.data() + 32, to.data(), 6);
        out.push_back(r);
    });
    ASSERT_EQ(w.Start(), 0u);
    ASSERT_TRUE(w.CycleUntil([&] { return w.cm->m_nDeviceAccessState == 0; }, 200000))
        << "state " << w.cm->m_nDeviceAccessState << " at " << int(w.Ctl(1)->m_IpSuite[7]);
    std::vector<uint8_t> tried;
    for (const Bytes& f : w.Sent(0x0806))
        if (LoadBe16(f.data() + 20) == 1) tried.push_back(f[41]);
    ASSERT_FALSE(tried.empty());
    EXPECT_EQ(tried.front(), 34);
    EXPECT_EQ(tried.back(), 254);
    EXPECT_EQ(std::count(tried.begin(), tried.end(), 35), 0) << "a configured device's address is skipped";
    EXPECT_EQ(w.device->sets, 0u);
    EXPECT_TRUE(w.RpcSent().empty());
}

}  // namespace

}  // namespace pn_cm_device_access_test
