// Loading Kolvaris.rvx as the runtime does, and what it leaves behind.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include "platform/ComponentObject.h"
#include "platform/InterfaceIds.h"
#include "platform/ResultCodes.h"
#include "sim/GuidText.h"
#include "sim/MemoryView.h"
#include "sim/ModuleLoader.h"
#include "sim/Runtime.h"
#include "tests/support/TestPaths.h"

// Its own namespace: the folder's sources may be compiled together.
namespace module_load_test {

namespace {

// The tests load the built module, either through the simulated loader or directly with dlopen,
// and check its calls to the object server, its exported symbols and its version. The last test
// repeats a whole load, create and unload cycle, failing one allocation later each time, and
// requires the count of live allocations to return to its starting value.
constexpr QvGuid kController = QvClassId(0x03030001);
constexpr QvGuid kDevice = QvClassId(0x03030002);

TEST(ModuleLoadTest, HostCallsOfALoadAndUnloadComeInTheRuntimesOrder)
{
    sim::CSimRuntime runtime;
    auto& server = runtime.ObjectServer();
    {
        // The inner scope destroys the module before the server is checked for leftover classes
        // and modules.
        sim::CSimModule module(server);
        ASSERT_EQ(module.Load(testpaths::ModulePath().c_str()), 0u) << module.Error();
        EXPECT_EQ(module.steps, (std::vector<std::string>{"dlopen", "DllMain(attach)", "DllGetQvCtrl",
                                                          "RegisterClasses", "Startup"}));
        EXPECT_EQ(server.calls, (std::vector<std::string>{"GetObjectInterface", "RegisterClass", "RegisterClass",
                                                          "RegisterModule", "GetObjectInterface",
                                                          "GetObjectInterface"}));
        auto classes = server.RegisteredClasses();
        ASSERT_EQ(classes.size(), 2u);
        EXPECT_EQ(classes[0], kController);
        EXPECT_EQ(classes[1], kDevice);
        EXPECT_EQ(server.ClassName(kDevice), "Kolvaris!CQvPnDevice");
        // The log is emptied here so that the comparison after Unload sees the calls of the unload
        // alone.
        server.calls.clear();
        module.Unload();
        EXPECT_EQ(server.calls,
                  (std::vector<std::string>{"UnregisterClass", "UnregisterClass", "UnregisterModule"}));
        // A count other than 0 would mean that something still holds a reference to the module's
        // control object.
        EXPECT_EQ(module.FinalReleaseCount(), 0u);
        EXPECT_EQ(module.steps.back(), "dlclose");
    }
    EXPECT_TRUE(server.RegisteredClasses().empty());
    EXPECT_TRUE(server.RegisteredModules().empty());
}

TEST(ModuleLoadTest, ModuleExportsOnlyItsTwoEntryPoints)
{
    void* h = dlopen(testpaths::ModulePath().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << dlerror();
    EXPECT_NE(dlsym(h, "DllGetQvCtrl"), nullptr);
    EXPECT_NE(dlsym(h, "DllMain"), nullptr);
    // This is a mangled C++ name from inside the module. The two entry points are found by their
    // plain names, so they have C linkage.
    EXPECT_EQ(dlsym(h, "_Z16CreateModuleCtrlPP14IModuleControl"), nullptr);
    EXPECT_EQ(dlsym(h, "g_bKernelMode"), nullptr);
    dlclose(h);
}

TEST(ModuleLoadTest, ModuleInformationNamesFileAndVersion)
{
    sim::CSimRuntime runtime;
    sim::CSimModule module(runtime.ObjectServer());
    ASSERT_EQ(module.Load(testpaths::ModulePath().c_str()), 0u);
    auto modules = runtime.ObjectServer().RegisteredModules();
    ASSERT_EQ(modules.size(), 1u);
    const char* name = nullptr;
    ASSERT_EQ(modules[0]->GetModuleName(&name), 0u);
    EXPECT_STREQ(name, "Kolvaris.rvx");
    void* base = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(modules[0]->GetModuleImage(0, &base, &size), 0u);
    EXPECT_NE(base, nullptr);
    IModuleVersionInfo* version = nullptr;
    ASSERT_EQ(modules[0]->QueryInterface(qv::IID_IModuleVersionInfo, reinterpret_cast<void**>(&version)), 0u);
    uint32_t words[4];
    version->GetVersion(words);
    version->Release();
    // The four words are packed into one decimal number so that one check covers them. For example
    // 3, 1, 17 and 1 give 3000000 + 10000 + 1700 + 1 = 3011701.
    EXPECT_EQ(words[0] * 1000000 + words[1] * 10000 + words[2] * 100 + words[3], 3010000u + 1701u);
}

// Loads, creates one instance of each class, releases and unloads; answers whether every step worked.
bool LoadCreateUnload()
{
    // The runtime is declared first so that it outlives the module, also on the early return after
    // a failed load.
    sim::CSimRuntime runtime;
    sim::CSimModule module(runtime.ObjectServer());
    if (module.Load(testpaths::ModulePath().c_str()) != 0) return false;
    bool ok = runtime.ObjectServer().RegisteredClasses().size() == 2;
    for (const QvGuid& cls : {kController, kDevice}) {
        IComponentObject* obj = nullptr;
        QvResult r = runtime.ObjectServer().CreateInstance(cls, qv::IID_IComponentObject, reinterpret_cast<void**>(&obj));
        if (r != 0) {
            // Running out of memory is the one accepted reason for a failed creation. Any other
            // code fails the test, and the loop still goes on to the second class.
            EXPECT_EQ(r, qv::QV_E_NOMEMORY) << sim::GuidText(cls);
            ok = false;
            continue;
        }
        obj->Release();
    }
    module.Unload();
    return ok && module.FinalReleaseCount() == 0;
}

TEST(ModuleLoadTest, AllocationFailureSweepLeavesNothingLive)
{
    uint64_t before = sim::LiveAllocations();
    // A run without failures must succeed and balance first, otherwise the sweep could not blame a
    // leak on the allocation it made fail.
    ASSERT_TRUE(LoadCreateUnload());
    ASSERT_EQ(sim::LiveAllocations(), before);
    for (uint64_t n = 1; n < 10000; ++n) {
        bool fired;
        {
            sim::CFailNthAllocation fail(n);
            // The answer is ignored, because a step may well fail here. What counts is that
            // nothing stays allocated.
            LoadCreateUnload();
            // This is read before the scope ends, as the object that makes the allocation fail is
            // destroyed there.
            fired = fail.Fired();
        }
        ASSERT_EQ(sim::LiveAllocations(), before) << "failing allocation " << n;
        // If a cycle makes 40 allocations, run 41 has none left to fail and ends the sweep. The
        // limit of 10000 only stops a sweep that would not end.
        if (!fired) return; // every allocation of a full cycle has been failed once
    }
    FAIL() << "sweep did not end";
}

} // namespace

}  // namespace module_load_test
