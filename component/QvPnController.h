// The PROFINET IO controller role of the component.
#pragma once
#include "component/QvPnComponent.h"

class CQvPnController final : public CQvPnComponent {
public:
    uint32_t GetRole() override { return 2; }
    QvResult GetClassId(QvGuid* pClassId) override;
    QvResult ConfigureRole(const uint8_t* pRecord, uint32_t cbRecord, uint32_t update) override;
    QvResult PerCycleSupervision(uint32_t event, uint32_t value, uintptr_t context) override;
    // The controller configuration shuts every station down; station 0 and the supervisor are the
    // role's own and are built again from the role record, so DCP, start-up and device access go on.
    QvResult SetControllerConfig(const void* pConfig, uint32_t a, uint32_t b) override;

private:
    // Station 0 and, when the station table has room, the supervisor in its last entry.
    void AddRoleStations(const uint8_t* pRecord, uint32_t cbRecord);
    // Builds station 0 or the supervisor from the controller's own station part; a station object that
    // already exists (shut down) is configured again in place, so pointers to it stay valid.
    void AddRoleStation(uint32_t index, const uint8_t* part, const uint8_t* entry, uint32_t cbEntry);
};
