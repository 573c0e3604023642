// Fuzzes the read-back of persisted station parameters: the input is a registry file of the simulated
// runtime, loaded as the runtime loads it at start; every value stored under the device station's key
// is then answered to the station, as its start-up reads would be, the IP suite's parts in order.
// Seeds: a registry with good values, one with values a Set would refuse, one with unreadable lines.
#include <unistd.h>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include "component/PnStationRegistry.h"
#include "component/PnStationServer.h"
#include "component/QvPnDevice.h"
#include "fuzz/ComponentFuzz.h"
#include "sim/ConfigBuilder.h"
#include "sim/Registry.h"

namespace {

const char kStationKey[] = "Software\\Norwende\\Orbalix3\\Io\\Profinet\\Device\\02005e100001";

CQvPnDevice* Build()
{
    auto* c = compfuzz::NewComponent<CQvPnDevice>(sim::Role::Device, 1);
    sim::StationDesc s;
    s.nameOfStation = "fuzz-device";
    s.mac = {0x02, 0, 0x5e, 0x10, 0, 1};
    s.ip = {192, 168, 0, 10};
    s.mask = {255, 255, 255, 0};
    sim::StationBlockDesc b;
    b.role = sim::Role::Device;
    b.stations = {s};
    auto block = sim::BuildStationBlock(b);
    HuxAddr source{};
    c->ZemWriteInd(source, 1, 0xF800, 0, uint32_t(block.size()), block.data());
    return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CQvPnDevice* device = Build();
    static const std::string path = "/tmp/fuzz-registry-readback-" + std::to_string(getpid()) + ".txt";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    sim::CSimRegistry registry(path);
    CPnStationServer* station = device->StationAt(0);
    if (!station) return 0;
    HuxAddr source{};
    for (uint16_t key : compfuzz::kPersistedKeys) {
        const PnRegistryKey* k = PnFindRegistryKey(key);
        auto value = k ? registry.Read(kStationKey, k->pszValueName) : std::nullopt;
        // A value the registry lacks is answered as a failed read, as the system service does.
        const uint8_t* p = value && !value->data.empty() ? value->data.data() : nullptr;
        const uint32_t cb = value ? uint32_t(value->data.size()) : 0;
        station->CPnStation::ZemReadWriteCon(source, uint32_t(key) << 16, value ? 0 : 0x70C, cb, p);
    }
    return 0;
}
