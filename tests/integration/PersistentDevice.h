// What the persistence tests share: a device station on port 852, a runtime on a state directory, and
// the configuration of the device component as the host gives it (role record, PREOP, station block).
#pragma once
#include <gtest/gtest.h>
#include <filesystem>
#include <string>
#include "platform/ComponentObject.h"
#include "sim/ConfigBuilder.h"
#include "sim/Runtime.h"
#include "tests/support/QuietRuntime.h"
#include "tools/host/ScenarioZemClient.h"

namespace persisttest {

constexpr uint16_t kComponentPort = 852;

inline sim::StationDesc OwnStation()
{
    sim::StationDesc s;
    s.nameOfStation = "io-dev";
    s.vendorId = 0x1A2B;
    s.deviceId = 1;
    s.ip = {192, 168, 0, 11};
    s.mask = {255, 255, 255, 0};
    s.mac = {0x02, 0, 0x5e, 0x10, 0, 1};
    s.zemPort = kComponentPort;
    s.flags2 = 0x200;
    s.sendClockFactor = 0;
    s.reductionRatio = 0;
    return s;
}

// An empty state directory of this run, named after the prefix.
inline std::string FreshStateDirectory(const std::string& prefix)
{
    const std::string dir = (std::filesystem::temp_directory_path() /
                             (prefix + std::to_string(::testing::UnitTest::GetInstance()->random_seed())))
                                .string();
    std::filesystem::remove_all(dir);
    return dir;
}

// The component's ZEM address, its role record and PREOP, then its station over ZEM; true when the
// station block was taken.
inline bool ConfigureDevice(IComponentObject* obj, sim::CSimRuntime& runtime, host::CZemClient& zem,
                            const sim::StationDesc& own, HuxAddr* component)
{
    *component = runtime.Router().LocalAddr(kComponentPort);
    component->netId.b[4] = 3;
    component->netId.b[5] = 1;
    sim::RoleRecordDesc d;
    d.role = sim::Role::Device;
    d.stationCount = 1;
    d.componentPort = kComponentPort;
    d.logSourceName = "PN";
    d.ownStation = own;
    auto rec = sim::BuildRoleRecord(d);
    obj->SetParameter(0x03031002, uint32_t(rec.size()), rec.data(), 0);
    obj->SetObjectState(QV_STATE_PREOP, &runtime.ObjectServer(), nullptr);
    sim::StationBlockDesc b;
    b.role = sim::Role::Device;
    b.stations = {own};
    return zem.Write(*component, 0xF800, 0, sim::BuildStationBlock(b)).result == 0;
}

}  // namespace persisttest
