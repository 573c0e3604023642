// The class factory's answers, as the loader and the object server see them.
#include <gtest/gtest.h>
#include "component/QvPnComponent.h"
#include "framework/ModuleCtrl.h"
#include "platform/InterfaceIds.h"
#include "platform/ResultCodes.h"
#include "sim/MemoryView.h"

// Its own namespace: the folder's sources may be compiled together.
namespace class_factory_test {

namespace {

using kolvaris::CLSID_CQvPnController;
using kolvaris::CLSID_CQvPnDevice;
// Formed like the real class ids but not known to the factory, so it drives the refusals below.
constexpr QvGuid kUnknownClass = QvClassId(0x03030003);

class ClassFactoryTest : public ::testing::Test {
protected:
    CPnClassFactory factory;
};

TEST_F(ClassFactoryTest, EnumeratesControllerThenDeviceThenStops)
{
    // The index is the caller's position in the list. Each successful call moves it on by one, and
    // the call past the last class answers 1 and leaves it at 2.
    QvGuid id{};
    uint32_t index = 0;
    ASSERT_EQ(factory.EnumClassIds(&index, &id), 0u);
    EXPECT_EQ(id, CLSID_CQvPnController);
    ASSERT_EQ(factory.EnumClassIds(&index, &id), 0u);
    EXPECT_EQ(id, CLSID_CQvPnDevice);
    EXPECT_EQ(factory.EnumClassIds(&index, &id), 1u);
    EXPECT_EQ(index, 2u);
}

TEST_F(ClassFactoryTest, ClassInfoAnswersByKind)
{
    struct Case {
        uint32_t kind;
        QvGuid classId;
        QvResult expected;
    };
    // Checking a known class does not answer 0 but 0x98110709, so callers cannot test that kind
    // for plain success. A kind outside the handled ones is refused with the same code as an
    // unknown class, even when the class itself is known.
    const Case cases[] = {
        {kClassName, CLSID_CQvPnController, 0},
        {kClassName, kUnknownClass, qv::QV_E_INVALIDCLSID},
        {kClassCheck, CLSID_CQvPnController, 0x98110709},
        {kClassCheck, CLSID_CQvPnDevice, 0x98110709},
        {kClassCheck, kUnknownClass, qv::QV_E_INVALIDCLSID},
        {kClassCreate, kUnknownClass, qv::QV_E_INVALIDCLSID},
        {4, CLSID_CQvPnController, qv::QV_E_INVALIDCLSID},
    };
    for (const Case& c : cases) {
        QvGuid id = c.classId;
        const char* name = nullptr;
        void* out = nullptr;
        EXPECT_EQ(factory.GetClassInfo(c.kind, 0, &id, &qv::IID_IComponentObject, &out, &name), c.expected)
            << "kind " << c.kind << " class " << std::hex << c.classId.d1;
    }
}

TEST_F(ClassFactoryTest, NullArgumentsAnswerEPointer)
{
    QvGuid id = CLSID_CQvPnController;
    void* out = nullptr;
    // Each call leaves out a different required pointer: the class id, the place for the name, and
    // the interface id.
    EXPECT_EQ(factory.GetClassInfo(kClassEnumerate, 0, nullptr, nullptr, nullptr, nullptr), qv::E_POINTER);
    EXPECT_EQ(factory.GetClassName(&id, nullptr), qv::E_POINTER);
    EXPECT_EQ(factory.CreateInstance(&id, nullptr, &out), qv::E_POINTER);
}

TEST_F(ClassFactoryTest, ClassNamesAreTheRegisteredOnes)
{
    const char* name = nullptr;
    ASSERT_EQ(factory.GetClassName(&CLSID_CQvPnController, &name), 0u);
    EXPECT_STREQ(name, "Kolvaris!CQvPnController");
    ASSERT_EQ(factory.GetClassName(&CLSID_CQvPnDevice, &name), 0u);
    EXPECT_STREQ(name, "Kolvaris!CQvPnDevice");
}

TEST_F(ClassFactoryTest, CreatesEachRoleWithItsClassId)
{
    for (const QvGuid& cls : {CLSID_CQvPnController, CLSID_CQvPnDevice}) {
        IComponentObject* obj = nullptr;
        ASSERT_EQ(factory.CreateInstance(&cls, &qv::IID_IComponentObject, reinterpret_cast<void**>(&obj)), 0u);
        ASSERT_NE(obj, nullptr);
        QvGuid got{};
        obj->GetClassId(&got);
        EXPECT_EQ(got, cls);
        // A count of 0 here shows that creation handed over exactly one reference, so a single
        // Release by the caller ends the object.
        EXPECT_EQ(obj->Release(), 0u);
    }
}

TEST_F(ClassFactoryTest, CreationWithAnInterfaceTheObjectLacksDeletesIt)
{
    // A non-null start value makes the check for null below meaningful: the factory has to clear
    // the output when it fails.
    void* out = reinterpret_cast<void*>(1);
    constexpr QvGuid kForeign = QvInterfaceId(0x7777);
    // The object is destroyed again; a double delete or a leak shows under the sanitizer build.
    EXPECT_EQ(factory.CreateInstance(&CLSID_CQvPnDevice, &kForeign, &out), qv::QV_E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
}

TEST_F(ClassFactoryTest, CheckedCreationRefusesWithoutAllocatorAndNeverCreates)
{
    void* out = nullptr;
    // The refusal below depends on this global being unset, so the test stops here if something
    // has already installed an allocator.
    ASSERT_EQ(g_pMessageAllocator, nullptr);
    EXPECT_EQ(factory.CreateInstanceChecked(&CLSID_CQvPnDevice, &qv::IID_IComponentObject, &out), qv::QV_E_NOMEMORY);
    // The extension calls refuse a class that plain creation accepts, and with the invalid-class
    // code, not the memory one.
    EXPECT_EQ(factory.CreateExtInstance(&CLSID_CQvPnDevice, &qv::IID_IComponentObject, &out), qv::QV_E_INVALIDCLSID);
    EXPECT_EQ(factory.CheckExtClass(&CLSID_CQvPnDevice), qv::QV_E_INVALIDCLSID);
}

TEST_F(ClassFactoryTest, QueryInterfaceMapsIds)
{
    void* out = nullptr;
    EXPECT_EQ(factory.QueryInterface(qv::IID_IObjectBase, &out), 0u);
    // The cast matters because a class with several bases can have a different address for each;
    // the caller must receive the one that belongs to IComponentFactory.
    EXPECT_EQ(out, static_cast<IComponentFactory*>(&factory));
    EXPECT_EQ(factory.QueryInterface(qv::IID_IModuleUsageCounter, &out), 0u);
    EXPECT_EQ(factory.QueryInterface(QvInterfaceId(0x12345678), &out), qv::QV_E_NOINTERFACE);
    // The pointer from the successful queries above must not survive a failed one.
    EXPECT_EQ(out, nullptr);

    IModuleVersionInfo* version = nullptr;
    ASSERT_EQ(factory.QueryInterface(qv::IID_IModuleVersionInfo, reinterpret_cast<void**>(&version)), 0u);
    // GetVersion fills all four words, so the caller has to supply an array of at least that size.
    uint32_t words[4];
    version->GetVersion(words);
    EXPECT_EQ(words[0], 3u);
    EXPECT_EQ(words[1], 1u);
    EXPECT_EQ(words[2], 0u);
    EXPECT_EQ(words[3], 1701u);
    // No usage object in this module: counting is refused.
    EXPECT_EQ(factory.AddUsage(), 1u);
}

TEST(ModuleCtrlTest, ModuleObjectAnswers)
{
    IModuleControl* ctrl = nullptr;
    EXPECT_EQ(CreateModuleCtrl(nullptr), qv::E_POINTER);
    ASSERT_EQ(CreateModuleCtrl(&ctrl), 0u);
    void* out = reinterpret_cast<void*>(1);
    // The module object refuses even the base interface, and with E_NOINTERFACE, where the factory
    // answers QV_E_NOINTERFACE.
    EXPECT_EQ(ctrl->QueryInterface(qv::IID_IObjectBase, &out), qv::E_NOINTERFACE);
    EXPECT_EQ(ctrl->Operation7(), 0u);
    EXPECT_EQ(ctrl->Operation9(), qv::E_NOTIMPL);
    // Start-up without registration has no object server, so it fails.
    EXPECT_EQ(ctrl->Startup(0), 1u);
    // Neither the refused query nor the failed start-up may keep a reference, so the one from
    // CreateModuleCtrl is the last.
    EXPECT_EQ(ctrl->Release(), 0u);
}

TEST(ModuleInfoTest, CopyModuleNameTerminatesWithinTheBuffer)
{
    CModuleInfo info;
    // Before a name or anything else is set, the status is an error and not 0.
    EXPECT_EQ(info.GetStatus(), qv::QV_E_NOTFOUND);
    info.SetModuleName("Kolvaris.rvx");
    // Six bytes hold five characters and the NUL, so "Kolvaris.rvx" is cut to "Kolva". The cut
    // still counts as success, so a caller cannot tell from the result that the name is
    // incomplete.
    char buffer[6];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(info.CopyModuleName(buffer, sizeof buffer), 0u);
    EXPECT_STREQ(buffer, "Kolva");
    // A null buffer or a size of 0 leaves no place even for the NUL and is refused.
    EXPECT_EQ(info.CopyModuleName(nullptr, 4), qv::QV_E_INVALIDPARM);
    EXPECT_EQ(info.CopyModuleName(buffer, 0), qv::QV_E_INVALIDPARM);
    // Starting from 7, a value neither call produces, shows that TestFlags stores its answer for
    // flags 0 as well as for flags 2.
    uint32_t result = 7;
    info.TestFlags(0, &result);
    EXPECT_EQ(result, 1u);
    info.TestFlags(2, &result);
    EXPECT_EQ(result, 0u);
}

} // namespace

}  // namespace class_factory_test
