// DCP device-side tests: a configured station on a stack with recording ports, request builders and the
// answer frames each port sent.
#pragma once
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "cm/PnCm.h"
#include "component/PnStationRegistry.h"
#include "net/PnDcpFrame.h"
#include "net/PnPort.h"
#include "tests/component/PnStationTestFixture.h"

namespace dcptest {

using stationtest::Bytes;

// A port owner that keeps every frame sent.
class CRecordingPortHost : public CPnPortHost {
public:
    std::vector<Bytes> sent;
    std::vector<std::pair<Bytes, uint32_t>> filterCalls;  // address, add (1) or remove (0)
    bool adapter = true;                                  // false: the port's adapter is not bound yet
    bool HasAdapter() override { return adapter; }
    bool HasMulticastFilter() override { return true; }
    QvResult FilterSet(const uint8_t* mac, uint32_t enable) override
    {
        filterCalls.push_back({Bytes(mac, mac + 6), enable});
        return 0;
    }
    QvResult FilterDelete(const uint8_t* mac) override
    {
        filterCalls.push_back({Bytes(mac, mac + 6), 0});
        return 0;
    }
    QvResult SendFrame(const void* frame, uint32_t length, uint32_t) override
    {
        auto* p = static_cast<const uint8_t*>(frame);
        sent.emplace_back(p, p + length);
        return 0;
    }
};

inline const uint8_t kController[6] = {0x00, 0x0C, 0x29, 0x00, 0x00, 0x01};
inline const uint8_t kOtherController[6] = {0x00, 0x0C, 0x29, 0x00, 0x00, 0x02};
inline const uint8_t kIdentifyAll[6] = {0x01, 0x0E, 0xCF, 0x00, 0x00, 0x00};

inline Bytes Block(uint8_t option, uint8_t suboption, const Bytes& data)
{
    Bytes b{option, suboption, uint8_t(data.size() >> 8), uint8_t(data.size())};
    b.insert(b.end(), data.begin(), data.end());
    if (data.size() & 1) b.push_back(0);
    return b;
}

inline Bytes Text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// An untagged request; dataLength overrides DCPDataLength when given.
inline Bytes Request(const uint8_t* dst, const uint8_t* src, uint16_t frameId, uint8_t service, const Bytes& blocks,
                     uint16_t delay = 0, int dataLength = -1, uint32_t xid = 0x11223344)
{
    Bytes f(26, 0);
    std::memcpy(f.data(), dst, 6);
    std::memcpy(f.data() + 6, src, 6);
    StoreBe16(f.data() + 12, 0x8892);
    StoreBe16(f.data() + 14, frameId);
    f[16] = service;
    f[17] = 0;
    StoreBe32(f.data() + 18, xid);
    StoreBe16(f.data() + 22, delay);
    StoreBe16(f.data() + 24, uint16_t(dataLength < 0 ? blocks.size() : size_t(dataLength)));
    f.insert(f.end(), blocks.begin(), blocks.end());
    return f;
}

// The result blocks of a Set answer: {option, suboption, BlockError} each.
struct SetResult {
    uint8_t option;
    uint8_t suboption;
    uint8_t error;
    bool operator==(const SetResult&) const = default;
};

class DcpFixture : public stationtest::StationFixture {
protected:
    void SetUp() override
    {
        StationFixture::SetUp();
        router->RegisterLocalPort(HUX_PORT_SYSTEMSERVICE, [this](HuxHeader* m) {
            const uint8_t* d = reinterpret_cast<const uint8_t*>(m + 1);
            registry.push_back({m->invokeId, Bytes(d, d + m->cbData)});
            // A registry that cannot store answers at once, while the write's caller still waits.
            if (failStoresOf) failStoresOf->CPnStation::ZemWriteCon(HuxAddr{}, m->invokeId, qv::ZEMERR_INTERNAL);
        });
    }
    void TearDown() override
    {
        for (CPnPort* p : host.ports) delete p;
        host.ports.clear();
        // A test that sets the fixture up again reads the new ports' frames.
        portHosts.clear();
        StationFixture::TearDown();
    }
    // Station 0 of a one-station device table (or the controller's), configured, with n ports.
    CPnStationServer* Device(stationtest::StationFields fields = {}, uint32_t ports = 1, uint32_t role = kPnRoleDevice,
                             uint16_t devices = 0, uint16_t ars = 0)
    {
        for (uint32_t i = 0; i < ports; ++i) {
            portHosts.emplace_back(new CRecordingPortHost);
            auto* port = new CPnPort(uint16_t(i));
            port->SetOwner(portHosts.back().get());
            port->m_pStack = stack.get();
            host.ports.push_back(port);
        }
        Table(role == kPnRoleController ? 3 : 1, role);
        CPnStationServer* s = AddStation(0);
        fields.devices = devices;
        fields.flags2 |= 0x2;
        Bytes entries;
        for (uint16_t i = 0; i < devices; ++i) stationtest::Append(entries, stationtest::DeviceEntry(ars));
        const Bytes image = stationtest::Image(stationtest::StationPart(fields), entries);
        EXPECT_EQ(s->Configure(image.data(), uint16_t(image.size()), 1), 0u);
        registry.clear();
        return s;
    }
    std::vector<Bytes>& Sent(uint32_t port = 0) { return portHosts[port]->sent; }

    // Blocks of a sent answer (after the 30-byte header), DCPDataLength checked against the frame.
    static Bytes AnswerBlocks(const Bytes& f)
    {
        EXPECT_GE(f.size(), 30u);
        const uint16_t cb = LoadBe16(f.data() + 28);
        EXPECT_LE(30u + cb, f.size());
        return Bytes(f.begin() + 30, f.begin() + 30 + cb);
    }
    static std::vector<SetResult> SetResults(const Bytes& f)
    {
        std::vector<SetResult> out;
        const Bytes b = AnswerBlocks(f);
        for (size_t i = 0; i + 8 <= b.size(); i += 8) {
            EXPECT_EQ(b[i], 5);
            EXPECT_EQ(b[i + 1], 4);
            EXPECT_EQ(LoadBe16(b.data() + i + 2), 3);
            out.push_back({b[i + 4], b[i + 5], b[i + 6]});
        }
        return out;
    }
    // Lowers the station's countdowns as the IO task would, step by step.
    void Tick(CPnStation* s, uint32_t us, uint32_t step = 1000)
    {
        for (uint32_t t = 0; t < us; t += step) s->m_Dcp.Tick(step, host.role == kPnRoleDevice);
    }

    std::vector<std::unique_ptr<CRecordingPortHost>> portHosts;
    std::vector<std::pair<uint32_t, Bytes>> registry;  // invoke id (key << 16), request data
    CPnStation* failStoresOf = nullptr;                // answers this station's registry writes with a failure
};

}  // namespace dcptest
