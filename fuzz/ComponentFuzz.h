// Components for the fuzzers that write configuration and registry answers into a whole component.
#pragma once
#include <cstdint>
#include "component/QvPnComponent.h"
#include "sim/ConfigBuilder.h"

namespace compfuzz {

// The keys of the persisted registry values a station reads back.
inline const uint16_t kPersistedKeys[] = {0x1231, 0x1232, 0x1233, 0x1234, 0x1235, 0x1236, 0x1237, 0x123B,
                                          0x123C, 0x1241, 0x1242, 0x1243, 0x1244, 0x1245, 0x1246, 0x1247,
                                          0x1248, 0x1249, 0x124A, 0x124D, 0x1251, 0x1252, 0x1253};

// A role record with room for the stations; a new one deletes the stations the component has.
inline void WriteRoleRecord(CQvPnComponent* component, sim::Role role, uint32_t stations)
{
    sim::RoleRecordDesc rec;
    rec.role = role;
    rec.stationCount = stations;
    auto record = sim::BuildRoleRecord(rec);
    component->SetParameter(0x03031002, uint32_t(record.size()), record.data(), 0);
}

// A component of the role, held, with its role record.
template <class Role>
Role* NewComponent(sim::Role role, uint32_t stations)
{
    auto* c = new Role();
    c->AddRef();
    WriteRoleRecord(c, role, stations);
    return c;
}

}  // namespace compfuzz
