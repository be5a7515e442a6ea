#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

// Loads the built module the way a host does. RTLD_NOW makes any symbol the module leaves
// unresolved fail here instead of at the first call in a host.
class ModuleLoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        handle = dlopen(ZEL_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
    }
    void TearDown() override
    {
        if (handle) {
            EXPECT_EQ(dlclose(handle), 0) << dlerror();
        }
    }
    void* handle = nullptr;
};

TEST_F(ModuleLoad, ResolvesEverySymbolAndRunsEntryAndExit)
{
    using EntryFn = bool (*)(void*);
    using ExitFn = bool (*)();
    auto entry = reinterpret_cast<EntryFn>(dlsym(handle, "ModuleEntry"));
    auto exitFn = reinterpret_cast<ExitFn>(dlsym(handle, "ModuleExit"));
    ASSERT_NE(entry, nullptr);
    ASSERT_NE(exitFn, nullptr);
    EXPECT_TRUE(entry(handle));
    EXPECT_TRUE(exitFn());
}

TEST_F(ModuleLoad, ExportsOnlyTheEntryPoints)
{
    // The framework's own symbols stay private to the module so that two plug-ins built on it
    // cannot bind to each other's copies.
    EXPECT_EQ(dlsym(handle, "_ZN3zel7CStringC2Ev"), nullptr);
}

TEST(ModuleReload, LoadsAndUnloadsRepeatedly)
{
    for (int i = 0; i < 3; ++i) {
        void* h = dlopen(ZEL_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(h, nullptr) << dlerror();
        ASSERT_EQ(dlclose(h), 0);
    }
}

} // namespace
