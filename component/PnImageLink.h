// A submodule entry remembers its image location under the station state's table and generation;
// the hot paths take that link without a call while it still holds.
#pragma once
#include "cm/PnCmTypes.h"
#include "component/PnStack.h"
#include "component/PnStackStationState.h"

inline bool ImageLinkHolds(const PnStackStationState* state, const SubmoduleEntry* sub)
{
    return state && state->pSubmodules && sub->m_pImageLinkKey == sub && sub->m_pImageLinkTable == state->pSubmodules &&
           sub->m_dwImageLinkGeneration == state->dwImageGeneration;
}

// The stack's LinkedSubmoduleImage, the remembered link taken without the call.
inline PnSubmoduleImage* HeldOrLinkedImage(CPnStack& stack, PnStackStationState* state, SubmoduleEntry* sub)
{
    return ImageLinkHolds(state, sub) ? sub->m_pImageLink : stack.LinkedSubmoduleImage(state, sub);
}
