/*
 * Loads built plug-in modules with dlopen and checks what a VST 3 host sees of them: the factory
 * and its reference counts, the class it describes, and an instance's interfaces, buses and
 * parameters. The fixture opens the test module and finds its entry point before each case, and
 * closes it afterwards. Objects made by a module run its code, so the cases give their references
 * back, checking that the last release returns 0, before dlclose. The last test opens its two
 * modules itself and doesn't use the fixture.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "VSTTestKit.h"

namespace {

using namespace Steinberg;
using GetFactoryFn = IPluginFactory* (*)();

using zel::test::productCid;

// The test bundle, loaded as a host loads a plug-in.
class EffectBundle : public ::testing::Test {
protected:
    void SetUp() override
    {
        // RTLD_NOW resolves every symbol at load, so a missing one fails here and not in the
        // middle of a case. RTLD_LOCAL keeps the module's symbols from serving libraries loaded
        // later.
        handle = dlopen(ZEL_TEST_EFFECT_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        getFactory = reinterpret_cast<GetFactoryFn>(dlsym(handle, "GetPluginFactory"));
        ASSERT_NE(getFactory, nullptr);
    }
    void TearDown() override
    {
        // TearDown runs even when an assertion in SetUp has failed, so the handle may still be
        // null.
        if (handle != nullptr) {
            EXPECT_EQ(dlclose(handle), 0) << dlerror();
        }
    }
    void* handle = nullptr;
    // Points into the module, so it is valid only until TearDown closes the handle.
    GetFactoryFn getFactory = nullptr;
};

TEST_F(EffectBundle, HandsOutOneFactoryWithOneReferencePerCall)
{
    IPluginFactory* first = getFactory();
    ASSERT_NE(first, nullptr);
    IPluginFactory* second = getFactory();
    EXPECT_EQ(second, first);
    // Two calls, two references: the next one is the third.
    EXPECT_EQ(first->addRef(), 3u);
    // Both pointers name one object, so the releases count down together: 3 becomes 2, 1 and then
    // 0, whichever pointer is used.
    EXPECT_EQ(first->release(), 2u);
    EXPECT_EQ(second->release(), 1u);
    EXPECT_EQ(first->release(), 0u);
    // Once every reference is back, the next call makes it afresh.
    IPluginFactory* third = getFactory();
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->release(), 0u);
}

TEST_F(EffectBundle, DescribesTheProductFromItsSharedData)
{
    IPluginFactory* factory = getFactory();
    ASSERT_NE(factory, nullptr);
    PFactoryInfo info;
    ASSERT_EQ(factory->getFactoryInfo(&info), kResultOk);
    EXPECT_STREQ(info.vendor, "Kelvorn");
    // Equality, not a bit test: no other factory flag may be set.
    EXPECT_EQ(info.flags, PFactoryInfo::kUnicode);

    IPluginFactory2* factory2 = nullptr;
    ASSERT_EQ(factory->queryInterface(IPluginFactory2::iid, reinterpret_cast<void**>(&factory2)), kResultOk);
    PClassInfo2 classInfo;
    ASSERT_EQ(factory2->getClassInfo2(0, &classInfo), kResultOk);
    // The class id is 16 raw bytes that may include zeros, so it is compared as memory and not as
    // a string.
    EXPECT_EQ(std::memcmp(classInfo.cid, productCid, 16), 0);
    EXPECT_STREQ(classInfo.name, "Dravenholt");
    EXPECT_STREQ(classInfo.category, "Audio Module Class");
    EXPECT_STREQ(classInfo.subCategories, "Fx|Dynamics");
    EXPECT_STREQ(classInfo.version, "1.0.0");
    EXPECT_STREQ(classInfo.sdkVersion, "VST 3.6.5");
    // queryInterface added a reference to the factory, so this one must go back before the next
    // release can return 0.
    factory2->release();
    EXPECT_EQ(factory->release(), 0u);
}

TEST_F(EffectBundle, InstanceIsComponentProcessorAndControllerInOne)
{
    IPluginFactory* factory = getFactory();
    ASSERT_NE(factory, nullptr);
    Vst::IComponent* component = nullptr;
    ASSERT_EQ(factory->createInstance(reinterpret_cast<const char*>(productCid), Vst::IComponent::iid,
                                      reinterpret_cast<void**>(&component)),
              kResultOk);
    ASSERT_NE(component, nullptr);
    // The factory's count reaches 0 while the component is still alive, so an instance must hold
    // no counted reference to its factory.
    EXPECT_EQ(factory->release(), 0u);

    Vst::IAudioProcessor* processor = nullptr;
    Vst::IEditController* controller = nullptr;
    EXPECT_EQ(component->queryInterface(Vst::IAudioProcessor::iid, reinterpret_cast<void**>(&processor)), kResultOk);
    EXPECT_EQ(component->queryInterface(Vst::IEditController::iid, reinterpret_cast<void**>(&controller)), kResultOk);
    // No connection point: there is no separate controller to connect.
    void* connection = reinterpret_cast<void*>(1);
    // The pointer starts out non-null, so finding it null afterwards shows that a refused query
    // clears it.
    EXPECT_EQ(component->queryInterface(Vst::IConnectionPoint::iid, &connection), kNoInterface);
    EXPECT_EQ(connection, nullptr);
    TUID controllerCid = {};
    EXPECT_NE(component->getControllerClassId(controllerCid), kResultOk);

    ASSERT_EQ(component->initialize(nullptr), kResultOk);
    EXPECT_EQ(component->getBusCount(Vst::kAudio, Vst::kInput), 1);
    EXPECT_EQ(component->getBusCount(Vst::kAudio, Vst::kOutput), 1);
    EXPECT_EQ(component->getBusCount(Vst::kEvent, Vst::kInput), 0);
    Vst::BusInfo bus;
    EXPECT_EQ(component->getBusInfo(Vst::kAudio, Vst::kOutput, 0, bus), kResultTrue);
    EXPECT_EQ(bus.channelCount, 2);
    // With one output bus only index 0 is valid; 1 and -1 are the nearest indices on either side
    // of that range.
    EXPECT_EQ(component->getBusInfo(Vst::kAudio, Vst::kOutput, 1, bus), kInvalidArgument);
    EXPECT_EQ(component->getBusInfo(Vst::kAudio, Vst::kOutput, -1, bus), kInvalidArgument);
    EXPECT_EQ(controller->getParameterCount(), 3);
    // terminate empties the instance; a second initialize starts it over.
    EXPECT_EQ(component->terminate(), kResultOk);
    EXPECT_EQ(component->getBusCount(Vst::kAudio, Vst::kInput), 0);
    EXPECT_EQ(controller->getParameterCount(), 0);
    ASSERT_EQ(component->initialize(nullptr), kResultOk);
    // 3 again, not 6: the second initialize must not add to parameters left from the first.
    EXPECT_EQ(controller->getParameterCount(), 3);
    EXPECT_EQ(component->terminate(), kResultOk);

    processor->release();
    controller->release();
    // The component, processor and controller pointers each hold one reference to a shared count,
    // 3 in all, so the third release returns 0. Separate objects would not count down together.
    EXPECT_EQ(component->release(), 0u);
}

// The shipped module lists the product's effect; a module without one answers no factory.
TEST(ShippedBundle, ListsItsEffectAndAModuleWithoutOneListsNothing)
{
    // Both modules must load and export GetPluginFactory; they differ only in what that function
    // returns.
    for (const char* path : {ZEL_MODULE_PATH, ZEL_NO_EFFECT_MODULE_PATH}) {
        void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        auto getFactory = reinterpret_cast<GetFactoryFn>(dlsym(handle, "GetPluginFactory"));
        ASSERT_NE(getFactory, nullptr);
        IPluginFactory* factory = getFactory();
        // Compared as a std::string, by content, since two equal literals need not share an
        // address.
        if (path == std::string(ZEL_MODULE_PATH)) {
            ASSERT_NE(factory, nullptr);
            EXPECT_EQ(factory->countClasses(), 1);
            EXPECT_EQ(factory->release(), 0u);
        } else {
            // A null factory holds no reference, so there is nothing to release before the module
            // is closed.
            EXPECT_EQ(factory, nullptr);
        }
        EXPECT_EQ(dlclose(handle), 0);
    }
}

} // namespace
