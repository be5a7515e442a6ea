// The processing part of CAudioWrapper: the audio thread's block, its sub-blocks and host buffers.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Audio/CAudioBlockPool.h"
#include "Audio/CAudioEnv.h"
#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioExtParamList.h"
#include "Audio/CAudioLink.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamChangeList.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioPort.h"
#include "Audio/CAudioProcessBase.h"
#include "Audio/CAudioVizCollector.h"
#include "Audio/CAudioWrapper.h"
#include "Audio/CDenormalsOff.h"
#include "Audio/Processes/CFIRWorkshop.h"
#include "Audio/Processes/CModOutput.h"
#include "Audio/Processes/CSampleOps.h"

namespace zel {

namespace {

// +80 dBFS: input samples beyond it are taken for a broken source, not for a signal.
constexpr double kMaxInputMagnitude = 1e4;

// Beyond the graph's latency twice over (a delay line fed by a filter's tail before the last of
// it came out), the frames of silence before the graph may be skipped.
constexpr double kRestMarginSeconds = 0.05;

// Whether `count` channels of a host buffer set hold nothing but zeros (of either sign) over
// `frames` frames.
bool allZeroSamples(void* const* buffers, int32_t count, int32_t frames, bool interleaved, bool is64) noexcept
{
    if (buffers == nullptr || count <= 0 || frames <= 0)
        return true;
    const int32_t lanes = interleaved ? 1 : count;
    const size_t samples = size_t(frames) * size_t(interleaved ? count : 1);
    for (int32_t c = 0; c < lanes; ++c) {
        const void* data = buffers[c];
        if (data == nullptr)
            continue;
        uint64_t bits = 0;
        if (is64) {
            const auto* v = static_cast<const uint64_t*>(data);
            for (size_t i = 0; i < samples; ++i)
                bits |= v[i] << 1;
        } else {
            const auto* v = static_cast<const uint32_t*>(data);
            for (size_t i = 0; i < samples; ++i)
                bits |= uint64_t(v[i] << 1);
        }
        if (bits != 0)
            return false;
    }
    return true;
}

// Whether a channel of a host buffer set holds a sample other than zero (of either sign) at
// frame `at`.
bool soundsAt(void* const* buffers, int32_t count, int32_t at, bool interleaved, bool is64) noexcept
{
    const int32_t lanes = interleaved ? 1 : count;
    const int32_t stride = interleaved ? count : 1;
    for (int32_t c = 0; c < lanes; ++c) {
        const void* data = buffers[c];
        if (data == nullptr)
            continue;
        for (int32_t k = 0; k < stride; ++k) {
            const size_t i = size_t(at) * size_t(stride) + size_t(k);
            if (is64 ? static_cast<const uint64_t*>(data)[i] << 1 != 0 : static_cast<const uint32_t*>(data)[i] << 1 != 0)
                return true;
        }
    }
    return false;
}

// The first (or the last) of frames [offset, offset + frames) at which a host buffer set
// sounds (soundsAt), as a frame from offset; frames (or -1) when none does.
int32_t firstSoundingFrameOf(void* const* buffers, int32_t count, int32_t offset, int32_t frames, bool interleaved,
                             bool is64) noexcept
{
    if (buffers == nullptr || count <= 0)
        return frames;
    for (int32_t i = 0; i < frames; ++i)
        if (soundsAt(buffers, count, offset + i, interleaved, is64))
            return i;
    return frames;
}

int32_t lastSoundingFrameOf(void* const* buffers, int32_t count, int32_t offset, int32_t frames, bool interleaved,
                            bool is64) noexcept
{
    if (buffers == nullptr || count <= 0)
        return -1;
    for (int32_t i = frames - 1; i >= 0; --i)
        if (soundsAt(buffers, count, offset + i, interleaved, is64))
            return i;
    return -1;
}

} // namespace

namespace {

// Runs the instance's offline preparation as the block ends, after every other scope of it (the
// filter designs' deferral included), so that what is made there is made as off the blocks.
class CAfterOfflineBlock {
public:
    explicit CAfterOfflineBlock(CAudioWrapper& wrapper) noexcept : w(wrapper) {}
    ~CAfterOfflineBlock() { w.prepareAfterOfflineBlock(); }
    CAfterOfflineBlock(const CAfterOfflineBlock&) = delete;
    CAfterOfflineBlock& operator=(const CAfterOfflineBlock&) = delete;

private:
    CAudioWrapper& w;
};

} // namespace

void CAudioWrapper::process(void* const* inputs, void* const* outputs, int32_t frames)
{
    CDenormalsOff denormalsOff;
    const CAfterOfflineBlock afterBlock(*this);
    // The host's calls from here on serve the jobs again (leavesJobsToPreparationThread).
    if (stockBeforeBlock.load(std::memory_order_relaxed))
        stockBeforeBlock.store(false, std::memory_order_relaxed);
    // Filter designs a block asks for are made by the main loop (deliverHostValues); an offline
    // block, which has no deadline, makes them at once rather than play without them.
    CFIRWorkshop::CDeferScope deferDesigns(env->offline.load(std::memory_order_relaxed));
    const uint32_t latencyBefore = env->latency.load(std::memory_order_relaxed);
    blockInputs = inputs;
    blockOutputs = outputs;
    subBlockPosition = 0;
    // A block that put out samples that are no numbers left them in some state of the graph:
    // this one starts from clean state, so the output recovers within one block.
    if (signalResetPending)
        resetSignalState();
    if (framesSkipped) {
        framesSkipped = false;
        if (soundingAtLastBlock.load(std::memory_order_relaxed)) {
            resetSignalState();
            fadeInNextInput(true, kSkipFadeSeconds);
        }
    }
    // Silence into a graph at rest makes silence: its work is skipped until the input brings
    // something, and the graph then goes on from the state the silence left, as it would have.
    const bool inputQuiet = isInputSilent(inputs, frames);
    soundingAtLastBlock.store(!inputQuiet, std::memory_order_release);
    if (!inputQuiet)
        soundingBlocks.store(soundingBlocks.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    restFrames = 2 * int64_t(env->latency.load(std::memory_order_relaxed)) +
                 int64_t(kRestMarginSeconds * silenceCheck.rate);
    blockFrames = frames;
    skippedFrames = 0;
    ++env->hostBlocks;
    // A host that said nothing of its blocks' length: the longest it sent.
    const int32_t said = maxBlockFrames();
    env->hostLongestBlock = said > 0 ? said : std::max(env->hostLongestBlock, frames);
    hostEvents.runBlock(frames, this);
    blockInputs = nullptr;
    blockOutputs = nullptr;
    vizCollector->countBlock();
    if (env->latency.load(std::memory_order_relaxed) != latencyBefore)
        onLatencyChanged();
    // A host that sends blocks without starting processing first has run the graph too: a
    // latency query must not run it once more on the main thread beside this one.
    if (!graphPrimed.load(std::memory_order_relaxed))
        graphPrimed.store(true, std::memory_order_relaxed);
}

int32_t CAudioWrapper::limitSubBlock(int32_t frames) const noexcept
{
    const int64_t at = env->streamFrame;
    int32_t length = frames;
    const int64_t until = env->cutFrame - at;
    if (until > 0 && until < length)
        length = int32_t(until);
    // A sound after a silence begins a sub-block, where its noise starts and a graph at rest
    // wakes: at that frame of the sound wherever the host cuts its blocks.
    const int32_t sound = firstSoundingFrame(int32_t(subBlockPosition), length);
    if (sound > 0 && sound < length && (graphSkipped || at + sound - soundEnd >= kSoundGap))
        length = sound;
    // So does a frame of the rest grid after a stretch of the grid the input is silent over:
    // what the graph's states leave there tells whether it may rest.
    if (!graphSkipped && mayRestInSilence) {
        const int64_t grid = (at / kRestGrid + 1) * kRestGrid;
        const int32_t toGrid = int32_t(grid - at);
        if (toGrid < length && soundEnd <= grid - kRestGrid &&
            firstSoundingFrame(int32_t(subBlockPosition), toGrid) == toGrid)
            length = toGrid;
    }
    return length;
}

int32_t CAudioWrapper::longestSubBlock() const noexcept
{
    const int32_t hostLongest = maxBlockFrames();
    return hostLongest > 0 ? std::min(hostLongest, kMaxSubBlock) : kMaxSubBlock;
}

void CAudioWrapper::runSubBlock(int32_t frameOffset, int32_t frames, bool first, bool exchange)
{
    // Counted before the exchange: the writes it delivers are this run's.
    ++env->graphRuns;
    env->subBlockFrames = frames;
    env->cutFrame = INT64_MAX;
    env->unrestedStates = 0;
    const int64_t start = env->streamFrame;
    // A sound begins a sub-block (limitSubBlock): its first frame draws the noise from afresh
    // after a silence, and wakes a graph at rest.
    const int32_t sound = firstSoundingFrame(frameOffset, frames);
    if (sound == 0 && start - soundEnd >= kSoundGap)
        env->soundStartFrame = start;
    if (sound < frames)
        graphSkipped = false;
    // Updates reach the processes at their next run: the graph runs again until it has taken
    // them (and finished any crossfade they start) on the silence, as it would have unskipped.
    if (exchange && exchangeAtSubBlock(first, frames) && graphSkipped) {
        graphSkipped = false;
        busyEnd = std::max(busyEnd, start);
    }

    env->lock.lock();
    const int32_t inputs = inputChannelCount;
    const int32_t sidechains = sidechainChannelCount;
    const double rate = env->sampleRate;
    env->lock.unlock();

    if (graphSkipped) {
        applyInputFade(0, frames);
        clearOutputs(blockOutputs, frameOffset, frames);
        skippedFrames += frames;
        subBlockPosition += uint32_t(frames);
        env->streamFrame += frames;
        env->subBlockFrames = 0;
        env->playTime.store(env->playTime.load(std::memory_order_relaxed) + double(frames) / rate,
                            std::memory_order_relaxed);
        return;
    }

    // The blocks a sub-block's run makes fit the longest sub-block as well: one cut short by
    // an event may be the one that builds new processes, and the full ones after it must find
    // their blocks made.
    blockPool->setRunFrames(longestSubBlock(), frames);

    const int32_t mains = std::max(inputs - sidechains, 0);
    copyInput(blockInputs, frames, frameOffset, isMainInputInterleaved != 0, isMainInput64 != 0, 0, mains);
    if (sidechains > 0)
        copyInput(sidechainBuffers, frames, frameOffset, isSidechainInterleaved != 0, isSidechain64 != 0, mains,
                  sidechains);
    applyInputFade(mains + std::max(sidechains, 0), frames);
    // A link channel the counts above did not reach (the host face changed the counts but the
    // link's format follows only at the next rate application) still gets a block: the graph
    // releases every channel of the format after each run.
    for (int32_t k = mains + std::max(sidechains, 0); k < inputLink->format.channelCount; ++k) {
        double* block = blockPool->allocRun(frames * int32_t(sizeof(double)));
        std::memset(block, 0, size_t(frames) * sizeof(double));
        releaseSharedBlockRef(&inputLink->format.slots[k].data);
        inputLink->format.slots[k].data = block;
    }

    modMain->process();
    copyOutput(outputProcess, blockOutputs, frames, frameOffset);
    // Outside a sub-block (the census's silent sample above all) requests are taken as made.
    blockPool->setRunFrames(0, 0);

    // What kept the graph from rest, to the frame. At each frame of the grid after a stretch of
    // it the input was silent over (limitSubBlock ends a sub-block there, so that what the
    // states leave is the same at any cut), a state its output does not show that is away from
    // rest keeps it busy, and otherwise it rests from there once it has been idle long enough.
    if (sound < frames) {
        soundEnd = start + lastSoundingFrame(frameOffset, frames) + 1;
        busyEnd = std::max(busyEnd, soundEnd);
    }
    if (const int32_t loud = lastLoudOutputFrame(blockOutputs, frameOffset, frames); loud >= 0)
        busyEnd = std::max(busyEnd, start + loud + 1);
    const int64_t end = start + frames;
    if (end % kRestGrid == 0 && soundEnd <= end - kRestGrid) {
        if (env->unrestedStates != 0)
            busyEnd = end;
        else if (mayRestInSilence && end - busyEnd >= restFrames)
            graphSkipped = true;
    }

    subBlockPosition += uint32_t(frames);
    env->streamFrame += frames;
    env->subBlockFrames = 0;
    env->playTime.store(env->playTime.load(std::memory_order_relaxed) + double(frames) / rate,
                        std::memory_order_relaxed);
}

bool CAudioWrapper::exchangeAtSubBlock(bool first, int32_t frames)
{
    CAudioVizCollector::CListenChanges* listens = nullptr;
    uint8_t rebind = 0;
    CAudioParamChangeList* updates = nullptr;

    if (first) {
        env->lock.lock();
        env->subBlockEndTime = env->playTime.load(std::memory_order_relaxed) + double(frames) / env->sampleRate;
        env->vizRate.store(env->requestedVizRate, std::memory_order_relaxed);
        // The collector answers the rebind flag only while it has an export-slot manager.
        vizCollector->takeBlockChanges(listens, rebind);
        env->lock.unlock();
    }
    // Takes the environment's lock itself, for the pointer swap alone. While the main thread
    // loads a state, its changes wait until the memory of the transitions they start is made.
    // A load's count is raised before its hold ends: read after the hold, it counts every load
    // whose values this take holds.
    bool withLoad = false;
    if (!holdsBlockChanges()) {
        const uint32_t loads = loadsQueued.load(std::memory_order_acquire);
        updates = paramCollector->takePendingUpdates();
        withLoad = loads != loadsDelivered;
        loadsDelivered = loads;
    }

    if (first)
        vizCollector->process(listens, rebind);
    const bool delivered = updates != nullptr;
    if (updates != nullptr) {
        // Written with a program or a state, the values go with the layouts and sections their
        // change makes, heard as those cross over: the level-only processes and the routings
        // behind them tell them apart from later writes by this run.
        if (withLoad)
            env->changeRun = env->graphRuns;
        CAudioParamCollector::deliverUpdates(&updates);
        CAudioParamCollector::destroyChangeList(updates);
        delete updates;
    }
    CAudioVizCollector::destroyListenChanges(listens);
    return delivered;
}

void CAudioWrapper::copyInput(void* const* buffers, int32_t frames, int32_t frameOffset, bool interleaved, bool is64,
                              int32_t firstChannel, int32_t count)
{
    // Only channels of the link's format are released by the graph after each run.
    count = std::min(count, inputLink->format.channelCount - firstChannel);
    const size_t offset = size_t(frameOffset);
    for (int32_t ch = 0; ch < count; ++ch) {
        if (useDenorm)
            denormNoise.seek(uint32_t(firstChannel + ch), env->soundFrame());
        double* block = blockPool->allocRun(frames * int32_t(sizeof(double)));
        const void* source = nullptr;
        bool strided = false;
        if (buffers != nullptr) {
            if (!interleaved)
                source = buffers[ch];
            else {
                source = buffers[0];
                strided = count > 1;
            }
        }
        if (source == nullptr) {
            if (useDenorm)
                denormNoise.fill(block, frames);
            else
                std::memset(block, 0, size_t(frames) * sizeof(double));
        } else if (strided) {
            const size_t first = size_t(count) * offset + size_t(ch);
            if (is64) {
                const double* s = static_cast<const double*>(source) + first;
                for (int32_t i = 0; i < frames; ++i)
                    block[i] = s[size_t(i) * size_t(count)];
            } else {
                const float* s = static_cast<const float*>(source) + first;
                for (int32_t i = 0; i < frames; ++i)
                    block[i] = double(s[size_t(i) * size_t(count)]);
            }
            if (useDenorm)
                denormNoise.addTo(block, block, frames);
        } else if (is64) {
            const double* s = static_cast<const double*>(source) + offset;
            if (useDenorm)
                denormNoise.addTo(s, block, frames);
            else
                std::memcpy(block, s, size_t(frames) * sizeof(double));
        } else {
            const float* s = static_cast<const float*>(source) + offset;
            if (useDenorm)
                denormNoise.addToFloat(s, block, frames);
            else
                for (int32_t i = 0; i < frames; ++i)
                    block[i] = double(s[i]);
        }
        // One NaN or infinity would stay in every recursive filter and follower it reaches for
        // good (and cross to other channels where they are linked): it counts as silence. So
        // does a finite sample no real signal reaches, which would hold the linked detector
        // (and with it every channel) down for seconds.
        if (source != nullptr)
            CSampleOps::zeroBeyond(block, frames, kMaxInputMagnitude);
        CAudioChannel& slot = inputLink->format.slots[firstChannel + ch];
        // A block the graph did not take (it skipped a run) is not leaked.
        releaseSharedBlockRef(&slot.data);
        slot.data = block;
    }
    inputLink->frameCount = uint32_t(frames);
}

void CAudioWrapper::copyOutput(CModOutput* output, void* const* buffers, int32_t frames, int32_t frameOffset)
{
    const int32_t channels = std::clamp(output->hostChannelCount, 0, CAudioPort::kMaxChannels);
    const bool is64 = output->isDoubleOutput != 0;
    const bool interleaved = output->isInterleaved != 0;
    int32_t written[CAudioPort::kMaxChannels] = {};

    output->acquireInputs();
    const CAudioPort* port = output->mainPort;
    for (int32_t c = 0; buffers != nullptr && port != nullptr && c < port->channelCount; ++c) {
        const int32_t ch = port->channels[c].key;
        const CAudioChannel* input = port->inputs[c];
        if (ch < 0 || ch >= channels || input == nullptr || input->data == nullptr)
            continue;
        const int32_t n = std::min(frames - written[ch], int32_t(output->frameCount));
        if (n <= 0)
            continue;
        double* data = input->data;
        // Never handed to the host: the state that made them is reset at the next block.
        if (CSampleOps::zeroNonFinite(data, n) > 0)
            signalResetPending = true;
        const size_t at = size_t(frameOffset) + size_t(written[ch]);
        if (!interleaved) {
            if (buffers[ch] != nullptr) {
                if (is64)
                    std::memcpy(static_cast<double*>(buffers[ch]) + at, data, size_t(n) * sizeof(double));
                else {
                    float* d = static_cast<float*>(buffers[ch]) + at;
                    for (int32_t i = 0; i < n; ++i)
                        d[i] = float(data[i]);
                }
            }
        } else if (buffers[0] != nullptr) {
            const size_t stride = size_t(channels);
            if (is64) {
                double* d = static_cast<double*>(buffers[0]) + at * stride + size_t(ch);
                for (int32_t i = 0; i < n; ++i)
                    d[size_t(i) * stride] = data[i];
            } else {
                float* d = static_cast<float*>(buffers[0]) + at * stride + size_t(ch);
                for (int32_t i = 0; i < n; ++i)
                    d[size_t(i) * stride] = float(data[i]);
            }
        }
        written[ch] += n;
    }
    output->releaseInputs();

    if (buffers == nullptr)
        return;
    for (int32_t ch = 0; ch < channels; ++ch) {
        const int32_t rest = frames - written[ch];
        if (rest <= 0)
            continue;
        const size_t at = size_t(frameOffset) + size_t(written[ch]);
        if (!interleaved) {
            if (buffers[ch] == nullptr)
                continue;
            if (is64)
                std::memset(static_cast<double*>(buffers[ch]) + at, 0, size_t(rest) * sizeof(double));
            else
                std::memset(static_cast<float*>(buffers[ch]) + at, 0, size_t(rest) * sizeof(float));
        } else if (buffers[0] != nullptr) {
            const size_t stride = size_t(channels);
            for (int32_t i = 0; i < rest; ++i) {
                const size_t e = (at + size_t(i)) * stride + size_t(ch);
                if (is64)
                    static_cast<double*>(buffers[0])[e] = 0.0;
                else
                    static_cast<float*>(buffers[0])[e] = 0.0f;
            }
        }
    }
}

void CAudioWrapper::runSilentSample()
{
    CDenormalsOff denormalsOff;
    if (channelConfigChanged.load(std::memory_order_acquire))
        applySampleRate();

    ++env->graphRuns;
    hostEvents.dispatchAtStart(this);
    exchangeAtSubBlock(true, 1);

    for (int32_t k = 0; k < inputLink->format.channelCount; ++k) {
        double* block = blockPool->allocRun(int32_t(sizeof(double)));
        block[0] = 0.0;
        releaseSharedBlockRef(&inputLink->format.slots[k].data);
        inputLink->format.slots[k].data = block;
    }
    inputLink->frameCount = 1;

    const uint32_t latencyBefore = env->latency.load(std::memory_order_relaxed);
    modMain->process();
    modOutput->acquireInputs();
    modOutput->releaseInputs();
    vizCollector->countBlock();

    env->lock.lock();
    const double rate = env->sampleRate;
    env->lock.unlock();
    env->playTime.store(env->playTime.load(std::memory_order_relaxed) + 1.0 / rate, std::memory_order_relaxed);
    if (env->latency.load(std::memory_order_relaxed) != latencyBefore)
        onLatencyChanged();
}

int32_t CAudioWrapper::firstSoundingFrame(int32_t offset, int32_t frames) const noexcept
{
    const int32_t main = isMainInputFlaggedSilent
                             ? frames
                             : firstSoundingFrameOf(blockInputs, silenceCheck.mains, offset, frames,
                                                    isMainInputInterleaved != 0, isMainInput64 != 0);
    if (silenceCheck.sidechains <= 0)
        return main;
    return std::min(main, firstSoundingFrameOf(sidechainBuffers, silenceCheck.sidechains, offset, frames,
                                               isSidechainInterleaved != 0, isSidechain64 != 0));
}

int32_t CAudioWrapper::lastSoundingFrame(int32_t offset, int32_t frames) const noexcept
{
    const int32_t main = isMainInputFlaggedSilent
                             ? -1
                             : lastSoundingFrameOf(blockInputs, silenceCheck.mains, offset, frames,
                                                   isMainInputInterleaved != 0, isMainInput64 != 0);
    if (silenceCheck.sidechains <= 0)
        return main;
    return std::max(main, lastSoundingFrameOf(sidechainBuffers, silenceCheck.sidechains, offset, frames,
                                              isSidechainInterleaved != 0, isSidechain64 != 0));
}

int32_t CAudioWrapper::lastLoudOutputFrame(void* const* outputs, int32_t offset, int32_t frames) const noexcept
{
    const int32_t channels = std::clamp(outputProcess->hostChannelCount, 0, CAudioPort::kMaxChannels);
    if (outputs == nullptr || channels <= 0 || frames <= 0)
        return -1;
    const bool interleaved = outputProcess->isInterleaved != 0;
    const bool is64 = outputProcess->isDoubleOutput != 0;
    const int32_t lanes = interleaved ? 1 : channels;
    const int32_t stride = interleaved ? channels : 1;
    int32_t last = -1;
    for (int32_t c = 0; c < lanes; ++c) {
        const void* data = outputs[c];
        if (data == nullptr)
            continue;
        for (int32_t i = frames - 1; i > last; --i) {
            bool loud = false;
            for (int32_t k = 0; k < stride && !loud; ++k) {
                const size_t at = size_t(offset + i) * size_t(stride) + size_t(k);
                const double v = is64 ? static_cast<const double*>(data)[at] : double(static_cast<const float*>(data)[at]);
                loud = std::fabs(v) >= kRestLevel;
            }
            if (loud) {
                last = i;
                break;
            }
        }
    }
    return last;
}

bool CAudioWrapper::isInputSilent(void* const* inputs, int32_t frames) noexcept
{
    const int32_t mains = silenceCheck.mains;
    const int32_t sidechains = silenceCheck.sidechains;
    const bool mainSilent = isMainInputFlaggedSilent ||
                            allZeroSamples(inputs, mains, frames, isMainInputInterleaved != 0, isMainInput64 != 0);
    return mainSilent && (sidechains <= 0 || allZeroSamples(sidechainBuffers, sidechains, frames,
                                                     isSidechainInterleaved != 0, isSidechain64 != 0));
}

bool CAudioWrapper::isOutputAtRest(void* const* outputs, int32_t frames) const noexcept
{
    return lastLoudOutputFrame(outputs, 0, frames) < 0;
}

void CAudioWrapper::clearOutputs(void* const* outputs, int32_t frameOffset, int32_t frames) const noexcept
{
    const int32_t channels = std::clamp(outputProcess->hostChannelCount, 0, CAudioPort::kMaxChannels);
    if (outputs == nullptr || frames <= 0)
        return;
    const size_t bytes = outputProcess->isDoubleOutput != 0 ? sizeof(double) : sizeof(float);
    if (outputProcess->isInterleaved != 0) {
        if (outputs[0] != nullptr && channels > 0)
            std::memset(static_cast<char*>(outputs[0]) + size_t(frameOffset) * size_t(channels) * bytes, 0,
                        size_t(frames) * size_t(channels) * bytes);
        return;
    }
    for (int32_t c = 0; c < channels; ++c)
        if (outputs[c] != nullptr)
            std::memset(static_cast<char*>(outputs[c]) + size_t(frameOffset) * bytes, 0, size_t(frames) * bytes);
}

void CAudioWrapper::resetSignalState()
{
    signalResetPending = false;
    graphSkipped = false;
    busyEnd = env->streamFrame;
    // From clean state, the first sound starts the noise afresh (CAudioEnv::soundStartFrame).
    soundEnd = INT64_MIN / 2;
    modMain->reset();
    modOutput->reset();
}

void CAudioWrapper::fadeInNextInput(bool fade, double seconds) noexcept
{
    int32_t frames = 0;
    if (fade) {
        env->lock.lock();
        const double rate = env->sampleRate;
        env->lock.unlock();
        frames = std::max(int32_t(std::lround(seconds * rate)), 1);
    }
    inputFadePlayed.store(0, std::memory_order_relaxed);
    inputFadeFrames.store(frames, std::memory_order_release);
}

void CAudioWrapper::applyInputFade(int32_t channels, int32_t frames) noexcept
{
    const int32_t total = inputFadeFrames.load(std::memory_order_acquire);
    if (total <= 0 || frames <= 0)
        return;
    const int32_t played = inputFadePlayed.load(std::memory_order_relaxed);
    const int32_t count = std::min(frames, total - played);
    channels = std::min(channels, inputLink->format.channelCount);
    for (int32_t ch = 0; ch < channels; ++ch) {
        double* block = inputLink->format.slots[ch].data;
        if (block == nullptr)
            continue;
        // A raised cosine: no step in the level or its slope for the filters to ring from.
        for (int32_t i = 0; i < count; ++i)
            block[i] *= 0.5 - 0.5 * std::cos(M_PI * double(played + i) / double(total));
    }
    if (played + count >= total)
        inputFadeFrames.store(0, std::memory_order_relaxed);
    else
        inputFadePlayed.store(played + count, std::memory_order_relaxed);
}

void CAudioWrapper::onHostEventNone(const CAudioHostEvent&) {}

void CAudioWrapper::applyHostParamEvent(const CAudioHostEvent& event)
{
    const CArray<CAudioExtParam*>& params = extParamList->getParams();
    if (event.index >= uint32_t(params.getCount()))
        return;
    params[int32_t(event.index)]->automate(event.value);
    noteHostPoint(params[int32_t(event.index)]);
}

void CAudioWrapper::noteHostPoint(const CAudioExtParam* ext) noexcept
{
    automationPending.store(true, std::memory_order_release);
    if (ext != nullptr && ext->getParam() != nullptr && ext->getParam()->isFilterMember())
        filterPointPending = true;
}

} // namespace zel
