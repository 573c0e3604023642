// Fuzzes the station configuration block (ZEM index group 0xF800): the checked walk, and the whole
// write into a component of each role with a fresh station table, so that ApplyConfiguration and
// the CM objects see every block the walk lets through. The seeds in corpus/station_config were made
// with sim/ConfigBuilder: small, two-station (two device entries, port entries, extension record) and
// variable-part (interface, port and start-up-record submodules) blocks of both roles.
#include <cstddef>
#include <cstdint>
#include <vector>
#include "component/QvPnComponent_StationBlock.h"
#include "component/QvPnController.h"
#include "component/QvPnDevice.h"
#include "fuzz/ComponentFuzz.h"
#include "sim/ConfigBuilder.h"

namespace {

void Walk(const uint8_t* data, size_t size)
{
    stationblock::CStationBlockReader reader(data, uint32_t(size));
    if (reader.Check() != 0) return;
    stationblock::StationRecord rec;
    size_t total = 48;
    while (reader.Next(rec)) total += rec.cbRecord;
    if (total > size) __builtin_trap();
}

template <class Role>
void Write(sim::Role role, const uint8_t* data, size_t size)
{
    // Entries the block may fill: 0-2 in the device role, 1-2 beside station 0 and the supervisor.
    const uint32_t first = role == sim::Role::Controller ? 1 : 0;
    static Role* component = compfuzz::NewComponent<Role>(role, 3);
    HuxAddr source{};
    component->ZemWriteInd(source, 1, 0xF800, 0, uint32_t(size), data);
    // A new role record deletes the stations this input built.
    bool built = false;
    for (uint32_t i = first; i < 3; ++i) built |= component->StationAt(i) != nullptr;
    if (built) compfuzz::WriteRoleRecord(component, role, 3);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Walk(data, size);
    Write<CQvPnDevice>(sim::Role::Device, data, size);
    Write<CQvPnController>(sim::Role::Controller, data, size);
    return 0;
}
