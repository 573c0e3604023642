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
