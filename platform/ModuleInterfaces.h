// The loader-facing interfaces of a module: module object, class factories, module information.
#pragma once
#include "platform/Unknown.h"

// Record the loader hands to RegisterClasses: a context word at byte 8, a lookup function at 0x50.
struct ModuleHostRecord;
using ModuleHostLookup = ModuleHostRecord* (*)(uintptr_t context, uint16_t selector, uintptr_t a, uintptr_t b);

// A view of the loader's record in which only context and lookup carry meaning here; the other
// members are padding that holds these two at their byte offsets. The lookup takes a context word
// as its first argument.
struct ModuleHostContext {
    uintptr_t reserved0;
    uintptr_t context;                  // 8
    // The two words before it fill 16 bytes, so 0x50 - 16 = 64 bytes of padding end at byte 80,
    // which is 0x50. A member added before lookup must be taken out of this count.
    uint8_t reserved[0x50 - 16];
    ModuleHostLookup lookup;            // 0x50
};
// Both checks need 8-byte pointers: with 4-byte ones context would sit at 4, and the build stops
// here instead of reading the wrong fields at run time.
static_assert(offsetof(ModuleHostContext, context) == 8);
static_assert(offsetof(ModuleHostContext, lookup) == 0x50);

// Answer of the lookup with selector 0xBF0B: an interface at byte 16 that answers IObjectServer.
struct ModuleHostRecord {
    uintptr_t reserved[2];
    IQvUnknown* pServices;              // 16
};
static_assert(offsetof(ModuleHostRecord, pServices) == 16);

constexpr uint16_t kModuleHostSelector = 0xBF0B;

// The module object's primary table: QueryInterface first.
class IModuleControl {
public:
    // Declared here and not inherited, so the class is unrelated to IQvUnknown in C++ and its
    // pointer does not convert to IQvUnknown*.
    virtual QvResult QueryInterface(const QvGuid& iid, void** ppv) = 0;                        // 0
    virtual uint32_t AddRef() = 0;                                                              // 1
    virtual uint32_t Release() = 0;                                                             // 2
    // Through pHost a module can reach the lookup, from its answer pServices, and from there the
    // IObjectServer that takes class factories. UnregisterClasses receives no host record, so an
    // implementation that needs the server there must keep it from this call.
    virtual QvResult RegisterClasses(ModuleHostContext* pHost, uintptr_t a, uintptr_t b) = 0;   // 3
    virtual QvResult UnregisterClasses(uintptr_t a, uintptr_t b, uintptr_t c) = 0;              // 4
    virtual QvResult Startup(uintptr_t a) = 0;                                                  // 5
    virtual QvResult Shutdown(uintptr_t a, uintptr_t b, uintptr_t c) = 0;                       // 6
    virtual QvResult Operation7() = 0;                                                          // 7
    virtual QvResult Operation8() = 0;                                                          // 8
    virtual QvResult Operation9() = 0;                                                          // 9

protected:
    // Protected and non-virtual, so outside code cannot delete through the interface pointer, and
    // no destructor entries are added to the table.
    ~IModuleControl() = default;
};

// Repeats the first three slots without a common base. An object that implements both control
// interfaces has two tables, while one override of QueryInterface, AddRef or Release serves both.
class IModuleControlVersion {
public:
    virtual QvResult QueryInterface(const QvGuid& iid, void** ppv) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;
    virtual QvResult GetInterfaceVersion(uintptr_t a, uint32_t* pVersion) = 0;                  // 3

protected:
    ~IModuleControlVersion() = default;
};

class IComponentFactory : public IQvUnknown {
public:
    virtual QvResult CreateInstance(const QvGuid* classId, const QvGuid* iid, void** ppv) = 0;  // 3
    // The position lies with the caller and is passed by address, so an implementation can advance
    // it without keeping state for each enumeration.
    virtual QvResult EnumClassIds(uint32_t* pIndex, QvGuid* classId) = 0;                       // 4
    virtual QvResult GetClassName(const QvGuid* classId, const char** ppName) = 0;              // 5
};

class IComponentFactoryEx : public IQvUnknown {
public:
    // Has the parameters of IComponentFactory::CreateInstance under another name, so an object
    // with both interfaces can give each its own body; with equal names one override would fill
    // both slots.
    virtual QvResult CreateInstanceChecked(const QvGuid* classId, const QvGuid* iid, void** ppv) = 0;
};

// Factory of a second class table; its names differ from IComponentFactory's so that one
// object can implement both.
class IExtComponentFactory : public IQvUnknown {
public:
    virtual QvResult CreateExtInstance(const QvGuid* classId, const QvGuid* iid, void** ppv) = 0; // 3
    virtual QvResult ExtOperation4() = 0;                                                         // 4
    virtual QvResult CheckExtClass(const QvGuid* classId) = 0;                                    // 5
};

class IModuleUsageCounter : public IQvUnknown {
public:
    virtual QvResult AddUsage() = 0;
    virtual QvResult RemoveUsage() = 0;
};

class IModuleInfoProvider : public IQvUnknown {
public:
    virtual QvResult GetStatus() = 0;                                                           // 3
    virtual QvResult GetModuleName(const char** ppName) = 0;                                    // 4
    virtual QvResult GetModuleImage(uintptr_t a, void** ppBase, uint32_t* pSize) = 0;           // 5
    // Fills a buffer the caller owns, limited by cbBuffer, whereas GetModuleName hands out a
    // pointer to text held elsewhere.
    virtual QvResult CopyModuleName(char* pBuffer, uint32_t cbBuffer) = 0;                      // 6
    virtual void Destroy() = 0;                                                                 // 7
};

class IModuleVersionInfo : public IQvUnknown {
public:
    virtual QvResult GetVersion(uint32_t* pWords4) = 0;
};

class IModuleFlags : public IQvUnknown {
public:
    virtual QvResult TestFlags(uint32_t bits, uint32_t* pResult) = 0;
};

// The two exports of a module.
extern "C" {
using DllMainFn = int (*)(void* instance, uint32_t reason, void* reserved);
using DllGetQvCtrlFn = QvResult (*)(IModuleControl** ppOut);
}
