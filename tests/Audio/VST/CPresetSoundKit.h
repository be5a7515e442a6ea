#pragma once

// The factory presets as a user hears them, shared by the sound tests on generated signals and on
// recordings: the product bundle loaded through the headless host, a preset chosen by its name,
// a signal rendered, and what the preset changed measured and held against its description.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "support/CTransientAnalysis.h"
#include "vsthost/CHostApplication.h"
#include "vsthost/CVstBundle.h"
#include "vsthost/CVstEffect.h"
#include "VSTTestKit.h"

namespace zel::test {

class CPresetSoundKit {
public:
    using Channels = CTransientAnalysis::Channels;

    // What a preset changed on one signal: the attack-to-body change per band (full, low, mid,
    // high) and the RMS and peak changes, all in dB.
    struct CChange {
        double attack[CTransientAnalysis::kBandCount] = {};
        double rms = 0.0;
        double peak = 0.0;
    };

    // What a description promises for the full signal and the low, mid and high bands: '+'
    // attacks stand out at least 1.5 dB more, '-' at least 1.5 dB less, '0' changed by less than
    // 1.5 dB (a part the preset leaves alone), 'c' a cut of at least 1.5 dB that is deeper than
    // the low and the mid band's (aimed at the highs), 'g' a gentle cut of 0.5 to 2.5 dB, 'r' and
    // 's' attacks raised or lowered by at least 0.5 dB (a change sure in its sign where its size
    // varies with the source), '.' not promised.
    static void expectShape(const char* shape, const CChange& change) { EXPECT_EQ(shapeMisses(shape, change), ""); }

    // The parts of a shape the change misses, one line each; empty when it holds.
    static std::string shapeMisses(const char* shape, const CChange& change)
    {
        std::string misses;
        const auto miss = [&](bool held, const char* band, const char* what, double c) {
            if (!held)
                misses += std::string(band) + " " + what + ": " + std::to_string(c) + " dB\n";
        };
        for (int b = 0; b < CTransientAnalysis::kBandCount && shape[b] != '\0'; ++b) {
            const char want = shape[b];
            const double c = change.attack[b];
            const char* band = CTransientAnalysis::bandName(b);
            if (want == '+') {
                miss(c >= 1.5, band, "not raised by 1.5 dB", c);
            } else if (want == '-') {
                miss(c <= -1.5, band, "not lowered by 1.5 dB", c);
            } else if (want == '0') {
                miss(std::fabs(c) < 1.5, band, "moved by 1.5 dB or more", c);
            } else if (want == 'c') {
                miss(c <= -1.5, band, "not cut by 1.5 dB", c);
                miss(c < change.attack[CTransientAnalysis::kLow], band, "not cut deeper than the lows", c);
                miss(c < change.attack[CTransientAnalysis::kMid], band, "not cut deeper than the mids", c);
            } else if (want == 'r') {
                miss(c >= 0.5, band, "not raised by 0.5 dB", c);
            } else if (want == 's') {
                miss(c <= -0.5, band, "not lowered by 0.5 dB", c);
            } else if (want == 'g') {
                miss(c <= -0.5 && c >= -2.5, band, "not a cut of 0.5 to 2.5 dB", c);
            }
        }
        return misses;
    }

    static void printHeader()
    {
        std::printf("%-26s %-8s %7s %7s %7s %7s %7s %7s\n", "preset", "signal", "full", "low", "mid", "high", "RMS",
                    "peak");
    }

    static void printRow(const char* preset, const char* signal, const CChange& c)
    {
        std::printf("%-26s %-8s %+7.2f %+7.2f %+7.2f %+7.2f %+7.2f %+7.2f\n", preset, signal, c.attack[0],
                    c.attack[1], c.attack[2], c.attack[3], c.rms, c.peak);
    }

    // Renders the signal in whole blocks (the last one shorter).
    static Channels render(CVstEffect& effect, const Channels& in)
    {
        const size_t frames = in[0].size();
        Channels out(in.size(), std::vector<float>(frames, 0.0f));
        for (size_t at = 0; at < frames; at += size_t(kBlock)) {
            const auto n = Steinberg::int32(std::min(frames - at, size_t(kBlock)));
            const float* ip[2] = {in[0].data() + at, in[1].data() + at};
            float* op[2] = {out[0].data() + at, out[1].data() + at};
            EXPECT_EQ(effect.process(ip, 2, op, 2, n), Steinberg::kResultOk);
        }
        return out;
    }

    // A host parameter change that lands on a frame of the signal.
    struct CTimedChange {
        size_t frame;
        Steinberg::Vst::ParamID id;
        double value;
    };

    // Renders as render() does, each change delivered in the block that holds its frame, at its
    // offset there (the controller told first, as a host's automation does).
    static Channels render(CVstEffect& effect, const Channels& in, const std::vector<CTimedChange>& changes)
    {
        const size_t frames = in[0].size();
        Channels out(in.size(), std::vector<float>(frames, 0.0f));
        for (size_t at = 0; at < frames; at += size_t(kBlock)) {
            const auto n = Steinberg::int32(std::min(frames - at, size_t(kBlock)));
            for (const CTimedChange& c : changes)
                if (c.frame >= at && c.frame < at + size_t(n)) {
                    effect.getController()->setParamNormalized(c.id, c.value);
                    effect.queueChange(c.id, Steinberg::int32(c.frame - at), c.value);
                }
            const float* ip[2] = {in[0].data() + at, in[1].data() + at};
            float* op[2] = {out[0].data() + at, out[1].data() + at};
            EXPECT_EQ(effect.process(ip, 2, op, 2, n), Steinberg::kResultOk);
        }
        return out;
    }

    // The host parameter of that title; 0 with a failure when there is none.
    static Steinberg::Vst::ParamID parameterId(CVstEffect& effect, const std::string& title)
    {
        for (const auto& p : effect.getParameters())
            if (p.title == title)
                return p.id;
        ADD_FAILURE() << "no parameter " << title;
        return 0;
    }

    explicit CPresetSoundKit(CVstBundle& bundle) : bundle(bundle) {}

    // A fresh instance on stereo buses with the factory program of that name, running.
    std::unique_ptr<CVstEffect> withProgram(const std::string& name, double rate)
    {
        using namespace Steinberg;
        using namespace Steinberg::Vst;
        auto effect = std::make_unique<CVstEffect>();
        std::string error;
        EXPECT_TRUE(effect->create(bundle, bundle.findAudioEffect()->cid, host, error)) << error;
        EXPECT_EQ(effect->setBusArrangements({SpeakerArr::kStereo}, {SpeakerArr::kStereo}), kResultOk);
        EXPECT_TRUE(effect->start(rate, kBlock, false, false, error)) << error;
        const CVstEffect::CParameter* program = effect->findProgramParameter();
        if (program == nullptr) {
            ADD_FAILURE() << "no program parameter";
            return effect;
        }
        int32 index = -1;
        for (int32 i = 0; i <= program->stepCount && index < 0; ++i)
            if (effect->valueText(program->id, double(i) / std::max(program->stepCount, 1)) == name)
                index = i;
        EXPECT_GE(index, 0) << name;
        EXPECT_TRUE(effect->selectProgram(index));
        // The host's next block carries the change, its next main-thread call completes it, and
        // a stretch of silence lets the switch's crossfades end.
        EXPECT_EQ(effect->process(static_cast<const float* const*>(nullptr), 0, nullptr, 0, 0), kResultOk);
        effect->getLatencySamples();
        const Channels silence(2, std::vector<float>(size_t(rate / 4), 0.0f));
        render(*effect, silence);
        return effect;
    }

    // The preset's changes on a signal whose hits start at the frames given.
    CChange measure(const std::string& preset, const Channels& in, const std::vector<size_t>& hits, double rate)
    {
        return measure(preset, in, CTransientAnalysis::analyse(in, rate, hits), rate);
    }

    // The same, given the input's own analysis (the same for every preset played on it).
    CChange measure(const std::string& preset, const Channels& in, const CTransientAnalysis::CResult& before,
                    double rate)
    {
        auto effect = withProgram(preset, rate);
        const Channels out = render(*effect, in);
        const size_t latency = effect->getLatencySamples();
        // The output is measured on the hits the input could be measured on: where a band of the
        // input's body is digital silence, the output's (its filters' and detectors' tails) need
        // not be, and the two means would be over different hits.
        const auto after = CTransientAnalysis::analyse(out, rate, before.hitsUsed, latency);
        EXPECT_EQ(after.hitsMeasured, before.hitsMeasured);
        EXPECT_GT(before.hitsMeasured, 8u);
        CChange change;
        for (int b = 0; b < CTransientAnalysis::kBandCount; ++b)
            change.attack[b] = after.attackToBody[b] - before.attackToBody[b];
        change.rms = after.rmsDb - before.rmsDb;
        change.peak = after.peakDb - before.peakDb;
        return change;
    }

private:
    CVstBundle& bundle;
    CHostApplication host;
};

} // namespace zel::test
