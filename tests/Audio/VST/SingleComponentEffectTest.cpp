/*
 * Tests the base class for effects that are component, processor and edit controller in one
 * object, by way of a small derived effect that adds its buses and one parameter in `initialize`.
 * The fixture initializes a new effect before each test, then terminates and releases it, so a
 * reference a test forgets to give back fails the teardown. The tests call the VST 3 interfaces
 * directly, with no host and a null context. Several first make a call that is accepted and then
 * one that is refused, to see that the refused one leaves the stored values alone.
 */
#include <gtest/gtest.h>

#include "Audio/VST/CSingleComponentEffect.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "pluginterfaces/vst/ivstunits.h"

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
using zel::CSingleComponentEffect;

// The base as a derived effect sees it: buses and parameters added in initialize.
class CBusEffect : public CSingleComponentEffect {
public:
    // The base goes first, and its failure is passed on before anything is added. Each successful
    // call adds the full set again, so the counts stay right over a second `initialize` only
    // because `terminate` empties the lists.
    tresult PLUGIN_API initialize(FUnknown* context) override
    {
        const tresult result = CSingleComponentEffect::initialize(context);
        if (result != kResultOk)
            return result;
        addAudioInput(STR16("Audio In"), SpeakerArr::kStereo);
        // The order of adding gives the index, so this is audio input 1. The flags of 0 leave it
        // without kDefaultActive, which the bus test reads back.
        addAudioInput(STR16("Sidechain"), SpeakerArr::kStereo, kAux, 0);
        addAudioOutput(STR16("Audio Out"), SpeakerArr::kStereo);
        addEventInput(STR16("MIDI In"), 1);
        // A step count of 0 makes the parameter continuous; 0.5 is its default and the last 0 its
        // ID.
        parameters.addParameter(STR16("Level"), nullptr, 0, 0.5, ParameterInfo::kCanAutomate, 0);
        return kResultOk;
    }
};

class SingleComponentEffect : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(effect->initialize(nullptr), kResultOk); }
    void TearDown() override
    {
        effect->terminate();
        // The effect starts with one reference, the fixture's own. Zero here shows that every
        // reference taken by a query in the test was released.
        EXPECT_EQ(effect->release(), 0u);
    }
    // Reference counted: the last `release` destroys it, so it must not be deleted or held in a
    // smart pointer that deletes.
    CBusEffect* effect = new CBusEffect;
};

TEST_F(SingleComponentEffect, IsOneObjectBehindEveryFaceButTheConnectionPoint)
{
    // The cast names IComponent because the object inherits FUnknown through several interfaces,
    // and a direct conversion would be ambiguous.
    FUnknown* asComponent = static_cast<IComponent*>(effect);
    void* face = nullptr;
    for (const FUID* iid : {&IComponent::iid, &IAudioProcessor::iid, &IEditController::iid, &IEditController2::iid,
                            &IPluginBase::iid, &FUnknown::iid}) {
        face = nullptr;
        ASSERT_EQ(asComponent->queryInterface(*iid, &face), kResultOk);
        ASSERT_NE(face, nullptr);
        // A successful query adds a reference, which has to be returned on each pass.
        static_cast<FUnknown*>(face)->release();
    }
    face = nullptr;
    ASSERT_EQ(asComponent->queryInterface(IAudioProcessor::iid, &face), kResultOk);
    // Under multiple inheritance each interface has its own address inside the object, so the
    // query must return exactly the IAudioProcessor part and not just some pointer to the effect.
    EXPECT_EQ(face, static_cast<IAudioProcessor*>(effect));
    static_cast<FUnknown*>(face)->release();
    for (const FUID* iid : {&IConnectionPoint::iid, &IUnitInfo::iid}) {
        // Starts from a non-null value, so the null check below proves that a refused query clears
        // the pointer.
        face = reinterpret_cast<void*>(1);
        EXPECT_EQ(asComponent->queryInterface(*iid, &face), kNoInterface);
        EXPECT_EQ(face, nullptr);
    }
    // Its class name and the chain of its parents, as the SDK's object model reports them.
    EXPECT_STREQ(effect->isA(), "SingleComponentEffect");
    for (const char* parent : {"SingleComponentEffect", "EditController", "ComponentBase", "FObject"})
        EXPECT_TRUE(effect->isTypeOf(parent)) << parent;
    // With `false` only the object's own class name is compared and the parents are left out, so a
    // parent that matched in the loop no longer does.
    EXPECT_FALSE(effect->isTypeOf("EditController", false));
    EXPECT_FALSE(effect->isTypeOf("Component"));
}

TEST_F(SingleComponentEffect, ListsAndActivatesItsBuses)
{
    EXPECT_EQ(effect->getBusCount(kAudio, kInput), 2);
    EXPECT_EQ(effect->getBusCount(kAudio, kOutput), 1);
    EXPECT_EQ(effect->getBusCount(kEvent, kInput), 1);
    EXPECT_EQ(effect->getBusCount(kEvent, kOutput), 0);
    // A media type that is neither audio nor event counts as having no buses.
    EXPECT_EQ(effect->getBusCount(MediaType(7), kInput), 0);
    BusInfo info{};
    ASSERT_EQ(effect->getBusInfo(kAudio, kInput, 1, info), kResultTrue);
    EXPECT_EQ(info.busType, kAux);
    EXPECT_EQ(info.flags, 0u);
    EXPECT_EQ(info.channelCount, 2);
    EXPECT_EQ(info.direction, kInput);
    ASSERT_EQ(effect->getBusInfo(kEvent, kInput, 0, info), kResultTrue);
    EXPECT_EQ(info.channelCount, 1);
    EXPECT_EQ(info.flags, uint32(BusInfo::kDefaultActive));
    // Two inputs have the indices 0 and 1, so 2 is the first one past the end.
    EXPECT_EQ(effect->getBusInfo(kAudio, kInput, 2, info), kInvalidArgument);
    EXPECT_EQ(effect->activateBus(kAudio, kInput, 1, true), kResultTrue);
    EXPECT_EQ(effect->activateBus(kAudio, kOutput, 1, true), kInvalidArgument);
    // There is no event output at all, so even index 0 is refused.
    EXPECT_EQ(effect->activateBus(kEvent, kOutput, 0, true), kInvalidArgument);

    // The event bus stays when the audio buses are rebuilt.
    effect->removeAudioBusses();
    EXPECT_EQ(effect->getBusCount(kAudio, kInput), 0);
    EXPECT_EQ(effect->getBusCount(kEvent, kInput), 1);
}

TEST_F(SingleComponentEffect, TakesArrangementsForTheBusesItHas)
{
    // The effect has one audio output, so `outs[1]` is used only by the call below that offers too
    // many.
    SpeakerArrangement ins[2] = {SpeakerArr::kMono, SpeakerArr::k51};
    SpeakerArrangement outs[2] = {SpeakerArr::k51, SpeakerArr::kStereo};
    EXPECT_EQ(effect->setBusArrangements(ins, 2, outs, 1), kResultTrue);
    SpeakerArrangement arrangement = 0;
    ASSERT_EQ(effect->getBusArrangement(kInput, 0, arrangement), kResultTrue);
    EXPECT_EQ(arrangement, SpeakerArr::kMono);
    ASSERT_EQ(effect->getBusArrangement(kInput, 1, arrangement), kResultTrue);
    EXPECT_EQ(arrangement, SpeakerArr::k51);
    ASSERT_EQ(effect->getBusArrangement(kOutput, 0, arrangement), kResultTrue);
    EXPECT_EQ(arrangement, SpeakerArr::k51);
    EXPECT_EQ(effect->getBusArrangement(kOutput, 1, arrangement), kInvalidArgument);

    // More arrangements than buses, negative counts and missing arrays change nothing.
    EXPECT_EQ(effect->setBusArrangements(ins, 1, outs, 2), kResultFalse);
    EXPECT_EQ(effect->setBusArrangements(ins, -1, outs, 1), kInvalidArgument);
    EXPECT_EQ(effect->setBusArrangements(nullptr, 1, outs, 1), kInvalidArgument);
    ASSERT_EQ(effect->getBusArrangement(kOutput, 0, arrangement), kResultTrue);
    EXPECT_EQ(arrangement, SpeakerArr::k51);
}

TEST_F(SingleComponentEffect, KeepsOnlyASetUpItCanProcess)
{
    EXPECT_EQ(effect->canProcessSampleSize(kSample32), kResultTrue);
    EXPECT_EQ(effect->canProcessSampleSize(kSample64), kResultFalse);
    ProcessSetup setup{kOffline, kSample32, 333, 96000.0};
    ASSERT_EQ(effect->setupProcessing(setup), kResultOk);
    EXPECT_EQ(effect->getProcessSetup().sampleRate, 96000.0);
    EXPECT_EQ(effect->getProcessSetup().maxSamplesPerBlock, 333);
    // Differs from the accepted set-up in rate and block size too, so a partly stored set-up would
    // show: the rate read back must still be 96000, not 44100.
    ProcessSetup wide{kRealtime, kSample64, 64, 44100.0};
    EXPECT_EQ(effect->setupProcessing(wide), kResultFalse);
    EXPECT_EQ(effect->getProcessSetup().sampleRate, 96000.0);
    EXPECT_EQ(effect->getLatencySamples(), 0u);
    EXPECT_EQ(effect->getTailSamples(), kNoTail);
}

TEST_F(SingleComponentEffect, TerminateLeavesNothingForASecondInitialize)
{
    EXPECT_EQ(effect->getParameterCount(), 1);
    // Terminated by hand in mid-test; the `initialize` below brings the effect back up before the
    // teardown terminates it again.
    ASSERT_EQ(effect->terminate(), kResultOk);
    EXPECT_EQ(effect->getParameterCount(), 0);
    EXPECT_EQ(effect->getBusCount(kAudio, kInput), 0);
    EXPECT_EQ(effect->getBusCount(kEvent, kInput), 0);
    ASSERT_EQ(effect->initialize(nullptr), kResultOk);
    EXPECT_EQ(effect->getParameterCount(), 1);
    // Buses left over from the first round would make this 4.
    EXPECT_EQ(effect->getBusCount(kAudio, kInput), 2);
}

} // namespace
