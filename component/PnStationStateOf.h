// CPnStack::GetStationState without the call, for the per-frame and per-cycle walks.
#pragma once
#include "component/PnStack.h"
#include "component/PnStation.h"

inline PnStackStationState* StationStateOf(const CPnStack& stack, const CPnStation* pStation)
{
    if (!pStation || !stack.m_pStationStates || pStation->m_nStationIndex >= stack.m_nStationStates) return nullptr;
    PnStackStationState* state = &stack.m_pStationStates[pStation->m_nStationIndex];
    return state->pStation == pStation ? state : nullptr;
}
