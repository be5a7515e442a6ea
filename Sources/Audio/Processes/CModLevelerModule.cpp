/*
 * Takes a level across the channels and blends each channel towards it. update() caches the
 * parameters as modes, weights and flags, and layOutOutputs() chooses one output for full linking
 * or one per input otherwise. process() then takes one of three paths: unlinked channels go out on
 * their own, full linking puts out the block from linkedLevel() alone, and partial linking blends
 * the two for each channel. With RMS averaging the blends work on squares, and finishDomain()
 * brings the result into the output mode.
 */
#include "Audio/Processes/CModLevelerModule.h"

#include <algorithm>
#include <cmath>

#include "Audio/CAudioBlockPool.h"
#include "Audio/CAudioProcessTerminalBase.h"
#include "Core/Numeric.h"

namespace zel {

namespace {

bool differsFromZero(double v) noexcept
{
    // False for zero and also for a value that is not a number, as the comparison then fails.
    return std::fabs(v) > std::fabs(v) * kEpsilon;
}

bool differsFromOne(double v) noexcept
{
    // The tolerance has a relative and an absolute part, so rounding noise around 1 still counts
    // as 1.
    return std::fabs(v - 1.0) > std::fabs(v) * kEpsilon + kEpsilon;
}

} // namespace

void CModLevelerModule::registerParams()
{
    for (int32_t i = 0; i < paramCount; ++i)
        bindParam(i, params[i]);
}

void CModLevelerModule::init()
{
    minCombiner.blockPool = blockPool;
    maxCombiner.blockPool = blockPool;
    sumCombiner.blockPool = blockPool;
    sumSqCombiner.blockPool = blockPool;
}

void CModLevelerModule::update()
{
    if (isFullUpdate)
        outputCount = -1; // the layout below is redone whatever linking says
    if (isChanged(paramMode))
        isMinimum = roundParam(paramValue(params[paramMode], 0.0)) != 0;
    if (isChanged(paramAvgMode))
        avgMode = roundParam(paramValue(params[paramAvgMode], 0.0));
    if (isChanged(paramOutMode))
        outMode = roundParam(paramValue(params[paramOutMode], 0.0));
    if (isChanged(paramMix)) {
        mix = paramValue(params[paramMix], 0.0);
        // A mix that is not a number would pass both tests below as "exactly 0 and exactly 1"
        // and leave the linked level without a source; it counts as the default 0 instead.
        if (std::isnan(mix))
            mix = 0.0;
        mixNonZero = differsFromZero(mix);
        mixNotOne = differsFromOne(mix);
    }
    if (isChanged(paramLinking)) {
        linking = paramValue(params[paramLinking], 0.0);
        // A linking value that is not a number leaves both flags false, which process() treats as
        // no linking.
        linkingNonZero = differsFromZero(linking);
        linkingNotOne = differsFromOne(linking);
        layOutOutputs();
    }
    // Infinite without inputs, but linkedLevel(), its only user, runs with at least two.
    invInputCount = 1.0 / inputCount;
}

void CModLevelerModule::layOutOutputs()
{
    // One linked output needs at least one channel to come from.
    const int32_t n = linkingNonZero && !linkingNotOne && inputCount > 0 ? 1 : inputCount;
    if (n == outputCount)
        return;
    const int32_t described = std::min(n, std::min(inputCount, kMaxOutputs));
    // A single linked output takes its key and group from input 0.
    for (int32_t k = 0; k < described; ++k) {
        const CAudioChannel* in = *inputs[k];
        if (in == nullptr)
            continue;
        outputs[k].key = in->key;
        outputs[k].group = in->group;
        outputs[k].latency = inputLatency;
    }
    outputCount = n;
    terminal->isFormatDirty = 1;
}

double* CModLevelerModule::linkedLevel(int32_t n)
{
    const int32_t frames = int32_t(frameCount);
    double* extreme = nullptr;
    // A mix of exactly 0 or 1 needs just one of the two levels, so the other is not computed.
    if (mixNotOne) {
        CChannelCombiner& c = isMinimum ? minCombiner : maxCombiner;
        c.frameCount = frames;
        c.squareFirst = false;
        c.beginFold(isMinimum ? EChannelComboMode::minimum : EChannelComboMode::maximum);
        for (int32_t k = 0; k < n; ++k)
            c.foldIn(inputData(k));
        extreme = c.finishFold(n);
        // Squared after the fold so that extreme and average are blended in the same domain:
        // inputs 0.6 and 0.8 give a maximum of 0.64 and an average of 0.5, which a mix of 0.5
        // blends to 0.57.
        if (avgMode == avgRms)
            for (int32_t i = 0; i < frames; ++i)
                extreme[i] *= extreme[i];
    }
    double* average = nullptr;
    if (mixNonZero) {
        const bool squares = avgMode == avgRms;
        CChannelCombiner& c = squares ? sumSqCombiner : sumCombiner;
        c.frameCount = frames;
        c.squareFirst = squares;
        c.beginFold(EChannelComboMode::sum);
        for (int32_t k = 0; k < n; ++k)
            c.foldIn(inputData(k));
        average = combineChannelBuffers(c, invInputCount);
    }
    if (!mixNotOne)
        return average;
    if (!mixNonZero)
        return extreme;
    const double m = mix;
    for (int32_t i = 0; i < frames; ++i)
        extreme[i] = (average[i] - extreme[i]) * m + extreme[i];
    // The blend was written into the extreme's block, so the average's block is no longer needed.
    releaseSharedBlock(average);
    return extreme;
}

void CModLevelerModule::finishDomain(double* block, int32_t frames) const noexcept
{
    // Values other than 1 count as "Avg" and "Lin".
    const bool rms = avgMode == avgRms;
    const bool sqr = outMode == outSqr;
    if (!rms && sqr) {
        for (int32_t i = 0; i < frames; ++i)
            block[i] *= block[i];
    } else if (rms && !sqr) {
        for (int32_t i = 0; i < frames; ++i)
            block[i] = std::sqrt(block[i]);
    }
}

void CModLevelerModule::process()
{
    const int32_t n = inputCount;
    const int32_t frames = int32_t(frameCount);
    const int32_t outs = std::min(outputCount, n);

    if (!linkingNonZero || n < 2) {
        for (int32_t c = 0; c < outs; ++c) {
            double* x = inputData(c);
            if (outMode != outSqr) {
                // The output shares the input's block and so needs a reference of its own.
                addSharedBlockRef(x);
                outputs[c].data = x;
                continue;
            }
            double* out = blockPool->allocRun(int32_t(frameCount * sizeof(double)));
            for (int32_t i = 0; i < frames; ++i)
                out[i] = x[i] * x[i];
            outputs[c].data = out;
        }
        return;
    }

    double* level = linkedLevel(n);
    if (!linkingNotOne) {
        finishDomain(level, frames);
        // The output takes over the level's block, so this path does not release it.
        outputs[0].data = level;
        return;
    }
    const double w = linking;
    for (int32_t c = 0; c < outs; ++c) {
        const double* x = inputData(c);
        double* out = blockPool->allocRun(int32_t(frameCount * sizeof(double)));
        if (avgMode == avgRms) {
            for (int32_t i = 0; i < frames; ++i) {
                // The level is in squares here, so the channel's own value must be squared before
                // the blend.
                const double y = x[i] * x[i];
                out[i] = (level[i] - y) * w + y;
            }
        } else {
            // A level of 0.8, an own value of 0.4 and a weight of 0.25 give 0.5.
            for (int32_t i = 0; i < frames; ++i)
                out[i] = (level[i] - x[i]) * w + x[i];
        }
        finishDomain(out, frames);
        outputs[c].data = out;
    }
    releaseSharedBlock(level);
}

} // namespace zel
