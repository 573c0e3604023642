// The runtime's object server and its registries, as the module calls them.
#pragma once
#include <cstdarg>
#include "platform/Unknown.h"

// Lets a module publish its class factories and objects and find objects of the runtime by number.
// Each register call here has a counterpart that removes the entry by the same class id, object id
// or pointer, so the module must keep these keys until it withdraws. GetObjectInterface joins the
// two kinds of id: the 32-bit one picks the object, the 16-byte one its interface.
class IModuleInfoProvider;

// Slots 3-18 in the runtime's order; the reserved ones are not called by the module.
class IObjectServer : public IQvUnknown {
public:
    // The reserved entries hold table positions: these two keep RegisterClass at slot 5, and
    // removing one would shift the later calls onto wrong methods.
    virtual QvResult Reserved3() = 0;
    virtual QvResult Reserved4() = 0;
    virtual QvResult RegisterClass(const QvGuid& classId, IQvUnknown* pFactory) = 0;       // 5
    virtual QvResult RegisterObject(uint32_t objectId, IQvUnknown* pObject) = 0;           // 6
    virtual QvResult Reserved7() = 0;
    virtual QvResult Reserved8() = 0;
    virtual QvResult Reserved9() = 0;
    virtual QvResult GetObjectInterface(uint32_t objectId, const QvGuid& iid, void** ppv) = 0; // 10
    virtual QvResult Reserved11() = 0;
    virtual QvResult Reserved12() = 0;
    virtual QvResult UnregisterClass(const QvGuid& classId) = 0;                           // 13
    virtual QvResult UnregisterObject(uint32_t objectId) = 0;                              // 14
    virtual QvResult Reserved15() = 0;
    virtual QvResult Reserved16() = 0;
    virtual QvResult Reserved17() = 0;
    // Takes a started va_list; once the callee has read from it, its value is indeterminate, so a
    // caller that logs twice needs va_copy.
    virtual QvResult Log(uint32_t level, const char* format, va_list args) = 0;            // 18
};

// Registry of a second class table (empty in this module).
class IClassRegistry : public IQvUnknown {
public:
    virtual QvResult RegisterExtClass(const QvGuid& classId, IQvUnknown* pFactory) = 0;   // 3
    virtual QvResult UnregisterExtClass(const QvGuid& classId) = 0;                        // 4
};

class IModuleRegistry : public IQvUnknown {
public:
    virtual QvResult RegisterModule(IModuleInfoProvider* pInfo) = 0;                       // 3
    virtual QvResult UnregisterModule(IModuleInfoProvider* pInfo) = 0;                     // 4
};

class IModuleUsage : public IQvUnknown {
public:
    virtual QvResult AddUsage(IQvUnknown* pUsage) = 0;                                    // 3
    virtual QvResult RemoveUsage(IQvUnknown* pUsage) = 0;                                 // 4
};
