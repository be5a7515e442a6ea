/*
 * Loads a plug-in library, runs its entry function and copies the factory's class list into plain
 * strings. Opening goes through library, entry points, module entry, factory and classes, and a
 * failure after loading undoes the earlier steps through close. Closing runs the other way, since
 * the factory's code lives in the library. The entered flag records whether a module exit is still
 * owed, so it is called only after a successful entry and once per entry.
 */
#include "vsthost/CVstBundle.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstring>

#include "pluginterfaces/vst/ivstaudioprocessor.h"

namespace zel {

using namespace Steinberg;

namespace {

using EntryFn = bool (*)(void*);
using ExitFn = bool (*)();
using GetFactoryFn = IPluginFactory* (*)();

std::string fixedText(const char8* text, size_t size)
{
    // A field that fills its whole array may have no terminator, so the length is bounded by the
    // array size.
    return std::string(text, strnlen(text, size));
}

} // namespace

CVstBundle::~CVstBundle()
{
    close();
}

std::string CVstBundle::libraryPath(const std::string& path)
{
    struct stat info;
    // A path that does not exist also comes back unchanged, which leaves the error message to
    // dlopen.
    if (stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return path;
    std::string bundle = path;
    // Trailing slashes would leave the stem empty: "/a/Foo.vst3/" becomes "/a/Foo.vst3", then stem
    // "Foo" and "/a/Foo.vst3/Contents/x86_64-linux/Foo.so".
    while (bundle.size() > 1 && bundle.back() == '/')
        bundle.pop_back();
    const size_t slash = bundle.rfind('/');
    std::string stem = slash == std::string::npos ? bundle : bundle.substr(slash + 1);
    if (stem.size() > 5 && stem.compare(stem.size() - 5, 5, ".vst3") == 0)
        stem.resize(stem.size() - 5);
    return bundle + "/Contents/x86_64-linux/" + stem + ".so";
}

bool CVstBundle::open(const std::string& path, std::string& error)
{
    close();
    const std::string library = libraryPath(path);
    handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        error = "cannot load " + library + ": " + (reason != nullptr ? reason : "unknown error");
        return false;
    }
    auto entry = reinterpret_cast<EntryFn>(dlsym(handle, "ModuleEntry"));
    auto getFactory = reinterpret_cast<GetFactoryFn>(dlsym(handle, "GetPluginFactory"));
    if (entry == nullptr || dlsym(handle, "ModuleExit") == nullptr || getFactory == nullptr) {
        error = library + " is not a VST3 module (ModuleEntry, ModuleExit or GetPluginFactory missing)";
        close();
        return false;
    }
    if (!entry(handle)) {
        error = library + ": ModuleEntry failed";
        close();
        return false;
    }
    // Set only now, so the close calls above unload the library without calling ModuleExit.
    entered = true;
    factory = getFactory();
    if (factory == nullptr) {
        error = library + " has no plug-in factory";
        close();
        return false;
    }
    factory->getFactoryInfo(&factoryInfo);

    IPluginFactory2* factory2 = nullptr;
    // The newer interface is optional; without it, or when it fails for a class, the basic info is
    // used and the extra fields stay empty.
    if (factory->queryInterface(IPluginFactory2::iid, reinterpret_cast<void**>(&factory2)) != kResultOk)
        factory2 = nullptr;
    const int32 count = factory->countClasses();
    for (int32 i = 0; i < count; ++i) {
        CClassInfo entryInfo;
        PClassInfo2 info2;
        PClassInfo info1;
        if (factory2 != nullptr && factory2->getClassInfo2(i, &info2) == kResultOk) {
            std::memcpy(entryInfo.cid, info2.cid, sizeof(TUID));
            entryInfo.name = fixedText(info2.name, sizeof info2.name);
            entryInfo.category = fixedText(info2.category, sizeof info2.category);
            entryInfo.subCategories = fixedText(info2.subCategories, sizeof info2.subCategories);
            entryInfo.vendor = fixedText(info2.vendor, sizeof info2.vendor);
            entryInfo.version = fixedText(info2.version, sizeof info2.version);
            entryInfo.sdkVersion = fixedText(info2.sdkVersion, sizeof info2.sdkVersion);
        } else if (factory->getClassInfo(i, &info1) == kResultOk) {
            std::memcpy(entryInfo.cid, info1.cid, sizeof(TUID));
            entryInfo.name = fixedText(info1.name, sizeof info1.name);
            entryInfo.category = fixedText(info1.category, sizeof info1.category);
        } else {
            // A class that neither call describes is left out, so positions in classes can differ
            // from factory indices.
            continue;
        }
        classes.push_back(entryInfo);
    }
    // queryInterface added a reference of its own, separate from the one that factory holds until
    // exitModule.
    if (factory2 != nullptr)
        factory2->release();
    return true;
}

void CVstBundle::exitModule()
{
    // Pointers from findAudioEffect point into this list and dangle from here on.
    classes.clear();
    if (factory != nullptr) {
        factory->release();
        factory = nullptr;
    }
    if (handle != nullptr && entered)
        if (auto exitFn = reinterpret_cast<ExitFn>(dlsym(handle, "ModuleExit")))
            exitFn();
    // Keeps a later close from calling ModuleExit a second time.
    entered = false;
}

void CVstBundle::close()
{
    exitModule();
    if (handle != nullptr) {
        dlclose(handle);
        handle = nullptr;
    }
}

const CVstBundle::CClassInfo* CVstBundle::findAudioEffect() const noexcept
{
    for (const CClassInfo& info : classes)
        if (info.category == kVstAudioEffectClass)
            return &info;
    return nullptr;
}

} // namespace zel
