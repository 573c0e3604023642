/*
 * Runs the module commands of the host. Each takes the live allocation count, then loads the
 * module into a simulated runtime inside an inner scope and prints what it finds. The module
 * object is declared after the runtime whose object server it uses, so it is destroyed first. Both
 * are gone when ReportLive counts what is left. A module that cannot be loaded ends the command
 * with 1, before that report.
 */
#include "tools/host/HostCommands.h"
#include <cstdio>
#include <cstring>
#include "platform/ComponentObject.h"
#include "platform/InterfaceIds.h"
#include "sim/GuidText.h"
#include "sim/MemoryView.h"
#include "sim/ModuleLoader.h"
#include "sim/Runtime.h"

namespace host {

namespace {

constexpr QvGuid kControllerClass = QvClassId(0x03030001);
constexpr QvGuid kDeviceClass = QvClassId(0x03030002);

// The count is what was added since before was taken, but the list is not filtered: it shows each
// block LiveBlocks returns, older ones included.
void ReportLive(uint64_t before)
{
    uint64_t live = sim::LiveAllocations();
    std::printf("live allocations: %llu\n", static_cast<unsigned long long>(live - before));
    for (const auto& b : sim::LiveBlocks())
        std::printf("  block of %zu bytes from %p line %u\n", b.size, b.tag, b.line);
}

} // namespace

int BadArgument(const std::string& command, const std::string& what)
{
    std::fprintf(stderr, "orbalix-host: %s\n(orbalix-host %s --help lists the options)\n", what.c_str(), command.c_str());
    return 2;
}

int CommandClasses(const std::string& modulePath)
{
    uint64_t before = sim::LiveAllocations();
    int rc = 0;
    {
        sim::CSimRuntime runtime;
        sim::CSimModule module(runtime.ObjectServer());
        if (module.Load(modulePath) != 0) {
            std::fprintf(stderr, "orbalix-host: cannot load %s: %s\n", modulePath.c_str(), module.Error().c_str());
            return 1;
        }
        for (IModuleInfoProvider* info : runtime.ObjectServer().RegisteredModules()) {
            const char* name = nullptr;
            info->GetModuleName(&name);
            IModuleVersionInfo* version = nullptr;
            uint32_t words[4] = {};
            // The version interface is optional: without it the words stay zero and the line reads
            // 0.0.0.0. A reference obtained here is released at once, so it does not outlast the
            // module.
            if (info->QueryInterface(qv::IID_IModuleVersionInfo, reinterpret_cast<void**>(&version)) == 0) {
                version->GetVersion(words);
                version->Release();
            }
            std::printf("module %s version %u.%u.%u.%u\n", name ? name : "?", words[0], words[1], words[2], words[3]);
        }
        auto classes = runtime.ObjectServer().RegisteredClasses();
        // A module that loads but registers no class counts as a failure, with exit status 1.
        if (classes.empty()) rc = 1;
        for (const QvGuid& id : classes)
            std::printf("class %s %s\n", runtime.ObjectServer().ClassName(id).c_str(), sim::GuidText(id).c_str());
    }
    ReportLive(before);
    return rc;
}

int CommandCreate(const std::string& role, const std::string& modulePath)
{
    QvGuid classId;
    if (role == "controller") classId = kControllerClass;
    else if (role == "device") classId = kDeviceClass;
    else {
        std::fprintf(stderr, "orbalix-host: role must be controller or device\n");
        return 2;
    }
    uint64_t before = sim::LiveAllocations();
    int rc = 0;
    {
        sim::CSimRuntime runtime;
        sim::CSimModule module(runtime.ObjectServer());
        if (module.Load(modulePath) != 0) {
            std::fprintf(stderr, "orbalix-host: cannot load %s: %s\n", modulePath.c_str(), module.Error().c_str());
            return 1;
        }
        IComponentObject* obj = nullptr;
        QvResult r = runtime.ObjectServer().CreateInstance(classId, qv::IID_IComponentObject,
                                                           reinterpret_cast<void**>(&obj));
        // Success needs both a zero result and an object, as obj is used without a further check
        // below.
        if (r != 0 || !obj) {
            std::printf("create %s failed: 0x%08X\n", role.c_str(), r);
            rc = 1;
        } else {
            QvGuid got{};
            obj->GetClassId(&got);
            std::printf("created %s %s\n", runtime.ObjectServer().ClassName(got).c_str(), sim::GuidText(got).c_str());
            std::printf("released, count %u\n", obj->Release());
        }
        // The object was released above, before its module goes. The count is read after Unload,
        // while the module object still exists to answer.
        module.Unload();
        std::printf("unloaded, module object count %u\n", module.FinalReleaseCount());
    }
    ReportLive(before);
    return rc;
}

} // namespace host
