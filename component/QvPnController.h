// The PROFINET IO controller role of the component.
#pragma once
#include "component/QvPnComponent.h"

class CQvPnController final : public CQvPnComponent {
public:
    uint32_t GetRole() override { return 2; }
    QvResult GetClassId(QvGuid* pClassId) override;
    QvResult ConfigureRole(const uint8_t* pRecord, uint32_t cbRecord, uint32_t update) override;
    QvResult PerCycleSupervision(uint32_t event, uint32_t value, uintptr_t context) override;

private:
    // Builds station 0 or the supervisor from the controller's own station part.
    void AddRoleStation(uint32_t index, const uint8_t* part, const uint8_t* entry, uint32_t cbEntry);
};
