// The component's side of the stack's host slots. The stack allocates messages through its host as
// raw buffers; the component's router port hands out HUX messages under the same name, so the host
// slots are routed to differently named operations here.
#pragma once
#include "component/PnStackHost.h"

class CQvPnStackHost : public CPnStackHost {
public:
    void* AllocMessage(uint32_t size) final { return HostAllocMessage(size); }
    void FreeMessage(void* message) final { HostFreeMessage(message); }

protected:
    virtual void* HostAllocMessage(uint32_t size) = 0;
    virtual void HostFreeMessage(void* message) = 0;
};
