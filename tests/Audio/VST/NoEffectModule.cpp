// A module with the entry points a host looks for and no factory, for the host's refusal.

#define ZEL_EXPORT extern "C" __attribute__((visibility("default")))

ZEL_EXPORT bool ModuleEntry(void* /*sharedLibraryHandle*/)
{
    return true;
}

ZEL_EXPORT bool ModuleExit()
{
    return true;
}

ZEL_EXPORT void* GetPluginFactory()
{
    return nullptr;
}
