// A controller and its device components on one simulated wire in virtual time, as the integration
// tests and the cycle benchmark build them from examples/controller.json.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>
#include "framework/ByteOrder.h"
#include "sim/ModuleLoader.h"
#include "sim/Runtime.h"
#include "sim/SimWire.h"
#include "tools/host/RunCommand_Internal.h"
#include "tools/host/Scenario.h"
#include "tests/support/TestPaths.h"

// The wire, watching what the controller (02:00:5e:10:00:00) sends: its Connect requests, which it may
// lose with DropNext, its DCP Identify and Set requests, and the cyclic frames of both sides.
class CWatchedWire : public sim::CSimWire {
public:
    using sim::CSimWire::CSimWire;
    void CarryAt(sim::CSimAdapter& from, const std::vector<uint8_t>& frame, uint64_t departNs) override
    {
        const bool fromController = frame.size() > 12 && frame[11] == 0 && frame[10] == 0 && frame[9] == 0x10;
        size_t at = 12;
        if (frame.size() > 16 && LoadBe16(&frame[12]) == 0x8100) at = 16;
        const uint16_t type = frame.size() > at + 4 ? LoadBe16(&frame[at]) : 0;
        const double s = double(departNs) / 1e9;
        if (type == 0x8892) {
            const uint16_t frameId = LoadBe16(&frame[at + 2]);
            if (frameId == 0xFEFE && fromController) identifies.push_back(s);
            // DCP Set requests (service 4) of the controller.
            if (frameId == 0xFEFD && fromController && frame.size() > at + 6 && frame[at + 4] == 4 && frame[at + 5] == 0)
                dcpSets.push_back(s);
            if (frameId >= 0x8000 && frameId < 0xFC00) {
                ++cyclic[fromController ? 0 : 1];
                if (!fromController) {
                    ++cyclicFrom[uint16_t(frame[10] << 8 | frame[11])];
                    lastDeviceFrame = frame;
                }
            }
        }
        // IPv4, UDP to 34964, an RPC request of opnum 0.
        const size_t ip = at + 2, rpc = ip + 28;
        if (type == 0x0800 && fromController && frame.size() > rpc + 80 && frame[ip + 9] == 17 &&
            LoadBe16(&frame[ip + 22]) == 34964 && frame[rpc + 1] == 0 && LoadLe16(&frame[rpc + 68]) == 0) {
            connects.push_back(s);
            ++connectsPerCycle[departNs / 1000000];
            if (dropConnects) {
                --dropConnects;
                DropNext(1);
            }
        }
        // The controller's Release requests (opnum 1) lost while set.
        if (dropReleases && type == 0x0800 && fromController && frame.size() > rpc + 80 && frame[ip + 9] == 17 &&
            frame[rpc + 1] == 0 && LoadLe16(&frame[rpc + 68]) == 1)
            DropNext(1);
        // The device's cyclic frames lost while muted; its refusals of a call (fault, reject) and its
        // Connect answers, with their status.
        if (!fromController && s >= muteDevice[0] && s < muteDevice[1] && type == 0x8892 &&
            LoadBe16(&frame[at + 2]) >= 0x8000 && LoadBe16(&frame[at + 2]) < 0xFC00) {
            DropNext(1);
        }
        if (type == 0x0800 && !fromController && frame.size() >= rpc + 84 && frame[ip + 9] == 17) {
            const uint8_t pduType = frame[rpc + 1];
            if (pduType == 3 || pduType == 6) refusals.push_back({s, LoadLe32(&frame[rpc + 80])});
            if (pduType == 2 && LoadLe16(&frame[rpc + 68]) == 0)
                connectAnswers.push_back({s, LoadLe32(&frame[rpc + 80])});
        }
        // Record reads (opnum 2) from the controller, by index, and the device's good answers.
        if (type == 0x0800 && frame.size() > rpc + 80 + 20 + 36 && frame[ip + 9] == 17 &&
            LoadLe16(&frame[rpc + 68]) == 2) {
            // NDR header (20 bytes, on a response behind the status), then the IODReadReq/Res header.
            const size_t body = rpc + 80 + 20;
            const size_t index = body + 34;
            if (fromController && frame[rpc + 1] == 0) reads.push_back({s, LoadBe16(&frame[index])});
            if (!fromController && frame[rpc + 1] == 2)
                answers.push_back({LoadBe16(&frame[index]), LoadLe32(&frame[rpc + 80])});
        }
        // Implicit reads (opnum 5) from the controller.
        if (type == 0x0800 && fromController && frame.size() > rpc + 80 && frame[ip + 9] == 17 &&
            LoadBe16(&frame[ip + 22]) == 34964 && frame[rpc + 1] == 0 && LoadLe16(&frame[rpc + 68]) == 5)
            ++implicitReads;
        sim::CSimWire::CarryAt(from, frame, departNs);
    }
    uint32_t dropConnects = 0;
    bool dropReleases = false;
    double muteDevice[2] = {-1, -1};  // from, until (s): the device's cyclic frames are lost
    std::vector<std::pair<double, uint32_t>> refusals;        // the device's faults and rejects: time, status
    std::vector<std::pair<double, uint32_t>> connectAnswers;  // the device's Connect answers: time, PNIO status
    uint32_t implicitReads = 0;
    std::vector<std::pair<double, uint16_t>> reads;      // the controller's record reads: time, index
    std::vector<std::pair<uint16_t, uint32_t>> answers;  // the device's answers: index, PNIO status
    std::vector<double> connects, identifies, dcpSets;
    std::vector<uint8_t> lastDeviceFrame;  // a device's last cyclic frame
    uint64_t cyclic[2] = {};
    std::map<uint16_t, uint64_t> cyclicFrom;        // devices' cyclic frames, by their MAC's last two bytes
    std::map<uint64_t, uint32_t> connectsPerCycle;  // Connect requests by the millisecond they leave in
};

// The controller's device station and the device component, `devices` times over: names,
// addresses, MACs, ARUUIDs, object ids and ZEM ports of their own. Addresses and MACs count on in
// their last two bytes (one /16 subnet).
inline void ReplicateDevices(host::Scenario& scenario, uint32_t devices)
{
    host::ComponentScenario ctl = scenario.components[0];
    const host::ComponentScenario dev = scenario.components[1];
    const sim::StationDesc station = ctl.stationBlock.stations[0];
    const sim::Ipv4 mask = {255, 255, 0, 0};
    ctl.stationBlock.stations.clear();
    ctl.roleRecord.stationCount = uint16_t(devices + 1);
    ctl.roleRecord.ownStation.mask = mask;
    std::vector<host::ComponentScenario> comps = {ctl};
    for (uint32_t i = 0; i < devices; ++i) {
        const std::string name = "orbalix-device-" + std::to_string(i + 1);
        const uint16_t address = uint16_t((station.ip[2] << 8 | station.ip[3]) + i);
        const uint8_t ip[2] = {uint8_t(address >> 8), uint8_t(address)};
        sim::StationDesc s = station;
        s.nameOfStation = name;
        s.ip[2] = ip[0];
        s.ip[3] = ip[1];
        s.mask = mask;
        s.zemPort = uint16_t(station.zemPort + 2 * i);
        s.devices[0].arUuids[0][14] = uint8_t(i >> 8);
        s.devices[0].arUuids[0][15] = uint8_t(i);
        comps[0].stationBlock.stations.push_back(s);
        host::ComponentScenario d = dev;
        d.name = "PN-Device-" + std::to_string(i + 1);
        d.objectId = dev.objectId + i;  // clear of the sim's linked object (0x03031010) for 3,800 devices
        d.roleRecord.componentPort = uint16_t(dev.roleRecord.componentPort + 2 * i);
        d.roleRecord.zemNetId[2] = ip[0];
        d.roleRecord.zemNetId[3] = ip[1];
        sim::StationDesc& own = d.stationBlock.stations[0];
        own.nameOfStation = name;
        own.ip[2] = ip[0];
        own.ip[3] = ip[1];
        own.mask = mask;
        own.mac[4] = uint8_t((1 + i) >> 8);
        own.mac[5] = uint8_t(1 + i);
        comps.push_back(d);
    }
    scenario.components = comps;
}

// Each component of the scenario on an adapter of its own on the wire, the module loaded, all
// configured (with `extra` ZEM writes) and taken to Op with the link down, then the link up.
inline bool StartComponents(sim::CSimRuntime& runtime, sim::CSimWire& wire, std::unique_ptr<sim::CSimModule>& module,
                            const host::Scenario& scenario, const std::vector<host::ZemRequest>& extra,
                            std::vector<host::RunComponent>& comps, std::string& error)
{
    comps.resize(scenario.components.size());
    for (size_t k = 0; k < comps.size(); ++k) {
        const host::ComponentScenario& c = scenario.components[k];
        comps[k].scenario = &c;
        runtime.Io().StartPortGroup();
        sim::CSimAdapter::Options options;
        options.link = {100, true};
        const sim::Mac mac = k == 0 ? c.roleRecord.ownStation.mac : c.stationBlock.stations[0].mac;
        auto& adapter = runtime.Io().AddAdapter(mac, options);
        wire.Attach(adapter);
        comps[k].adapters.push_back(&adapter);
        comps[k].adapterIds.push_back(runtime.Io().AdapterId(runtime.Io().AdapterCount() - 1));
    }
    wire.SetLinkUp(false);
    module = std::make_unique<sim::CSimModule>(runtime.ObjectServer());
    if (module->Load(testpaths::ModulePath().c_str()) != 0) {
        error = "module not loaded: " + module->Error();
        return false;
    }
    host::AddOwnIoImages(runtime, comps);
    for (auto& c : comps)
        if (!host::ConfigureComponent(runtime, c, extra)) {
            error = "not configured: " + c.scenario->name;
            return false;
        }
    for (int32_t state : {QV_STATE_SAFEOP, QV_STATE_OP})
        for (auto& c : comps)
            if (!host::StepComponentState(runtime, c, state)) {
                error = "no state " + std::to_string(state) + ": " + c.scenario->name;
                return false;
            }
    wire.SetLinkUp(true);
    return true;
}

// The lines that contain the text.
inline size_t CountLines(const std::vector<std::string>& lines, const std::string& text)
{
    size_t n = 0;
    for (const std::string& l : lines) n += l.find(text) != std::string::npos;
    return n;
}

// Back to Init in reverse order, then released; false when a step failed or a reference is left.
inline bool StopComponents(sim::CSimRuntime& runtime, std::vector<host::RunComponent>& comps)
{
    bool ok = true;
    for (int32_t state : {QV_STATE_SAFEOP, QV_STATE_PREOP, QV_STATE_INIT})
        for (auto it = std::rbegin(comps); it != std::rend(comps); ++it)
            if (it->object && it->state > state) ok = host::StepComponentState(runtime, *it, state) && ok;
    for (auto& c : comps)
        if (c.object) {
            ok = c.object->Release() == 0 && ok;
            c.object = nullptr;
        }
    return ok;
}
