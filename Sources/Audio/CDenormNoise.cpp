#include "Audio/CDenormNoise.h"

#include "Core/CSeedCounter.h"

namespace zel {

namespace {

inline double fieldSample(uint64_t word, int shift) noexcept
{
    return double((word >> shift) & 0xFFFFu) * CDenormNoise::kFieldScale - CDenormNoise::kOffset;
}

} // namespace

void CDenormNoise::seedWith(uint64_t n) noexcept
{
    s0 = n;
    s1 = 0;
    s2 = 0;
    // The first words after a small seed are poorly mixed; they are thrown away.
    for (int i = 0; i < 5; ++i)
        step();
    frame = 0;
    chunkEnd = INT64_MAX;
}

void CDenormNoise::seek(uint32_t l, int64_t at) noexcept
{
    // A plain generator (seedWith alone) stands nowhere in a sequence.
    if (l == lane && at == frame && chunkEnd != INT64_MAX)
        return;
    lane = l;
    place(at);
}

void CDenormNoise::place(int64_t at) noexcept
{
    const int64_t chunk = at >> kChunkBits; // rounds down, before the sound's start too
    seedWith(hashMix64(key, uint64_t(chunk), uint64_t(lane) + 1));
    frame = at;
    chunkEnd = (chunk + 1) << kChunkBits;
    for (int64_t w = (at & (kChunkFrames - 1)) >> 2; w > 0; --w)
        step();
    // Inside a group of four, its word is drawn now; at a group's start, by the draw.
    if ((at & 3) != 0)
        word = step();
}

inline uint32_t CDenormNoise::nextField() noexcept
{
    if (frame == chunkEnd)
        place(frame);
    if ((frame & 3) == 0)
        word = step();
    const int shift = int(frame & 3) * 16;
    ++frame;
    return uint32_t((word >> shift) & 0xFFFFu);
}

void CDenormNoise::fill(double* block, int32_t n) noexcept
{
    int32_t i = 0;
    while (i < n) {
        if ((frame & 3) == 0 && n - i >= 4 && frame + 4 <= chunkEnd) {
            const uint64_t w = step();
            frame += 4;
            block[i] = fieldSample(w, 0);
            block[i + 1] = fieldSample(w, 16);
            block[i + 2] = fieldSample(w, 32);
            block[i + 3] = fieldSample(w, 48);
            i += 4;
            continue;
        }
        block[i++] = double(nextField()) * kFieldScale - kOffset;
    }
}

template <class T>
void CDenormNoise::addFields(const T* src, double* dst, int32_t n) noexcept
{
    auto one = [](uint64_t field, T x) noexcept { return (double(field) * kFieldScale + double(x)) - kOffset; };
    int32_t i = 0;
    while (i < n) {
        if ((frame & 3) == 0 && n - i >= 4 && frame + 4 <= chunkEnd) {
            const uint64_t w = step();
            frame += 4;
            dst[i] = one(w & 0xFFFFu, src[i]);
            dst[i + 1] = one((w >> 16) & 0xFFFFu, src[i + 1]);
            dst[i + 2] = one((w >> 32) & 0xFFFFu, src[i + 2]);
            dst[i + 3] = one((w >> 48) & 0xFFFFu, src[i + 3]);
            i += 4;
            continue;
        }
        dst[i] = one(nextField(), src[i]);
        ++i;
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
