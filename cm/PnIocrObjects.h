// An IOCR's data-object and IOCS pointer arrays in one block from the stack allocator: the data
// objects first, the IOCS entries behind, so that a small IOCR's both lie on one cache line.
#pragma once
#include <cstring>
#include "cm/PnCmTypes.h"
#include "component/PnStack.h"

// Gives back the arrays (one block or two, as allocated) and clears the pointers.
inline void PnFreeIocrObjects(CPnStack* stack, IocrEntry* cr)
{
    if (stack && cr->m_ppDataObjects) stack->FreeMessage(cr->m_ppDataObjects);
    if (stack && cr->m_ppIocsObjects && !cr->m_bObjectsJoint) stack->FreeMessage(cr->m_ppIocsObjects);
    cr->m_ppDataObjects.Set(nullptr);
    cr->m_ppIocsObjects.Set(nullptr);
    cr->m_bObjectsJoint = 0;
}

// n zeroed entries each, in place of the arrays held before; false (both null) without memory.
inline bool PnAllocIocrObjects(CPnStack* stack, IocrEntry* cr, uint32_t n)
{
    PnFreeIocrObjects(stack, cr);
    const uint64_t cb = uint64_t(n) * 2 * sizeof(SubmoduleEntry*);
    if (!stack || n == 0 || cb > 0xFFFFFFFFu) return false;
    auto** block = static_cast<SubmoduleEntry**>(stack->AllocMessage(uint32_t(cb)));
    if (!block) return false;
    std::memset(block, 0, size_t(cb));
    cr->m_ppDataObjects.Set(block);
    cr->m_ppIocsObjects.Set(block + n);
    cr->m_bObjectsJoint = 1;
    return true;
}
