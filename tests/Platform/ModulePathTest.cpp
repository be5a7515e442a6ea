/*
 * Checks how a module's file is found from an address inside it, and how the bundle folder is
 * derived from that file's path. One test asks through a shared object loaded out of a bundle
 * tree, one asks from the test program itself, and the last feeds plain path strings to
 * getBundleOfModule.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "Platform/CModulePath.h"

namespace zel {
namespace {

TEST(ModulePath, BundleFoundFromAModuleInsideAFakeVst3Tree)
{
    // Built by tests/Platform/CMakeLists.txt into <build>/.../Dravenholt.vst3/Contents/x86_64-linux/.
    void* module = dlopen(ZEL_TEST_BUNDLE_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    using Query = const char* (*)();
    auto moduleFile = reinterpret_cast<Query>(dlsym(module, "zelTestModuleFile"));
    auto bundlePath = reinterpret_cast<Query>(dlsym(module, "zelTestBundlePath"));
    ASSERT_NE(moduleFile, nullptr);
    ASSERT_NE(bundlePath, nullptr);
    // Both results are compared before dlclose, because the functions, and possibly the text they
    // return, live in the module's mapping.
    EXPECT_EQ(std::string(moduleFile()), ZEL_TEST_BUNDLE_MODULE);
    EXPECT_EQ(std::string(bundlePath()), ZEL_TEST_BUNDLE_DIR);
    dlclose(module);
}

TEST(ModulePath, TheTestProgramIsNoBundle)
{
    // A static object lies in the test program's own image, so its address leads to the
    // executable; a local would lie on the stack.
    static const int anchor = 0;
    const std::string file = CModulePath::getModuleFile(&anchor);
    // readlink writes no terminating null; the zero fill and the extra byte supply it even for a
    // full-length path.
    char exe[PATH_MAX + 1] = {};
    ASSERT_GT(readlink("/proc/self/exe", exe, PATH_MAX), 0);
    EXPECT_EQ(file, exe);
    EXPECT_EQ(CModulePath::getBundleOfModule(file), "");
    EXPECT_EQ(CModulePath::getModuleFile(nullptr), "");
}

TEST(ModulePath, BundleLayouts)
{
    // The bundle is the file's path less three components, otherwise kept as given: a relative
    // path stays relative, and the folder's name need not match the module's.
    const std::pair<const char*, const char*> cases[] = {
        {"/home/u/.vst3/Dravenholt.vst3/Contents/x86_64-linux/Dravenholt.so", "/home/u/.vst3/Dravenholt.vst3"},
        {"/x/Renamed.vst3/Contents/x86_64-linux/Dravenholt.so", "/x/Renamed.vst3"},
        {"Dravenholt.vst3/Contents/x86_64-linux/Dravenholt.so", "Dravenholt.vst3"},
        {"/x/Dravenholt.vst3/Contents/x86_64-linux/", ""},          // no file
        {"/x/Dravenholt/Contents/x86_64-linux/Dravenholt.so", ""},  // not a .vst3 folder
        {"/x/.vst3/Contents/x86_64-linux/Dravenholt.so", ""},       // a suffix without a name
        {"/x/Dravenholt.vst3/Contents/i386-linux/Dravenholt.so", ""},
        {"/x/Dravenholt.vst3/x86_64-linux/Dravenholt.so", ""},
        {"/usr/lib/libfoo.so", ""},
        {"", ""},
    };
    for (const auto& [file, bundle] : cases)
        EXPECT_EQ(CModulePath::getBundleOfModule(file), bundle) << file;
}

} // namespace
} // namespace zel
