#pragma once

#include <cstddef>
#include <new>

#include "Core/CMemPool.h"

namespace zel {

// Root base of the framework's classes: every object of a derived class lives
// in a pool block. It has no virtual operations of its own, so derived classes
// that are deleted through a base pointer declare their own virtual destructor.
// Blocks are aligned to 16 bytes, so derived classes must not ask for more.
class CCheckedObject {
public:
    static void* operator new(size_t n) { return allocBlock(n); }
    static void* operator new[](size_t n) { return allocBlock(n); }
    static void operator delete(void* p) noexcept
    {
        if (p)
            freePoolBlock(p);
    }
    static void operator delete[](void* p) noexcept
    {
        if (p)
            freePoolBlock(p);
    }

    // Declaring the operators above hides the global placement forms.
    static void* operator new(size_t, void* where) noexcept { return where; }
    static void* operator new[](size_t, void* where) noexcept { return where; }
    static void operator delete(void*, void*) noexcept {}
    static void operator delete[](void*, void*) noexcept {}
};

} // namespace zel
