// The PROFINET IO device role of the component.
#pragma once
#include "component/QvPnComponent.h"

class CQvPnDevice final : public CQvPnComponent {
public:
    uint32_t GetRole() override { return 1; }
    QvResult GetClassId(QvGuid* pClassId) override;
    QvResult ConfigureRole(const uint8_t* pRecord, uint32_t cbRecord, uint32_t update) override;
    QvResult PerCycleSupervision(uint32_t event, uint32_t value, uintptr_t context) override;
};
