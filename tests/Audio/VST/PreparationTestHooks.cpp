// Compiled into a test build of the module only: hands the test host the module's preparation
// thread's passes, whether its instances have work waiting, and its pause, so that a host
// rendering faster than real time can hold that thread while a block runs and give it the time a
// real-time block would after. As the other hooks do, it
// looks the host's function up at load and withdraws at unload.

#include <dlfcn.h>

#include <cstdint>

#include "Audio/Preparation/CPreparationThread.h"

namespace zel::test {

namespace {

using PassesFn = uint64_t (*)();
using WorkFn = bool (*)();
using HoldFn = void (*)(bool);
using AttachFn = void (*)(PassesFn, WorkFn, HoldFn);

uint64_t passes()
{
    return CPreparationThread::getPassCount();
}

bool hasWork()
{
    return CPreparationThread::hasWaitingWork();
}

void hold(bool on)
{
    if (on)
        CPreparationThread::pause();
    else
        CPreparationThread::resume();
}

struct CPreparationLink {
    CPreparationLink()
    {
        attach = reinterpret_cast<AttachFn>(dlsym(RTLD_DEFAULT, "zelTestHostAttachPreparation"));
        if (attach != nullptr)
            attach(&passes, &hasWork, &hold);
    }
    ~CPreparationLink()
    {
        if (attach != nullptr)
            attach(nullptr, nullptr, nullptr);
    }

    AttachFn attach = nullptr;
};

CPreparationLink preparationLink;

} // namespace

} // namespace zel::test
