// Compiled into a test build of the module only: the live block count of the module's own
// memory pools, which a host process cannot see otherwise (the module keeps its symbols hidden).

#include <cstdint>

#include "Core/CMemPool.h"

extern "C" __attribute__((visibility("default"))) uint64_t zelTestLivePoolBlocks()
{
    return zel::countLivePoolBlocks();
}
