// Stations of the tests' address plan for configuration blocks built with sim/ConfigBuilder.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include "sim/ConfigBuilder.h"

namespace pnsupport {

// A station numbered by its device id: IP 192.168.0.(10 + id)/24, MAC 02:00:5e:10:00:id, vendor 0x1A2B,
// no ports and no device entries yet.
inline sim::StationDesc PlannedStation(const std::string& name, uint16_t deviceId)
{
    sim::StationDesc s;
    s.nameOfStation = name;
    s.vendorId = 0x1A2B;
    s.deviceId = deviceId;
    s.ip = {192, 168, 0, uint8_t(10 + deviceId)};
    s.mask = {255, 255, 255, 0};
    s.mac = {0x02, 0, 0x5e, 0x10, 0, uint8_t(deviceId)};
    s.portCount = 0;
    return s;
}

// A device entry of the access point (module 0x100, submodule 1) and, with the same idents, an 8-byte
// input submodule in slot 1 and, if asked, an 8-byte output submodule in slot 2.
inline sim::DeviceEntryDesc SmallIoDevice(bool withOutput)
{
    sim::DeviceEntryDesc d;
    sim::SubmoduleDesc dap;
    dap.moduleIdent = 0x100;
    dap.submoduleIdent = 1;
    sim::SubmoduleDesc in = dap;
    in.slot = 1;
    in.inputLength = 8;
    d.submodules = {dap, in};
    if (withOutput) {
        sim::SubmoduleDesc out = dap;
        out.slot = 2;
        out.outputLength = 8;
        d.submodules.push_back(out);
    }
    return d;
}

// The AR UUIDs of one device entry, each telling station, device entry and AR (from 1) apart.
inline std::vector<sim::Uuid> ArUuids(uint8_t station, uint8_t device, uint16_t ars)
{
    std::vector<sim::Uuid> uuids;
    for (uint16_t a = 0; a < ars; ++a) {
        sim::Uuid u{};
        u[0] = station;
        u[1] = device;
        u[2] = uint8_t(a + 1);
        uuids.push_back(u);
    }
    return uuids;
}

}  // namespace pnsupport
