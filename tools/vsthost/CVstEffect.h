#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"
#include "vsthost/CParameterChanges.h"

namespace zel {

class CHostApplication;
class CVstBundle;

// One instance of an effect class, driven as a host drives it: initialised with the host's
// context, buses negotiated and activated, processing set up and started, blocks processed with
// timed parameter changes, state read and written, programs switched through the program-change
// parameter. Only single-component effects and effects whose controller is a separate class
// without a connection are handled; the controller gets the component's state after setState.
class CVstEffect {
public:
    struct CParameter {
        Steinberg::Vst::ParamID id;
        std::string title;
        std::string units;
        Steinberg::int32 stepCount;
        double defaultValue;
        Steinberg::int32 flags;
    };

    CVstEffect() = default;
    CVstEffect(const CVstEffect&) = delete;
    CVstEffect& operator=(const CVstEffect&) = delete;
    ~CVstEffect();

    // Creates and initialises the class cid of the bundle's factory. False with error set on a
    // refusal; the instance is then gone again.
    bool create(const CVstBundle& bundle, const Steinberg::TUID cid, CHostApplication& host, std::string& error);
    // Stops processing, terminates and releases; nothing happens without an instance.
    void destroy();

    // The plug-in's answer to these arrangements of its audio buses (one entry per bus).
    Steinberg::tresult setBusArrangements(std::vector<Steinberg::Vst::SpeakerArrangement> inputs,
                                          std::vector<Steinberg::Vst::SpeakerArrangement> outputs);
    Steinberg::Vst::SpeakerArrangement getBusArrangement(Steinberg::Vst::BusDirection dir, Steinberg::int32 index);

    // How start makes its calls: hosts differ in how often they set processing up, whether they
    // activate the buses the plug-in declares active anyway, and when they read the latency.
    struct CStartCalls {
        int setupCalls = 1;
        bool activateBuses = true;
        // Read between activation and setProcessing(true), where most hosts read it; else left
        // to the caller (getLatencySamples), as hosts do that read it once processing is on.
        bool latencyBeforeProcessing = true;
        bool switchProcessingOn = true;
    };

    // Sets up processing for blocks of up to maxBlock frames in 32 or 64 bits, activates the
    // main buses and the instance, reads the latency and switches processing on, each as calls
    // says. Blocks take the set-up's process mode.
    bool start(double sampleRate, Steinberg::int32 maxBlock, bool use64, bool offline, std::string& error,
               const CStartCalls& calls);
    // start with the calls most hosts make.
    bool start(double sampleRate, Steinberg::int32 maxBlock, bool use64, bool offline, std::string& error);
    // The process mode blocks are marked with from now on (kRealtime, kPrefetch, kOffline),
    // whatever the set-up said, as a host does that sets up for real time and renders offline.
    void setBlockMode(Steinberg::int32 mode) noexcept { blockMode = mode; }
    // Stops processing and deactivates; start (or resume) may be called again.
    void stop();
    // What an export host does once its render is done: processing switched off, the instance
    // deactivated and activated again without processing, and the latency it then answers.
    // The instance stays active; 0 without one.
    Steinberg::uint32 cycleAfterRender();
    // Activates and starts processing again with the set-up the last start made, as hosts
    // switch an instance off and on between renders. False without a set-up.
    bool resume();
    // What a host does when the plug-in asks for a restart (latency or buses changed): stops
    // processing, deactivates, sets processing up again as before, activates and starts. Never
    // during a process call. False (and stopped) when the plug-in refuses the set-up again.
    bool reactivate(std::string& error);

    // A change for the next process call. False when the block's queues are full.
    bool queueChange(Steinberg::Vst::ParamID id, Steinberg::int32 offset, double value);
    // One block of planar audio. Missing channels read silence, extra ones are not touched; up to
    // maxBlock frames (0 is allowed: only the queued changes are delivered). The queued changes
    // go with it and are cleared.
    Steinberg::tresult process(const float* const* in, Steinberg::int32 inChannels, float* const* out,
                               Steinberg::int32 outChannels, Steinberg::int32 frames);
    Steinberg::tresult process(const double* const* in, Steinberg::int32 inChannels, double* const* out,
                               Steinberg::int32 outChannels, Steinberg::int32 frames);
    // The parameter flush several hosts send while the transport stops: a process call of no
    // frames with no audio buses at all, the queued changes only (then cleared).
    Steinberg::tresult flush();
    // What Ardour does while its main thread holds an instance (a preset loading): its engine
    // runs on for these frames without calling the plug-in, whose next block's project and
    // continuous time lie that much further on.
    void skipFrames(Steinberg::int32 frames);

    Steinberg::tresult getState(std::vector<uint8_t>& out);
    Steinberg::tresult setState(const std::vector<uint8_t>& bytes);

    const std::vector<CParameter>& getParameters() const noexcept { return parameters; }
    // The parameter flagged as program change, or null.
    const CParameter* findProgramParameter() const noexcept;
    // Selects program index through the program-change parameter, on the controller now and on
    // the processor with the next block, as a host does. False without such a parameter or for
    // an index outside its steps.
    bool selectProgram(Steinberg::int32 index);
    // The controller's text of a normalised value of a parameter.
    std::string valueText(Steinberg::Vst::ParamID id, double value);

    Steinberg::uint32 getLatencySamples();
    // The latency the plug-in answered right after the last activation (start, resume or
    // reactivate), before processing was switched on: what a host aligns its render by. 0 when
    // start left the reading to its caller.
    Steinberg::uint32 getActivationLatency() const noexcept { return activationLatency; }
    Steinberg::uint32 getTailSamples();
    Steinberg::int32 getInputChannels() const noexcept { return inputChannels.empty() ? 0 : inputChannels[0]; }
    Steinberg::int32 getOutputChannels() const noexcept { return outputChannels.empty() ? 0 : outputChannels[0]; }
    // The silence flags the plug-in set on the main output in the last process call.
    Steinberg::uint64 lastOutputSilenceFlags() const noexcept
    {
        return outputBuffers.empty() ? 0 : outputBuffers[0].silenceFlags;
    }

    Steinberg::Vst::IComponent* getComponent() const noexcept { return component; }
    Steinberg::Vst::IAudioProcessor* getProcessor() const noexcept { return processor; }
    Steinberg::Vst::IEditController* getController() const noexcept { return controller; }

private:
    // The host's time line moved on by frames (a block played, or frames skipped).
    void advanceTime(Steinberg::int32 frames);
    template <class Sample>
    Steinberg::tresult processBlock(const Sample* const* in, Steinberg::int32 inChannels, Sample* const* out,
                                    Steinberg::int32 outChannels, Steinberg::int32 frames);
    void readParameters();

    Steinberg::Vst::IComponent* component = nullptr;
    Steinberg::Vst::IAudioProcessor* processor = nullptr;
    Steinberg::Vst::IEditController* controller = nullptr;
    bool separateController = false;
    bool active = false;
    bool processing = false;
    bool use64 = false;
    Steinberg::int32 maxBlock = 0;
    Steinberg::uint32 activationLatency = 0;
    Steinberg::Vst::ProcessSetup setup{};
    Steinberg::int32 blockMode = Steinberg::Vst::kRealtime;
    Steinberg::Vst::ProcessContext context{};
    std::vector<CParameter> parameters;
    CParameterChanges changes{0, 0};
    // Channel counts of the audio buses after negotiation, and one scratch channel per bus
    // channel (silence in, ignored out) for the 32- and 64-bit forms.
    std::vector<Steinberg::int32> inputChannels;
    std::vector<Steinberg::int32> outputChannels;
    std::vector<std::vector<float>> scratch32;
    std::vector<std::vector<double>> scratch64;
    std::vector<void*> channelPointers;
    std::vector<Steinberg::Vst::AudioBusBuffers> inputBuffers;
    std::vector<Steinberg::Vst::AudioBusBuffers> outputBuffers;
};

} // namespace zel
