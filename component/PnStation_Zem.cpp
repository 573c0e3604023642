// The station's submodule-state slots. Its ZEM indications and confirmations live in
// PnStation_ZemRead*.cpp, PnStation_ZemWrite*.cpp and PnStation_Persist.cpp.
#include "component/PnStation.h"

void CPnStation::SetSubmoduleStateByKey(uint16_t a, uint16_t b, uint16_t c, uint32_t d)
{
    (void)a, (void)b, (void)c, (void)d;
}

void CPnStation::ChangeSubmoduleStateByKey(uint16_t a, uint16_t b)
{
    (void)a, (void)b;
}
