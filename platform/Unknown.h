// Base of every reference-counted interface of the runtime's component model.
#pragma once
#include "platform/QvTypes.h"

// Slots 0-2: AddRef, QueryInterface, Release. No virtual destructor: Release deletes.
class IQvUnknown {
public:
    virtual uint32_t AddRef() = 0;
    virtual QvResult QueryInterface(const QvGuid& iid, void** ppv) = 0;
    virtual uint32_t Release() = 0;

protected:
    ~IQvUnknown() = default;
};

// Releases an interface pointer and clears it.
template <class T> inline void QvRelease(T*& p)
{
    if (p) {
        p->Release();
        p = nullptr;
    }
}
