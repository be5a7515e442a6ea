/*
 * Takes one VST 3 effect at a time through its life: create makes and initialises the objects,
 * start sets up and activates, process runs blocks, and stop and destroy go back in reverse order.
 * Bus arrangements are to be settled before start, which sizes the channel buffers from them.
 * Parameter changes wait in changes until the next process or flush hands them over and empties
 * the queue. context carries the playhead from block to block. The flags active and processing
 * record what the plug-in was last told, and decide which calls are made to it.
 */
#include "vsthost/CVstEffect.h"

#include <algorithm>
#include <cstring>

#include "pluginterfaces/base/ibstream.h"
#include "public.sdk/source/common/memorystream.h"
#include "vsthost/CHostApplication.h"
#include "vsthost/CVstBundle.h"

namespace zel {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// UTF-16 to UTF-8, for names the plug-in gives; unpaired surrogates become U+FFFD.
std::string toUtf8(const TChar* text, size_t size)
{
    // Stops at the first null or after size units, so a full array without a terminator is not
    // overrun.
    std::string out;
    for (size_t i = 0; i < size && text[i] != 0; ++i) {
        uint32_t c = uint16(text[i]);
        // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written as F0 9F 98
        // 80. The ++i consumes the second half, and i + 1 < size keeps a high surrogate at the end
        // from reading past the text.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < size && uint16(text[i + 1]) >= 0xDC00 && uint16(text[i + 1]) < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (uint16(text[++i]) - 0xDC00);
        else if (c >= 0xD800 && c < 0xE000)
            c = 0xFFFD;
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// A successful query adds a reference that the caller must release. Null stands for both a missing
// object and a missing interface.
template <class T> T* queryFrom(FUnknown* object)
{
    T* result = nullptr;
    if (object == nullptr || object->queryInterface(T::iid, reinterpret_cast<void**>(&result)) != kResultOk)
        return nullptr;
    return result;
}

} // namespace

CVstEffect::~CVstEffect()
{
    destroy();
}

// An effect made earlier is destroyed first. Once the component is initialised, failures go
// through destroy, which copes with whichever pointers are still null. The error text is set by
// then.
bool CVstEffect::create(const CVstBundle& bundle, const TUID cid, CHostApplication& host, std::string& error)
{
    destroy();
    IPluginFactory* factory = bundle.getFactory();
    if (factory == nullptr) {
        error = "no factory";
        return false;
    }
    if (factory->createInstance(reinterpret_cast<const char*>(cid), IComponent::iid,
                                reinterpret_cast<void**>(&component)) != kResultOk ||
        component == nullptr) {
        component = nullptr;
        error = "the factory made no component";
        return false;
    }
    // A component that refused to initialise is released without terminate, as terminate pairs
    // only with a successful initialize.
    if (component->initialize(static_cast<IHostApplication*>(&host)) != kResultOk) {
        component->release();
        component = nullptr;
        error = "the component refused to initialise";
        return false;
    }
    processor = queryFrom<IAudioProcessor>(component);
    if (processor == nullptr) {
        error = "the component is no audio processor";
        destroy();
        return false;
    }
    // The component may be its own controller. Only when it is not does it name a second class,
    // which the factory then makes.
    controller = queryFrom<IEditController>(component);
    if (controller == nullptr) {
        TUID controllerCid;
        if (component->getControllerClassId(controllerCid) == kResultOk &&
            factory->createInstance(reinterpret_cast<const char*>(controllerCid), IEditController::iid,
                                    reinterpret_cast<void**>(&controller)) == kResultOk &&
            controller != nullptr) {
            // Marks the controller as an object with its own initialize and terminate. For a
            // combined effect it stays false, so destroy does not terminate the same object twice.
            separateController = true;
            if (controller->initialize(static_cast<IHostApplication*>(&host)) != kResultOk) {
                // The null controller is caught by the test below, where destroy also resets
                // separateController.
                controller->release();
                controller = nullptr;
            }
        } else {
            controller = nullptr;
        }
    }
    if (controller == nullptr) {
        error = "the effect has no edit controller";
        destroy();
        return false;
    }
    controller->setComponentHandler(&host);
    readParameters();
    return true;
}

// Callable at any stage and more than once: each pointer is tested and then cleared. Processing
// stops first, then the controller loses its handler before it goes, and the component is
// terminated last, after the interfaces queried from it are released.
void CVstEffect::destroy()
{
    stop();
    if (controller != nullptr) {
        controller->setComponentHandler(nullptr);
        if (separateController)
            controller->terminate();
        controller->release();
        controller = nullptr;
    }
    if (processor != nullptr) {
        processor->release();
        processor = nullptr;
    }
    if (component != nullptr) {
        component->terminate();
        component->release();
        component = nullptr;
    }
    separateController = false;
    parameters.clear();
}

// Parameters the controller cannot describe are skipped, so a position in parameters need not
// equal the controller's index; use the id. Refilling the vector invalidates pointers from
// findProgramParameter.
void CVstEffect::readParameters()
{
    parameters.clear();
    const int32 count = controller->getParameterCount();
    for (int32 i = 0; i < count; ++i) {
        ParameterInfo info{};
        if (controller->getParameterInfo(i, info) != kResultOk)
            continue;
        parameters.push_back({info.id, toUtf8(info.title, 128), toUtf8(info.units, 128), info.stepCount,
                              info.defaultNormalizedValue, info.flags});
    }
}

// The interface takes pointers to non-const arrays, which the by-value copies supply without
// touching the caller's. Call it before start: the channel counts and buffers are not worked out
// again afterwards.
tresult CVstEffect::setBusArrangements(std::vector<SpeakerArrangement> inputs, std::vector<SpeakerArrangement> outputs)
{
    if (processor == nullptr)
        return kResultFalse;
    return processor->setBusArrangements(inputs.data(), int32(inputs.size()), outputs.data(), int32(outputs.size()));
}

// 0 is the empty arrangement, so a bus that cannot be queried counts as having no channels in
// start.
SpeakerArrangement CVstEffect::getBusArrangement(BusDirection dir, int32 index)
{
    SpeakerArrangement arrangement = 0;
    if (processor == nullptr || processor->getBusArrangement(dir, index, arrangement) != kResultTrue)
        return 0;
    return arrangement;
}

bool CVstEffect::start(double sampleRate, int32 maxBlockFrames, bool sample64, bool offline, std::string& error)
{
    return start(sampleRate, maxBlockFrames, sample64, offline, error, CStartCalls());
}

bool CVstEffect::start(double sampleRate, int32 maxBlockFrames, bool sample64, bool offline, std::string& error,
                       const CStartCalls& calls)
{
    // Set-up is only allowed while the component is inactive, so a running effect is stopped
    // first. If start then fails, the effect stays stopped.
    stop();
    if (processor == nullptr || maxBlockFrames < 1) {
        error = "nothing to start";
        return false;
    }
    const int32 sampleSize = sample64 ? kSample64 : kSample32;
    if (processor->canProcessSampleSize(sampleSize) != kResultTrue) {
        error = sample64 ? "the effect cannot process 64-bit samples" : "the effect cannot process 32-bit samples";
        return false;
    }
    setup = {};
    setup.processMode = offline ? kOffline : kRealtime;
    setup.symbolicSampleSize = sampleSize;
    setup.maxSamplesPerBlock = maxBlockFrames;
    setup.sampleRate = sampleRate;
    // At least one set-up call is made, whatever setupCalls says; a higher number repeats the same
    // set-up, and one refusal ends the start.
    for (int i = 0; i < std::max(calls.setupCalls, 1); ++i)
        if (processor->setupProcessing(setup) != kResultOk) {
            error = "the effect refused the processing set-up";
            return false;
        }
    use64 = sample64;
    maxBlock = maxBlockFrames;
    blockMode = setup.processMode;

    // Buses as negotiated: the main ones active, the others as the plug-in defaults them (when
    // the host activates none, each stays as the plug-in declared it).
    inputChannels.clear();
    outputChannels.clear();
    int32 totalChannels = 0;
    for (BusDirection dir : {kInput, kOutput}) {
        const int32 count = component->getBusCount(kAudio, dir);
        for (int32 i = 0; i < count; ++i) {
            BusInfo info{};
            component->getBusInfo(kAudio, dir, i, info);
            // The arrangement is read back from the plug-in, not taken from what
            // setBusArrangements asked for, so the counts are those the plug-in settled on.
            const int32 channels = std::max<int32>(0, SpeakerArr::getChannelCount(getBusArrangement(dir, i)));
            (dir == kInput ? inputChannels : outputChannels).push_back(channels);
            totalChannels += channels;
            if (calls.activateBuses)
                component->activateBus(kAudio, dir, i,
                                       i == 0 || (info.flags & BusInfo::kDefaultActive) != 0 ? true : false);
        }
    }
    // One scratch channel for each channel of each bus, inputs before outputs: a stereo input, a
    // stereo side-chain and a stereo output make 6. Only the set of the chosen sample size gets
    // memory; the other holds empty vectors. Sized here, so that processBlock need not allocate
    // them.
    scratch32.assign(size_t(totalChannels), std::vector<float>(sample64 ? 0 : size_t(maxBlockFrames)));
    scratch64.assign(size_t(totalChannels), std::vector<double>(sample64 ? size_t(maxBlockFrames) : 0));
    channelPointers.assign(size_t(totalChannels), nullptr);
    inputBuffers.assign(inputChannels.size(), AudioBusBuffers{});
    outputBuffers.assign(outputChannels.size(), AudioBusBuffers{});
    // A queue for every parameter and as many points as frames in a block: a host never sends
    // more.
    changes = CParameterChanges(int32(parameters.size()) + 1, std::max<int32>(maxBlockFrames, 8));

    // A fresh context puts the playhead back to 0. resume and reactivate leave it alone, so time
    // runs on through them.
    context = {};
    context.state = ProcessContext::kPlaying | ProcessContext::kTempoValid | ProcessContext::kTimeSigValid |
                    ProcessContext::kContTimeValid | ProcessContext::kProjectTimeMusicValid;
    context.sampleRate = sampleRate;
    context.tempo = 120.0;
    context.timeSigNumerator = 4;
    context.timeSigDenominator = 4;

    component->setActive(true);
    // Where most hosts read it: before the first block, and before processing is switched on.
    if (calls.latencyBeforeProcessing)
        activationLatency = processor->getLatencySamples();
    active = true;
    if (calls.switchProcessingOn) {
        processor->setProcessing(true);
        processing = true;
    }
    // 0 here means that the latency was not asked for, not that the effect reported none.
    if (!calls.latencyBeforeProcessing)
        activationLatency = 0;
    return true;
}

// Does nothing when inactive, so it can be called at any time. Processing is switched off before
// the component is deactivated, the reverse of start. The set-up and buffers stay for resume.
void CVstEffect::stop()
{
    if (!active)
        return;
    if (processing)
        processor->setProcessing(false);
    processing = false;
    component->setActive(false);
    active = false;
}

// Switches the component off and on again and returns the latency it then reports. Afterwards the
// effect is active but processing stays off, and activationLatency keeps its earlier value.
uint32 CVstEffect::cycleAfterRender()
{
    if (!active)
        return 0;
    if (processing)
        processor->setProcessing(false);
    processing = false;
    component->setActive(false);
    component->setActive(true);
    return processor->getLatencySamples();
}

// Reactivates after stop without another set-up call, relying on the set-up, buffers and playhead
// that start left. An effect that is already active is left as it is.
bool CVstEffect::resume()
{
    if (processor == nullptr || maxBlock < 1)
        return false;
    if (active)
        return true;
    component->setActive(true);
    // Where hosts read it: before the first block, and before processing is switched on.
    activationLatency = processor->getLatencySamples();
    active = true;
    processor->setProcessing(true);
    processing = true;
    return true;
}

// Unlike resume, this repeats setupProcessing with the stored set-up, which needs the component
// inactive. If the set-up is refused, the effect is left stopped. The channel buffers are not
// resized, so changed bus layouts need start instead.
bool CVstEffect::reactivate(std::string& error)
{
    if (!active) {
        error = "nothing to reactivate";
        return false;
    }
    if (processing)
        processor->setProcessing(false);
    processing = false;
    component->setActive(false);
    active = false;
    if (processor->setupProcessing(setup) != kResultOk) {
        error = "the effect refused the processing set-up after a restart";
        return false;
    }
    component->setActive(true);
    // Where hosts read it: before the first block, and before processing is switched on.
    activationLatency = processor->getLatencySamples();
    active = true;
    processor->setProcessing(true);
    processing = true;
    return true;
}

// offset counts frames from the start of the next block. The point stays queued until process or
// flush has run.
bool CVstEffect::queueChange(ParamID id, int32 offset, double value)
{
    return changes.addPoint(id, offset, value);
}

template <class Sample>
tresult CVstEffect::processBlock(const Sample* const* in, int32 inChannels, Sample* const* out, int32 outChannels,
                                 int32 frames)
{
    // The scratch channels hold maxBlock frames, so a longer block would run past them. The sample
    // type has to match the one given to start, because the other scratch set is empty. A call
    // refused here leaves the queue and the playhead as they were.
    if (!active || frames < 0 || frames > maxBlock || (sizeof(Sample) == 8) != use64)
        return kInvalidArgument;
    // Runs on through all buses, inputs then outputs, and so gives every channel its own slot in
    // channelPointers and its own scratch channel.
    size_t next = 0;
    auto scratch = [&](size_t index, bool clear) -> Sample* {
        Sample* data;
        if constexpr (sizeof(Sample) == 8)
            data = scratch64[index].data();
        else
            data = scratch32[index].data();
        if (clear)
            std::fill(data, data + frames, Sample(0));
        return data;
    };
    for (size_t bus = 0; bus < inputChannels.size(); ++bus) {
        Sample** pointers = reinterpret_cast<Sample**>(channelPointers.data() + next);
        uint64 silence = 0;
        for (int32 c = 0; c < inputChannels[bus]; ++c, ++next) {
            // The caller's channels go to the first bus only. Missing ones and all other input
            // buses get silence; surplus ones are ignored.
            if (bus == 0 && c < inChannels) {
                pointers[c] = const_cast<Sample*>(in[c]);
            } else {
                pointers[c] = scratch(next, true);
                // One bit for each silent channel: a mono source on a stereo bus gives 0b10. The
                // flags have 64 bits, so channels beyond that are zeroed but not flagged, which
                // also avoids a shift that is too wide.
                silence |= c < 64 ? uint64(1) << c : 0;
            }
        }
        AudioBusBuffers& buffers = inputBuffers[bus];
        buffers.numChannels = inputChannels[bus];
        buffers.silenceFlags = silence;
        if constexpr (sizeof(Sample) == 8)
            buffers.channelBuffers64 = pointers;
        else
            buffers.channelBuffers32 = pointers;
    }
    for (size_t bus = 0; bus < outputChannels.size(); ++bus) {
        Sample** pointers = reinterpret_cast<Sample**>(channelPointers.data() + next);
        // Outputs the caller did not supply go to scratch and are dropped; they are not cleared,
        // as the plug-in is to write them. Channels the caller has beyond the first bus are left
        // untouched.
        for (int32 c = 0; c < outputChannels[bus]; ++c, ++next)
            pointers[c] = bus == 0 && c < outChannels ? out[c] : scratch(next, false);
        AudioBusBuffers& buffers = outputBuffers[bus];
        buffers.numChannels = outputChannels[bus];
        buffers.silenceFlags = 0;
        if constexpr (sizeof(Sample) == 8)
            buffers.channelBuffers64 = pointers;
        else
            buffers.channelBuffers32 = pointers;
    }

    ProcessData data;
    data.processMode = blockMode;
    data.symbolicSampleSize = setup.symbolicSampleSize;
    data.numSamples = frames;
    data.numInputs = int32(inputBuffers.size());
    data.numOutputs = int32(outputBuffers.size());
    data.inputs = inputBuffers.empty() ? nullptr : inputBuffers.data();
    data.outputs = outputBuffers.empty() ? nullptr : outputBuffers.data();
    data.inputParameterChanges = &changes;
    data.processContext = &context;
    const tresult result = processor->process(data);
    // Cleared whatever the result, and the playhead moves on too, so a failed block does not send
    // its changes again with the next one.
    changes.clear();

    advanceTime(frames);
    return result;
}

tresult CVstEffect::process(const float* const* in, int32 inChannels, float* const* out, int32 outChannels,
                            int32 frames)
{
    return processBlock(in, inChannels, out, outChannels, frames);
}

tresult CVstEffect::process(const double* const* in, int32 inChannels, double* const* out, int32 outChannels,
                            int32 frames)
{
    return processBlock(in, inChannels, out, outChannels, frames);
}

// Moves the playhead on without calling the plug-in; queued changes stay queued.
void CVstEffect::skipFrames(int32 frames)
{
    advanceTime(frames);
}

void CVstEffect::advanceTime(int32 frames)
{
    context.projectTimeSamples += frames;
    context.continousTimeSamples += frames;
    // Quarter notes, computed from the total sample count so that rounding does not build up:
    // 48000 samples at 48000 Hz and a tempo of 120 give 2.0.
    context.projectTimeMusic = double(context.projectTimeSamples) / context.sampleRate * context.tempo / 60.0;
}

// Delivers queued changes with a block of no samples and no buses, so no audio is touched and the
// playhead stays where it is.
tresult CVstEffect::flush()
{
    if (!active)
        return kInvalidArgument;
    ProcessData data;
    data.processMode = blockMode;
    data.symbolicSampleSize = setup.symbolicSampleSize;
    data.numSamples = 0;
    data.numInputs = 0;
    data.numOutputs = 0;
    data.inputs = nullptr;
    data.outputs = nullptr;
    data.inputParameterChanges = &changes;
    // A copy, so that clearing the playing flag does not reach the blocks that follow.
    ProcessContext stopped = context;
    stopped.state &= ~uint32(ProcessContext::kPlaying);
    data.processContext = &stopped;
    const tresult result = processor->process(data);
    changes.clear();
    return result;
}

tresult CVstEffect::getState(std::vector<uint8_t>& out)
{
    // Cleared first, so a failed or empty save leaves no old bytes behind.
    out.clear();
    if (component == nullptr)
        return kResultFalse;
    MemoryStream stream;
    const tresult result = component->getState(&stream);
    if (result == kResultOk && stream.getSize() > 0)
        out.assign(reinterpret_cast<const uint8_t*>(stream.getData()),
                   reinterpret_cast<const uint8_t*>(stream.getData()) + stream.getSize());
    return result;
}

tresult CVstEffect::setState(const std::vector<uint8_t>& bytes)
{
    if (component == nullptr)
        return kResultFalse;
    // The stream reads the caller's bytes in place; it never writes to them.
    MemoryStream stream(const_cast<uint8_t*>(bytes.data()), TSize(bytes.size()));
    const tresult result = component->setState(&stream);
    if (result == kResultOk && separateController) {
        // The component has read the stream, so it is rewound before a separate controller reads
        // the same state. A combined effect needs no second call, as it has the state already.
        stream.seek(0, IBStream::kIBSeekSet, nullptr);
        controller->setComponentState(&stream);
    }
    return result;
}

// Gives the first parameter flagged as a program change, or null. The pointer goes into parameters
// and holds only until that list is refilled or cleared.
const CVstEffect::CParameter* CVstEffect::findProgramParameter() const noexcept
{
    for (const CParameter& parameter : parameters)
        if ((parameter.flags & ParameterInfo::kIsProgramChange) != 0)
            return &parameter;
    return nullptr;
}

bool CVstEffect::selectProgram(int32 index)
{
    const CParameter* program = findProgramParameter();
    // stepCount steps mean stepCount + 1 programs, so index may equal stepCount. A list from
    // readParameters implies a controller, because destroy clears both.
    if (program == nullptr || index < 0 || index > program->stepCount)
        return false;
    // With 127 steps, program 64 becomes 64 / 127, about 0.504. A stepCount of 0 allows only index
    // 0 and would otherwise divide by zero.
    const double value = program->stepCount > 0 ? double(index) / program->stepCount : 0.0;
    // The controller is told directly, while the processor hears of it through the queue, at the
    // first frame of the next block or at flush.
    controller->setParamNormalized(program->id, value);
    return queueChange(program->id, 0, value);
}

// value is normalised, from 0 to 1. The text is empty when there is no controller or it has no
// text for the value.
std::string CVstEffect::valueText(ParamID id, double value)
{
    String128 text = {};
    if (controller == nullptr || controller->getParamStringByValue(id, value, text) != kResultOk)
        return std::string();
    return toUtf8(text, 128);
}

// Asks the plug-in now, so the answer may differ from activationLatency, which keeps what was read
// at activation.
uint32 CVstEffect::getLatencySamples()
{
    return processor != nullptr ? processor->getLatencySamples() : 0;
}

uint32 CVstEffect::getTailSamples()
{
    return processor != nullptr ? processor->getTailSamples() : 0;
}

} // namespace zel
