/*
 * A gain and bypass effect for tests that records many of the host's calls in a trace before
 * passing them to the base class. Parameter values arrive by three routes: controller calls, the
 * block's parameter queues and a restored state. The first two go through applyValue, while
 * setState checks its bytes and stores the values itself. All end in the same atomics, which the
 * sample loop reads and getState saves. In a block, process applies a program change first, then
 * render walks the gain and bypass points in step with the samples.
 */
#include "CTestGainEffect.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Audio/VST/CPluginFactory.h"
#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"

namespace zel::test {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// Normalized gains, indexed by program number, so the order must match the names appended in
// initialize. The sample loop doubles them: 0.5 plays at unity, 0.25 at half and 1.0 at twice the
// input.
const double programGains[CTestGainEffect::kProgramCount] = {0.5, 0.25, 1.0};

// Nothing refers to this object by name; its construction is what hands createInstance to the
// plug-in factory.
const CPluginFactory::CEffectRegistration registration(&CTestGainEffect::createInstance,
                                                       CPluginFactory::CEffectRegistration::Kind::replacement);

} // namespace

// Returns a new object through its IAudioProcessor base, which then converts to FUnknown. The
// caller receives the only pointer to it.
FUnknown* CTestGainEffect::createInstance(void* /*context*/)
{
    return static_cast<IAudioProcessor*>(new CTestGainEffect);
}

tresult PLUGIN_API CTestGainEffect::initialize(FUnknown* context)
{
    // Started ahead of the base call, so the trace is already running if the base initialization
    // fails and returns early.
    trace.start();
    const tresult result = CSingleComponentEffect::initialize(context);
    if (result != kResultOk)
        return result;
    addAudioInput(STR16("Audio In"), SpeakerArr::kStereo);
    addAudioOutput(STR16("Audio Out"), SpeakerArr::kStereo);
    // The default comes from the atomic itself, so controller and processing side start from the
    // same value, 0.5, which is unity gain.
    parameters.addParameter(STR16("Gain"), STR16("x"), 0, gainNorm.load(), ParameterInfo::kCanAutomate, kGainId);
    parameters.addParameter(STR16("Bypass"), nullptr, 1, 0, ParameterInfo::kCanAutomate | ParameterInfo::kIsBypass,
                            kBypassId);
    // Three strings give the list a step count of 2, so programs 0, 1 and 2 sit at normalized 0,
    // 0.5 and 1. applyValue and setState rely on this spacing through kProgramCount - 1; adding a
    // program means changing the names, the gains and the count together. The parameter container
    // takes ownership of the raw pointer.
    auto* programs = new StringListParameter(STR16("Program"), kProgramId, nullptr,
                                             ParameterInfo::kIsList | ParameterInfo::kIsProgramChange);
    programs->appendString(STR16("Default"));
    programs->appendString(STR16("Drums:Tight Kick"));
    programs->appendString(STR16("Loud"));
    parameters.addParameter(programs);
    return kResultOk;
}

tresult PLUGIN_API CTestGainEffect::terminate()
{
    trace.write();
    return CSingleComponentEffect::terminate();
}

tresult PLUGIN_API CTestGainEffect::activateBus(MediaType type, BusDirection dir, int32 index, TBool state)
{
    trace.add("activateBus", state ? 1 : 0);
    return CSingleComponentEffect::activateBus(type, dir, index, state);
}

tresult PLUGIN_API CTestGainEffect::setActive(TBool state)
{
    trace.add("setActive", state ? 1 : 0);
    return CSingleComponentEffect::setActive(state);
}

tresult PLUGIN_API CTestGainEffect::setupProcessing(ProcessSetup& setup)
{
    trace.addSetup(setup);
    return CSingleComponentEffect::setupProcessing(setup);
}

uint32 PLUGIN_API CTestGainEffect::getLatencySamples()
{
    trace.add("getLatencySamples");
    return CSingleComponentEffect::getLatencySamples();
}

tresult PLUGIN_API CTestGainEffect::setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                                       SpeakerArrangement* outputs, int32 numOuts)
{
    if (numIns != 1 || numOuts != 1 || inputs == nullptr || outputs == nullptr)
        return kResultFalse;
    // Only equal mono or equal stereo layouts are accepted as asked. Mono in with stereo out, for
    // example, sets stereo on both sides and still returns kResultFalse, which tells the host that
    // its request was not taken.
    const int32 channels = SpeakerArr::getChannelCount(inputs[0]);
    if (inputs[0] == outputs[0] && (channels == 1 || channels == 2))
        return CSingleComponentEffect::setBusArrangements(inputs, numIns, outputs, numOuts);
    // Anything else falls back to stereo on both sides, which the host may take or refuse.
    SpeakerArrangement stereo = SpeakerArr::kStereo;
    CSingleComponentEffect::setBusArrangements(&stereo, 1, &stereo, 1);
    return kResultFalse;
}

tresult PLUGIN_API CTestGainEffect::canProcessSampleSize(int32 symbolicSampleSize)
{
    // Both sample sizes work because render is a template over the sample type and process picks
    // the matching buffers.
    return symbolicSampleSize == kSample32 || symbolicSampleSize == kSample64 ? kResultTrue : kResultFalse;
}

tresult PLUGIN_API CTestGainEffect::setProcessing(TBool state)
{
    trace.add("setProcessing", state ? 1 : 0);
    return kResultOk;
}

// Turns a normalized value into the processing side's state; it does not touch the controller's
// parameters. Called from setParamNormalized as well as from process and render, hence the atomic
// stores. Ids other than the three known ones are ignored.
void CTestGainEffect::applyValue(ParamID id, double value)
{
    value = std::clamp(value, 0.0, 1.0);
    if (id == kGainId) {
        gainNorm.store(value);
    } else if (id == kBypassId) {
        bypass.store(value >= 0.5);
    } else if (id == kProgramId) {
        // The clamp above keeps the index within 0 to 2, so the table lookup stays in bounds. A
        // value of 0.5 gives 0.5 * 2 = 1, program 1, and stores a gain of 0.25.
        const int32 index = int32(std::lround(value * (kProgramCount - 1)));
        program.store(index);
        gainNorm.store(programGains[index]);
    }
}

// The base call comes first, so a value the controller refuses never reaches the processing side.
// Choosing a program also moves the gain: applyValue stores it, and the Gain parameter is then set
// to match. That second call names EditController directly, so it adds no trace entry and does not
// apply the gain again.
tresult PLUGIN_API CTestGainEffect::setParamNormalized(ParamID tag, ParamValue value)
{
    trace.addDetail("setParamNormalized", int(tag));
    const tresult result = EditController::setParamNormalized(tag, value);
    if (result != kResultOk)
        return result;
    applyValue(tag, value);
    if (tag == kProgramId)
        EditController::setParamNormalized(kGainId, gainNorm.load());
    return kResultOk;
}

ParamValue PLUGIN_API CTestGainEffect::getParamNormalized(ParamID tag)
{
    trace.addDetail("getParamNormalized", int(tag));
    return EditController::getParamNormalized(tag);
}

ParamValue PLUGIN_API CTestGainEffect::normalizedParamToPlain(ParamID tag, ParamValue value)
{
    trace.addDetail("normalizedParamToPlain", int(tag));
    return EditController::normalizedParamToPlain(tag, value);
}

ParamValue PLUGIN_API CTestGainEffect::plainParamToNormalized(ParamID tag, ParamValue plain)
{
    trace.addDetail("plainParamToNormalized", int(tag));
    return EditController::plainParamToNormalized(tag, plain);
}

tresult PLUGIN_API CTestGainEffect::getParamStringByValue(ParamID tag, ParamValue value, String128 string)
{
    trace.addDetail("getParamStringByValue", int(tag));
    return EditController::getParamStringByValue(tag, value, string);
}

tresult PLUGIN_API CTestGainEffect::getParameterInfo(int32 paramIndex, ParameterInfo& info)
{
    // The detail recorded here is the parameter's position in the list, not its id as in the calls
    // above.
    trace.addDetail("getParameterInfo", int(paramIndex));
    return CSingleComponentEffect::getParameterInfo(paramIndex, info);
}

tresult PLUGIN_API CTestGainEffect::setComponentHandler(IComponentHandler* handler)
{
    trace.addDetail("setComponentHandler", handler != nullptr ? 1 : 0);
    return EditController::setComponentHandler(handler);
}

template <class Sample> void CTestGainEffect::render(ProcessData& data, Sample** in, Sample** out)
{
    // The gain and bypass queues are walked beside the samples, so each point takes effect at
    // its own offset.
    IParamValueQueue* queues[2] = {};
    // The first point not yet applied in each queue. It carries over from the sample loop to the
    // loop after it, so no point is applied twice.
    int32 next[2] = {};
    if (IParameterChanges* changes = data.inputParameterChanges) {
        for (int32 i = 0; i < changes->getParameterCount(); ++i) {
            IParamValueQueue* queue = changes->getParameterData(i);
            // The ids 0 and 1 double as indices into the two arrays, and applyValue later gets the
            // index back as the id. Program changes are left out because process has already
            // applied them.
            if (queue != nullptr && (queue->getParameterId() == kGainId || queue->getParameterId() == kBypassId))
                queues[queue->getParameterId()] = queue;
        }
    }
    const int32 channels = std::min(data.inputs[0].numChannels, data.outputs[0].numChannels);
    for (int32 s = 0; s < data.numSamples; ++s) {
        for (int32 q = 0; q < 2; ++q) {
            if (queues[q] == nullptr)
                continue;
            int32 offset = 0;
            ParamValue value = 0;
            // Applies the points due at or before this sample, relying on the queue being sorted
            // by offset. With points at 0 and 32 in a block of 64 frames, samples 0 to 31 use the
            // first value and samples 32 to 63 the second. Several points at one offset are all
            // taken, and the last one wins.
            while (next[q] < queues[q]->getPointCount() && queues[q]->getPoint(next[q], offset, value) == kResultOk &&
                   offset <= s) {
                applyValue(ParamID(q), value);
                ++next[q];
            }
        }
        // Read again for every sample, since a point may just have changed either value. Relaxed
        // order is enough because the two atomics publish no other data. Bypass is a factor of 1,
        // the same as a normalized gain of 0.5.
        const Sample gain = bypass.load(std::memory_order_relaxed) ? Sample(1)
                                                                    : Sample(2 * gainNorm.load(std::memory_order_relaxed));
        for (int32 c = 0; c < channels; ++c)
            out[c][s] = in[c][s] * gain;
    }
    // Points at or beyond the block's end (every point of a block of 0 frames) still count.
    for (int32 q = 0; q < 2; ++q) {
        int32 offset = 0;
        ParamValue value = 0;
        for (; queues[q] != nullptr && next[q] < queues[q]->getPointCount(); ++next[q])
            if (queues[q]->getPoint(next[q], offset, value) == kResultOk)
                applyValue(ParamID(q), value);
    }
    // Output channels with no matching input are filled with silence instead of keeping whatever
    // the host's buffer held.
    for (int32 c = channels; c < data.outputs[0].numChannels; ++c)
        std::memset(out[c], 0, sizeof(Sample) * size_t(data.numSamples));
}

tresult PLUGIN_API CTestGainEffect::process(ProcessData& data)
{
    trace.addProcess(data);
    if (data.inputParameterChanges != nullptr) {
        // A program change comes without an offset of interest: it applies at the block start.
        for (int32 i = 0; i < data.inputParameterChanges->getParameterCount(); ++i) {
            // Only the last point of the program queue counts. It is applied before render runs,
            // so a gain point in the same block overrides the gain that the program set.
            IParamValueQueue* queue = data.inputParameterChanges->getParameterData(i);
            int32 offset = 0;
            ParamValue value = 0;
            if (queue != nullptr && queue->getParameterId() == kProgramId && queue->getPointCount() > 0 &&
                queue->getPoint(queue->getPointCount() - 1, offset, value) == kResultOk)
                applyValue(kProgramId, value);
        }
    }
    if (data.numInputs < 1 || data.numOutputs < 1 || data.inputs == nullptr || data.outputs == nullptr) {
        // A flush without buffers: every point applies now, in order.
        for (int32 i = 0; data.inputParameterChanges != nullptr && i < data.inputParameterChanges->getParameterCount();
             ++i) {
            IParamValueQueue* queue = data.inputParameterChanges->getParameterData(i);
            if (queue == nullptr || (queue->getParameterId() != kGainId && queue->getParameterId() != kBypassId))
                continue;
            // getPoint needs somewhere to put the offset, but with no samples to place it against,
            // only the order of the points matters.
            int32 offset = 0;
            ParamValue value = 0;
            for (int32 p = 0; p < queue->getPointCount(); ++p)
                if (queue->getPoint(p, offset, value) == kResultOk)
                    applyValue(queue->getParameterId(), value);
        }
        return kResultOk;
    }
    // Cleared so that no output channel is flagged silent, whatever the host left in the field.
    data.outputs[0].silenceFlags = 0;
    if (data.symbolicSampleSize == kSample64)
        render(data, data.inputs[0].channelBuffers64, data.outputs[0].channelBuffers64);
    else
        render(data, data.inputs[0].channelBuffers32, data.outputs[0].channelBuffers32);
    return kResultOk;
}

tresult PLUGIN_API CTestGainEffect::getState(IBStream* state)
{
    if (state == nullptr)
        return kInvalidArgument;
    // Values are split into bytes by shifting, so the layout does not depend on the machine's byte
    // order. A gain of 0.5 has the bits 0x3FE0000000000000, so bytes 4 to 9 are 0, byte 10 is 0xE0
    // and byte 11 is 0x3F. Bypass fills bytes 12 to 15 and the program bytes 16 to 19.
    uint8 bytes[kStateSize];
    std::memcpy(bytes, "ZTGE", 4);
    const double gain = gainNorm.load();
    uint64 bits = 0;
    std::memcpy(&bits, &gain, 8);
    for (int i = 0; i < 8; ++i)
        bytes[4 + i] = uint8(bits >> (8 * i));
    const uint32 words[2] = {bypass.load() ? 1u : 0u, uint32(program.load())};
    for (int w = 0; w < 2; ++w)
        for (int i = 0; i < 4; ++i)
            bytes[12 + 4 * w + i] = uint8(words[w] >> (8 * i));
    // A short write counts as a failure even when the stream itself reports success.
    int32 written = 0;
    if (state->write(bytes, kStateSize, &written) != kResultOk || written != kStateSize)
        return kResultFalse;
    return kResultOk;
}

tresult PLUGIN_API CTestGainEffect::setState(IBStream* state)
{
    trace.add("setState");
    if (state == nullptr)
        return kInvalidArgument;
    uint8 bytes[kStateSize + 1];
    int32 read = 0;
    // One byte more than a state: a longer stream is not ours either.
    if (state->read(bytes, kStateSize + 1, &read) != kResultOk || read != kStateSize ||
        std::memcmp(bytes, "ZTGE", 4) != 0)
        return kResultFalse;
    uint64 bits = 0;
    for (int i = 0; i < 8; ++i)
        bits |= uint64(bytes[4 + i]) << (8 * i);
    double gain = 0;
    std::memcpy(&gain, &bits, 8);
    uint32 words[2] = {};
    for (int w = 0; w < 2; ++w)
        for (int i = 0; i < 4; ++i)
            words[w] |= uint32(bytes[12 + 4 * w + i]) << (8 * i);
    // Every field is checked before anything is stored, so a refused state leaves the effect as it
    // was. The gain test is written as a negated range because a NaN fails both comparisons and is
    // thereby refused as well.
    if (!(gain >= 0.0 && gain <= 1.0) || words[0] > 1 || words[1] >= uint32(kProgramCount))
        return kResultFalse;
    gainNorm.store(gain);
    bypass.store(words[0] != 0);
    program.store(int32(words[1]));
    // Brings the controller's parameters in line with the atomics. The base method is called
    // rather than this class's override, which would load the program's own gain: a state with
    // gain 0.3 and program 1 keeps 0.3 instead of falling to 0.25.
    EditController::setParamNormalized(kGainId, gain);
    EditController::setParamNormalized(kBypassId, words[0]);
    // The inverse of the rounding in applyValue: program 1 becomes 1 / 2 = 0.5.
    EditController::setParamNormalized(kProgramId, double(words[1]) / (kProgramCount - 1));
    return kResultOk;
}

} // namespace zel::test
