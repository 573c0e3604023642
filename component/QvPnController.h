// The PROFINET IO controller role of the component.
#pragma once
#include "component/QvPnComponent.h"

class CQvPnController final : public CQvPnComponent {
public:
    uint32_t GetRole() override { return 2; }
    QvResult GetClassId(QvGuid* pClassId) override;
};
