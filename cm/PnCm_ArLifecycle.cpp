// Calls of the AR life cycle that the CM responder, the controller AR state machine and the alarm
// transport fill in. Until then an AR is never established, so there is nothing to run, release or abort.
#include <cstring>
#include "cm/PnCm.h"

void CPnCm::RunArCycle() {}

// Frees the AR's slot: the ARUUID goes back to zero and the state to idle.
void CPnCm::ReleaseAr(ArEntry* pAr)
{
    if (!pAr || pAr->m_pCm != this) return;
    std::memset(pAr->m_ARUUID, 0, sizeof pAr->m_ARUUID);
    pAr->m_nARStatus = 0;
    pAr->m_dwFlags = 0;
    pAr->m_nTimer = 0;
    pAr->m_nAbortTimer = 0;
}

// No alarm transport runs yet: nothing is sent (1).
uint32_t CPnCm::SendRtaErrPdu(ArEntry* pAr, const PnioStatus& status)
{
    return 1;
}
