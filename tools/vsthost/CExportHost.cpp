#include "vsthost/CExportHost.h"

#include <algorithm>
#include <thread>

#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "vsthost/CHostApplication.h"
#include "vsthost/CVstEffect.h"

namespace zel {

using namespace Steinberg;

namespace {

// The largest multiple of step at or below value (step > 0, value of either sign).
int64_t floorTo(int64_t value, int64_t step)
{
    const int64_t q = value / step - (value % step != 0 && value < 0 ? 1 : 0);
    return q * step;
}

// The blocks of a render as the exporter cuts them: position 0 is the range start, where the
// output file begins; the input starts latency frames earlier.
class CCycles {
public:
    CCycles(int32 block, uint32 latency) : block(block), latency(latency) {}

    // The silence between the cycle start before the input and the input's first frame.
    int32 silenceBeforeInput() const
    {
        const int64_t start = -int64_t(latency);
        return int32(start - (kCycleOffset() + floorTo(start - kCycleOffset(), block)));
    }

    // The frames of the block that begins at input frame at, of frames in all.
    int32 blockAt(size_t at, size_t frames) const
    {
        const int64_t position = int64_t(at) - int64_t(latency);
        int64_t end = kCycleOffset() + floorTo(position - kCycleOffset(), block) + block;
        if (position < 0)
            end = std::min<int64_t>(end, 0);
        return int32(std::min<int64_t>(end - position, int64_t(frames - at)));
    }

private:
    static int64_t kCycleOffset() { return CExportHost::kCycleOffset; }
    int64_t block;
    uint32 latency;
};

} // namespace

bool CExportHost::render(CVstEffect& effect, CHostApplication& host, const std::vector<uint8_t>& state, double rate,
                         int32 blockFrames, const CWavFile::CChannels& input, CWavFile::CChannels& output,
                         CResult& result, std::string& error)
{
    return render({&effect}, {&host}, state, rate, blockFrames, input, output, result, error);
}

bool CExportHost::render(const std::vector<CVstEffect*>& effects, const std::vector<CHostApplication*>& hosts,
                         const std::vector<uint8_t>& state, double rate, int32 blockFrames,
                         const CWavFile::CChannels& input, CWavFile::CChannels& output, CResult& result,
                         std::string& error, const CLane* lane, int preparingBlocks)
{
    const int32 channels = int32(std::min(input.size(), output.size()));
    std::vector<std::vector<float>> silence(output.size(), std::vector<float>(size_t(blockFrames), 0.0f));
    std::vector<float*> pointers(output.size());
    tresult processed = kResultOk;
    // One block in place through the chain: the buffers hold the input when the block starts.
    auto chainBlock = [&](int32 frames, int32 mode, int64_t position) {
        for (CVstEffect* effect : effects) {
            if (lane != nullptr)
                effect->queueChange(lane->id, 0, lane->valueAt(position));
            effect->setBlockMode(mode);
            if (processed == kResultOk)
                processed = effect->process(pointers.data(), channels, pointers.data(), int32(output.size()), frames);
        }
    };
    auto silentBlock = [&](int32 frames, int32 mode) {
        for (size_t c = 0; c < silence.size(); ++c) {
            std::fill(silence[c].begin(), silence[c].begin() + frames, 0.0f);
            pointers[c] = silence[c].data();
        }
        chainBlock(frames, mode, 0);
    };
    auto latencies = [&] {
        uint32 sum = 0;
        for (CVstEffect* effect : effects)
            sum += effect->getLatencySamples();
        return sum;
    };
    const CVstEffect::CStartCalls calls{1, false, false, true};

    for (CVstEffect* effect : effects)
        if (!effect->start(rate, blockFrames, false, false, error, calls))
            return false;
    latencies();
    std::thread([&] {
        for (int i = 0; i < kStandingBlocks; ++i)
            silentBlock(blockFrames, Vst::kRealtime);
    }).join();

    for (CVstEffect* effect : effects)
        if (!effect->start(rate, blockFrames, false, false, error, calls))
            return false;
    result.latency = latencies();
    for (size_t e = 0; e < effects.size(); ++e) {
        CVstEffect& effect = *effects[e];
        hosts[e]->takeRestartFlags();
        if (effect.setState(state) != kResultOk) {
            error = "the effect did not take the state";
            return false;
        }
        const int32 restart = hosts[e]->takeRestartFlags();
        if ((restart & Vst::kLatencyChanged) != 0)
            result.latency = latencies();
        for (const auto& p : effect.getParameters()) {
            if ((p.flags & Vst::ParameterInfo::kIsProgramChange) != 0)
                continue;
            const double value = effect.getController()->getParamNormalized(p.id);
            const double kept = double(float(value));
            if ((restart & Vst::kParamValuesChanged) != 0 && kept != value)
                effect.getController()->setParamNormalized(p.id, kept);
            effect.queueChange(p.id, 0, kept);
        }
    }

    const size_t frames = input.empty() ? 0 : input[0].size();
    const CCycles cycles(blockFrames, result.latency);
    std::thread([&] {
        for (int i = 0; i < preparingBlocks; ++i)
            silentBlock(blockFrames, i < kRealtimeBlocks ? Vst::kRealtime : Vst::kOffline);
        if (const int32 gap = cycles.silenceBeforeInput(); gap > 0)
            silentBlock(gap, Vst::kOffline);
        for (size_t at = 0; at < frames && processed == kResultOk;) {
            const int32 n = cycles.blockAt(at, frames);
            for (size_t c = 0; c < output.size(); ++c) {
                if (c < input.size())
                    std::copy(input[c].begin() + long(at), input[c].begin() + long(at) + n, output[c].begin() + long(at));
                pointers[c] = output[c].data() + at;
            }
            chainBlock(n, Vst::kOffline, int64_t(at) - int64_t(result.latency));
            at += size_t(n);
        }
    }).join();
    if (processed != kResultOk) {
        error = "process failed (" + std::to_string(processed) + ")";
        return false;
    }
    result.finalLatency = 0;
    for (CVstEffect* effect : effects)
        result.finalLatency += effect->cycleAfterRender();
    return true;
}

} // namespace zel
