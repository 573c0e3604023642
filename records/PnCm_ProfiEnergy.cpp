// PROFIenergy: the host's answer to a forwarded command. No command is forwarded yet, so no answer can
// be pending and there is nothing to apply.
#include "cm/PnCm.h"

void CPnCm::ApplyProfiEnergyMode(ArEntry* pAr) {}
