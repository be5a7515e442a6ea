#pragma once

#include <immintrin.h>

namespace zel {

// Flush-to-zero and denormals-are-zero for one scope, when they are not both set already;
// MXCSR is put back as it was when the scope ends. Audio work runs inside one, so that decaying
// filter tails never fall into the slow denormal range.
class CDenormalsOff {
public:
    // The FTZ (0x8000) and DAZ (0x40) bits of MXCSR.
    static constexpr unsigned kFlushDenormals = 0x8040;

    CDenormalsOff() noexcept : saved(_mm_getcsr())
    {
        if ((saved & kFlushDenormals) != kFlushDenormals) {
            _mm_setcsr(saved | kFlushDenormals);
            changed = true;
        }
    }
    ~CDenormalsOff()
    {
        if (changed)
            _mm_setcsr(saved);
    }
    CDenormalsOff(const CDenormalsOff&) = delete;
    CDenormalsOff& operator=(const CDenormalsOff&) = delete;

private:
    unsigned saved;
    bool changed = false;
};

} // namespace zel
