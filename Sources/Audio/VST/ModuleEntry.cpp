// Linux entry points of the VST3 module. The host calls ModuleEntry once after dlopen and
// ModuleExit once before dlclose; the framework's globals are built and torn down by the
// module's own static initialisation, so both only report success.

#include "Audio/VST/CPluginFactory.h"

#define ZEL_EXPORT extern "C" __attribute__((visibility("default")))

ZEL_EXPORT bool ModuleEntry(void* /*sharedLibraryHandle*/)
{
    return true;
}

ZEL_EXPORT bool ModuleExit()
{
    return true;
}

// The host's first call after ModuleEntry; each call hands out one reference.
ZEL_EXPORT Steinberg::IPluginFactory* PLUGIN_API GetPluginFactory()
{
    return zel::CPluginFactory::getProductFactory();
}
