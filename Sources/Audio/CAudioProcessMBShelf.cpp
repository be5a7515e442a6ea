// The kept memory of deleted band splits (see CAudioProcessMB.h).
#include "Audio/CAudioProcessMB.h"
#include "Core/CMemPool.h"
#include "Platform/CLockFreeStack.h"

namespace zel {

namespace {

// Blocks above the pooled sizes only: they come from the system one by one and go back to it
// when the module is unloaded. A pooled block (the split of a build with smaller banks) is
// released as any other.
class CSplitShelf {
public:
    ~CSplitShelf()
    {
        while (void* p = blocks.pop())
            freePoolBlock(p);
    }

    void* take(size_t n) noexcept
    {
        void* p = blocks.pop();
        if (p != nullptr && poolBlockCapacity(p) == n)
            return p;
        if (p != nullptr)
            freePoolBlock(p);
        return nullptr;
    }

    void keep(void* p) noexcept
    {
        if (poolBlockCapacity(p) > kMaxPooledBlockSize)
            blocks.push(p);
        else
            freePoolBlock(p);
    }

private:
    CLockFreeStack blocks;
};

CSplitShelf splitShelf;

} // namespace

void* CAudioProcessMB::operator new(size_t n)
{
    if (void* p = splitShelf.take(n))
        return p;
    return allocBlock(n);
}

void CAudioProcessMB::operator delete(void* p) noexcept
{
    if (p != nullptr)
        splitShelf.keep(p);
}

} // namespace zel
