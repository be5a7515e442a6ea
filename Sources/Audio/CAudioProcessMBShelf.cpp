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

    // At least `count` kept blocks of n bytes, as far as n is above the pooled sizes.
    void stock(size_t n, int32_t count) noexcept
    {
        if (n <= kMaxPooledBlockSize || count <= 0)
            return;
        CLockFreeStack taken;
        int32_t have = 0;
        while (void* p = blocks.pop()) {
            if (poolBlockCapacity(p) == n) {
                taken.push(p);
                ++have;
            } else {
                freePoolBlock(p);
            }
        }
        for (; have < count; ++have)
            taken.push(allocBlock(n));
        while (void* p = taken.pop())
            blocks.push(p);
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

void CAudioProcessMB::stockShelf(int32_t count) noexcept
{
    splitShelf.stock(sizeof(CAudioProcessMB), count);
}

void CAudioProcessMB::operator delete(void* p) noexcept
{
    if (p != nullptr)
        splitShelf.keep(p);
}

} // namespace zel
