#include "Audio/CDSPModDelay.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Audio/CAudioBlockPool.h"
#include "Core/CMemPool.h"

namespace zel {

CDSPModDelay::CDSPModDelay() noexcept
{
    outTap.owner = this;
    feedbackTap.owner = this;
    processFn = &CDSPModDelay::processPlain;
}

CDSPModDelay::~CDSPModDelay() = default;

int32_t CDSPModDelay::latencyFadeFrames(double sampleRate) noexcept
{
    const double x = sampleRate * 0.015;
    const double rounded = x >= 0.0 ? std::floor(x + 0.5) : -std::floor(0.5 - x);
    if (!(rounded >= 1.0))
        return 1;
    return rounded > 2147483647.0 ? 2147483647 : int32_t(rounded);
}

void CDSPModDelay::init(CAudioBlockPool* pool, int32_t chunk, int32_t fade, bool prime, int32_t span) noexcept
{
    hasFeedbackTap = 0;
    blockPool = pool;
    chunkFrames = std::max(chunk, 1);
    fadeFrames = std::max(fade, 1);
    fillValue = 0.0;
    primeWithFirst = prime ? 1 : 0;
    minSpan = std::max(span, 0);
    dropRing();
    ringCount = 0;
    ringSpan = 0;
    for (CFnCrossfade* tap : {&outTap, &feedbackTap}) {
        *tap = CFnCrossfade();
        tap->owner = this;
    }
    selectProcess();
    reset();
    fitRing();
}

void CDSPModDelay::endFadeAtOnce(CFnCrossfade& tap) noexcept
{
    tap.fading = 0;
    if (tap.pendingDelay != -1) {
        tap.delay = tap.pendingDelay;
        tap.pendingDelay = -1;
        fitRing();
    }
    if (tap.pendingGain >= 0.0) {
        tap.gain = tap.pendingGain;
        tap.pendingGain = -1.0;
    }
    selectProcess();
}

void CDSPModDelay::reset() noexcept
{
    emptyRing();
    writeChunk = 0;
    writeOffset = 0;
    writePos = ringSpan;
    firstBlock = 1;
    if (outTap.fading)
        endFadeAtOnce(outTap);
    if (hasFeedbackTap && feedbackTap.fading)
        endFadeAtOnce(feedbackTap);
    // Ending a fade may have shrunk the ring, which keeps the write offset; after a reset
    // writing starts at the beginning of the first chunk.
    writeChunk = 0;
    writeOffset = 0;
    writePos = ringSpan;
}

void CDSPModDelay::selectProcess() noexcept
{
    if (!hasFeedbackTap)
        processFn = outTap.fading ? &CDSPModDelay::processFade : &CDSPModDelay::processPlain;
    else
        processFn = (outTap.fading || feedbackTap.fading) ? &CDSPModDelay::processFeedbackFade
                                                          : &CDSPModDelay::processFeedback;
}

void CDSPModDelay::fitRing() noexcept
{
    int32_t need = outTap.delay;
    if (outTap.fading)
        need = std::max(need, outTap.prevDelay);
    if (hasFeedbackTap) {
        need = std::max(need, feedbackTap.delay);
        if (feedbackTap.fading)
            need = std::max(need, feedbackTap.prevDelay);
    }
    resizeRing(need);
}

void CDSPModDelay::resizeRing(int32_t need) noexcept
{
    const int32_t count = ringChunks(std::max(need, minSpan), chunkFrames);
    if (count == ringCount)
        return;
    double* staged[kInlineRing];
    double** fresh = count <= kInlineRing ? staged
                                          : static_cast<double**>(allocBlock(size_t(count) * sizeof(double*)));
    const int32_t old = ringCount;
    const int32_t w = writeChunk;
    const size_t tailBytes = size_t(chunkFrames - writeOffset) * sizeof(double);
    if (old == 0) {
        std::fill(fresh, fresh + count, nullptr);
    } else if (count > old) {
        // Reading backwards in time from the chunk being written, the ring runs w-1 (newest)
        // .. w+1 (oldest), then the part of w ahead of the write offset, a lap old. The empty
        // chunks go in after w, so they become the oldest history. That old lap of w belongs
        // old chunks back now: it moves to the chunk there, and w's tail reads as never written.
        const int32_t added = count - old;
        fresh[0] = ring[w];
        std::fill(fresh + 1, fresh + 1 + added, nullptr);
        for (int32_t i = 1; i < old; ++i)
            fresh[added + i] = ring[(w + i) % old];
        if (fresh[0] != nullptr) {
            double* moved = blockPool->alloc(chunkFrames * int32_t(sizeof(double)));
            std::fill(moved, moved + writeOffset, fillValue);
            std::memcpy(moved + writeOffset, fresh[0] + writeOffset, tailBytes);
            std::fill(fresh[0] + writeOffset, fresh[0] + chunkFrames, fillValue);
            fresh[added] = moved;
        }
    } else {
        // Keep w and the newest count - 1 chunks before it, dropping the oldest. The part of w
        // ahead of the write offset now stands for count chunks back, which the dropped chunk
        // w - count holds.
        fresh[0] = ring[w];
        for (int32_t i = 1; i < count; ++i)
            fresh[i] = ring[(w - count + i + old) % old];
        const double* lapSource = ring[(w - count + old) % old];
        if (fresh[0] == nullptr && lapSource != nullptr) {
            fresh[0] = blockPool->alloc(chunkFrames * int32_t(sizeof(double)));
            std::fill(fresh[0], fresh[0] + writeOffset, fillValue);
        }
        if (fresh[0] != nullptr) {
            if (lapSource != nullptr)
                std::memcpy(fresh[0] + writeOffset, lapSource + writeOffset, tailBytes);
            else
                std::fill(fresh[0] + writeOffset, fresh[0] + chunkFrames, fillValue);
        }
        for (int32_t i = 1; i <= old - count; ++i)
            releaseSharedBlockRef(&ring[(w + i) % old]);
    }
    if (ring != inlineRing)
        freePoolBlock(ring);
    if (count <= kInlineRing) {
        std::memcpy(inlineRing, staged, size_t(count) * sizeof(double*));
        ring = inlineRing;
    } else {
        ring = fresh;
    }
    ringCount = count;
    ringSpan = chunkFrames * count;
    writeChunk = 0;
    writePos = ringSpan + writeOffset;
}

CDSPModDelay::CReadPos CDSPModDelay::readPos(int32_t delay) const noexcept
{
    const int32_t p = writePos - delay;
    return {(p / chunkFrames) % ringCount, p % chunkFrames};
}

double* CDSPModDelay::readChunk(int32_t chunk) noexcept
{
    double*& samples = ring[chunk];
    if (samples == nullptr) {
        samples = blockPool->alloc(chunkFrames * int32_t(sizeof(double)));
        std::fill(samples, samples + chunkFrames, fillValue);
    }
    return samples;
}

double* CDSPModDelay::writeChunkSamples() noexcept
{
    // Filled as a read chunk would be: the part ahead of the write offset is the oldest
    // history, which a long delay can read before this lap writes it, and a reused work block
    // holds stale samples.
    return readChunk(writeChunk) + writeOffset;
}

void CDSPModDelay::advanceWrite(int32_t len) noexcept
{
    writePos += len;
    writeOffset += len;
    if (writeOffset == chunkFrames) {
        writeOffset = 0;
        if (writeChunk == ringCount - 1) {
            writeChunk = 0;
            writePos = ringSpan;
        } else {
            ++writeChunk;
        }
    }
}

void CDSPModDelay::processBlock(const double* in, double* out, int32_t frames) noexcept
{
    if (firstBlock) {
        if (!primeWithFirst) {
            firstBlock = 0;
        } else if (frames > 0) {
            fillValue = in[0];
            firstBlock = 0;
        }
    }
    // A census run, a few frames long, reaches only the chunks it writes or reads, while every
    // lap of the line holds them all: there they are all taken, so that the census counts them
    // and the blocks of the first lap are made before it. Chunks that runs before the census
    // took are counted as held (a state loaded after activation settles the graph in runs
    // before its census): otherwise a second graph's line, stocked by that census, would take
    // its chunks from the system on the audio thread.
    if (blockPool != nullptr && blockPool->isCensusRunning() && censusCounted != blockPool->getCensusNumber()) {
        censusCounted = blockPool->getCensusNumber();
        for (int32_t c = 0; c < ringCount; ++c) {
            if (ring[c] != nullptr)
                blockPool->countHeldInCensus(ring[c], chunkFrames * int32_t(sizeof(double)));
            else
                readChunk(c);
        }
    }
    // The member pointer is read into a local first: called straight from the field, g++'s
    // address-sanitizer build copies it through a temporary it then calls maybe uninitialized.
    const ProcessFn fn = processFn;
    (this->*fn)(in, out, frames);
}

void CDSPModDelay::processPlain(const double* in, double* out, int32_t frames) noexcept
{
    for (int32_t done = 0; done < frames;) {
        const CReadPos cur = readPos(outTap.delay);
        const int32_t len = std::min({frames - done, chunkFrames - writeOffset, chunkFrames - cur.offset, kPieceFrames});
        const double* src = readChunk(cur.chunk) + cur.offset;
        double* dst = writeChunkSamples();
        // In before out: a delay shorter than the piece reads the samples just written.
        std::memcpy(dst, in + done, size_t(len) * sizeof(double));
        std::memcpy(out + done, src, size_t(len) * sizeof(double));
        advanceWrite(len);
        done += len;
    }
}

void CDSPModDelay::processFade(const double* in, double* out, int32_t frames) noexcept
{
    CFnCrossfade& tap = outTap;
    for (int32_t done = 0; done < frames;) {
        const CReadPos cur = readPos(tap.delay);
        int32_t len = std::min({frames - done, chunkFrames - writeOffset, chunkFrames - cur.offset, kPieceFrames});
        CReadPos prev{0, 0};
        if (tap.fading) {
            prev = readPos(tap.prevDelay);
            len = std::min({len, tap.rampLeft, chunkFrames - prev.offset});
        }
        const double* curSamples = readChunk(cur.chunk) + cur.offset;
        const double* prevSamples = tap.fading ? readChunk(prev.chunk) + prev.offset : nullptr;
        std::memcpy(writeChunkSamples(), in + done, size_t(len) * sizeof(double));
        double* o = out + done;
        if (tap.fading) {
            for (int32_t i = 0; i < len; ++i) {
                o[i] = (tap.ramp + 0.5) * prevSamples[i] + (0.5 - tap.ramp) * curSamples[i];
                tap.stepRamp();
            }
            // May end the fade, start a queued one, or resize the ring; positions are
            // recomputed from writePos for the next piece.
            advanceWrite(len);
            tap.advance(len);
        } else {
            std::memcpy(o, curSamples, size_t(len) * sizeof(double));
            advanceWrite(len);
        }
        done += len;
    }
}

void CDSPModDelay::processFeedback(const double* in, double* out, int32_t frames) noexcept
{
    for (int32_t done = 0; done < frames;) {
        const CReadPos cur = readPos(outTap.delay);
        const CReadPos fb = readPos(feedbackTap.delay);
        const int32_t len = std::min(
            {frames - done, chunkFrames - writeOffset, chunkFrames - cur.offset, chunkFrames - fb.offset, kPieceFrames});
        const double* curSamples = readChunk(cur.chunk) + cur.offset;
        const double* fbSamples = readChunk(fb.chunk) + fb.offset;
        double* dst = writeChunkSamples();
        // A feedback delay shorter than the piece reads samples written earlier in this same
        // pass, which is what the recursion asks for.
        mulAdd(in + done, fbSamples, dst, len, feedbackTap.gain);
        std::memcpy(out + done, curSamples, size_t(len) * sizeof(double));
        advanceWrite(len);
        done += len;
    }
}

void CDSPModDelay::processFeedbackFade(const double* in, double* out, int32_t frames) noexcept
{
    for (int32_t done = 0; done < frames;) {
        const CReadPos cur = readPos(outTap.delay);
        const CReadPos fb = readPos(feedbackTap.delay);
        int32_t len = std::min(
            {frames - done, kPieceFrames, chunkFrames - writeOffset, chunkFrames - cur.offset, chunkFrames - fb.offset});
        CReadPos curPrev{0, 0};
        CReadPos fbPrev{0, 0};
        const bool outFading = outTap.fading != 0;
        const bool fbFading = feedbackTap.fading != 0;
        if (outFading) {
            curPrev = readPos(outTap.prevDelay);
            len = std::min({len, chunkFrames - curPrev.offset, outTap.rampLeft});
        }
        if (fbFading) {
            fbPrev = readPos(feedbackTap.prevDelay);
            len = std::min({len, chunkFrames - fbPrev.offset, feedbackTap.rampLeft});
        }
        const double* curSamples = readChunk(cur.chunk) + cur.offset;
        const double* fbSamples = readChunk(fb.chunk) + fb.offset;
        const double* curPrevSamples = outFading ? readChunk(curPrev.chunk) + curPrev.offset : nullptr;
        const double* fbPrevSamples = fbFading ? readChunk(fbPrev.chunk) + fbPrev.offset : nullptr;
        double* dst = writeChunkSamples();

        double mixed[kPieceFrames];
        if (fbFading) {
            for (int32_t i = 0; i < len; ++i) {
                const double g = feedbackTap.ramp;
                mixed[i] = (0.5 - g) * (fbSamples[i] * feedbackTap.gain)
                           + (0.5 + g) * (fbPrevSamples[i] * feedbackTap.prevGain);
                feedbackTap.stepRamp();
            }
            std::memcpy(dst, mixed, size_t(len) * sizeof(double));
            accumulate(in + done, dst, len);
        } else {
            mulAdd(in + done, fbSamples, dst, len, feedbackTap.gain);
        }

        double* o = out + done;
        if (outFading) {
            for (int32_t i = 0; i < len; ++i) {
                o[i] = (0.5 - outTap.ramp) * curSamples[i] + (0.5 + outTap.ramp) * curPrevSamples[i];
                outTap.stepRamp();
            }
        } else {
            std::memcpy(o, curSamples, size_t(len) * sizeof(double));
        }
        advanceWrite(len);
        if (fbFading)
            feedbackTap.advance(len);
        if (outFading)
            outTap.advance(len);
        done += len;
    }
}

void CDSPModDelay::mulAdd(const double* a, const double* b, double* out, int32_t n, double g) noexcept
{
    for (int32_t i = 0; i < n; ++i)
        out[i] = a[i] + b[i] * g;
}

void CDSPModDelay::accumulate(const double* src, double* dst, int32_t n) noexcept
{
    for (int32_t i = 0; i < n; ++i)
        dst[i] += src[i];
}

} // namespace zel
