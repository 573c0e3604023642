// The runtime's message router (object 0x01000000), its transport and its message allocator.
#pragma once
#include "platform/HuxTypes.h"
#include "platform/Unknown.h"

// A port's receive callback: the router hands it each message for the port. 0: the port took the
// message; any other value leaves it with the router.
struct HuxReceiveCallback {
    void* pObject;
    uint32_t (*pfnReceive)(void* pObject, HuxHeader* pMsg);
};

// What a port hands to RegisterPort: its registration record and the address of its callback block,
// which must stay in place while the port is registered.
struct HuxPortRegistrationBlock {
    HuxPortRegistration reg;
    HuxReceiveCallback* pCallback;
};
static_assert(sizeof(HuxPortRegistrationBlock) == 56);

class IMessageRouter : public IQvUnknown {
public:
    virtual QvResult Reserved3() = 0;
    virtual QvResult Reserved4() = 0;
    virtual uint32_t RegisterPort(const HuxPortRegistrationBlock* pBlock) = 0; // 5: non-zero when registered
    virtual QvResult UnregisterPort(uint16_t port) = 0;                      // 6
    virtual QvResult RouteMessage(HuxHeader* pMsg) = 0;                      // 7: takes the message
    virtual void* AllocMessageMemory(uint32_t cb) = 0;                       // 8
    virtual void FreeMessageMemory(void* p) = 0;                             // 9
    virtual uintptr_t Operation10(uintptr_t a, uintptr_t b) = 0;             // 10
    virtual QvResult Reserved11() = 0;
    virtual QvResult AddRoute(const HuxRouteRegistration* pRoute) = 0;       // 12
    virtual QvResult RemoveRoute(const HuxNetId* pNetId) = 0;                // 13
    virtual uint16_t GetFreePort() = 0;                                      // 14
    virtual uintptr_t Operation15(uintptr_t a, uintptr_t b) = 0;             // 15
    virtual QvResult SetPortAddress(HuxAddr* pAddr) = 0;                     // 16: fills the net id
    virtual QvResult Reserved17() = 0;
    virtual uintptr_t Operation18(uintptr_t a, uintptr_t b) = 0;             // 18
};

// The router's message allocator: operation 1 allocates, operation 2 frees.
class IMessageMemory {
public:
    virtual void Reserved0() = 0;
    virtual void* Alloc(uint32_t cb) = 0;
    virtual void Free(void* p) = 0;

protected:
    ~IMessageMemory() = default;
};

// Three generations of the router's memory interface; each hands out the allocator at another slot.
class IRouterMemory3 : public IQvUnknown {
public:
    virtual IMessageMemory* GetAllocator() = 0;                               // 3
};
class IRouterMemory4 : public IQvUnknown {
public:
    virtual QvResult Reserved3() = 0;
    virtual IMessageMemory* GetAllocator() = 0;                               // 4
};
class IRouterMemory5 : public IQvUnknown {
public:
    virtual QvResult Reserved3() = 0;
    virtual QvResult Reserved4() = 0;
    virtual IMessageMemory* GetAllocator() = 0;                               // 5
};
