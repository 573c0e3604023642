// A controller stack (station 0, device stations, the supervisor) and a device stack (the module's own
// device role) on one port each, joined by a wire in virtual time: each cycle the timers tick, the frames
// each side sent reach the other (802.1Q tag removed, as the adapter hands them over) and the status
// steps run. Scripted peers (extra MACs answering DCP and ARP) may be added on the same wire.
#pragma once
#include <array>
#include <cstring>
#include <functional>
#include <memory>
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

// A device played by the test: answers Identify (all, by name, by alias), Get, Set (with the BlockError it
// is told, taking name and address when it is 0) and ARP requests for its address.
struct ScriptedDevice {
    Mac mac = kScriptedMac;
    std::string name;
    std::string alias;
    std::array<uint8_t, 4> ip = {};
    std::array<uint8_t, 4> mask = {};
    uint16_t vendorId = 0x0279;
    uint16_t deviceId = 0x0C01;
    bool dcp = true;
    bool anyDestination = false;  // answers unicast requests to any MAC
    uint8_t setError = 0;
    uint32_t answersEach = 1;  // copies of each DCP answer
    // An IP suite set takes effect this long after the Set is answered (an independent stack's way);
    // ARP requests before then go unanswered (counted in arpsLost).
    uint32_t takesAddressAfterMs = 0;
    const uint64_t* clockUs = nullptr;  // the world's time
    uint32_t identifies = 0, sets = 0, arps = 0, gets = 0, arpsLost = 0;

    void operator()(const Bytes& f, std::vector<Bytes>& out)
    {
        const uint16_t type = LoadBe16(f.data() + 12);
        if (pendingAtUs && clockUs && *clockUs >= pendingAtUs) {
            ip = pendingIp;
            mask = pendingMask;
            pendingAtUs = 0;
        }
        if (type == 0x0806 && pendingAtUs && f.size() >= 42 && std::memcmp(f.data() + 38, pendingIp.data(), 4) == 0)
            ++arpsLost;
        if (type == 0x0806 && f.size() >= 42 && LoadBe16(f.data() + 20) == 1 && ip != std::array<uint8_t, 4>{} &&
            std::memcmp(f.data() + 38, ip.data(), 4) == 0) {
            ++arps;
            Mac to;
            std::memcpy(to.data(), f.data() + 6, 6);
            Bytes r = rxtest::ArpFrame(to, 2, mac, ip, {f[28], f[29], f[30], f[31]});
            std::memcpy(r.data() + 32, to.data(), 6);
            out.push_back(r);
            return;
        }
        if (type != 0x8892 || !dcp || f.size() < 26 || f[17] != 0) return;
        Mac from;
        std::memcpy(from.data(), f.data() + 6, 6);
        const bool toMe = anyDestination || std::memcmp(f.data(), mac.data(), 6) == 0;
        const uint32_t xid = LoadBe32(f.data() + 18);
        const std::vector<Block> blocks = Blocks(f);
        if (f[16] == 5 && (toMe || f[0] == 0x01)) {
            for (const Block& b : blocks) {
                const std::string text(b.data.begin(), b.data.end());
                const bool all = b.option == 0xFF && b.suboption == 0xFF;
                const bool byName = b.option == 2 && b.suboption == 2 && !name.empty() && text == name;
                const bool byAlias = b.option == 2 && b.suboption == 6 && !alias.empty() && text == alias;
                if (!all && !byName && !byAlias) return;
            }
            ++identifies;
            Bytes suite(ip.begin(), ip.end());
            suite.insert(suite.end(), mask.begin(), mask.end());
            suite.insert(suite.end(), 4, 0);
            const Bytes ids{uint8_t(vendorId >> 8), uint8_t(vendorId), uint8_t(deviceId >> 8), uint8_t(deviceId)};
            for (uint32_t i = 0; i < answersEach; ++i)
                out.push_back(Response(from, mac, 0xFEFF, 5, xid,
                                       {{2, 2, Info(Text(name))}, {1, 2, Info(suite)}, {2, 3, Info(ids)}}));
        } else if (f[16] == 3 && toMe) {
            ++gets;
            Bytes suite(ip.begin(), ip.end());
            suite.insert(suite.end(), mask.begin(), mask.end());
            suite.insert(suite.end(), 4, 0);
            const Bytes ids{uint8_t(vendorId >> 8), uint8_t(vendorId), uint8_t(deviceId >> 8), uint8_t(deviceId)};
            out.push_back(Response(from, mac, 0xFEFD, 3, xid,
                                   {{2, 2, Info(Text(name))}, {1, 2, Info(suite)}, {2, 3, Info(ids)}}));
        } else if (f[16] == 4 && toMe) {
            ++sets;
            std::vector<Block> results;
            for (const Block& b : blocks) {
                if (b.option == 1 && b.suboption == 2 && setError == 0 && b.data.size() >= 14) {
                    std::memcpy(pendingIp.data(), b.data.data() + 2, 4);
                    std::memcpy(pendingMask.data(), b.data.data() + 6, 4);
                    if (takesAddressAfterMs && clockUs) {
                        pendingAtUs = *clockUs + uint64_t(takesAddressAfterMs) * 1000;
                    } else {
                        ip = pendingIp;
                        mask = pendingMask;
                    }
                }
                if (b.option == 2 && b.suboption == 2 && setError == 0 && b.data.size() >= 2)
                    name.assign(b.data.begin() + 2, b.data.end());
                const bool end = b.option == 5 && b.suboption == 2;
                results.push_back({5, 4, Bytes{b.option, b.suboption, uint8_t(end ? 0 : setError)}});
            }
            for (uint32_t i = 0; i < answersEach; ++i) out.push_back(Response(from, mac, 0xFEFD, 4, xid, results));
        }
    }

private:
    std::array<uint8_t, 4> pendingIp = {}, pendingMask = {};
    uint64_t pendingAtUs = 0;
};

// Station 0 of the controller keeps the answers its ZEM requests get.
struct ZemAnswer {
    uint32_t invokeId;
    uint32_t result;
    Bytes data;
};
class CAnsweringStation : public CPnStation {
public:
    std::vector<ZemAnswer> answers;
    QvResult ZemWriteRes(const HuxAddr&, uint32_t invokeId, uint32_t result) override
    {
        answers.push_back({invokeId, result, {}});
        return 0;
    }
    QvResult ZemReadRes(const HuxAddr&, uint32_t invokeId, uint32_t result, uint32_t length, const void* data) override
    {
        const auto* p = static_cast<const uint8_t*>(data);
        answers.push_back({invokeId, result, p ? Bytes(p, p + length) : Bytes{}});
        return 0;
    }
};

class World {
public:
    rxtest::CReceiveHarness ctl;
    rxtest::CReceiveHarness dev;
    // Scripted peers see every frame on the wire and may answer with frames of their own.
    std::vector<std::function<void(const Bytes&, std::vector<Bytes>&)>> peers;
    std::vector<Bytes> wire;  // every frame carried, as sent
    uint64_t nowUs = 0;
    bool deviceOnWire = true;
    CAnsweringStation* station0 = nullptr;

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
        // Station 0 answers ZEM requests into a list.
        CPnStation* old = ctl.host.stations[0];
        auto* s0 = new CAnsweringStation();
        s0->m_nStationIndex = 0;
        s0->m_pStack = ctl.stack.get();
        s0->m_bConfigured = 1;
        std::memcpy(s0->m_abMac, old->m_abMac, 6);
        std::memcpy(s0->m_IpSuite, old->m_IpSuite, sizeof s0->m_IpSuite);
        std::memcpy(s0->m_Texts.szNameOfStation, old->m_Texts.szNameOfStation, sizeof s0->m_Texts.szNameOfStation);
        delete old;
        ctl.host.stations[0] = s0;
        station0 = s0;
        ctl.stack->PrepareStationStates();
        CPnStation* d = dev.Station(0);
        std::memcpy(d->m_abMac, kDeviceMac.data(), 6);
        std::memset(d->m_IpSuite, 0, sizeof d->m_IpSuite);
        d->m_Texts.szNameOfStation[0] = 0;
    }
    CPnStation* Ctl(uint32_t s) { return ctl.Station(s); }
    ScriptedDevice& AddPeer()
    {
        m_scripted.push_back(std::make_unique<ScriptedDevice>());
        ScriptedDevice* d = m_scripted.back().get();
        d->clockUs = &nowUs;
        peers.push_back([d](const Bytes& f, std::vector<Bytes>& out) { (*d)(f, out); });
        return *d;
    }
    // Log lines of the controller that contain the text.
    uint32_t LogLines(const std::string& text) const
    {
        uint32_t n = 0;
        for (const std::string& l : ctl.log.lines) n += l.find(text) != std::string::npos;
        return n;
    }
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
    std::vector<std::unique_ptr<ScriptedDevice>> m_scripted;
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
