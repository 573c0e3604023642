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

// StationStateOf of the station at index of the cycle's snapshot (CycleStation's answer).
inline PnStackStationState* CycleStationStateOf(const CPnStack& stack, uint32_t index, const CPnStation* pStation)
{
    return index < stack.m_nCycleStations ? stack.m_ppCycleStates[index] : StationStateOf(stack, pStation);
}
