// The walk over every AR of a stack's stations, for the jobs that look at all of them.
#pragma once
#include <cstdint>
#include "cm/PnCm.h"
#include "component/PnStack.h"
#include "component/PnStation.h"

// fn(cm, ar) for each AR of the first `stations` stations, until a call answers true; then true.
// Counts and tables are read again at each step, so fn may release the AR it is given.
template <class Fn>
bool PnForEachAr(CPnStack& stack, uint32_t stations, Fn&& fn)
{
    for (uint32_t s = 0; s < stations; ++s) {
        CPnStation* station = stack.GetStation(s);
        if (!station || !station->m_ppCm) continue;
        for (uint16_t c = 0; c < station->m_nCm; ++c) {
            CPnCm* cm = station->m_ppCm[c];
            if (!cm || !cm->m_pArs) continue;
            for (uint16_t a = 0; a < cm->m_nArCount; ++a)
                if (fn(*cm, cm->m_pArs[a])) return true;
        }
    }
    return false;
}
