// The built product bundle as a host meets it: loaded through the headless host's loader,
// scanned, instantiated, negotiated, automated, processed in 32 and 64 bits, saved and restored.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pluginterfaces/vst/ivstchannelcontextinfo.h"
#include "pluginterfaces/vst/ivstunits.h"
#include "support/CSystemCallCounter.h"
#include "vsthost/CDrumSignal.h"
#include "vsthost/CHostApplication.h"
#include "vsthost/CHostRunLoop.h"
#include "vsthost/CVstBundle.h"
#include "vsthost/CVstEffect.h"
#include "VSTTestKit.h"

using PoolCountFn = uint64_t (*)();

// The live block count of the module's pools, while a test build of the module is loaded.
PoolCountFn poolCount = nullptr;

extern "C" __attribute__((visibility("default"))) void zelTestHostAttachPools(PoolCountFn count)
{
    poolCount = count;
}

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
using zel::CHostApplication;
using zel::CVstBundle;
using zel::CVstEffect;

using zel::test::kBlock;
using zel::test::kRate;

using zel::test::productCid;

std::string utf8(const TChar* text)
{
    std::string s;
    for (int i = 0; i < 128 && text[i] != 0; ++i)
        s += char(text[i] < 0x80 ? text[i] : '?');
    return s;
}

template <class T> T* query(FUnknown* object)
{
    T* result = nullptr;
    if (object == nullptr || object->queryInterface(T::iid, reinterpret_cast<void**>(&result)) != kResultOk)
        return nullptr;
    return result;
}

using Channels = std::vector<std::vector<float>>;

// The product bundle opened once for the whole suite, as a host keeps a scanned module loaded.
class ProductBundle : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        bundle = new CVstBundle;
        std::string error;
        ASSERT_TRUE(bundle->open(ZEL_PRODUCT_BUNDLE, error)) << error;
    }
    static void TearDownTestSuite()
    {
        delete bundle;
        bundle = nullptr;
    }

    void SetUp() override { ASSERT_NE(bundle->findAudioEffect(), nullptr); }

    std::unique_ptr<CVstEffect> makeEffect(CHostApplication& onHost)
    {
        auto effect = std::make_unique<CVstEffect>();
        std::string error;
        EXPECT_TRUE(effect->create(*bundle, bundle->findAudioEffect()->cid, onHost, error)) << error;
        return effect;
    }

    // A created effect on stereo buses, started.
    std::unique_ptr<CVstEffect> startedEffect(CHostApplication& onHost, bool use64 = false)
    {
        auto effect = makeEffect(onHost);
        EXPECT_EQ(effect->setBusArrangements({SpeakerArr::kStereo}, {SpeakerArr::kStereo}), kResultOk);
        std::string error;
        EXPECT_TRUE(effect->start(kRate, kBlock, use64, false, error)) << error;
        return effect;
    }

    static const CVstEffect::CParameter* find(const CVstEffect& effect, const std::string& title)
    {
        for (const auto& p : effect.getParameters())
            if (p.title == title)
                return &p;
        return nullptr;
    }

    // Runs the signal through in whole blocks (the last one shorter), in 32 or 64 bits.
    static Channels render(CVstEffect& effect, const Channels& in, bool use64 = false)
    {
        const size_t frames = in[0].size();
        Channels out(2, std::vector<float>(frames, 0.0f));
        std::vector<double> in64[2], out64[2];
        for (size_t at = 0; at < frames; at += kBlock) {
            const int32 n = int32(std::min(frames - at, size_t(kBlock)));
            tresult result;
            if (use64) {
                for (int c = 0; c < 2; ++c) {
                    in64[c].assign(in[size_t(c)].begin() + long(at), in[size_t(c)].begin() + long(at) + n);
                    out64[c].assign(size_t(n), 0.0);
                }
                const double* ip[2] = {in64[0].data(), in64[1].data()};
                double* op[2] = {out64[0].data(), out64[1].data()};
                result = effect.process(ip, 2, op, 2, n);
                for (int c = 0; c < 2; ++c)
                    for (int32 i = 0; i < n; ++i)
                        out[size_t(c)][at + size_t(i)] = float(out64[c][size_t(i)]);
            } else {
                const float* ip[2] = {in[0].data() + at, in[1].data() + at};
                float* op[2] = {out[0].data() + at, out[1].data() + at};
                result = effect.process(ip, 2, op, 2, n);
            }
            EXPECT_EQ(result, kResultOk);
        }
        return out;
    }

    static double rms(const Channels& channels)
    {
        double sum = 0.0;
        size_t n = 0;
        for (const auto& c : channels)
            for (float v : c) {
                sum += double(v) * v;
                ++n;
            }
        return n > 0 ? std::sqrt(sum / double(n)) : 0.0;
    }

    static double maxDifference(const Channels& a, const Channels& b)
    {
        double worst = 0.0;
        for (size_t c = 0; c < a.size(); ++c)
            for (size_t i = 0; i < a[c].size(); ++i)
                worst = std::max(worst, std::fabs(double(a[c][i]) - double(b[c][i])));
        return worst;
    }

    static CVstBundle* bundle;
    CHostApplication host;
};

CVstBundle* ProductBundle::bundle = nullptr;

TEST_F(ProductBundle, ListsOneEffectWithTheProductsIdentity)
{
    const PFactoryInfo& info = bundle->getFactoryInfo();
    EXPECT_STREQ(info.vendor, "Kelvorn");
    EXPECT_EQ(info.flags, 16);
    ASSERT_EQ(bundle->getClasses().size(), 1u);
    const CVstBundle::CClassInfo& c = bundle->getClasses()[0];
    EXPECT_EQ(std::memcmp(c.cid, productCid, 16), 0);
    EXPECT_EQ(c.name, "Dravenholt");
    EXPECT_EQ(c.category, "Audio Module Class");
    EXPECT_EQ(c.subCategories, "Fx|Dynamics");
    // The maker a host lists the effect under: the class's vendor where the factory describes
    // its classes in the second generation, the factory's only where it does not.
    EXPECT_EQ(c.vendor, "Kelvorn");
    EXPECT_EQ(c.version, "1.0.0");
    EXPECT_EQ(c.sdkVersion, "VST 3.6.5");

    // The same factory each time, one reference more per call (the loader holds one).
    void* library = dlopen(CVstBundle::libraryPath(ZEL_PRODUCT_BUNDLE).c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr);
    auto getFactory = reinterpret_cast<IPluginFactory* (*)()>(dlsym(library, "GetPluginFactory"));
    ASSERT_NE(getFactory, nullptr);
    IPluginFactory* first = getFactory();
    IPluginFactory* second = getFactory();
    EXPECT_EQ(first, bundle->getFactory());
    EXPECT_EQ(second, first);
    EXPECT_EQ(first->addRef(), 4u);
    for (int i = 0; i < 3; ++i)
        first->release();
    dlclose(library);
}

TEST_F(ProductBundle, PublishesItsParametersProgramsAndBuses)
{
    auto effect = makeEffect(host);
    const std::vector<std::string> titles = {"Bypass", "OutGain", "FXLo", "FXHi", "SnapTim",
                                             "BodyTim", "Bands", "Trim", "Mode", "Residu", "Program"};
    ASSERT_EQ(effect->getParameters().size(), titles.size());
    for (size_t i = 0; i < titles.size(); ++i) {
        const CVstEffect::CParameter& p = effect->getParameters()[i];
        SCOPED_TRACE(titles[i]);
        EXPECT_EQ(p.title, titles[i]);
        const bool program = titles[i] == "Program";
        const bool bypass = titles[i] == "Bypass";
        EXPECT_EQ(p.id, program ? 999u : ParamID(i));
        EXPECT_EQ((p.flags & ParameterInfo::kCanAutomate) != 0, !program);
        EXPECT_EQ((p.flags & ParameterInfo::kIsBypass) != 0, bypass);
        EXPECT_EQ((p.flags & ParameterInfo::kIsProgramChange) != 0, program);
        // Lists and switches have as many steps as values less one, so that hosts draw their
        // automation as steps; the rest are continuous.
        const int32 steps = bypass || titles[i] == "Residu" ? 1
                            : titles[i] == "Bands"          ? 27
                            : titles[i] == "Mode"           ? 5
                            : program                       ? p.stepCount
                                                            : 0;
        EXPECT_EQ(p.stepCount, steps);
        // What the host reads back is what it started from.
        EXPECT_DOUBLE_EQ(effect->getController()->getParamNormalized(p.id), p.defaultValue);
        // The host's plain values: the program's are program numbers, the others normalised.
        IEditController* controller = effect->getController();
        const double plainAt = program ? double(p.stepCount) : 1.0;
        EXPECT_DOUBLE_EQ(controller->normalizedParamToPlain(p.id, 1.0), plainAt);
        EXPECT_DOUBLE_EQ(controller->plainParamToNormalized(p.id, controller->normalizedParamToPlain(p.id, 0.25)), 0.25);
        if (program)
            continue;
        // Every text the host shows turns back into a value of that same text (in the named
        // states of "Mode": its last two are reserved and have no text to type).
        for (double v : {0.0, 0.3, 0.5}) {
            String128 text = {};
            String128 back = {};
            ParamValue parsed = -1;
            ASSERT_EQ(effect->getController()->getParamStringByValue(p.id, v, text), kResultOk);
            ASSERT_EQ(effect->getController()->getParamValueByString(p.id, text, parsed), kResultOk) << utf8(text);
            ASSERT_EQ(effect->getController()->getParamStringByValue(p.id, parsed, back), kResultOk);
            EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(back)),
                      std::u16string(reinterpret_cast<const char16_t*>(text)))
                << utf8(text) << " at " << v;
        }
    }
    EXPECT_EQ(effect->getController()->setParamNormalized(12345, 0.5), kResultFalse);

    IUnitInfo* units = query<IUnitInfo>(effect->getController());
    ASSERT_NE(units, nullptr);
    UnitInfo unit{};
    ASSERT_EQ(units->getUnitCount(), 1);
    ASSERT_EQ(units->getUnitInfo(0, unit), kResultOk);
    EXPECT_EQ(utf8(unit.name), "Root");
    EXPECT_EQ(unit.programListId, 999);
    EXPECT_EQ(units->getUnitInfo(1, unit), kResultFalse);
    ProgramListInfo list{};
    ASSERT_EQ(units->getProgramListInfo(0, list), kResultOk);
    EXPECT_EQ(list.id, 999);
    EXPECT_EQ(utf8(list.name), "Programs");
    EXPECT_EQ(list.programCount, effect->findProgramParameter()->stepCount + 1);
    EXPECT_EQ(units->getProgramListInfo(1, list), kResultFalse);
    // Factory names without the registry's prefix.
    String128 name = {};
    ASSERT_EQ(units->getProgramName(999, 1, name), kResultOk);
    EXPECT_EQ(utf8(name), "Tight Drums");
    EXPECT_EQ(units->getProgramName(999, list.programCount, name), kResultFalse);
    EXPECT_EQ(units->getProgramName(998, 0, name), kResultFalse);
    EXPECT_EQ(units->selectUnit(0), kResultOk);
    EXPECT_EQ(units->selectUnit(1), kResultFalse);
    units->release();
    auto* context = query<ChannelContext::IInfoListener>(effect->getController());
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->setChannelContextInfos(nullptr), kResultOk);
    context->release();

    IComponent* component = effect->getComponent();
    EXPECT_EQ(component->getBusCount(kAudio, kInput), 1);
    EXPECT_EQ(component->getBusCount(kAudio, kOutput), 1);
    ASSERT_EQ(component->getBusCount(kEvent, kInput), 1);
    BusInfo bus{};
    ASSERT_EQ(component->getBusInfo(kAudio, kInput, 0, bus), kResultTrue);
    EXPECT_EQ(utf8(bus.name), "Audio In");
    EXPECT_EQ(bus.channelCount, 2);
    ASSERT_EQ(component->getBusInfo(kEvent, kInput, 0, bus), kResultTrue);
    EXPECT_EQ(utf8(bus.name), "MIDI In");
    EXPECT_EQ(bus.channelCount, 1);
    EXPECT_EQ(effect->getProcessor()->canProcessSampleSize(kSample32), kResultOk);
    EXPECT_EQ(effect->getProcessor()->canProcessSampleSize(kSample64), kResultOk);
    EXPECT_EQ(effect->getProcessor()->canProcessSampleSize(7), kResultFalse);

    // A second initialize adds no second set of buses or parameters.
    component->initialize(static_cast<IHostApplication*>(&host));
    EXPECT_EQ(component->getBusCount(kAudio, kInput), 1);
    EXPECT_EQ(effect->getController()->getParameterCount(), int32(titles.size()));
}

// The lists and switches step through their values at the multiples of 1 / steps that hosts
// draw them at, the same normalised values as ever: a stored state or automation means what it
// meant, and each step survives a state exactly. Named states are announced as a list, so that
// hosts draw a stepped lane with the names; switches and counts are not lists.
TEST_F(ProductBundle, ListsAndSwitchesStepThroughTheirValues)
{
    struct Case {
        const char* title;
        int32 steps;
        int32 flags; // of kIsList and kIsBypass
        std::vector<std::pair<int32, std::string>> named; // a step and its text
        int32 defaultStep;
    };
    const Case cases[] = {
        {"Bands", 27, 0, {{0, "3"}, {7, "10"}, {26, "29"}, {27, "30"}}, 7},
        {"Mode", 5, ParameterInfo::kIsList,
         {{0, "M1"}, {1, "FX1"}, {2, "M3"}, {3, "M3+"}, {4, "Reserve"}, {5, "Reserve"}}, 0},
        {"Residu", 1, 0, {{0, "Off"}, {1, "On"}}, 0},
        {"Bypass", 1, ParameterInfo::kIsBypass, {{0, "Off"}, {1, "On"}}, 0},
    };
    auto effect = makeEffect(host);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const CVstEffect::CParameter* p = find(*effect, c.title);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->stepCount, c.steps);
        EXPECT_EQ(p->flags & (ParameterInfo::kIsList | ParameterInfo::kIsBypass), c.flags);
        EXPECT_NE(p->flags & ParameterInfo::kCanAutomate, 0);
        EXPECT_DOUBLE_EQ(p->defaultValue, double(c.defaultStep) / c.steps);
        for (const auto& [step, text] : c.named)
            EXPECT_EQ(effect->valueText(p->id, double(step) / c.steps), text) << "step " << step;
        const double last = double(c.named.back().first) / c.steps;
        ASSERT_EQ(effect->getController()->setParamNormalized(p->id, last), kResultOk);
        std::vector<uint8_t> state;
        ASSERT_EQ(effect->getState(state), kResultOk);
        CHostApplication otherHost;
        auto restored = makeEffect(otherHost);
        ASSERT_EQ(restored->setState(state), kResultOk);
        EXPECT_DOUBLE_EQ(restored->getController()->getParamNormalized(p->id), last);
    }
}

// The buses hold what the plug-in answered, accepted or not, and the channel counts follow them.
TEST_F(ProductBundle, BusesHoldTheNegotiatedArrangements)
{
    struct Case {
        SpeakerArrangement in, out;
        tresult answer;
        SpeakerArrangement busIn, busOut;
    };
    const SpeakerArrangement ten = 0x3FF;
    const SpeakerArrangement twenty = 0xFFFFF;
    const Case cases[] = {
        {ten, ten, kResultOk, ten, ten},
        {twenty, SpeakerArr::kStereo, kResultFalse, 0x63F, SpeakerArr::kStereo},
        {SpeakerArr::kMono, SpeakerArr::kStereo, kResultOk, SpeakerArr::kMono, SpeakerArr::kStereo},
        {SpeakerArr::kStereo, SpeakerArr::kMono, kResultFalse, SpeakerArr::kMono, SpeakerArr::kStereo},
        {SpeakerArr::kStereo, SpeakerArr::kStereo, kResultOk, SpeakerArr::kStereo, SpeakerArr::kStereo},
    };
    auto effect = makeEffect(host);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.in << " -> " << c.out);
        EXPECT_EQ(effect->setBusArrangements({c.in}, {c.out}), c.answer);
        EXPECT_EQ(effect->getBusArrangement(kInput, 0), c.busIn);
        EXPECT_EQ(effect->getBusArrangement(kOutput, 0), c.busOut);
    }
    EXPECT_EQ(effect->setBusArrangements({}, {SpeakerArr::kStereo}), kResultFalse);
    EXPECT_EQ(effect->getBusArrangement(kInput, 0), SpeakerArr::kStereo);

    // Mono in, stereo out processes; the default routing sends the one input to the first output.
    ASSERT_EQ(effect->setBusArrangements({SpeakerArr::kMono}, {SpeakerArr::kStereo}), kResultOk);
    std::string error;
    ASSERT_TRUE(effect->start(kRate, kBlock, false, false, error)) << error;
    const Channels drums = zel::CDrumSignal::make(kRate, 0.5);
    std::vector<float> out[2] = {std::vector<float>(kBlock), std::vector<float>(kBlock)};
    double energy[2] = {};
    for (size_t at = 0; at + kBlock <= drums[0].size(); at += kBlock) {
        const float* ip[1] = {drums[0].data() + at};
        float* op[2] = {out[0].data(), out[1].data()};
        ASSERT_EQ(effect->process(ip, 1, op, 2, kBlock), kResultOk);
        for (int c = 0; c < 2; ++c)
            for (float v : out[c])
                energy[c] += double(v) * v;
    }
    EXPECT_GT(energy[0], 1.0);
}

TEST_F(ProductBundle, RendersAFactoryPresetAndBypassesToTheSample)
{
    auto effect = startedEffect(host);
    ASSERT_TRUE(effect->selectProgram(1));
    const Channels drums = zel::CDrumSignal::make(kRate, 2.0);
    const Channels out = render(*effect, drums);
    const uint32 latency = effect->getLatencySamples();
    for (const auto& c : out)
        for (float v : c)
            ASSERT_TRUE(std::isfinite(v));
    // Transients reshaped, level in the same range.
    EXPECT_GT(rms(out), 0.25 * rms(drums));
    EXPECT_LT(rms(out), 4.0 * rms(drums));
    EXPECT_GT(maxDifference(out, drums), 1e-3);

    // Bypass through the host parameter hands the input on, delayed by what the host was told.
    const CVstEffect::CParameter* bypass = find(*effect, "Bypass");
    ASSERT_NE(bypass, nullptr);
    effect->getController()->setParamNormalized(bypass->id, 1.0);
    effect->queueChange(bypass->id, 0, 1.0);
    const Channels bypassed = render(*effect, drums);
    ASSERT_EQ(effect->getLatencySamples(), latency);
    // Alike but for the anti-denormal noise (about 1e-13) the core adds to its input.
    int mismatches = 0;
    for (size_t c = 0; c < 2; ++c)
        for (size_t t = drums[0].size() / 2; t < drums[0].size(); ++t)
            if (std::fabs(bypassed[c][t] - drums[c][t - latency]) > 1e-9 && ++mismatches <= 3)
                ADD_FAILURE() << "channel " << c << " frame " << t << ": " << bypassed[c][t] << " vs "
                              << drums[c][t - latency];
    EXPECT_EQ(mismatches, 0);
}

// A block of no frames still hands the host's points to the plug-in, all at once; the
// controller reports the last of them.
TEST_F(ProductBundle, ABlockOfNoFramesAppliesItsPoints)
{
    auto effect = startedEffect(host);
    const CVstEffect::CParameter* trim = find(*effect, "Trim");
    ASSERT_NE(trim, nullptr);
    ASSERT_TRUE(effect->queueChange(trim->id, 0, 0.2));
    ASSERT_TRUE(effect->queueChange(trim->id, 300, 0.9));
    const float* ip[2] = {nullptr, nullptr};
    float* op[2] = {nullptr, nullptr};
    ASSERT_EQ(effect->process(ip, 0, op, 0, 0), kResultOk);
    EXPECT_DOUBLE_EQ(effect->getController()->getParamNormalized(trim->id), 0.9);
    std::vector<uint8_t> state;
    ASSERT_EQ(effect->getState(state), kResultOk);
    CHostApplication otherHost;
    auto restored = makeEffect(otherHost);
    ASSERT_EQ(restored->setState(state), kResultOk);
    EXPECT_DOUBLE_EQ(restored->getController()->getParamNormalized(trim->id), 0.9);
}

TEST_F(ProductBundle, ThirtyTwoAndSixtyFourBitProcessingAgree)
{
    const Channels drums = zel::CDrumSignal::make(kRate, 1.0);
    auto single = startedEffect(host, false);
    auto twice = startedEffect(host, true);
    for (CVstEffect* e : {single.get(), twice.get()}) {
        ASSERT_TRUE(e->selectProgram(2));
        const CVstEffect::CParameter* bands = find(*e, "Bands");
        ASSERT_NE(bands, nullptr);
        e->getController()->setParamNormalized(bands->id, 0.0);
        e->queueChange(bands->id, 100, 0.0);
    }
    const Channels a = render(*single, drums, false);
    const Channels b = render(*twice, drums, true);
    EXPECT_GT(rms(a), 0.01);
    // The core runs in double precision either way; only the host's float samples differ.
    EXPECT_LT(maxDifference(a, b), 1e-5);
}

TEST_F(ProductBundle, StateRestoresIntoANewInstanceByteForByte)
{
    const Channels drums = zel::CDrumSignal::make(kRate, 1.0);
    auto first = startedEffect(host);
    ASSERT_TRUE(first->selectProgram(3));
    const CVstEffect::CParameter* trim = find(*first, "Trim");
    ASSERT_NE(trim, nullptr);
    first->getController()->setParamNormalized(trim->id, 0.8);
    render(*first, drums);
    std::vector<uint8_t> saved;
    ASSERT_EQ(first->getState(saved), kResultOk);
    ASSERT_GT(saved.size(), 12u);
    std::vector<uint8_t> again;
    ASSERT_EQ(first->getState(again), kResultOk);
    EXPECT_EQ(again, saved);

    CHostApplication otherHost;
    auto second = makeEffect(otherHost);
    ASSERT_EQ(second->setBusArrangements({SpeakerArr::kStereo}, {SpeakerArr::kStereo}), kResultOk);
    ASSERT_EQ(second->setState(saved), kResultOk);
    std::string error;
    ASSERT_TRUE(second->start(kRate, kBlock, false, false, error)) << error;
    std::vector<uint8_t> restored;
    ASSERT_EQ(second->getState(restored), kResultOk);
    EXPECT_EQ(restored, saved);
    // Every host parameter comes back, the program too: the state is its program's preset, and
    // the program of its name takes it.
    for (const auto& p : first->getParameters())
        EXPECT_DOUBLE_EQ(second->getController()->getParamNormalized(p.id),
                         first->getController()->getParamNormalized(p.id))
            << p.title;
    const CVstEffect::CParameter* restoredProgram = second->findProgramParameter();
    ASSERT_NE(restoredProgram, nullptr);
    EXPECT_EQ(second->valueText(restoredProgram->id, second->getController()->getParamNormalized(restoredProgram->id)),
              first->valueText(restoredProgram->id, 3.0 / restoredProgram->stepCount));
    EXPECT_EQ(second->valueText(restoredProgram->id, 0.0), "Default") << "the first program keeps its own";

    // The processing side follows the restored values with no message from the host: it
    // sounds as an instance set up the same way through the host's own calls before it started.
    auto reference = makeEffect(otherHost);
    ASSERT_EQ(reference->setBusArrangements({SpeakerArr::kStereo}, {SpeakerArr::kStereo}), kResultOk);
    const CVstEffect::CParameter* program = reference->findProgramParameter();
    ASSERT_NE(program, nullptr);
    reference->getController()->setParamNormalized(program->id, 3.0 / program->stepCount);
    reference->getController()->setParamNormalized(trim->id, 0.8);
    ASSERT_TRUE(reference->start(kRate, kBlock, false, false, error)) << error;
    const Channels a = render(*second, drums);
    const Channels b = render(*reference, drums);
    EXPECT_GT(rms(a), 0.01);
    EXPECT_LT(maxDifference(a, b), 1e-6);

    // A state of something else is refused and changes nothing.
    std::vector<uint8_t> damaged = saved;
    damaged[0] ^= 0x20;
    EXPECT_EQ(second->setState(damaged), kResultFalse);
    EXPECT_EQ(second->setState({}), kResultFalse);
    ASSERT_EQ(second->getState(restored), kResultOk);
    EXPECT_EQ(restored, saved);
}

// A hundred instances made, run and released one after another in one process: under the
// AddressSanitizer build, leak checking at exit finds nothing left behind, and the module's pools
// (whose blocks leak checking cannot see) hold as many blocks afterwards as before.
TEST_F(ProductBundle, MakesRunsAndReleasesAHundredInstances)
{
    // The product's effect in a build that tells its pools' live block count.
    CVstBundle counted;
    std::string error;
    ASSERT_TRUE(counted.open(ZEL_EDITOR_HOOKS_BUNDLE, error)) << error;
    const PoolCountFn liveBlocks = poolCount;
    ASSERT_NE(liveBlocks, nullptr) << "the test build of the module offers its pool count";

    const Channels drums = zel::CDrumSignal::make(kRate, 4.0 * kBlock / kRate);
    auto cycle = [&](int i) {
        auto effect = std::make_unique<CVstEffect>();
        ASSERT_TRUE(effect->create(counted, counted.findAudioEffect()->cid, host, error)) << error;
        ASSERT_EQ(effect->setBusArrangements({SpeakerArr::kStereo}, {SpeakerArr::kStereo}), kResultOk);
        ASSERT_TRUE(effect->start(kRate, kBlock, false, false, error)) << error;
        const Channels out = render(*effect, drums);
        ASSERT_TRUE(std::isfinite(out[0].back())) << "instance " << i;
        effect.reset();
        host.takeCalls();
    };
    // The first instance sets up what the module keeps for every later one.
    cycle(-1);
    const uint64_t atStart = liveBlocks();
    for (int i = 0; i < 100; ++i)
        cycle(i);
    EXPECT_EQ(liveBlocks(), atStart) << "pooled blocks left behind by a hundred instances";
}

// A host that offers its run loop with the host context, as desktop hosts on Linux do: the
// instance's timers are registered with it from initialize on, run as the host's loop turns,
// and are all withdrawn when the instance goes.
TEST_F(ProductBundle, TimersRunOnTheRunLoopTheHostOffers)
{
    zel::CHostRunLoop runLoop;
    CHostApplication loopHost;
    loopHost.offerRunLoop(&runLoop);
    auto effect = startedEffect(loopHost);
    EXPECT_GT(runLoop.getTimerCount(), 0);
    EXPECT_EQ(runLoop.getWatchCount(), 1) << "calls posted from other threads wake the host's loop";

    const Channels drums = zel::CDrumSignal::make(kRate, double(kBlock) / kRate);
    const CVstEffect::CParameter* fxLo = find(*effect, "FXLo");
    ASSERT_NE(fxLo, nullptr);
    std::thread audio([&] {
        effect->queueChange(fxLo->id, 0, 0.3);
        render(*effect, drums);
    });
    audio.join();
    for (int turn = 0; turn < 400 && runLoop.getTimerCalls() < 3; ++turn) {
        runLoop.runDue();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_GE(runLoop.getTimerCalls(), 3);
    EXPECT_DOUBLE_EQ(effect->getController()->getParamNormalized(fxLo->id), 0.3);

    effect.reset();
    EXPECT_EQ(runLoop.getTimerCount(), 0);
    EXPECT_EQ(runLoop.getWatchCount(), 0);
}

// A thread that only loads, saves or reads the state never takes the instance's main thread from
// the thread that set it up, which makes the host's own loads: a state the host then loads on its
// main thread is told to it at the next call it makes there (a restart with new values, from that
// thread), and the controller reads the loaded value from then on. The other thread came first,
// before any block and before any value call of the host's: a loader thread with the instance's
// first state (for one instance, and for eight at once), and an autosave's save on a worker
// thread that then ends. Each thread took the main thread: the host heard nothing of its own
// loads, and its controller read what the other thread had loaded, until it reactivated.
TEST_F(ProductBundle, AThreadThatOnlyLoadsOrSavesTheStateLeavesTheHostItsOwnLoads)
{
    // States of a fresh instance with FX Lo at each value.
    auto stateWithFxLo = [&](double value) {
        CHostApplication maker;
        auto effect = makeEffect(maker);
        const CVstEffect::CParameter* fxLo = find(*effect, "FXLo");
        EXPECT_NE(fxLo, nullptr);
        effect->getController()->setParamNormalized(fxLo->id, value);
        std::vector<uint8_t> state;
        EXPECT_EQ(effect->getState(state), kResultOk);
        return state;
    };
    const std::vector<uint8_t> loaderState = stateWithFxLo(0.9), hostState = stateWithFxLo(0.5);
    struct Case {
        const char* what;
        int instances;
        bool autosave; // else a loader's first state
    };
    for (const Case c : {Case{"a loader's first state", 1, false}, Case{"an autosave on a worker", 1, true},
                         Case{"loaders of eight instances at once", 8, false}}) {
        SCOPED_TRACE(c.what);
        std::vector<std::unique_ptr<CHostApplication>> hosts;
        std::vector<std::unique_ptr<CVstEffect>> effects;
        for (int i = 0; i < c.instances; ++i) {
            hosts.push_back(std::make_unique<CHostApplication>());
            effects.push_back(startedEffect(*hosts.back()));
        }
        std::vector<std::thread> others;
        for (auto& effect : effects)
            others.emplace_back([&, e = effect.get()] {
                std::vector<uint8_t> saved;
                EXPECT_EQ(c.autosave ? e->getState(saved) : e->setState(loaderState), kResultOk);
            });
        for (std::thread& other : others)
            other.join();
        for (size_t i = 0; i < effects.size(); ++i) {
            SCOPED_TRACE("instance " + std::to_string(i));
            CVstEffect& effect = *effects[i];
            CHostApplication& onHost = *hosts[i];
            onHost.takeCalls();
            onHost.takeRestartFlags();
            ASSERT_EQ(effect.setState(hostState), kResultOk);
            // The host's next calls on its main thread, any of them: the first tells it.
            IUnitInfo* units = query<IUnitInfo>(effect.getComponent());
            ASSERT_NE(units, nullptr);
            const CVstEffect::CParameter* fxLo = find(effect, "FXLo");
            ASSERT_NE(fxLo, nullptr);
            const std::function<void()> calls[] = {
                [&] { effect.getLatencySamples(); },
                [&] { effect.getController()->getParameterCount(); },
                [&] { effect.getController()->normalizedParamToPlain(fxLo->id, 0.5); },
                [&] { effect.getTailSamples(); },
                [&] { units->getUnitCount(); },
            };
            int toldAt = -1;
            for (int call = 0; call < 5 && toldAt < 0; ++call) {
                calls[call]();
                if ((onHost.takeRestartFlags() & kParamValuesChanged) != 0)
                    toldAt = call;
            }
            units->release();
            EXPECT_EQ(toldAt, 0);
            EXPECT_DOUBLE_EQ(effect.getController()->getParamNormalized(fxLo->id), 0.5);
            for (const CHostApplication::CCall& call : onHost.takeCalls())
                EXPECT_EQ(call.thread, std::this_thread::get_id()) << "call kind " << int(call.kind);
        }
    }
}

// Two instances process at once on two audio threads, each with its own automation: under the
// ThreadSanitizer build this finds shared state written without order.
TEST_F(ProductBundle, TwoInstancesProcessAtOnceOnTwoThreads)
{
    const Channels drums = zel::CDrumSignal::make(kRate, 2.0);
    CHostApplication otherHost;
    auto one = startedEffect(host);
    auto two = startedEffect(otherHost);
    Channels outOne, outTwo;
    auto run = [&drums](CVstEffect* effect, Channels* out, ParamID automated) {
        const size_t frames = drums[0].size();
        *out = Channels(2, std::vector<float>(frames));
        for (size_t at = 0, block = 0; at + kBlock <= frames; at += kBlock, ++block) {
            effect->queueChange(automated, int32(block % kBlock), double(block % 10) / 10.0);
            const float* ip[2] = {drums[0].data() + at, drums[1].data() + at};
            float* op[2] = {(*out)[0].data() + at, (*out)[1].data() + at};
            EXPECT_EQ(effect->process(ip, 2, op, 2, kBlock), kResultOk);
        }
    };
    const CVstEffect::CParameter* fxLo = find(*one, "FXLo");
    const CVstEffect::CParameter* snap = find(*two, "SnapTim");
    ASSERT_TRUE(fxLo != nullptr && snap != nullptr);
    std::thread a(run, one.get(), &outOne, fxLo->id);
    std::thread b(run, two.get(), &outTwo, snap->id);
    // The main thread keeps calling in meanwhile, as a host's interface does.
    for (int i = 0; i < 50; ++i) {
        one->getController()->getParamNormalized(fxLo->id);
        two->getController()->getParamNormalized(snap->id);
        std::this_thread::yield();
    }
    a.join();
    b.join();
    EXPECT_GT(rms(outOne), 0.01);
    EXPECT_GT(rms(outTwo), 0.01);
    // What the audio thread applied, the controller reports once the main thread has run.
    one->getController()->getParamNormalized(fxLo->id);
    const size_t lastBlock = (drums[0].size() / kBlock) - 1;
    EXPECT_DOUBLE_EQ(one->getController()->getParamNormalized(fxLo->id), double(lastBlock % 10) / 10.0);
}

// Hosts call process() from threads the module has never run on: a new engine thread after a
// device change, a pool of workers that takes instances in turn. The first block on each makes
// no call to the allocator or the kernel, as a steady block makes none: the module's
// thread-local state is not made by the dynamic loader on first use: a block touches none of
// the module's thread-locals, which the loader makes for a thread, with malloc, at its first
// access (the module asks for no static TLS, which hosts that load and unload modules run out of).
// Blocks with automation and program changes (offline too) take the roads that tell the main
// thread.
TEST_F(ProductBundle, TheFirstBlockOnEachNewAudioThreadMakesNoSystemCall)
{
    const bool counted = zel::test::systemCallCounterAvailable();
    void* module = dlopen(CVstBundle::libraryPath(ZEL_PRODUCT_BUNDLE).c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(module, nullptr) << dlerror();
    const Channels drums = zel::CDrumSignal::make(kRate, 0.1);
    auto effect = startedEffect(host);
    const CVstEffect::CParameter* fxLo = find(*effect, "FXLo");
    ASSERT_NE(fxLo, nullptr);
    Channels out(2, std::vector<float>(kBlock));
    const float* ip[2] = {drums[0].data(), drums[1].data()};
    float* op[2] = {out[0].data(), out[1].data()};
    ASSERT_EQ(effect->process(ip, 2, op, 2, kBlock), kResultOk);
    const CVstEffect::CParameter* program = effect->findProgramParameter();
    ASSERT_NE(program, nullptr);
    ASSERT_GT(program->stepCount, 2);
    for (int thread = 0; thread < 4; ++thread) {
        SCOPED_TRACE("audio thread " + std::to_string(thread));
        zel::test::CSystemCallCounts counts;
        tresult result = kResultFalse;
        void* tlsBlock = nullptr;
        // Automation on the second and fourth threads, a program change the host asks for on
        // the audio thread on the third, the fourth offline.
        if (thread % 2 == 1)
            effect->queueChange(fxLo->id, 0, 0.25 * thread);
        if (thread == 2)
            effect->queueChange(program->id, 0, 2.0 / double(program->stepCount));
        effect->setBlockMode(thread == 3 ? kOffline : kRealtime);
        std::thread audio([&] {
            {
                zel::test::CSystemCallScope scope;
                result = effect->process(ip, 2, op, 2, kBlock);
                counts = scope.take();
            }
            EXPECT_EQ(dlinfo(module, RTLD_DI_TLS_DATA, &tlsBlock), 0) << dlerror();
        });
        audio.join();
        EXPECT_EQ(result, kResultOk);
        EXPECT_EQ(tlsBlock, nullptr) << "the block touched the module's thread-locals";
        if (counted) {
            EXPECT_EQ(counts.allocations, 0);
            EXPECT_EQ(counts.systemCalls, 0);
            EXPECT_EQ(counts.mutexLocks, 0);
        }
        // The main thread's turn, as the host's loop makes it.
        effect->getController()->getParamNormalized(fxLo->id);
    }
    dlclose(module);
}

} // namespace
