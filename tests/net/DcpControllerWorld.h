// A controller stack (station 0, device stations, the supervisor) and a device stack (the module's own
// device role) on one port each, joined by a wire in virtual time: each cycle the timers tick, the frames
// each side sent reach the other (802.1Q tag removed, as the adapter hands them over) and the status
// steps run. Scripted peers (extra MACs answering DCP and ARP) may be added on the same wire.
#pragma once
#include <functional>
#include <string>
#include <vector>
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "framework/ByteOrder.h"
#include "net/PnDcpController.h"
#include "tests/component/PnReceiveHarness.h"

namespace dcpctl {

using rxtest::Bytes;
using rxtest::Mac;

inline const Mac kDeviceMac = {0x02, 0x00, 0x00, 0x00, 0x02, 0x01};
inline const Mac kScriptedMac = {0x02, 0x00, 0x00, 0x00, 0x03, 0x01};
inline const Mac kOtherMac = {0x02, 0x00, 0x00, 0x00, 0x03, 0x02};
inline const std::array<uint8_t, 4> kDeviceIp = {192, 168, 10, 11};

// The frame as the receiving adapter hands it over: a VLAN tag is taken out.
inline Bytes Untagged(const Bytes& f)
{
    if (f.size() >= 18 && LoadBe16(f.data() + 12) == 0x8100) {
        Bytes u(f.begin(), f.begin() + 12);
        u.insert(u.end(), f.begin() + 16, f.end());
        return u;
    }
    return f;
}

// Blocks of a DCP frame (untagged): option, suboption and the data behind the length.
struct Block {
    uint8_t option;
    uint8_t suboption;
    Bytes data;
};
inline std::vector<Block> Blocks(const Bytes& f)
{
    std::vector<Block> out;
    if (f.size() < 26) return out;
    size_t end = 26 + LoadBe16(f.data() + 24);
    if (end > f.size()) end = f.size();
    for (size_t i = 26; i + 4 <= end;) {
        const uint16_t cb = LoadBe16(f.data() + i + 2);
        if (i + 4 + cb > end) break;
        out.push_back({f[i], f[i + 1], Bytes(f.begin() + i + 4, f.begin() + i + 4 + cb)});
        i += 4 + cb + (cb & 1);
    }
    return out;
}

// A DCP response (untagged) from src with the given blocks (each: option, suboption, data incl. BlockInfo).
inline Bytes Response(const Mac& dst, const Mac& src, uint16_t frameId, uint8_t service, uint32_t xid,
                      const std::vector<Block>& blocks)
{
    Bytes f(26, 0);
    std::memcpy(f.data(), dst.data(), 6);
    std::memcpy(f.data() + 6, src.data(), 6);
    StoreBe16(f.data() + 12, 0x8892);
    StoreBe16(f.data() + 14, frameId);
    f[16] = service;
    f[17] = 1;
    StoreBe32(f.data() + 18, xid);
    for (const Block& b : blocks) {
        f.push_back(b.option);
        f.push_back(b.suboption);
        f.push_back(uint8_t(b.data.size() >> 8));
        f.push_back(uint8_t(b.data.size()));
        f.insert(f.end(), b.data.begin(), b.data.end());
        if (b.data.size() & 1) f.push_back(0);
    }
    StoreBe16(f.data() + 24, uint16_t(f.size() - 26));
    if (f.size() < 60) f.resize(60, 0);
    return f;
}

inline Bytes Info(const Bytes& data, uint16_t info = 0)
{
    Bytes b{uint8_t(info >> 8), uint8_t(info)};
    b.insert(b.end(), data.begin(), data.end());
    return b;
}
inline Bytes Text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

class World {
public:
    rxtest::CReceiveHarness ctl;
    rxtest::CReceiveHarness dev;
    // Scripted peers see every frame on the wire and may answer with frames of their own.
    std::vector<std::function<void(const Bytes&, std::vector<Bytes>&)>> peers;
    std::vector<Bytes> wire;  // every frame carried, as sent
    uint64_t nowUs = 0;
    bool deviceOnWire = true;

    // Controller: station 0, `devices` device stations and the supervisor. Device: one station with no
    // name and address 0.0.0.0.
    explicit World(uint32_t devices = 1)
    {
        ctl.Setup(kPnRoleController, devices + 2, 1, false);
        dev.Setup(kPnRoleDevice, 1, 1, false);
        ctl.Port(0)->m_bLinkState = kPnLinkUp;
        dev.Port(0)->m_bLinkState = kPnLinkUp;
        for (uint32_t s = 1; s <= devices; ++s) {
            CPnStation* st = ctl.Station(s);
            std::snprintf(st->m_Texts.szNameOfStation, sizeof st->m_Texts.szNameOfStation, "dev-%u", s);
            uint8_t mask[4] = {255, 255, 255, 0};
            std::memcpy(st->m_IpSuite + 4, kDeviceIp.data(), 4);
            st->m_IpSuite[7] = uint8_t(10 + s);
            std::memcpy(st->m_IpSuite + 8, mask, 4);
            st->m_wVendorId = 0x0279;
            st->m_wDeviceId = 0x0C01;
            st->ResetDcpState();
        }
        CPnStation* d = dev.Station(0);
        std::memcpy(d->m_abMac, kDeviceMac.data(), 6);
        std::memset(d->m_IpSuite, 0, sizeof d->m_IpSuite);
        d->m_Texts.szNameOfStation[0] = 0;
    }
    CPnStation* Ctl(uint32_t s) { return ctl.Station(s); }
    CPnStation* Device() { return dev.Station(0); }

    // One 1-ms cycle of both stacks.
    void Step()
    {
        ctl.stack->TickTimers();
        dev.stack->TickTimers();
        nowUs += 1000;
        Carry();
        ctl.stack->ProcessReceivedFrames();
        dev.stack->ProcessReceivedFrames();
        ctl.stack->UpdateControllerStatus(1);
        dev.stack->UpdateDeviceStatus(1);
        Carry();
    }
    void Run(uint32_t ms)
    {
        for (uint32_t i = 0; i < ms; ++i) Step();
    }
    bool RunUntil(const std::function<bool()>& done, uint32_t maxMs)
    {
        for (uint32_t i = 0; i < maxMs && !done(); ++i) Step();
        return done();
    }
    // Frames the controller sent so far (untagged), optionally only those of one EtherType.
    std::vector<Bytes> Sent(uint16_t etherType = 0) const
    {
        std::vector<Bytes> out;
        for (const Bytes& f : wire) {
            Bytes u = Untagged(f);
            if (!etherType || LoadBe16(u.data() + 12) == etherType) out.push_back(u);
        }
        return out;
    }

private:
    void Carry()
    {
        for (int round = 0; round < 4; ++round) {
            std::vector<Bytes> fromCtl, fromDev, fromPeers;
            fromCtl.swap(ctl.Sent(0));
            fromDev.swap(dev.Sent(0));
            if (fromCtl.empty() && fromDev.empty()) return;
            for (const Bytes& f : fromCtl) {
                wire.push_back(f);
                const Bytes u = Untagged(f);
                if (deviceOnWire) rxtest::Classify(*dev.stack, u);
                for (auto& p : peers) p(u, fromPeers);
            }
            for (const Bytes& f : fromDev) {
                wire.push_back(f);
                if (deviceOnWire) rxtest::Classify(*ctl.stack, Untagged(f));
            }
            for (const Bytes& f : fromPeers) {
                wire.push_back(f);
                rxtest::Classify(*ctl.stack, f);
            }
        }
    }
};

}  // namespace dcpctl
