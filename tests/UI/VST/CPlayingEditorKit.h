#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "UI/CView.h"
#include "UI/CViewArea.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"

namespace zel::test {

// A product editor on a display whose instance a host also plays: the host's set-up and audio
// blocks of a drum-like signal or of silence, and the pixels a view shows meanwhile. Base is a
// fixture with the instance `w`, the host's loop `hostLoop`, the shown editor `shown` and `view`.
template <class Base>
class CPlayingEditor : public Base {
protected:
    static constexpr Steinberg::int32 kBlock = 512;
    static constexpr double kRate = 48000.0;

    void TearDown() override
    {
        if (processing) {
            this->w->setProcessing(false);
            this->w->setActive(false);
        }
        Base::TearDown();
    }

    // The host's sequence before its audio thread calls: stereo buses, set-up, activation.
    void startProcessing()
    {
        using namespace Steinberg::Vst;
        SpeakerArrangement ins[1] = {SpeakerArr::kStereo};
        SpeakerArrangement outs[1] = {SpeakerArr::kStereo};
        auto& w = this->w;
        ASSERT_EQ(w->setBusArrangements(ins, 1, outs, 1), Steinberg::kResultOk);
        ProcessSetup setup{kRealtime, kSample32, kBlock, kRate};
        ASSERT_EQ(w->setupProcessing(setup), Steinberg::kResultOk);
        ASSERT_EQ(w->activateBus(kAudio, kInput, 0, true), Steinberg::kResultTrue);
        ASSERT_EQ(w->activateBus(kAudio, kOutput, 0, true), Steinberg::kResultTrue);
        ASSERT_EQ(w->setActive(true), Steinberg::kResultOk);
        ASSERT_EQ(w->setProcessing(true), Steinberg::kResultOk);
        processing = true;
    }

    // One block of a drum-like signal (a kick every half second, a snare-like noise burst a
    // quarter second after each), or of silence, as the host's audio thread sends it, with the
    // parameter changes the host sends with it (none when null).
    void processBlock(bool drums, Steinberg::Vst::IParameterChanges* changes = nullptr)
    {
        using namespace Steinberg::Vst;
        float left[kBlock], right[kBlock], outLeft[kBlock], outRight[kBlock];
        for (Steinberg::int32 i = 0; i < kBlock; ++i) {
            const double t = double(frame + i) / kRate;
            const double beat = std::fmod(t, 0.5);
            double v = 0.0;
            if (drums) {
                // A falling pitch: 55 Hz plus a sweep that dies away in a few milliseconds.
                v = 0.9 * std::exp(-beat * 18.0) * std::sin(2.0 * M_PI * 55.0 * beat + 8.0 * (1.0 - std::exp(-beat * 30.0)));
                const double snare = std::fmod(t + 0.25, 0.5);
                noise = noise * 1664525u + 1013904223u;
                v += 0.5 * std::exp(-snare * 30.0) * (double(noise >> 8) / double(1u << 24) * 2.0 - 1.0);
            }
            left[i] = right[i] = float(v);
        }
        frame += kBlock;
        float* in[2] = {left, right};
        float* out[2] = {outLeft, outRight};
        AudioBusBuffers inputs[1] = {};
        AudioBusBuffers outputs[1] = {};
        inputs[0].numChannels = 2;
        inputs[0].channelBuffers32 = in;
        outputs[0].numChannels = 2;
        outputs[0].channelBuffers32 = out;
        ProcessData data{};
        data.processMode = kRealtime;
        data.symbolicSampleSize = kSample32;
        data.numSamples = kBlock;
        data.numInputs = 1;
        data.numOutputs = 1;
        data.inputs = inputs;
        data.outputs = outputs;
        data.inputParameterChanges = changes;
        EXPECT_EQ(this->w->process(data), Steinberg::kResultOk);
    }

    // About a block's time of the host's loop after each block, as the audio thread lets it pass.
    void playFor(double seconds, bool drums)
    {
        const int blocks = int(seconds * kRate / kBlock);
        for (int b = 0; b < blocks; ++b) {
            processBlock(drums);
            this->hostLoop.advance(10);
            usleep(10000);
        }
    }

    // The pixels the display shows inside a view of the main window, row by row.
    std::vector<uint32_t> pixelsOf(const std::string& path)
    {
        std::vector<uint32_t> out;
        CView* v = this->view(path);
        if (v == nullptr || v->area == nullptr) {
            ADD_FAILURE() << "no view " << path;
            return out;
        }
        std::vector<uint32_t> pixels;
        int32_t width = 0, height = 0;
        std::string error;
        if (!this->shown.readPixels(pixels, width, height, error)) {
            ADD_FAILURE() << error;
            return out;
        }
        const double* clip = v->area->getClipRect();
        for (int32_t y = int32_t(clip[1]); y < int32_t(clip[1] + clip[3]) && y < height; ++y)
            for (int32_t x = int32_t(clip[0]); x < int32_t(clip[0] + clip[2]) && x < width; ++x)
                out.push_back(pixels[size_t(y) * size_t(width) + size_t(x)]);
        return out;
    }

    bool processing = false;
    int64_t frame = 0;
    uint32_t noise = 1;
};

} // namespace zel::test
