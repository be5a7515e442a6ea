/*
 * Feeds a signal, together with a second one to compare it with, into the meter statistics and
 * turns them into display records. update() picks the second signal and restarts the measurement
 * when a parameter other than the gains changes. resetStats() turns times in seconds into sample
 * and step counts and fits the work blocks to them; accumulate() adds the current part of a block,
 * and makeRecord() reads out level and peak.
 */
#include "Audio/Processes/CModMeterModule.h"

#include "Audio/CAudioBlockPool.h"
#include "Audio/CAudioEnv.h"
#include "Audio/CAudioProcessDefBase.h"
#include "Audio/CAudioProcessTerminalBase.h"
#include "Audio/CAudioVizDataMeter.h"

namespace zel {

namespace {

// Defaults of a parameter whose value block holds no values, by index.
constexpr double kDefaults[CModMeterModule::paramCount] = {1.0, 0.15, 1.0, 1.0, 0.0, 0.0, 1.0, 0.15, 0.0, 0.0, 0.0};
// Samples per hold step, as a part of a second.
constexpr double kStepSeconds = 0.025;

} // namespace

CModMeterModule::~CModMeterModule()
{
    releaseSharedBlockRef(&holdHistory);
    releaseSharedBlockRef(&loudnessWindow);
}

void CModMeterModule::registerParams()
{
    for (int32_t i = 0; i < paramCount; ++i)
        bindParam(i, params[i]);
}

void CModMeterModule::init()
{
    initFraming();
    const CAudioProcessDefBase* def = terminal != nullptr ? terminal->def : nullptr;
    stats.isDiff = def != nullptr && def->getAttrBool("is-diff");
    stats.isCompression = def != nullptr && def->getAttrBool("is-compression");
    stats.isInverted = def != nullptr && def->getAttrBool("is-inverted");
}

void CModMeterModule::update()
{
    bool restart = isFullUpdate != 0;
    // Stops at the first change that calls for a restart; the two gains are left out because they
    // are applied separately below.
    for (int32_t i = 0; i < paramCount && !restart; ++i)
        restart = i != paramGain && i != paramPeakGain && params[i].changed != 0;
    if (restart) {
        CAudioChannel* const* found = nullptr;
        if (terminal != nullptr && inputCount > 0)
            terminal->findInputChannels(&found, &inputs[0], 1, 1);
        // A channel found by the terminal comes first. Failing that, a key of -1 takes the
        // module's own second input, and otherwise the first input is compared with itself.
        if (found != nullptr)
            secondInput = found;
        else if (channelKey == -1 && inputCount > 1)
            secondInput = inputs[1];
        else
            secondInput = inputCount > 0 ? inputs[0] : nullptr;
        isResetPending = true;
        outputCount = 0;
        reset();
    }
    if (isFullUpdate || params[paramGain].changed)
        stats.gain = paramValue(params[paramGain], kDefaults[paramGain]);
    if (isFullUpdate || params[paramPeakGain].changed)
        stats.peakGain = paramValue(params[paramPeakGain], kDefaults[paramPeakGain]);
}

double* CModMeterModule::fitBlock(double* held, int32_t samples)
{
    // Computed in 64 bits, since the byte count can exceed the int32_t range.
    const int64_t bytes = int64_t(samples) * int64_t(sizeof(double));
    if (held != nullptr && audioBlockHeader(held)->capacityBytes >= bytes)
        return held;
    // The old contents are not carried over, and the caller's pointer is stale from here, so the
    // caller must store the returned one.
    releaseSharedBlockRef(&held);
    return blockPool->alloc(int32_t(bytes));
}

void CModMeterModule::resetStats()
{
    auto value = [this](int32_t i) { return paramValue(params[i], kDefaults[i]); };
    const double fs = sampleRate;
    // 1200 samples at 48000; kept at 1 or more because the hold count below divides by it.
    stats.stepFrames = roundParam(kStepSeconds * fs);
    if (stats.stepFrames < 1)
        stats.stepFrames = 1;
    // A peak time of 1 second at 48000 gives 48000 / 1200 = 40 steps.
    stats.holdCount = roundParam(value(paramPeakTime) * fs / stats.stepFrames);
    if (stats.holdCount < 2)
        stats.holdCount = 1;
    const bool second = value(paramUseTime2) >= 0.5;
    stats.rmsTime = value(second ? paramRmsTime2 : paramRmsTime);
    stats.releaseTime = value(second ? paramRelease2 : paramRelease);
    stats.biasTime = value(paramBiasTime);
    stats.useBias = value(paramUseBias) >= 0.5;
    stats.useLoudness = value(paramUseEbu128) >= 0.5;
    if (stats.useLoudness) {
        // The default time of 0.15 seconds gives 7200 samples at 48000.
        stats.windowFrames = roundParam(stats.rmsTime * fs);
        if (stats.windowFrames < 1)
            stats.windowFrames = 1;
        loudnessWindow = fitBlock(loudnessWindow, stats.windowFrames);
        stats.window = loudnessWindow;
    }
    // Every kernel but the plain difference holds its peak in this ring.
    holdHistory = fitBlock(holdHistory, stats.holdCount);
    stats.history = holdHistory;
    // configure() and restart() run once the sizes, times and work blocks are in place.
    stats.configure(fs);
    stats.restart();
}

void CModMeterModule::accumulate()
{
    const double* in = inputCount > 0 ? inputData(0) : nullptr;
    // A source that wrote nothing this block leaves nothing to measure.
    if (in == nullptr)
        return;
    const double* x = in + partOffset;
    // When the second signal has no data this block, x stands in for it.
    const double* y = secondInput != nullptr && (*secondInput)->data != nullptr ? (*secondInput)->data + partOffset : x;
    stats.accumulate(x, y, partFrames);
    // A meter that still reads something would stop short if the graph were skipped.
    if (!stats.isSilent)
        if (CAudioEnv* env = environment())
            env->noteUnrested();
}

CAudioVizData* CModMeterModule::makeRecord()
{
    // The new record passes to the caller; the module keeps no pointer to it.
    auto* record = new CAudioVizDataMeter;
    stats.recordValues(record->level, record->peak);
    return record;
}

} // namespace zel
