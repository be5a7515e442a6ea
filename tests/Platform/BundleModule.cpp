// A tiny module that the module-path test builds into a fake Dravenholt.vst3 tree and loads,
// to find the bundle from inside a shared object as the plug-in does.
#include <string>

#include "Platform/CModulePath.h"

extern "C" __attribute__((visibility("default"))) const char* zelTestModuleFile()
{
    static std::string path;
    path = zel::CModulePath::getModuleFile(reinterpret_cast<const void*>(&zelTestModuleFile));
    return path.c_str();
}

extern "C" __attribute__((visibility("default"))) const char* zelTestBundlePath()
{
    static std::string path;
    path = zel::CModulePath::getBundleOfModule(zelTestModuleFile());
    return path.c_str();
}
