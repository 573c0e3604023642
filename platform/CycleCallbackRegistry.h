// The task objects' registries: a component registers its cycle or IO hooks with a task.
#pragma once
#include "platform/CycleCallback.h"
#include "platform/IoCycleCallback.h"

class ICycleCallbackRegistry : public IQvUnknown {
public:
    // The task holds a reference to the callback until it is unregistered by the cookie.
    virtual QvResult RegisterCallback(uint32_t* pCookie, ICycleCallback* pCallback, uint32_t arg3,
                                      uintptr_t context) = 0;  // 3
    virtual QvResult UnregisterCallback(uint32_t cookie) = 0;  // 4
};

class IIoCycleCallbackRegistry : public IQvUnknown {
public:
    virtual QvResult RegisterCallback(uint32_t* pCookie, IIoCycleCallback* pCallback, uint32_t arg3,
                                      uintptr_t context) = 0;  // 3
    virtual QvResult UnregisterCallback(uint32_t cookie) = 0;  // 4
};
