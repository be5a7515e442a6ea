#include "Audio/CDenormNoise.h"

#include "Core/CSeedCounter.h"

namespace zel {

namespace {

inline double fieldSample(uint64_t word, int shift) noexcept
{
    return double((word >> shift) & 0xFFFFu) * CDenormNoise::kFieldScale - CDenormNoise::kOffset;
}

} // namespace

uint64_t CDenormNoise::hashMixBlock(uint64_t k, uint32_t b) noexcept
{
    return hashMix64(k, b, 0);
}

void CDenormNoise::seedWith(uint64_t n) noexcept
{
    s0 = n;
    s1 = 0;
    s2 = 0;
    // The first words after a small seed are poorly mixed; they are thrown away.
    for (int i = 0; i < 5; ++i)
        step();
}

void CDenormNoise::fill(double* block, int32_t n) noexcept
{
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const uint64_t w = step();
        block[i] = fieldSample(w, 0);
        block[i + 1] = fieldSample(w, 16);
        block[i + 2] = fieldSample(w, 32);
        block[i + 3] = fieldSample(w, 48);
    }
    if (i < n) {
        const uint64_t w = step();
        for (int shift = 0; i < n; ++i, shift += 16)
            block[i] = fieldSample(w, shift);
    }
}

template <class T>
void CDenormNoise::addFields(const T* src, double* dst, int32_t n) noexcept
{
    auto one = [](uint64_t word, int shift, T x) noexcept {
        return (double((word >> shift) & 0xFFFFu) * kFieldScale + double(x)) - kOffset;
    };
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const uint64_t w = step();
        dst[i] = one(w, 0, src[i]);
        dst[i + 1] = one(w, 16, src[i + 1]);
        dst[i + 2] = one(w, 32, src[i + 2]);
        dst[i + 3] = one(w, 48, src[i + 3]);
    }
    if (i < n) {
        const uint64_t w = step();
        for (int shift = 0; i < n; ++i, shift += 16)
            dst[i] = one(w, shift, src[i]);
    }
}

void CDenormNoise::addTo(const double* src, double* dst, int32_t n) noexcept
{
    addFields(src, dst, n);
}

void CDenormNoise::addToFloat(const float* src, double* dst, int32_t n) noexcept
{
    addFields(src, dst, n);
}

} // namespace zel
