#pragma once

#include <string>
#include <vector>

#include "pluginterfaces/base/ipluginbase.h"

namespace zel {

// One loaded VST3 module: the library opened with RTLD_NOW (so a missing symbol fails here, not
// at the first call), its module entry called, and its factory. Closing releases the factory,
// calls the module exit and unloads the library; every instance must be gone by then.
class CVstBundle {
public:
    struct CClassInfo {
        Steinberg::TUID cid;
        std::string name;
        std::string category;
        std::string subCategories;
        std::string vendor;
        std::string version;
        std::string sdkVersion;
    };

    CVstBundle() = default;
    CVstBundle(const CVstBundle&) = delete;
    CVstBundle& operator=(const CVstBundle&) = delete;
    ~CVstBundle();

    // A bundle folder ("X.vst3", the library found at Contents/x86_64-linux/X.so) or the library
    // itself. False with error set when the library does not load, lacks an entry point, its
    // entry fails or it has no factory.
    bool open(const std::string& path, std::string& error);
    void close();
    // What a host does that calls the module exit before its last instance is gone: the factory
    // released and the module exit called now, the library left loaded until close.
    void exitModule();

    // The library path that open used for a bundle path; the path itself for a library.
    static std::string libraryPath(const std::string& path);

    Steinberg::IPluginFactory* getFactory() const noexcept { return factory; }
    const Steinberg::PFactoryInfo& getFactoryInfo() const noexcept { return factoryInfo; }
    // Every class of the factory, with the second generation's fields where it has them.
    const std::vector<CClassInfo>& getClasses() const noexcept { return classes; }
    // The first class of the audio-effect category, or null.
    const CClassInfo* findAudioEffect() const noexcept;

private:
    void* handle = nullptr;
    bool entered = false;
    Steinberg::IPluginFactory* factory = nullptr;
    Steinberg::PFactoryInfo factoryInfo;
    std::vector<CClassInfo> classes;
};

} // namespace zel
