// The band split at neutral settings (no shaping in any band) as the product bundle plays it at
// the common sample rates: the bands are laid out below half of each rate, so the level of a
// tone does not depend on the rate the host runs at.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "vsthost/CHostApplication.h"
#include "vsthost/CVstBundle.h"
#include "vsthost/CVstEffect.h"
#include "VSTTestKit.h"

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

using zel::test::kBlock;

class NeutralResponse : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        bundle = new zel::CVstBundle;
        std::string error;
        ASSERT_TRUE(bundle->open(ZEL_PRODUCT_BUNDLE, error)) << error;
    }
    static void TearDownTestSuite()
    {
        delete bundle;
        bundle = nullptr;
    }

    static void set(zel::CVstEffect& effect, const std::string& title, double normalised)
    {
        for (const auto& p : effect.getParameters())
            if (p.title == title) {
                effect.getController()->setParamNormalized(p.id, normalised);
                effect.queueChange(p.id, 0, normalised);
                return;
            }
        ADD_FAILURE() << "no parameter " << title;
    }

    // The output level, in dB relative to the input, of a stereo sine through an instance at
    // neutral settings with the given band count, once the band filters have settled.
    double neutralGain(double rate, double frequency, int bands)
    {
        zel::CVstEffect effect;
        std::string error;
        EXPECT_TRUE(effect.create(*bundle, bundle->findAudioEffect()->cid, host, error)) << error;
        EXPECT_EQ(effect.setBusArrangements({SpeakerArr::kStereo}, {SpeakerArr::kStereo}), kResultOk);
        EXPECT_TRUE(effect.start(rate, kBlock, false, false, error)) << error;
        set(effect, "FXLo", 0.0);
        set(effect, "FXHi", 0.0);
        set(effect, "Bands", (bands - 3) / 27.0);

        const size_t frames = size_t(rate);
        std::vector<float> in(frames), out0(frames), out1(frames);
        for (size_t f = 0; f < frames; ++f)
            in[f] = float(0.25 * std::sin(2 * M_PI * frequency * double(f) / rate));
        for (size_t at = 0; at < frames; at += kBlock) {
            const int32 n = int32(std::min(frames - at, size_t(kBlock)));
            const float* ip[2] = {in.data() + at, in.data() + at};
            float* op[2] = {out0.data() + at, out1.data() + at};
            EXPECT_EQ(effect.process(ip, 2, op, 2, n), kResultOk);
        }
        // The last half second, past every crossfade and filter start.
        double sumIn = 0, sumOut = 0;
        for (size_t f = frames / 2; f < frames; ++f) {
            sumIn += 2.0 * double(in[f]) * in[f];
            sumOut += double(out0[f]) * out0[f] + double(out1[f]) * out1[f];
        }
        return 10.0 * std::log10(sumOut / sumIn);
    }

    static zel::CVstBundle* bundle;
    zel::CHostApplication host;
};

zel::CVstBundle* NeutralResponse::bundle = nullptr;

TEST_F(NeutralResponse, TonesKeepTheirLevelAtEveryCommonRate)
{
    for (int bands : {3, 10, 30}) {
        // Three bands reach 20 kHz with their last one: below 44.1 kHz the layout is placed lower
        // instead of losing that band, which kept only tones up to about 1 kHz level.
        for (double frequency : {100.0, 1000.0, 5000.0}) {
            const double reference = neutralGain(48000.0, frequency, bands);
            for (double rate : {22050.0, 32000.0, 44100.0})
                EXPECT_NEAR(neutralGain(rate, frequency, bands), reference, 0.5)
                    << bands << " bands, " << frequency << " Hz at " << rate << " Hz";
        }
    }
}

} // namespace
