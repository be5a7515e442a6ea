#include "Audio/CDenormNoise.h"

#include "Core/CSeedCounter.h"

namespace zel {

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

template <class Sample>
void CDenormNoise::drawFields(double* dst, int32_t n, Sample sample) noexcept
{
    int32_t i = 0;
    while (i < n) {
        // A whole word for four frames where they share one and its seeding.
        if ((frame & 3) == 0 && n - i >= 4 && frame + 4 <= chunkEnd) {
            const uint64_t w = step();
            frame += 4;
            for (int k = 0; k < 4; ++k)
                dst[i + k] = sample(i + k, (w >> (16 * k)) & 0xFFFFu);
            i += 4;
            continue;
        }
        dst[i] = sample(i, nextField());
        ++i;
    }
}

void CDenormNoise::fill(double* block, int32_t n) noexcept
{
    drawFields(block, n, [](int32_t, uint64_t field) noexcept { return double(field) * kFieldScale - kOffset; });
}

template <class T>
void CDenormNoise::addFields(const T* src, double* dst, int32_t n) noexcept
{
    drawFields(dst, n, [src](int32_t i, uint64_t field) noexcept {
        return (double(field) * kFieldScale + double(src[i])) - kOffset;
    });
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
