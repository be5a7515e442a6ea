// Compiled into a test build of the module only: hands the test host a way to read the live
// block count of the module's own memory pools, which a host process cannot see otherwise. As
// the editor hooks do, it looks the host's function up at load and withdraws at unload.

#include <dlfcn.h>

#include <cstdint>

#include "Core/CMemPool.h"

namespace zel::test {

namespace {

using CountFn = uint64_t (*)();
using AttachFn = void (*)(CountFn);

uint64_t livePoolBlocks()
{
    return countLivePoolBlocks();
}

struct CPoolLink {
    CPoolLink()
    {
        attach = reinterpret_cast<AttachFn>(dlsym(RTLD_DEFAULT, "zelTestHostAttachPools"));
        if (attach != nullptr)
            attach(&livePoolBlocks);
    }
    ~CPoolLink()
    {
        if (attach != nullptr)
            attach(nullptr);
    }

    AttachFn attach = nullptr;
};

CPoolLink poolLink;

} // namespace

} // namespace zel::test
