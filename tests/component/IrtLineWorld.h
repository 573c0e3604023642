// A controller with a line of IRT devices behind its port 0, as the topology leaves it: positions,
// successors, FrameIDs along the line, and each device's configured sync, IR and port data. For the
// IRT plan's tests and benchmark.
#pragma once
#include <cstring>
#include <memory>
#include <new>
#include <vector>
#include "cm/PnCm.h"
#include "cm/PnPortBlock.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "component/PnStationPortSubmodule.h"
#include "framework/ByteOrder.h"
#include "net/PnPort.h"
#include "tests/component/PnStackTestHost.h"

namespace irtline {

// Input for one device in the line; a default-constructed value already gives a usable device, so
// a test sets just the fields it varies.
struct DeviceValues {
    uint16_t bridge = 400;
    uint16_t forwarding = 200;
    uint16_t syncFlags = 0x4;
    uint16_t gapA = 0;
    uint16_t gapB = 0;
    // When false, the interface submodule carries no 32-byte block, so bridge, forwarding,
    // syncFlags and both gaps never reach the CPnCm; ratio still applies.
    bool irRecord = true;
    uint16_t ratio = 1;
};

// Port 1: transmit delay 30, receive delay 40, 10 m of cable; port 2: 35, 45, 20 m.
constexpr uint16_t kPortTx[2] = {30, 35};
constexpr uint16_t kPortRx[2] = {40, 45};
constexpr uint16_t kCable[2] = {10, 20};

// Build fills the world, PlanAll runs the planning on it, and Reset empties it for the next Build.
// Copying is disabled because the world holds raw pointers that Reset deletes.
class World {
public:
    ~World() { Reset(); }
    World() = default;
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    // Stations and ports go before the stack because they keep a raw pointer to it, and crs goes
    // after the stations because their IOCR arrays point into it.
    void Reset()
    {
        // Must run while the port is alive: port is also an entry of host.ports, so the loop below
        // frees it.
        if (port) port->m_pLldpFrame = nullptr;
        for (CPnStation* s : host.stations) delete s;
        for (CPnPort* p : host.ports) delete p;
        host.stations.clear();
        host.ports.clear();
        host.stationCount = 0;
        port = nullptr;
        stack.reset();
        crs.clear();
    }

    // A controller (station 0) with a line of devices behind its port 0, and the supervisor station.
    // False when a device could not be built.
    bool Build(const std::vector<DeviceValues>& devices)
    {
        // Needs an empty world: stations are appended but then looked up by index from 0, so call
        // Reset before building again.
        host.role = kPnRoleController;
        stack = std::make_unique<CPnStack>();
        stack->SetOwner(&host);
        port = new CPnPort(0);
        port->m_pStack = stack.get();
        port->m_dwTxDelayLocal = 50;
        port->m_dwRxDelayLocal = 60;
        port->m_dwCableDelay = 100;
        host.ports.push_back(port);
        const uint16_t n = uint16_t(devices.size());
        for (uint16_t i = 0; i < n + 2; ++i) {
            auto* s = new CPnStation();
            s->m_pStack = stack.get();
            s->m_nStationIndex = i;
            host.stations.push_back(s);
        }
        host.stationCount = n + 2u;
        // Sized once for an output and an input entry per device; growing it later could move the
        // entries and leave the stations' pointers dangling.
        crs.assign(2u * n, IocrEntry{});
        host.stations[0]->m_nNextStation = n ? 1 : 0;
        bool ok = true;
        // AddDevice stands left of && so that it still runs after an earlier device has failed.
        for (uint16_t i = 1; i <= n; ++i) ok = AddDevice(i, devices[i - 1]) && ok;
        return ok;
    }

    CPnCm& Cm(uint32_t i) { return *host.stations[i]->m_ppCm[0]; }
    CPnPortSubmodule& Sub(uint32_t i, uint32_t k) { return *host.stations[i]->m_ppPortSubmodules[k]; }
    // Valid for devices 1 to n; the device's input entry directly follows, so device 2 has output
    // 2 and input 3.
    IocrEntry& Output(uint32_t i) { return crs[2 * (i - 1)]; }

    QvResult PlanAll()
    {
        // Each step runs only if the previous one returned 0, so the result is the first failure.
        QvResult r = stack->PlanIrtOutputFrames(0);
        if (r == 0) r = stack->PlanIrtInputFrames(0);
        if (r == 0) r = stack->BuildIrtBeginEndData(0);
        return r;
    }

    pntest::CTestStackHost host;
    std::unique_ptr<CPnStack> stack;
    CPnPort* port = nullptr;
    std::vector<IocrEntry> crs;

private:
    bool AddDevice(uint16_t i, const DeviceValues& v)
    {
        CPnStation* s = host.stations[i];
        s->m_nOperatingKind = 2;
        s->m_wReduction = v.ratio;
        s->m_nChainPosition = i;
        // The last index is the supervisor's, so the chain ends before it: with 3 devices
        // stationCount is 5, device 2 links to 3 and device 3 gets 0.
        s->m_nNextStation = i + 1u < host.stationCount - 1 ? uint16_t(i + 1) : 0;
        s->m_ppPortSubmodules = new CPnPortSubmodule*[2];
        s->m_nPortSubmodules = 2;
        for (uint16_t k = 0; k < 2; ++k) s->m_ppPortSubmodules[k] = new CPnPortSubmodule(s, stack.get(), k);

        // Interface, two ports and one IO submodule without data: 40-byte frames both ways.
        std::vector<uint8_t> e(52, 0);
        StoreLe16(&e[0], 1);
        StoreLe16(&e[6], 4);
        StoreLe16(&e[10], 1);
        StoreLe16(&e[12], 4);
        for (int b = 0; b < 16; ++b) e.push_back(uint8_t(0x10 + b));
        // Appends a 76-byte record; the byte at 38 announces a data block, which the caller must
        // append right after it.
        auto submodule = [&](uint16_t slot, uint16_t subslot, uint16_t kind, bool block) {
            std::vector<uint8_t> sub(76, 0);
            StoreLe16(&sub[26], slot);
            StoreLe16(&sub[30], subslot);
            StoreLe16(&sub[34], kind);
            sub[38] = block ? 1 : 0;
            e.insert(e.end(), sub.begin(), sub.end());
        };
        submodule(0, 0x8000, kSubmoduleKindInterface, v.irRecord);
        if (v.irRecord) {
            uint8_t b[32] = {};
            StoreLe16(b + interfaceblock::kMaxBridgeDelay, v.bridge);
            StoreLe16(b + interfaceblock::kSyncFlags, v.syncFlags);
            StoreLe16(b + interfaceblock::kForwardingDelay, v.forwarding);
            StoreLe16(b + interfaceblock::kGapA, v.gapA);
            StoreLe16(b + interfaceblock::kGapB, v.gapB);
            e.insert(e.end(), b, b + 32);
        }
        for (uint16_t k = 0; k < 2; ++k) {
            submodule(0, uint16_t(0x8001 + k), kSubmoduleKindPort, true);
            uint8_t b[28] = {};
            StoreLe16(b + portblock::kMaxPortTxDelay, kPortTx[k]);
            StoreLe16(b + portblock::kMaxPortRxDelay, kPortRx[k]);
            StoreLe16(b + portblock::kCableLength, kCable[k]);
            e.insert(e.end(), b, b + 28);
        }
        submodule(1, 1, 0, false);
        uint16_t frameId = 0x8000;
        // By now the buffer holds 68 header bytes, four records and the blocks: 460 bytes with the
        // interface block, 428 without.
        auto* cm = new (std::nothrow) CPnCm(stack.get(), s, e.data(), uint32_t(e.size()), &frameId);
        if (!cm) return false;
        s->m_ppCm = new CPnCm*[1]{cm};
        s->m_nCm = 1;

        // FrameIDs as the topology gives them along the line: input 0x0100 + 2(i-1), output + 1.
        IocrEntry& out = crs[2u * (i - 1)];
        IocrEntry& in = crs[2u * (i - 1) + 1];
        // FrameIDs are stored byte-swapped: device 2 has output 0x0103, stored as 0x0301.
        out.m_wFrameId = Swap16(uint16_t(0x0101 + 2 * (i - 1)));
        in.m_wFrameId = Swap16(uint16_t(0x0100 + 2 * (i - 1)));
        out.m_nPhase = in.m_nPhase = 1;
        s->m_ppProviderIocrs = new IocrEntry*[1]{&out};
        s->m_nProviderIocrs = 1;
        s->m_ppConsumerIocrs = new IocrEntry*[1]{&in};
        s->m_nConsumerIocrs = 1;
        // Construction returns no status, so success is judged by its results: all four submodules
        // counted and the second port submodule linked.
        return cm->m_nSubmoduleCount == 4 && s->m_ppPortSubmodules[1]->m_pSubmodule != nullptr;
    }
};

}  // namespace irtline
