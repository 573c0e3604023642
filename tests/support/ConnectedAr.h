// An AR's expected submodules as a Connect leaves them, for tests and fuzzers that start past the
// Connect.
#pragma once
#include <cstdint>
#include <cstring>
#include "cm/PnCm.h"
#include "component/PnStack.h"

namespace pnsupport {

// The expected submodules are those of the CM object's real table, and each real submodule is owned by
// the AR; false when the stack has no memory for the table.
inline bool ExpectRealSubmodules(CPnCm* cm, ArEntry& ar, CPnStack& stack)
{
    const uint32_t n = cm->m_nSubmoduleCount;
    ar.m_pExpectedSubmodules = static_cast<SubmoduleEntry*>(stack.AllocMessage(n * sizeof(SubmoduleEntry)));
    if (!ar.m_pExpectedSubmodules) return false;
    std::memset(ar.m_pExpectedSubmodules, 0, n * sizeof(SubmoduleEntry));
    for (uint32_t i = 0; i < n; ++i) {
        SubmoduleEntry& real = cm->m_pSubmodules[i];
        SubmoduleEntry& e = ar.m_pExpectedSubmodules[i];
        e.m_dwApi = real.m_dwApi;
        e.m_wSlot = real.m_wSlot;
        e.m_wSubslot = real.m_wSubslot;
        e.m_dwModuleIdent = real.m_dwModuleIdent;
        e.m_dwSubmoduleIdent = real.m_dwSubmoduleIdent;
        e.m_wModuleNumber = real.m_wSlot;
        real.m_pOwnerAr = &ar;
        // Modules in the order their slots first appear, as a Connect listing the table would number them.
        e.m_nModuleIndex = ar.m_nModuleCount;
        for (uint32_t k = 0; k < i; ++k)
            if (ar.m_pExpectedSubmodules[k].m_wSlot == e.m_wSlot && ar.m_pExpectedSubmodules[k].m_dwApi == e.m_dwApi)
                e.m_nModuleIndex = ar.m_pExpectedSubmodules[k].m_nModuleIndex;
        if (e.m_nModuleIndex == ar.m_nModuleCount) ++ar.m_nModuleCount;
    }
    ar.m_nExpectedCount = uint16_t(n);
    return true;
}

}  // namespace pnsupport
