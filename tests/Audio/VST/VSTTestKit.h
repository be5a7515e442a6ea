#pragma once

#include "pluginterfaces/base/ftypes.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/vsttypes.h"

namespace zel::test {

// The product's class id, as its factory lists it.
inline constexpr Steinberg::uint8 productCid[16] = {0xC4, 0x65, 0x3D, 0xA8, 0x88, 0x88, 0x41, 0x64,
                                                    0xBD, 0x1B, 0x33, 0xC7, 0x0E, 0xFE, 0x06, 0x10};

// The rate the hosted tests run at, and the block a host hands a whole effect.
inline constexpr double kRate = 48000.0;
inline constexpr Steinberg::int32 kBlock = 512;

// The short block of the wrapper's own tests, and the trim parameter of their test effect.
inline constexpr Steinberg::int32 kFrames = 64;
inline constexpr Steinberg::Vst::ParamID kTrim = 7;
// The product's Output gain among the host's parameters.
inline constexpr Steinberg::Vst::ParamID kOutGain = 1;

// A host's block of 32-bit samples: one input and one output bus of `channels` channels over the
// caller's channel pointers, with the caller's parameter changes if any. It points into itself:
// made where it is used, never copied.
struct COneBusBlock {
    COneBusBlock(float** in, float** out, Steinberg::int32 channels, Steinberg::int32 frames,
               Steinberg::int32 mode = Steinberg::Vst::kRealtime,
               Steinberg::Vst::IParameterChanges* changes = nullptr)
    {
        inputs.numChannels = outputs.numChannels = channels;
        inputs.channelBuffers32 = in;
        outputs.channelBuffers32 = out;
        data.processMode = mode;
        data.symbolicSampleSize = Steinberg::Vst::kSample32;
        data.numSamples = frames;
        data.numInputs = 1;
        data.numOutputs = 1;
        data.inputs = &inputs;
        data.outputs = &outputs;
        data.inputParameterChanges = changes;
    }
    COneBusBlock(const COneBusBlock&) = delete;
    COneBusBlock& operator=(const COneBusBlock&) = delete;

    Steinberg::Vst::AudioBusBuffers inputs{};
    Steinberg::Vst::AudioBusBuffers outputs{};
    Steinberg::Vst::ProcessData data{};
};

} // namespace zel::test
