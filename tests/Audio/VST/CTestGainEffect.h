#pragma once

#include <atomic>

#include "Audio/VST/CSingleComponentEffect.h"
#include "CCallTrace.h"

namespace zel::test {

// A small effect on the single-component base, standing in for the product's effect in the
// test bundle: a gain (0 to 2 linear, id 0), a bypass (id 1) and three programs that set the
// gain (id 999). The processing side keeps its own atomic copies of the values, taken from the
// controller calls and from the block's parameter queues, so it needs no message from the host.
class CTestGainEffect : public CSingleComponentEffect {
public:
    static constexpr Steinberg::Vst::ParamID kGainId = 0;
    static constexpr Steinberg::Vst::ParamID kBypassId = 1;
    static constexpr Steinberg::Vst::ParamID kProgramId = 999;
    static constexpr int32 kProgramCount = 3;
    // The state: "ZTGE", then the gain as a little-endian double, the bypass and the program as
    // little-endian 32-bit integers.
    static constexpr int32 kStateSize = 4 + 8 + 4 + 4;

    static Steinberg::FUnknown* createInstance(void* context);

    tresult PLUGIN_API initialize(Steinberg::FUnknown* context) override;
    tresult PLUGIN_API terminate() override;
    tresult PLUGIN_API activateBus(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir, int32 index,
                                   TBool state) override;
    tresult PLUGIN_API setActive(TBool state) override;
    tresult PLUGIN_API setupProcessing(Steinberg::Vst::ProcessSetup& setup) override;
    uint32 PLUGIN_API getLatencySamples() override;
    tresult PLUGIN_API setBusArrangements(Steinberg::Vst::SpeakerArrangement* inputs, int32 numIns,
                                          Steinberg::Vst::SpeakerArrangement* outputs, int32 numOuts) override;
    tresult PLUGIN_API canProcessSampleSize(int32 symbolicSampleSize) override;
    tresult PLUGIN_API setProcessing(TBool state) override;
    tresult PLUGIN_API process(Steinberg::Vst::ProcessData& data) override;
    tresult PLUGIN_API setState(Steinberg::IBStream* state) override;
    tresult PLUGIN_API getState(Steinberg::IBStream* state) override;
    tresult PLUGIN_API setParamNormalized(Steinberg::Vst::ParamID tag, Steinberg::Vst::ParamValue value) override;
    // Traced only, for the detailed trace of a host's calls.
    Steinberg::Vst::ParamValue PLUGIN_API getParamNormalized(Steinberg::Vst::ParamID tag) override;
    Steinberg::Vst::ParamValue PLUGIN_API normalizedParamToPlain(Steinberg::Vst::ParamID tag,
                                                                 Steinberg::Vst::ParamValue value) override;
    Steinberg::Vst::ParamValue PLUGIN_API plainParamToNormalized(Steinberg::Vst::ParamID tag,
                                                                 Steinberg::Vst::ParamValue plain) override;
    tresult PLUGIN_API getParamStringByValue(Steinberg::Vst::ParamID tag, Steinberg::Vst::ParamValue value,
                                             Steinberg::Vst::String128 string) override;
    tresult PLUGIN_API getParameterInfo(int32 paramIndex, Steinberg::Vst::ParameterInfo& info) override;
    tresult PLUGIN_API setComponentHandler(Steinberg::Vst::IComponentHandler* handler) override;

private:
    void applyValue(Steinberg::Vst::ParamID id, double value);
    template <class Sample> void render(Steinberg::Vst::ProcessData& data, Sample** in, Sample** out);

    std::atomic<double> gainNorm{0.5};
    std::atomic<bool> bypass{false};
    std::atomic<int32> program{0};
    // The host's calls, for the tests of a host's call sequence.
    CCallTrace trace;
};

} // namespace zel::test
