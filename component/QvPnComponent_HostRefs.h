// A reference to a host object: its object id (from a parameter or fixed) and the interface fetched
// for it during the object-state transitions (one reference held while set).
#pragma once
#include "platform/Unknown.h"

template <class T>
struct CHostRef {
    T* p = nullptr;
    uint32_t dwObjectId = 0;

    void Release() { QvRelease(p); }
    // Takes a new object id when it is not 0 (the parameters' "only when non-zero" rule).
    void SetIdIfNonZero(uint32_t id)
    {
        if (id) dwObjectId = id;
    }
};
