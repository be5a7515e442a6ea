// Compiled into the test build of the module only. It installs a console that hands every line
// to the test host and offers the host a few calls into the framework, so the host can watch
// and drive the module's start-up and shut-down from outside, as a VST3 host would.

#include "ModuleTestHooks.h"

#include <dlfcn.h>

#include <cstring>

#include "Core/Application/CApplication.h"
#include "Core/CBenchCounter.h"
#include "Core/CByteArray.h"
#include "Core/CConsole.h"
#include "Core/CError.h"
#include "Core/CObject.h"
#include "Core/CSystem.h"

namespace zel::test {

namespace {

using ConsoleLineFn = void (*)(const char*);
using AttachFn = void (*)(const CModuleTestHooks*);

class CHostConsole : public CConsole {
public:
    explicit CHostConsole(ConsoleLineFn sink) : sink(sink) {}
    void restart() override {}
    void write(const char* text) override { sink(text); }

private:
    ConsoleLineFn sink;
};

size_t copyOut(const CString& text, char* out, size_t size)
{
    const CByteArray utf8 = text.toUtf8();
    const size_t length = size_t(utf8.getSize() - 1);
    if (size > 0) {
        const size_t n = length < size - 1 ? length : size - 1;
        std::memcpy(out, utf8.getData(), n);
        out[n] = '\0';
    }
    return length;
}

void* createRoot(uint32_t* contextSerial)
{
    CApplication* application = CApplication::getApplication();
    if (application == nullptr)
        return nullptr;
    CObject* root = nullptr;
    if (CError* e = application->initRootObject(root, CString::emptyString)) {
        reportFatalError(e);
        return nullptr;
    }
    if (contextSerial != nullptr)
        *contextSerial = root->getContextSerial();
    return root;
}

void destroyRoot(void* root)
{
    static_cast<CObject*>(root)->destroy();
}

bool readAttr(void* root, const char* path, const char* name, char* out, size_t size)
{
    const CObject* object = static_cast<CObject*>(root)->findObject(CString(path));
    if (object == nullptr)
        return false;
    copyOut(object->getAttrString(CString(name)), out, size);
    return true;
}

void countBench()
{
    benchCounters[kBenchCounterCount - 1].add(1);
}

bool hasApplication()
{
    return CApplication::getApplication() != nullptr;
}

size_t getBundlePath(char* out, size_t size)
{
    return copyOut(CSystem::getBundlePath(), out, size);
}

constexpr CModuleTestHooks hooks = {&createRoot, &destroyRoot, &readAttr, &countBench, &hasApplication,
                                    &getBundlePath};

// After the module's earliest globals (pools, seeds), before the application starts; torn down
// after the application is finalised and the benchmark counters have reported.
struct CHostLink {
    CHostLink()
    {
        if (auto sink = reinterpret_cast<ConsoleLineFn>(dlsym(RTLD_DEFAULT, "zelTestHostConsoleLine"))) {
            console = new CHostConsole(sink);
            consoleObject.store(console);
        }
        attach = reinterpret_cast<AttachFn>(dlsym(RTLD_DEFAULT, "zelTestHostAttach"));
        if (attach != nullptr)
            attach(&hooks);
    }
    ~CHostLink()
    {
        if (attach != nullptr)
            attach(nullptr);
        consoleObject.store(nullptr);
        delete console;
    }

    CHostConsole* console = nullptr;
    AttachFn attach = nullptr;
};

[[gnu::init_priority(102)]] CHostLink hostLink;

} // namespace

} // namespace zel::test
