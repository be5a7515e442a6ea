#include "Audio/VST/CSingleComponentEffect.h"

#include "pluginterfaces/vst/ivstmessage.h"

namespace zel {

using namespace Steinberg;
using namespace Steinberg::Vst;

CSingleComponentEffect::CSingleComponentEffect()
    : audioInputs(kAudio, kInput), audioOutputs(kAudio, kOutput), eventInputs(kEvent, kInput),
      eventOutputs(kEvent, kOutput)
{
    processSetup.processMode = kRealtime;
    processSetup.symbolicSampleSize = kSample32;
    processSetup.maxSamplesPerBlock = 1024;
    processSetup.sampleRate = 44100.0;
}

CSingleComponentEffect::~CSingleComponentEffect() = default;

AudioBus* CSingleComponentEffect::addAudioInput(const TChar* name, SpeakerArrangement arr, BusType busType,
                                                int32 flags)
{
    auto* bus = new AudioBus(name, busType, flags, arr);
    bus->setActive((flags & BusInfo::kDefaultActive) != 0 ? 1 : 0);
    audioInputs.push_back(IPtr<Bus>(bus, false));
    return bus;
}

AudioBus* CSingleComponentEffect::addAudioOutput(const TChar* name, SpeakerArrangement arr, BusType busType,
                                                 int32 flags)
{
    auto* bus = new AudioBus(name, busType, flags, arr);
    bus->setActive((flags & BusInfo::kDefaultActive) != 0 ? 1 : 0);
    audioOutputs.push_back(IPtr<Bus>(bus, false));
    return bus;
}

EventBus* CSingleComponentEffect::addEventInput(const TChar* name, int32 channels, BusType busType, int32 flags)
{
    auto* bus = new EventBus(name, busType, flags, channels);
    bus->setActive((flags & BusInfo::kDefaultActive) != 0 ? 1 : 0);
    eventInputs.push_back(IPtr<Bus>(bus, false));
    return bus;
}

EventBus* CSingleComponentEffect::addEventOutput(const TChar* name, int32 channels, BusType busType, int32 flags)
{
    auto* bus = new EventBus(name, busType, flags, channels);
    bus->setActive((flags & BusInfo::kDefaultActive) != 0 ? 1 : 0);
    eventOutputs.push_back(IPtr<Bus>(bus, false));
    return bus;
}

tresult CSingleComponentEffect::removeAudioBusses()
{
    audioInputs.clear();
    audioOutputs.clear();
    return kResultOk;
}

tresult CSingleComponentEffect::removeEventBusses()
{
    eventInputs.clear();
    eventOutputs.clear();
    return kResultOk;
}

tresult CSingleComponentEffect::removeAllBusses()
{
    removeAudioBusses();
    removeEventBusses();
    return kResultOk;
}

BusList* CSingleComponentEffect::getBusList(MediaType type, BusDirection dir)
{
    if (type == kAudio)
        return dir == kInput ? &audioInputs : &audioOutputs;
    if (type == kEvent)
        return dir == kInput ? &eventInputs : &eventOutputs;
    return nullptr;
}

tresult PLUGIN_API CSingleComponentEffect::initialize(FUnknown* context)
{
    return EditController::initialize(context);
}

tresult PLUGIN_API CSingleComponentEffect::terminate()
{
    parameters.removeAll();
    removeAllBusses();
    return EditController::terminate();
}

tresult PLUGIN_API CSingleComponentEffect::getParameterInfo(int32 paramIndex, ParameterInfo& info)
{
    if (paramIndex < 0 || paramIndex >= parameters.getParameterCount())
        return kInvalidArgument;
    return EditController::getParameterInfo(paramIndex, info);
}

tresult PLUGIN_API CSingleComponentEffect::getControllerClassId(TUID /*classId*/)
{
    // The controller is this object: there is no class of its own to create.
    return kNotImplemented;
}

tresult PLUGIN_API CSingleComponentEffect::setIoMode(IoMode /*mode*/)
{
    return kNotImplemented;
}

int32 PLUGIN_API CSingleComponentEffect::getBusCount(MediaType type, BusDirection dir)
{
    const BusList* list = getBusList(type, dir);
    return list != nullptr ? int32(list->size()) : 0;
}

tresult PLUGIN_API CSingleComponentEffect::getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& info)
{
    BusList* list = getBusList(type, dir);
    if (list == nullptr || index < 0 || index >= int32(list->size()))
        return kInvalidArgument;
    info.mediaType = type;
    info.direction = dir;
    return list->at(size_t(index))->getInfo(info) ? kResultTrue : kResultFalse;
}

tresult PLUGIN_API CSingleComponentEffect::getRoutingInfo(RoutingInfo& /*inInfo*/, RoutingInfo& /*outInfo*/)
{
    return kNotImplemented;
}

tresult PLUGIN_API CSingleComponentEffect::activateBus(MediaType type, BusDirection dir, int32 index, TBool state)
{
    BusList* list = getBusList(type, dir);
    if (list == nullptr || index < 0 || index >= int32(list->size()))
        return kInvalidArgument;
    list->at(size_t(index))->setActive(state);
    return kResultTrue;
}

tresult PLUGIN_API CSingleComponentEffect::setActive(TBool /*state*/)
{
    return kResultOk;
}

tresult PLUGIN_API CSingleComponentEffect::setState(IBStream* /*state*/)
{
    return kNotImplemented;
}

tresult PLUGIN_API CSingleComponentEffect::getState(IBStream* /*state*/)
{
    return kNotImplemented;
}

tresult PLUGIN_API CSingleComponentEffect::setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                                              SpeakerArrangement* outputs, int32 numOuts)
{
    if (numIns < 0 || numOuts < 0 || (numIns > 0 && inputs == nullptr) || (numOuts > 0 && outputs == nullptr))
        return kInvalidArgument;
    if (numIns > int32(audioInputs.size()) || numOuts > int32(audioOutputs.size()))
        return kResultFalse;
    for (int32 i = 0; i < numIns; ++i)
        if (auto* bus = FCast<AudioBus>(audioInputs.at(size_t(i)).get()))
            bus->setArrangement(inputs[i]);
    for (int32 i = 0; i < numOuts; ++i)
        if (auto* bus = FCast<AudioBus>(audioOutputs.at(size_t(i)).get()))
            bus->setArrangement(outputs[i]);
    return kResultTrue;
}

tresult PLUGIN_API CSingleComponentEffect::getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr)
{
    BusList* list = getBusList(kAudio, dir);
    if (list == nullptr || index < 0 || index >= int32(list->size()))
        return kInvalidArgument;
    auto* bus = FCast<AudioBus>(list->at(size_t(index)).get());
    if (bus == nullptr)
        return kResultFalse;
    arr = bus->getArrangement();
    return kResultTrue;
}

tresult PLUGIN_API CSingleComponentEffect::canProcessSampleSize(int32 symbolicSampleSize)
{
    return symbolicSampleSize == kSample32 ? kResultTrue : kResultFalse;
}

CSingleComponentEffect::uint32 PLUGIN_API CSingleComponentEffect::getLatencySamples()
{
    return 0;
}

tresult PLUGIN_API CSingleComponentEffect::setupProcessing(ProcessSetup& setup)
{
    if (canProcessSampleSize(setup.symbolicSampleSize) != kResultTrue)
        return kResultFalse;
    processSetup = setup;
    return kResultOk;
}

tresult PLUGIN_API CSingleComponentEffect::setProcessing(TBool /*state*/)
{
    return kNotImplemented;
}

tresult PLUGIN_API CSingleComponentEffect::process(ProcessData& /*data*/)
{
    return kNotImplemented;
}

CSingleComponentEffect::uint32 PLUGIN_API CSingleComponentEffect::getTailSamples()
{
    return kNoTail;
}

tresult PLUGIN_API CSingleComponentEffect::queryInterface(const TUID iid, void** obj)
{
    // A host that finds a connection point would try to connect the processor to a separate
    // controller; here both are this object.
    if (FUnknownPrivate::iidEqual(iid, IConnectionPoint::iid)) {
        *obj = nullptr;
        return kNoInterface;
    }
    QUERY_INTERFACE(iid, obj, IComponent::iid, IComponent)
    QUERY_INTERFACE(iid, obj, IAudioProcessor::iid, IAudioProcessor)
    return EditController::queryInterface(iid, obj);
}

} // namespace zel
