// The factory presets on recordings of many sources from several Debian packages, each at a level
// typical for it and 6 dB either side: recorded drum kits and drum machines, basses played in
// several ways, acoustic and electric pianos, nylon, steel, clean and distorted electric guitars
// (note by note, and finger-picked with their strings left ringing), bowed strings, brass and
// mixes. The recordings fall in eight sets. The bank was set on the first alone; the descriptions
// were narrowed on the second and restated on the first three (the groups tuned on: hydrogen-data's
// two kits, freepats, sonic-pi-samples, timgm6mb-soundfont, csound-soundfont and
// avldrums.lv2-soundfont, each a group). The fourth holds groups nothing was set on (the groups
// judged on: fluid-soundfont-gm's sound font, and five kits of hydrogen-drumkits, Colombo, Millo,
// Millo multi-layered, Hard Electro and Electric Empire, each a group): there every claim, a preset
// on a kind of source, holds on at least 90 % of its cases over the three levels. Every case of
// the second set holds. Two more sets hold guitars alone, one to set on and one to judge on, in
// the same way, and two last ones the same guitars of two sound fonts that are not among the test
// packages (one of them synthesised by FM), each judged like the fourth where it is installed. The
// level stays about where it was, and low sines pass with little distortion. The table of what each
// preset changes is printed.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <malloc.h>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "CPresetSoundKit.h"
#include "support/CRecordedSignals.h"
#include "support/CScratchFolder.h"

namespace {

// The renders must not hear the settings of whoever runs the tests: the linear-phase oversampling
// switch is machine-wide, and a user's (or another program's) choice of it changes every render.
// The binary's instances read and write a scratch folder's settings instead.
class CPrivateSettings : public ::testing::Environment {
public:
    void SetUp() override
    {
        folder.emplace();
        setenv("HOME", folder->path.c_str(), 1);
        setenv("XDG_CONFIG_HOME", folder->path.c_str(), 1);
    }

private:
    std::optional<zel::test::CScratchFolder> folder;
};

[[maybe_unused]] ::testing::Environment* const privateSettings =
    ::testing::AddGlobalTestEnvironment(new CPrivateSettings);

using zel::CTransientAnalysis;
using zel::test::CPresetSoundKit;
using zel::test::CRecordedSignals;
using CSignal = CRecordedSignals::CSignal;
using CVoice = CRecordedSignals::CVoice;
using EKitSounds = CRecordedSignals::EKitSounds;

constexpr double kRecordingSeconds = 6.0;

// Plucked strings are acoustic guitars picked note by note (kNylonLow a nylon guitar's three low
// strings); kStrummed are their chords strummed; electric ones kElectric when clean or jazz, kDriven
// when overdriven or distorted; kRinging guitars, acoustic or electric, finger-picked with their
// strings ringing on under the next notes; kFmPlucked a guitar picked note by note that an FM
// synthesiser makes rather than a recording, whose attacks the presets move otherwise. kDrums are
// kits keeping time on the hi-hat, kRideKit on the ride cymbal; kMix a band's mix over a recorded
// kit, kMachineMix one over a drum machine.
enum ESourceKind {
    kDrums, kRideKit, kDrumMachine, kBass, kKeys, kPlucked, kStrummed, kElectric, kBowed, kBrass, kMix, kMachineMix,
    kRinging, kNylonLow, kDriven, kFmPlucked, kKindCount
};
const char* const kKindNames[kKindCount] = {"drums",    "ride kit", "machine",     "bass",     "keys",
                                            "plucked",  "strummed", "electric",    "bowed",    "brass",
                                            "mix",      "machine mix", "let ring", "nylon low", "driven",
                                            "FM plucked"};

// The set a recording belongs to: the bank's settings were chosen on kTuning, and the
// descriptions are held on kHeldOut; kFresh holds other instruments and kits, from other programs,
// samples and packages, on which neither the bank nor its descriptions were ever set.
// kJudged holds groups of two packages no other set plays (a sound font, each drum kit its own
// group), on which the descriptions are judged after they were restated on the other three.
// kGuitarTuning and kGuitarJudged hold guitars picked note by note on lines none of the other
// sets plays (a nylon guitar's three low and three high strings, overdriven, distorted and
// feedback electric guitars riffing): the guitar presets' settings were tried and their
// descriptions restated on the first (freepats' and timgm6mb-soundfont's guitars), and they are
// judged on the second (fluid-soundfont-gm's, and the feedback guitar of csound-soundfont's second
// bank), which nothing was set on. kGuitarMuse holds the same guitars of one more sound font,
// musescore-general-soundfont-lossless's, judged the same way; nothing was set on it either.
// kGuitarOpl holds them from opl3-soundfont, whose instruments are synthesised by FM (an OPL3 chip's
// voices) rather than recorded. Neither font is among the test packages
// (a 330 and a 100 MB download), so their tests skip where they are not installed.
enum EHalf { kTuning, kHeldOut, kFresh, kJudged, kGuitarTuning, kGuitarJudged, kGuitarMuse, kGuitarOpl, kSetCount };

// The sets whose packages scripts/deps.sh leaves out: judged only where installed.
constexpr bool optionalSet(int half)
{
    return half == kGuitarMuse || half == kGuitarOpl;
}

struct CRecording {
    const char* name;
    // The Debian package (or packages, for a mix) its sounds come from.
    const char* package;
    ESourceKind kind;
    EHalf half;
    std::function<CSignal()> make;
};

constexpr const char* kTim = "/usr/share/sounds/sf2/TimGM6mb.sf2";
constexpr const char* kCsound = "/usr/share/sounds/sf2/sf_GMbank.sf2";
// Recorded acoustic kits, each alone in its font's first bank, on General MIDI keys.
constexpr const char* kPearl = "/usr/share/sounds/sf2/Black_Pearl_4_LV2.sf2";
constexpr const char* kZeppelin = "/usr/share/sounds/sf2/Red_Zeppelin_4_LV2.sf2";
constexpr const char* kPats = "/usr/share/midi/freepats/Tone_000/";
constexpr const char* kPi = "/usr/share/sonic-pi/samples/";
// The judged groups: fluid-soundfont-gm's sound font, and hydrogen-drumkits' kits, each a group.
constexpr const char* kFluid = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
constexpr const char* kMuse = "/usr/share/sounds/sf2/MuseScore_General_Full.sf2";
constexpr const char* kOpl = "/usr/share/sounds/sf2/OPL-3_FM_128M.sf2";
constexpr const char* kColombo = "/usr/share/hydrogen/data/drumkits/ColomboAcousticDrumkit/";
constexpr const char* kMillo = "/usr/share/hydrogen/data/drumkits/Millo-Drums_v.1/";
constexpr const char* kMilloLayered = "/usr/share/hydrogen/data/drumkits/Millo_MultiLayered2/";
constexpr const char* kHardElectro = "/usr/share/hydrogen/data/drumkits/HardElectro1/";
constexpr const char* kEmpire = "/usr/share/hydrogen/data/drumkits/ElectricEmpireKit/";

// Peaks at the levels the README calls usual.
constexpr float kDrumPeak = 0.85f, kNotePeak = 0.5f, kBowedPeak = 0.35f, kMixPeak = 0.7f;

// Lines of notes, in hertz.
const std::vector<double> kBassNotes = {41.2, 41.2, 55.0, 41.2, 49.0, 55.0, 61.7, 73.4,
                                        55.0, 55.0, 65.4, 55.0, 49.0, 41.2, 46.2, 49.0};
const std::vector<double> kKeyNotes = {130.8, 261.6, 329.6, 392.0, 196.0, 523.3, 440.0, 220.0,
                                       329.6, 659.3, 523.3, 587.3, 246.9, 784.0, 659.3, 349.2};
const std::vector<double> kGuitarNotes = {110.0, 164.8, 220.0, 261.6, 329.6, 261.6, 220.0, 146.8,
                                          98.0,  146.8, 196.0, 246.9, 293.7, 246.9, 196.0, 82.4};
const std::vector<double> kCelloNotes = {65.4, 98.0, 130.8, 110.0, 87.3, 73.4, 98.0, 82.4};
const std::vector<double> kViolinNotes = {196.0, 293.7, 392.0, 440.0, 349.2, 329.6, 293.7, 261.6};
const std::vector<double> kBrassNotes = {233.1, 349.2, 466.2, 392.0, 311.1, 293.7, 349.2, 261.6};
const std::vector<double> kLowBrassNotes = {116.5, 174.6, 233.1, 196.0, 155.6, 146.8, 174.6, 130.8};
const std::vector<double> kTubaNotes = {58.3, 87.3, 116.5, 98.0, 77.8, 73.4, 87.3, 65.4};

CSignal notes(const std::string& path, int program, const std::vector<double>& hz, double spacing, bool hold,
              float peak, int bank = 0)
{
    return CRecordedSignals::notes({path, program, bank}, hz, spacing, hold, kRecordingSeconds, peak);
}

// A rock beat of eighths in General MIDI keys (kick, snare, closed and open hat) from a sound
// font's kit.
CSignal gmBeat(const char* font, int kit, double bpm, float peak, int bank = 128)
{
    const std::vector<CVoice> voices = {
        {"42", 0.45f, 0.35f, "x-x-x-x-x-x-x-x-"}, {"46", 0.35f, 0.45f, "-------------x--"},
        {"36", 0.8f, 0.8f, "x---x--x--x-x---"},  {"38", 0.7f, 0.75f, "--x---x---x---x-"},
    };
    return CRecordedSignals::pattern({font, EKitSounds::kSoundFont, kit, bank}, voices, 60.0 / bpm / 2.0,
                                     kRecordingSeconds, peak);
}

// A groove of eighths on the ride, with a crash on each two bars' one and a fill on two toms at
// their end, in General MIDI keys.
CSignal gmGroove(const char* font, int kit, double bpm, float peak, int bank = 128)
{
    const std::vector<CVoice> voices = {
        {"51", 0.35f, 0.45f, "-xxxxxxxxxxxx---"}, {"49", 0.5f, 0.4f, "x---------------"},
        {"36", 0.8f, 0.8f, "x-----x-x-------"},  {"38", 0.7f, 0.7f, "--x---x---x-----"},
        {"48", 0.6f, 0.5f, "-------------xx-"},  {"45", 0.5f, 0.6f, "---------------x"},
    };
    return CRecordedSignals::pattern({font, EKitSounds::kSoundFont, kit, bank}, voices, 60.0 / bpm / 2.0,
                                     kRecordingSeconds, peak);
}

// A drum machine's four on the floor in sixteenths: kick on the beats, a clap or snare on two and
// four, a tick between.
CSignal gmMachine(const char* font, int kit, float peak, double bpm = 124.0)
{
    const std::vector<CVoice> voices = {
        {"36", 0.85f, 0.85f, "x---x---x---x---"}, {"39", 0.5f, 0.6f, "----x-------x---"},
        {"42", 0.35f, 0.45f, "--x---x---x---x-"}, {"38", 0.4f, 0.4f, "------------x--x"},
    };
    return CRecordedSignals::pattern({font, EKitSounds::kSoundFont, kit}, voices, 60.0 / bpm / 4.0,
                                     kRecordingSeconds, peak);
}

CSignal piKit(float peak)
{
    const std::vector<CVoice> voices = {
        {"drum_cymbal_closed.flac", 0.4f, 0.3f, "x-x-x-x-x-x-x-x-"}, {"drum_bass_hard.flac", 0.8f, 0.8f, "x-------x-x-----"},
        {"drum_bass_soft.flac", 0.7f, 0.7f, "-----x---------x"},     {"drum_snare_hard.flac", 0.7f, 0.75f, "----x-------x---"},
        {"drum_snare_soft.flac", 0.3f, 0.3f, "-------x------x-"},    {"drum_tom_lo_hard.flac", 0.6f, 0.5f, "---------------x"},
    };
    return CRecordedSignals::pattern({kPi, EKitSounds::kWaves}, voices, 60.0 / 100.0 / 4.0, kRecordingSeconds, peak);
}

CSignal piMachine(float peak)
{
    const std::vector<CVoice> voices = {
        {"bd_808.flac", 0.85f, 0.85f, "x---x---x---x---"},     {"sn_dolf.flac", 0.5f, 0.5f, "----x-------x---"},
        {"elec_cymbal.flac", 0.3f, 0.4f, "--x---x---x---x-"},  {"perc_snap.flac", 0.4f, 0.3f, "------------x---"},
        {"bd_klub.flac", 0.6f, 0.6f, "-------x-------x"},
    };
    return CRecordedSignals::pattern({kPi, EKitSounds::kWaves}, voices, 60.0 / 124.0 / 4.0, kRecordingSeconds, peak);
}

// Another kit of sonic-pi's drum samples: a heavy kick, a pedalled hat, toms and a splash.
CSignal piHeavyKit(float peak)
{
    const std::vector<CVoice> voices = {
        {"drum_cymbal_pedal.flac", 0.4f, 0.3f, "x-x-x-x-x-x-x-x-"}, {"drum_heavy_kick.flac", 0.8f, 0.8f, "x--x----x-x-----"},
        {"sn_generic.flac", 0.7f, 0.7f, "----x-------x---"},       {"drum_tom_mid_hard.flac", 0.5f, 0.6f, "-------------x--"},
        {"drum_tom_hi_soft.flac", 0.6f, 0.5f, "--------------x-"},  {"drum_splash_soft.flac", 0.3f, 0.4f, "x---------------"},
    };
    return CRecordedSignals::pattern({kPi, EKitSounds::kWaves}, voices, 60.0 / 92.0 / 4.0, kRecordingSeconds, peak);
}

// A house machine of sonic-pi's electronic samples.
CSignal piElectro(float peak)
{
    const std::vector<CVoice> voices = {
        {"bd_haus.flac", 0.85f, 0.85f, "x---x---x---x---"},  {"sn_zome.flac", 0.5f, 0.5f, "----x-------x---"},
        {"elec_tick.flac", 0.35f, 0.4f, "--x---x---x---x-"}, {"elec_hi_snare.flac", 0.3f, 0.3f, "-------x------x-"},
        {"bd_tek.flac", 0.6f, 0.6f, "-----------x----"},
    };
    return CRecordedSignals::pattern({kPi, EKitSounds::kWaves}, voices, 60.0 / 128.0 / 4.0, kRecordingSeconds, peak);
}

// Patterns of hydrogen-drumkits' kits: a beat kept on the hi-hat, a groove on the ride and a
// house machine, each from one kit's samples.
CSignal hatBeat(const char* kit, const char* hat, const char* open, const char* kick, const char* snare,
                const char* tom, double bpm, float peak)
{
    const std::vector<CVoice> voices = {
        {hat, 0.45f, 0.35f, "x-x-x-x-x-x-x-x-"}, {open, 0.35f, 0.45f, "-------------x--"},
        {kick, 0.8f, 0.8f, "x-----x-x-x-----"},  {snare, 0.7f, 0.75f, "----x-------x---"},
        {tom, 0.6f, 0.5f, "---------------x"},
    };
    return CRecordedSignals::pattern({kit, EKitSounds::kWaves, 0, 128, true}, voices, 60.0 / bpm / 4.0,
                                     kRecordingSeconds, peak);
}

CSignal rideGroove(const char* kit, const char* ride, const char* crash, const char* kick, const char* snare,
                   const char* tom, double bpm, float peak)
{
    const std::vector<CVoice> voices = {
        {ride, 0.35f, 0.45f, "x-xx-xx-x-xx-xx-"}, {crash, 0.45f, 0.4f, "x---------------"},
        {kick, 0.8f, 0.8f, "x-------x--x----"},  {snare, 0.6f, 0.6f, "----x-------x---"},
        {tom, 0.55f, 0.55f, "-------------x-x"},
    };
    return CRecordedSignals::pattern({kit, EKitSounds::kWaves, 0, 128, true}, voices, 60.0 / bpm / 4.0,
                                     kRecordingSeconds, peak);
}

CSignal houseMachine(const char* kit, const char* kick, const char* hat, const char* clap, const char* tick,
                     double bpm, float peak)
{
    const std::vector<CVoice> voices = {
        {kick, 0.85f, 0.85f, "x---x---x---x---"}, {hat, 0.35f, 0.45f, "--x---x---x---x-"},
        {clap, 0.5f, 0.5f, "----x-------x---"},  {tick, 0.3f, 0.3f, "-x-x-x-x-x-x-x-x"},
    };
    return CRecordedSignals::pattern({kit, EKitSounds::kWaves, 0, 128, true}, voices, 60.0 / bpm / 4.0,
                                     kRecordingSeconds, peak);
}

CSignal colomboBeat(float peak)
{
    return hatBeat(kColombo, "hihat-closed-4.flac", "hihat-open-4.flac", "bassdrum-4mics-br-stereo-normal3.flac",
                   "snare-opaque-normal-mic-normal_shot2.flac", "tom-low-1.flac", 98.0, peak);
}

CSignal milloBeat(float peak)
{
    return hatBeat(kMillo, "closehihat3.flac", "openhat2.flac", "bd1.flac", "snare1.flac", "tom2_1.flac", 112.0, peak);
}

CSignal empireMachine(float peak)
{
    return houseMachine(kEmpire, "EE_Kick_Hard_1.flac", "EE_Hat_Op_Dirty.flac", "EE_Clap.flac", "EE_Hat_Cl_Bs.flac",
                        124.0, peak);
}

CSignal hardElectroMachine(float peak)
{
    return houseMachine(kHardElectro, "HardHse_K_02.flac", "Hard_Hse_OHH_1.flac", "Clap_1.flac", "Hard_CHH_01.flac",
                        128.0, peak);
}

std::string pat(const char* file)
{
    return std::string(kPats) + file;
}

// Grooves on the ride cymbal, at a swung jazz figure or straight eighths, with a crash, kick,
// snare or cross-stick and toms: hydrogen's rock kit, freepats' kit and sonic-pi's drum samples.
CSignal rockRideGroove(float peak)
{
    const std::vector<CVoice> voices = {
        {"Ride-Med.wav", 0.35f, 0.5f, "x-xx-xx-x-xx-xx-"},  {"Crash-Soft.wav", 0.45f, 0.4f, "x---------------"},
        {"Kick-Soft.wav", 0.8f, 0.8f, "x-------x--x----"},  {"SideStick-Med.wav", 0.6f, 0.6f, "----x-------x---"},
        {"Tom1-Soft.wav", 0.5f, 0.6f, "------------x-x-"}, {"TomFloor-Med.wav", 0.6f, 0.5f, "-------------x-x"},
    };
    return CRecordedSignals::pattern({CRecordedSignals::kKitFolder, EKitSounds::kWaves}, voices, 60.0 / 150.0 / 4.0,
                                     kRecordingSeconds, peak);
}

CSignal patchRideGroove(float peak)
{
    const std::vector<CVoice> voices = {
        {"051_Cymbal_Ride_1.pat", 0.35f, 0.45f, "x-x-x-x-x-x-x-x-"}, {"057_Cymbal_Crash_2.pat", 0.5f, 0.4f, "x---------------"},
        {"035_Kick_1.pat", 0.85f, 0.85f, "x-----x-x-------"},     {"040_Snare_2.pat", 0.7f, 0.7f, "----x-------x---"},
        {"047_Tom_Mid_1.pat", 0.5f, 0.6f, "-------------x--"},    {"043_Tom_Low_1.pat", 0.6f, 0.5f, "--------------xx"},
    };
    return CRecordedSignals::pattern({CRecordedSignals::kPatchDrums, EKitSounds::kPatches}, voices, 60.0 / 108.0 / 4.0,
                                     kRecordingSeconds, peak);
}

CSignal piCymbalGroove(float peak)
{
    const std::vector<CVoice> voices = {
        {"drum_cymbal_soft.flac", 0.35f, 0.45f, "x-xx-xx-x-xx-xx-"}, {"drum_cymbal_hard.flac", 0.4f, 0.35f, "x---------------"},
        {"drum_bass_soft.flac", 0.8f, 0.8f, "x-----x---x-----"},    {"drum_snare_soft.flac", 0.6f, 0.6f, "----x-------x--x"},
        {"drum_tom_lo_soft.flac", 0.5f, 0.6f, "-------------x--"},  {"drum_tom_hi_hard.flac", 0.5f, 0.5f, "--------------x-"},
    };
    return CRecordedSignals::pattern({kPi, EKitSounds::kWaves}, voices, 60.0 / 126.0 / 4.0, kRecordingSeconds, peak);
}

// House machines: a kick on every beat, open hats on the off-beats, a snare or clap on two and
// four; hydrogen's 808 kit and sonic-pi's electronic samples.
CSignal house808(float peak)
{
    const std::vector<CVoice> voices = {
        {"808_Kick_Short.flac", 0.85f, 0.85f, "x---x---x---x---"}, {"808_Hat_Open.flac", 0.35f, 0.45f, "--x---x---x---x-"},
        {"808_Snare_2.flac", 0.5f, 0.5f, "----x-------x---"},    {"808_Hat_Pedal.flac", 0.3f, 0.3f, "-x-x-x-x-x-x-x-x"},
        {"808_Cowbell.flac", 0.3f, 0.35f, "-------x------x-"},
    };
    return CRecordedSignals::pattern({CRecordedSignals::kMachineFolder, EKitSounds::kWaves}, voices,
                                     60.0 / 122.0 / 4.0, kRecordingSeconds, peak);
}

CSignal piHouse(float peak)
{
    const std::vector<CVoice> voices = {
        {"bd_zum.flac", 0.85f, 0.85f, "x---x---x---x---"},          {"drum_cymbal_open.flac", 0.3f, 0.4f, "--x---x---x---x-"},
        {"sn_dub.flac", 0.5f, 0.5f, "----x-------x---"},            {"elec_filt_snare.flac", 0.3f, 0.3f, "-------x-------x"},
        {"elec_wood.flac", 0.3f, 0.35f, "-x---x---x---x--"},        {"bd_fat.flac", 0.6f, 0.6f, "-----------x----"},
    };
    return CRecordedSignals::pattern({kPi, EKitSounds::kWaves}, voices, 60.0 / 126.0 / 4.0, kRecordingSeconds, peak);
}

// A signal later by that many seconds, its length kept; its hits move with it.
CSignal delayed(CSignal signal, double seconds)
{
    const size_t by = size_t(seconds * CRecordedSignals::kRate);
    for (auto& channel : signal.samples) {
        channel.insert(channel.begin(), by, 0.0f);
        channel.resize(channel.size() - by);
    }
    for (size_t& hit : signal.hits)
        hit += by;
    return signal;
}

// Chords of a sampled instrument, one every spacing seconds, their notes (low to high, one row a
// chord) struck strum seconds apart; the hits are the lowest notes'. Empty when it is missing.
CSignal chords(const std::string& path, int program, const std::vector<std::vector<double>>& rows, double spacing,
               double strum, float peak)
{
    std::vector<std::pair<CSignal, float>> strings;
    for (size_t k = 0; k < rows[0].size(); ++k) {
        std::vector<double> line;
        for (const auto& row : rows)
            line.push_back(row[k]);
        CSignal string = CRecordedSignals::notes({path, program}, line, spacing, false, kRecordingSeconds, 1.0f);
        if (string.empty())
            return {};
        strings.push_back({delayed(std::move(string), strum * double(k)), 1.0f});
    }
    return CRecordedSignals::mixed(strings, peak);
}

// A line on a twelve-string guitar's courses: each note with its octave string struck a few
// milliseconds later and softer.
CSignal octaveCourses(const std::string& path, int program, const std::vector<double>& hz, double spacing, float peak)
{
    std::vector<double> octave;
    for (const double f : hz)
        octave.push_back(2.0 * f);
    const CSignal low = CRecordedSignals::notes({path, program}, hz, spacing, false, kRecordingSeconds, 1.0f);
    const CSignal high = CRecordedSignals::notes({path, program}, octave, spacing, false, kRecordingSeconds, 1.0f);
    if (high.empty())
        return {};
    return CRecordedSignals::mixed({{low, 1.0f}, {delayed(high, 0.006), 0.6f}}, peak);
}

// A line on a guitar's three low strings.
const std::vector<double> kLowGuitarNotes = {82.4, 98.0, 110.0, 123.5, 146.8, 110.0, 98.0, 87.3};
// Chords picked string by string, low to high, each string ringing on under the next ones until
// its own next note, as a finger-picked guitar lets them ring; a hit at every note.
CSignal picked(const std::string& path, int program, const std::vector<std::vector<double>>& rows, double step,
               float peak, int bank = 0)
{
    const size_t strings = rows[0].size();
    std::vector<std::pair<CSignal, float>> lines;
    std::vector<size_t> hits;
    for (size_t k = 0; k < strings; ++k) {
        std::vector<double> line;
        for (const auto& row : rows)
            line.push_back(row[k]);
        CSignal string = CRecordedSignals::notes({path, program, bank}, line, step * double(strings), false,
                                                 kRecordingSeconds, 1.0f);
        if (string.empty())
            return {};
        string = delayed(std::move(string), step * double(k));
        hits.insert(hits.end(), string.hits.begin(), string.hits.end());
        lines.push_back({std::move(string), 1.0f});
    }
    CSignal out = CRecordedSignals::mixed(lines, peak);
    std::sort(hits.begin(), hits.end());
    out.hits = hits;
    return out;
}

// Open chords of a guitar, low to high: G, C, D, E minor, A minor, C, G, D.
const std::vector<std::vector<double>> kGuitarChords = {
    {98.0, 146.8, 196.0, 246.9, 392.0}, {130.8, 164.8, 196.0, 261.6, 329.6}, {146.8, 220.0, 293.7, 370.0, 440.0},
    {82.4, 123.5, 164.8, 196.0, 246.9}, {110.0, 164.8, 220.0, 261.6, 329.6}, {130.8, 164.8, 196.0, 261.6, 329.6},
    {98.0, 146.8, 196.0, 246.9, 392.0}, {146.8, 220.0, 293.7, 370.0, 440.0}};
// Chords of an electric piano's left and right hands.
const std::vector<std::vector<double>> kKeyChords = {
    {130.8, 329.6, 392.0, 493.9}, {110.0, 261.6, 329.6, 392.0}, {174.6, 349.2, 440.0, 523.3},
    {196.0, 293.7, 349.2, 493.9}, {130.8, 329.6, 392.0, 523.3}, {146.8, 349.2, 440.0, 523.3},
    {164.8, 293.7, 392.0, 493.9}, {110.0, 261.6, 329.6, 440.0}};
const std::vector<double> kCourseNotes = {146.8, 196.0, 246.9, 293.7, 392.0, 293.7, 246.9, 196.0,
                                          164.8, 220.0, 261.6, 329.6, 440.0, 329.6, 261.6, 220.0};
const std::vector<double> kUpperKeyNotes = {261.6, 392.0, 523.3, 466.2, 349.2, 440.0, 587.3, 698.5,
                                            392.0, 311.1, 466.2, 622.3, 523.3, 392.0, 293.7, 349.2};
// Lines for the guitar sets: single notes on a nylon guitar's three low strings and on its three
// high strings, and an electric guitar's riff across its low and middle strings.
const std::vector<double> kNylonLowLine = {98.0, 82.4, 110.0, 146.8, 130.8, 87.3, 123.5, 103.8};
const std::vector<double> kNylonHighLine = {329.6, 392.0, 246.9, 493.9, 440.0, 293.7, 523.3, 659.3,
                                            392.0, 261.6, 349.2, 587.3};
const std::vector<double> kRiffLine = {82.4, 110.0, 146.8, 98.0, 123.5, 164.8, 196.0, 130.8,
                                       82.4, 146.8, 220.0, 174.6};
const std::vector<double> kHouseBassNotes = {55.0, 55.0, 65.4, 55.0, 73.4, 55.0, 49.0, 61.7,
                                             55.0, 55.0, 65.4, 82.4, 73.4, 65.4, 49.0, 55.0};

// The corpus, alternating between the halves within each kind so that neither half holds only one
// package's recordings of it.
const std::vector<CRecording>& corpus()
{
    const double s = kRecordingSeconds;
    static const std::vector<CRecording> recordings = {
        // Recorded drum kits.
        {"rock kit", "hydrogen-data", kDrums, kTuning, [=] { return CRecordedSignals::drumLoop(s, kDrumPeak); }},
        {"break", "freepats", kDrums, kHeldOut, [=] { return CRecordedSignals::breakbeat(s, kDrumPeak); }},
        {"pi kit", "sonic-pi-samples", kDrums, kTuning, [] { return piKit(kDrumPeak); }},
        {"tim kit", "timgm6mb-soundfont", kDrums, kHeldOut, [] { return gmBeat(kTim, 0, 110.0, kDrumPeak); }},
        // Drum machines.
        {"808 kit", "hydrogen-data", kDrumMachine, kHeldOut, [=] { return CRecordedSignals::machineLoop(s, kDrumPeak); }},
        {"pi machine", "sonic-pi-samples", kDrumMachine, kTuning, [] { return piMachine(kDrumPeak); }},
        {"tim 808", "timgm6mb-soundfont", kDrumMachine, kTuning, [] { return gmMachine(kTim, 25, kDrumPeak); }},
        {"tim electronic", "timgm6mb-soundfont", kDrumMachine, kHeldOut, [] { return gmMachine(kTim, 24, kDrumPeak); }},
        // Basses: acoustic, fingered, picked and slapped.
        {"finger bass", "freepats", kBass, kTuning, [] { return notes(pat("033_Finger_Bass.pat"), -1, kBassNotes, 0.27, false, kNotePeak); }},
        {"slap bass", "freepats", kBass, kHeldOut, [] { return notes(pat("036_Slap_Bass_1.pat"), -1, kBassNotes, 0.25, false, kNotePeak); }},
        {"tim upright", "timgm6mb-soundfont", kBass, kHeldOut, [] { return notes(kTim, 32, kBassNotes, 0.4, false, kNotePeak); }},
        {"tim pick bass", "timgm6mb-soundfont", kBass, kTuning, [] { return notes(kTim, 34, kBassNotes, 0.25, false, kNotePeak); }},
        {"upright", "freepats", kBass, kTuning, [] { return notes(pat("032_Acoustic_Bass.pat"), -1, kBassNotes, 0.35, false, kNotePeak); }},
        {"tim finger bass", "timgm6mb-soundfont", kBass, kHeldOut, [] { return notes(kTim, 33, kBassNotes, 0.27, false, kNotePeak); }},
        // Acoustic and electric pianos.
        {"piano", "freepats", kKeys, kTuning, [=] { return CRecordedSignals::pianoPhrase(s, kNotePeak); }},
        {"rhodes", "freepats", kKeys, kHeldOut, [] { return notes(pat("004_Electric_Piano_1_Rhodes.pat"), -1, kKeyNotes, 0.5, false, kNotePeak); }},
        {"tim piano", "timgm6mb-soundfont", kKeys, kHeldOut, [] { return notes(kTim, 0, kKeyNotes, 0.45, false, kNotePeak); }},
        {"tim e.piano", "timgm6mb-soundfont", kKeys, kTuning, [] { return notes(kTim, 4, kKeyNotes, 0.5, false, kNotePeak); }},
        // Guitars: nylon, steel, clean and distorted electric.
        {"steel", "freepats", kPlucked, kTuning, [=] { return CRecordedSignals::guitarPhrase(s, kNotePeak); }},
        {"nylon", "freepats", kPlucked, kHeldOut, [=] { return CRecordedSignals::nylonPhrase(s, kNotePeak); }},
        {"clean electric", "freepats", kElectric, kTuning, [] { return notes(pat("027_Clean_Electric_Guitar.pat"), -1, kGuitarNotes, 0.4, false, kNotePeak); }},
        {"distorted", "freepats", kDriven, kHeldOut, [] { return notes(pat("030_Distortion_Guitar.pat"), -1, kGuitarNotes, 0.4, false, kNotePeak); }},
        {"tim nylon", "timgm6mb-soundfont", kPlucked, kTuning, [] { return notes(kTim, 24, kGuitarNotes, 0.4, false, kNotePeak); }},
        {"tim steel", "timgm6mb-soundfont", kPlucked, kHeldOut, [] { return notes(kTim, 25, kGuitarNotes, 0.4, false, kNotePeak); }},
        {"tim clean", "timgm6mb-soundfont", kElectric, kHeldOut, [] { return notes(kTim, 27, kGuitarNotes, 0.4, false, kNotePeak); }},
        {"tim distorted", "timgm6mb-soundfont", kDriven, kTuning, [] { return notes(kTim, 30, kGuitarNotes, 0.4, false, kNotePeak); }},
        // Bowed strings.
        {"cello", "freepats", kBowed, kTuning, [=] { return CRecordedSignals::celloLine(s, kBowedPeak); }},
        {"violin", "freepats", kBowed, kHeldOut, [] { return notes(pat("040_Violin.pat"), -1, kViolinNotes, 0.6, true, kBowedPeak); }},
        {"tim cello", "timgm6mb-soundfont", kBowed, kHeldOut, [] { return notes(kTim, 42, kCelloNotes, 0.6, true, kBowedPeak); }},
        {"tim violin", "timgm6mb-soundfont", kBowed, kTuning, [] { return notes(kTim, 40, kViolinNotes, 0.6, true, kBowedPeak); }},
        // Brass.
        {"trumpet", "freepats", kBrass, kTuning, [] { return notes(pat("056_Trumpet.pat"), -1, kBrassNotes, 0.5, true, kNotePeak); }},
        {"trombone", "freepats", kBrass, kHeldOut, [] { return notes(pat("057_Trombone.pat"), -1, kLowBrassNotes, 0.5, true, kNotePeak); }},
        {"tim trumpet", "timgm6mb-soundfont", kBrass, kHeldOut, [] { return notes(kTim, 56, kBrassNotes, 0.5, true, kNotePeak); }},
        {"tim trombone", "timgm6mb-soundfont", kBrass, kTuning, [] { return notes(kTim, 57, kLowBrassNotes, 0.5, true, kNotePeak); }},
        // Mixes: a kit or a drum machine with a bass, keys and a guitar, each from another package.
        {"band", "hydrogen-data, freepats", kMix, kTuning, [=] { return CRecordedSignals::bandMix(s, kMixPeak); }},
        {"tim band", "timgm6mb-soundfont, freepats", kMix, kHeldOut, [] {
             return CRecordedSignals::mixed({{gmBeat(kTim, 0, 120.0, 0.9f), 1.0f},
                                             {notes(pat("033_Finger_Bass.pat"), -1, kBassNotes, 0.25, false, 0.6f), 1.0f},
                                             {notes(kTim, 4, kKeyNotes, 0.5, false, 0.35f), 1.0f},
                                             {notes(pat("027_Clean_Electric_Guitar.pat"), -1, kGuitarNotes, 0.5, false, 0.3f), 1.0f}},
                                            kMixPeak);
         }},
        {"machine mix", "sonic-pi-samples, timgm6mb-soundfont, freepats", kMachineMix, kHeldOut, [] {
             return CRecordedSignals::mixed({{piMachine(0.9f), 1.0f},
                                             {notes(kTim, 38, kBassNotes, 60.0 / 124.0 / 2.0, false, 0.6f), 1.0f},
                                             {notes(pat("004_Electric_Piano_1_Rhodes.pat"), -1, kKeyNotes, 60.0 / 124.0, false, 0.35f), 1.0f}},
                                            kMixPeak);
         }},
        {"pi band", "sonic-pi-samples, freepats, timgm6mb-soundfont", kMix, kTuning, [] {
             return CRecordedSignals::mixed({{piKit(0.9f), 1.0f},
                                             {notes(pat("034_Pick_Bass.pat"), -1, kBassNotes, 0.3, false, 0.6f), 1.0f},
                                             {notes(kTim, 24, kGuitarNotes, 0.3, false, 0.35f), 1.0f},
                                             {notes(kTim, 0, kKeyNotes, 0.6, false, 0.3f), 1.0f}},
                                            kMixPeak);
         }},
        // Added to the tuning set before it was measured, of the kinds the third set showed the
        // bank weakest on: kits played on the ride, house machines and mixes over them, steel
        // and twelve-string guitars and electric pianos. Their kits, samples, programs and
        // patterns are none that the held-out or the third set plays.
        {"rock ride", "hydrogen-data", kRideKit, kTuning, [] { return rockRideGroove(kDrumPeak); }},
        {"patch ride", "freepats", kRideKit, kTuning, [] { return patchRideGroove(kDrumPeak); }},
        {"pi cymbal groove", "sonic-pi-samples", kRideKit, kTuning, [] { return piCymbalGroove(kDrumPeak); }},
        {"808 house", "hydrogen-data", kDrumMachine, kTuning, [] { return house808(kDrumPeak); }},
        {"pi house", "sonic-pi-samples", kDrumMachine, kTuning, [] { return piHouse(kDrumPeak); }},
        {"steel strums", "freepats", kStrummed, kTuning, [] { return chords(pat("025_Steel_Guitar.pat"), -1, kGuitarChords, 0.5, 0.012, kNotePeak); }},
        {"tim steel strums", "timgm6mb-soundfont", kStrummed, kTuning, [] { return chords(kTim, 25, kGuitarChords, 0.6, 0.015, kNotePeak); }},
        {"tim 12-string", "timgm6mb-soundfont", kPlucked, kTuning, [] { return octaveCourses(kTim, 25, kCourseNotes, 0.35, kNotePeak); }},
        {"steel 12-string", "freepats", kPlucked, kTuning, [] { return octaveCourses(pat("025_Steel_Guitar.pat"), -1, kCourseNotes, 0.4, kNotePeak); }},
        {"tim e.piano 2", "timgm6mb-soundfont", kKeys, kTuning, [] { return notes(kTim, 5, kUpperKeyNotes, 0.45, false, kNotePeak); }},
        {"electric grand", "freepats", kKeys, kTuning, [] { return notes(pat("002_Electric_Grand_Piano.pat"), -1, kUpperKeyNotes, 0.5, false, kNotePeak); }},
        {"rhodes chords", "freepats", kKeys, kTuning, [] { return chords(pat("004_Electric_Piano_1_Rhodes.pat"), -1, kKeyChords, 0.6, 0.004, kNotePeak); }},
        {"ride band", "hydrogen-data, freepats, timgm6mb-soundfont", kMix, kTuning, [] {
             return CRecordedSignals::mixed({{rockRideGroove(0.9f), 1.0f},
                                             {notes(pat("032_Acoustic_Bass.pat"), -1, kHouseBassNotes, 0.4, false, 0.6f), 1.0f},
                                             {chords(kTim, 5, kKeyChords, 0.8, 0.004, 0.35f), 1.0f},
                                             {chords(pat("025_Steel_Guitar.pat"), -1, kGuitarChords, 0.8, 0.012, 0.3f), 1.0f}},
                                            kMixPeak);
         }},
        {"house mix", "sonic-pi-samples, freepats, timgm6mb-soundfont", kMachineMix, kTuning, [] {
             return CRecordedSignals::mixed({{piHouse(0.9f), 1.0f},
                                             {notes(pat("038_Synth_Bass_1.pat"), -1, kHouseBassNotes, 60.0 / 126.0 / 2.0, false, 0.6f), 1.0f},
                                             {chords(pat("004_Electric_Piano_1_Rhodes.pat"), -1, kKeyChords, 60.0 / 126.0 * 2.0, 0.004, 0.35f), 1.0f}},
                                            kMixPeak);
         }},
        {"808 house mix", "hydrogen-data, timgm6mb-soundfont, freepats", kMachineMix, kTuning, [] {
             return CRecordedSignals::mixed({{house808(0.9f), 1.0f},
                                             {notes(kTim, 39, kHouseBassNotes, 60.0 / 122.0 / 2.0, false, 0.6f), 1.0f},
                                             {notes(pat("002_Electric_Grand_Piano.pat"), -1, kUpperKeyNotes, 60.0 / 122.0, false, 0.35f), 1.0f},
                                             {notes(pat("028_Muted_Electric_Guitar.pat"), -1, kCourseNotes, 60.0 / 122.0 / 2.0, false, 0.25f), 1.0f}},
                                            kMixPeak);
         }},

        // Recorded kits, drum machines and instruments that no other set plays: other kits,
        // programs and samples of the same packages, and two more packages.
        {"black pearl", "avldrums.lv2-soundfont", kDrums, kFresh, [] { return gmBeat(kPearl, 0, 104.0, kDrumPeak, 0); }},
        {"red zeppelin", "avldrums.lv2-soundfont", kRideKit, kFresh, [] { return gmGroove(kZeppelin, 0, 132.0, kDrumPeak, 0); }},
        {"csound room", "csound-soundfont", kDrums, kFresh, [] { return gmBeat(kCsound, 8, 96.0, kDrumPeak); }},
        {"tim jazz kit", "timgm6mb-soundfont", kRideKit, kFresh, [] { return gmGroove(kTim, 32, 140.0, kDrumPeak); }},
        {"tim power kit", "timgm6mb-soundfont", kDrums, kFresh, [] { return gmBeat(kTim, 16, 116.0, kDrumPeak); }},
        {"pi heavy kit", "sonic-pi-samples", kDrums, kFresh, [] { return piHeavyKit(kDrumPeak); }},
        {"csound 808", "csound-soundfont", kDrumMachine, kFresh, [] { return gmMachine(kCsound, 25, kDrumPeak, 118.0); }},
        {"csound electronic", "csound-soundfont", kDrumMachine, kFresh, [] { return gmMachine(kCsound, 24, kDrumPeak, 128.0); }},
        {"pi electro", "sonic-pi-samples", kDrumMachine, kFresh, [] { return piElectro(kDrumPeak); }},
        {"fretless", "freepats", kBass, kFresh, [] { return notes(pat("035_Fretless_Bass.pat"), -1, kBassNotes, 0.3, false, kNotePeak); }},
        {"slap bass 2", "freepats", kBass, kFresh, [] { return notes(pat("037_Slap_Bass_2.pat"), -1, kBassNotes, 0.25, false, kNotePeak); }},
        {"csound upright", "csound-soundfont", kBass, kFresh, [] { return notes(kCsound, 32, kBassNotes, 0.4, false, kNotePeak); }},
        {"csound finger bass", "csound-soundfont", kBass, kFresh, [] { return notes(kCsound, 33, kBassNotes, 0.27, false, kNotePeak); }},
        {"csound pick bass", "csound-soundfont", kBass, kFresh, [] { return notes(kCsound, 34, kBassNotes, 0.25, false, kNotePeak); }},
        {"tim slap", "timgm6mb-soundfont", kBass, kFresh, [] { return notes(kTim, 36, kBassNotes, 0.25, false, kNotePeak); }},
        {"bright piano", "freepats", kKeys, kFresh, [] { return notes(pat("001_Acoustic_Brite_Piano.pat"), -1, kKeyNotes, 0.45, false, kNotePeak); }},
        {"dx piano", "freepats", kKeys, kFresh, [] { return notes(pat("005_Electric_Piano_2_Chorused_Yamaha_DX.pat"), -1, kKeyNotes, 0.5, false, kNotePeak); }},
        {"csound piano", "csound-soundfont", kKeys, kFresh, [] { return notes(kCsound, 0, kKeyNotes, 0.45, false, kNotePeak); }},
        {"csound e.piano", "csound-soundfont", kKeys, kFresh, [] { return notes(kCsound, 4, kKeyNotes, 0.5, false, kNotePeak); }},
        {"tim e.grand", "timgm6mb-soundfont", kKeys, kFresh, [] { return notes(kTim, 2, kKeyNotes, 0.45, false, kNotePeak); }},
        {"csound nylon", "csound-soundfont", kPlucked, kFresh, [] { return notes(kCsound, 24, kGuitarNotes, 0.4, false, kNotePeak); }},
        {"csound steel", "csound-soundfont", kPlucked, kFresh, [] { return notes(kCsound, 25, kGuitarNotes, 0.4, false, kNotePeak); }},
        {"csound 12-string", "csound-soundfont", kPlucked, kFresh, [] { return notes(kCsound, 25, kGuitarNotes, 0.4, false, kNotePeak, 8); }},
        {"jazz guitar", "freepats", kElectric, kFresh, [] { return notes(pat("026_Jazz_Guitar.pat"), -1, kGuitarNotes, 0.4, false, kNotePeak); }},
        {"overdriven", "freepats", kDriven, kFresh, [] { return notes(pat("029_Overdriven_Guitar.pat"), -1, kGuitarNotes, 0.4, false, kNotePeak); }},
        {"csound clean", "csound-soundfont", kElectric, kFresh, [] { return notes(kCsound, 27, kGuitarNotes, 0.4, false, kNotePeak); }},
        {"csound distorted", "csound-soundfont", kDriven, kFresh, [] { return notes(kCsound, 30, kGuitarNotes, 0.4, false, kNotePeak); }},
        {"tim overdriven", "timgm6mb-soundfont", kDriven, kFresh, [] { return notes(kTim, 29, kGuitarNotes, 0.4, false, kNotePeak); }},
        {"csound cello", "csound-soundfont", kBowed, kFresh, [] { return notes(kCsound, 42, kCelloNotes, 0.6, true, kBowedPeak); }},
        {"csound viola", "csound-soundfont", kBowed, kFresh, [] { return notes(kCsound, 41, kViolinNotes, 0.6, true, kBowedPeak); }},
        {"tim viola", "timgm6mb-soundfont", kBowed, kFresh, [] { return notes(kTim, 41, kViolinNotes, 0.6, true, kBowedPeak); }},
        {"string ensemble", "freepats", kBowed, kFresh, [] { return notes(pat("048_String_Ensemble_1_Marcato.pat"), -1, kViolinNotes, 0.6, true, kBowedPeak); }},
        {"french horn", "freepats", kBrass, kFresh, [] { return notes(pat("060_French_Horn.pat"), -1, kBrassNotes, 0.5, true, kNotePeak); }},
        {"tuba", "freepats", kBrass, kFresh, [] { return notes(pat("058_Tuba.pat"), -1, kTubaNotes, 0.5, true, kNotePeak); }},
        {"csound trumpet", "csound-soundfont", kBrass, kFresh, [] { return notes(kCsound, 56, kBrassNotes, 0.5, true, kNotePeak); }},
        {"csound brass", "csound-soundfont", kBrass, kFresh, [] { return notes(kCsound, 61, kBrassNotes, 0.5, true, kNotePeak); }},
        {"tim horn", "timgm6mb-soundfont", kBrass, kFresh, [] { return notes(kTim, 60, kBrassNotes, 0.5, true, kNotePeak); }},
        {"pearl band", "avldrums.lv2-soundfont, csound-soundfont, freepats", kMix, kFresh, [] {
             return CRecordedSignals::mixed({{gmBeat(kPearl, 0, 112.0, 0.9f, 0), 1.0f},
                                             {notes(kCsound, 33, kBassNotes, 0.27, false, 0.6f), 1.0f},
                                             {notes(pat("005_Electric_Piano_2_Chorused_Yamaha_DX.pat"), -1, kKeyNotes, 0.54, false, 0.35f), 1.0f},
                                             {notes(pat("026_Jazz_Guitar.pat"), -1, kGuitarNotes, 0.4, false, 0.3f), 1.0f}},
                                            kMixPeak);
         }},
        {"808 mix", "csound-soundfont, freepats", kMachineMix, kFresh, [] {
             return CRecordedSignals::mixed({{gmMachine(kCsound, 25, 0.9f, 118.0), 1.0f},
                                             {notes(kCsound, 38, kBassNotes, 60.0 / 118.0 / 2.0, false, 0.6f), 1.0f},
                                             {notes(kCsound, 4, kKeyNotes, 60.0 / 118.0, false, 0.35f), 1.0f},
                                             {notes(pat("029_Overdriven_Guitar.pat"), -1, kGuitarNotes, 60.0 / 118.0, false, 0.25f), 1.0f}},
                                            kMixPeak);
         }},
        {"room band", "csound-soundfont, freepats", kMix, kFresh, [] {
             return CRecordedSignals::mixed({{gmBeat(kCsound, 8, 100.0, 0.9f), 1.0f},
                                             {notes(pat("035_Fretless_Bass.pat"), -1, kBassNotes, 0.3, false, 0.6f), 1.0f},
                                             {notes(pat("001_Acoustic_Brite_Piano.pat"), -1, kKeyNotes, 0.6, false, 0.3f), 1.0f},
                                             {notes(kCsound, 25, kGuitarNotes, 0.3, false, 0.35f), 1.0f}},
                                            kMixPeak);
         }},
        {"electro mix", "sonic-pi-samples, timgm6mb-soundfont, csound-soundfont", kMachineMix, kFresh, [] {
             return CRecordedSignals::mixed({{piElectro(0.9f), 1.0f},
                                             {notes(kTim, 36, kBassNotes, 60.0 / 128.0 / 2.0, false, 0.6f), 1.0f},
                                             {notes(kCsound, 0, kKeyNotes, 60.0 / 128.0, false, 0.35f), 1.0f}},
                                            kMixPeak);
         }},

        // The judged groups: FluidR3's instruments and kits (one group, the sound font) and
        // five of hydrogen-drumkits' kits (a group each), played by no other set.
        {"fluid kit", "fluid-soundfont-gm", kDrums, kJudged, [] { return gmBeat(kFluid, 0, 108.0, kDrumPeak); }},
        {"fluid power kit", "fluid-soundfont-gm", kDrums, kJudged, [] { return gmBeat(kFluid, 16, 118.0, kDrumPeak); }},
        {"colombo kit", "hydrogen-drumkits", kDrums, kJudged, [] { return colomboBeat(kDrumPeak); }},
        {"millo kit", "hydrogen-drumkits", kDrums, kJudged, [] { return milloBeat(kDrumPeak); }},
        {"layered kit", "hydrogen-drumkits", kDrums, kJudged, [] {
             return hatBeat(kMilloLayered, "hhclosed_03.flac", "hhopen_02.flac", "bd_03.flac", "rsnare_03.flac",
                            "floortom_03.flac", 102.0, kDrumPeak);
         }},
        {"fluid jazz kit", "fluid-soundfont-gm", kRideKit, kJudged, [] { return gmGroove(kFluid, 32, 136.0, kDrumPeak); }},
        {"colombo ride", "hydrogen-drumkits", kRideKit, kJudged, [] {
             return rideGroove(kColombo, "crash20i__ride4.flac", "crash16i__crash1.flac", "bassdrum-4mics-br-stereo-soft2.flac",
                               "stick-rim-9.flac", "tom-mid-1.flac", 144.0, kDrumPeak);
         }},
        {"millo ride", "hydrogen-drumkits", kRideKit, kJudged, [] {
             return rideGroove(kMillo, "ride1.flac", "cra_Rock_a.flac", "bd1.flac", "stick_Woody.flac", "tom1_1.flac",
                               132.0, kDrumPeak);
         }},
        {"fluid 808", "fluid-soundfont-gm", kDrumMachine, kJudged, [] { return gmMachine(kFluid, 25, kDrumPeak, 122.0); }},
        {"fluid electronic", "fluid-soundfont-gm", kDrumMachine, kJudged, [] { return gmMachine(kFluid, 24, kDrumPeak, 126.0); }},
        {"empire machine", "hydrogen-drumkits", kDrumMachine, kJudged, [] { return empireMachine(kDrumPeak); }},
        {"hard electro", "hydrogen-drumkits", kDrumMachine, kJudged, [] { return hardElectroMachine(kDrumPeak); }},
        {"fluid upright", "fluid-soundfont-gm", kBass, kJudged, [] { return notes(kFluid, 32, kBassNotes, 0.4, false, kNotePeak); }},
        {"fluid finger bass", "fluid-soundfont-gm", kBass, kJudged, [] { return notes(kFluid, 33, kBassNotes, 0.27, false, kNotePeak); }},
        {"fluid slap", "fluid-soundfont-gm", kBass, kJudged, [] { return notes(kFluid, 36, kBassNotes, 0.25, false, kNotePeak); }},
        {"fluid piano", "fluid-soundfont-gm", kKeys, kJudged, [] { return notes(kFluid, 0, kKeyNotes, 0.45, false, kNotePeak); }},
        {"fluid e.piano", "fluid-soundfont-gm", kKeys, kJudged, [] { return notes(kFluid, 4, kKeyNotes, 0.5, false, kNotePeak); }},
        {"fluid e.piano 2", "fluid-soundfont-gm", kKeys, kJudged, [] { return notes(kFluid, 5, kUpperKeyNotes, 0.45, false, kNotePeak); }},
        {"fluid nylon", "fluid-soundfont-gm", kPlucked, kJudged, [] { return notes(kFluid, 24, kGuitarNotes, 0.4, false, kNotePeak); }},
        {"fluid steel", "fluid-soundfont-gm", kPlucked, kJudged, [] { return notes(kFluid, 25, kGuitarNotes, 0.4, false, kNotePeak); }},
        {"fluid 12-string", "fluid-soundfont-gm", kPlucked, kJudged, [] { return octaveCourses(kFluid, 25, kCourseNotes, 0.35, kNotePeak); }},
        {"fluid strums", "fluid-soundfont-gm", kStrummed, kJudged, [] { return chords(kFluid, 25, kGuitarChords, 0.55, 0.013, kNotePeak); }},
        {"fluid jazz guitar", "fluid-soundfont-gm", kElectric, kJudged, [] { return notes(kFluid, 26, kGuitarNotes, 0.4, false, kNotePeak); }},
        {"fluid clean", "fluid-soundfont-gm", kElectric, kJudged, [] { return notes(kFluid, 27, kGuitarNotes, 0.4, false, kNotePeak); }},
        {"fluid distorted", "fluid-soundfont-gm", kDriven, kJudged, [] { return notes(kFluid, 30, kGuitarNotes, 0.4, false, kNotePeak); }},
        {"fluid violin", "fluid-soundfont-gm", kBowed, kJudged, [] { return notes(kFluid, 40, kViolinNotes, 0.6, true, kBowedPeak); }},
        {"fluid cello", "fluid-soundfont-gm", kBowed, kJudged, [] { return notes(kFluid, 42, kCelloNotes, 0.6, true, kBowedPeak); }},
        {"fluid trumpet", "fluid-soundfont-gm", kBrass, kJudged, [] { return notes(kFluid, 56, kBrassNotes, 0.5, true, kNotePeak); }},
        {"fluid trombone", "fluid-soundfont-gm", kBrass, kJudged, [] { return notes(kFluid, 57, kLowBrassNotes, 0.5, true, kNotePeak); }},
        {"colombo band", "hydrogen-drumkits, fluid-soundfont-gm", kMix, kJudged, [] {
             return CRecordedSignals::mixed({{colomboBeat(0.9f), 1.0f},
                                             {notes(kFluid, 33, kBassNotes, 0.3, false, 0.6f), 1.0f},
                                             {notes(kFluid, 4, kKeyNotes, 0.6, false, 0.3f), 1.0f},
                                             {notes(kFluid, 27, kGuitarNotes, 0.3, false, 0.35f), 1.0f}},
                                            kMixPeak);
         }},
        {"millo band", "hydrogen-drumkits, fluid-soundfont-gm", kMix, kJudged, [] {
             return CRecordedSignals::mixed({{milloBeat(0.9f), 1.0f},
                                             {notes(kFluid, 34, kBassNotes, 0.27, false, 0.6f), 1.0f},
                                             {notes(kFluid, 0, kKeyNotes, 0.54, false, 0.35f), 1.0f},
                                             {notes(kFluid, 25, kGuitarNotes, 0.4, false, 0.3f), 1.0f}},
                                            kMixPeak);
         }},
        {"empire mix", "hydrogen-drumkits, fluid-soundfont-gm", kMachineMix, kJudged, [] {
             return CRecordedSignals::mixed({{empireMachine(0.9f), 1.0f},
                                             {notes(kFluid, 38, kHouseBassNotes, 60.0 / 124.0 / 2.0, false, 0.6f), 1.0f},
                                             {chords(kFluid, 4, kKeyChords, 60.0 / 124.0 * 2.0, 0.004, 0.35f), 1.0f}},
                                            kMixPeak);
         }},
        {"electro mix 2", "hydrogen-drumkits, fluid-soundfont-gm", kMachineMix, kJudged, [] {
             return CRecordedSignals::mixed({{hardElectroMachine(0.9f), 1.0f},
                                             {notes(kFluid, 39, kHouseBassNotes, 60.0 / 128.0 / 2.0, false, 0.6f), 1.0f},
                                             {notes(kFluid, 5, kUpperKeyNotes, 60.0 / 128.0, false, 0.35f), 1.0f}},
                                            kMixPeak);
         }},

        // Guitars played as no recording above plays them, in the fresh and the judged sets:
        // finger-picked chords whose strings ring on under the next notes, and single notes on
        // the three low strings, one every half second or more.
        {"steel let ring", "freepats", kRinging, kFresh, [] { return picked(pat("025_Steel_Guitar.pat"), -1, kGuitarChords, 0.2, kNotePeak); }},
        {"tim nylon let ring", "timgm6mb-soundfont", kRinging, kFresh, [] { return picked(kTim, 24, kGuitarChords, 0.15, kNotePeak); }},
        {"csound steel let ring", "csound-soundfont", kRinging, kFresh, [] { return picked(kCsound, 25, kGuitarChords, 0.25, kNotePeak); }},
        {"clean let ring", "freepats", kRinging, kFresh, [] { return picked(pat("027_Clean_Electric_Guitar.pat"), -1, kGuitarChords, 0.2, kNotePeak); }},
        {"nylon low", "freepats", kNylonLow, kFresh, [] { return notes(pat("024_Nylon_Guitar.pat"), -1, kLowGuitarNotes, 0.6, false, kNotePeak); }},
        {"tim steel low", "timgm6mb-soundfont", kPlucked, kFresh, [] { return notes(kTim, 25, kLowGuitarNotes, 0.6, false, kNotePeak); }},
        {"csound nylon low", "csound-soundfont", kNylonLow, kFresh, [] { return notes(kCsound, 24, kLowGuitarNotes, 0.5, false, kNotePeak); }},
        {"tim jazz low", "timgm6mb-soundfont", kElectric, kFresh, [] { return notes(kTim, 26, kLowGuitarNotes, 0.6, false, kNotePeak); }},
        {"csound clean low", "csound-soundfont", kElectric, kFresh, [] { return notes(kCsound, 27, kLowGuitarNotes, 0.6, false, kNotePeak); }},
        {"fluid nylon let ring", "fluid-soundfont-gm", kRinging, kJudged, [] { return picked(kFluid, 24, kGuitarChords, 0.15, kNotePeak); }},
        {"fluid steel let ring", "fluid-soundfont-gm", kRinging, kJudged, [] { return picked(kFluid, 25, kGuitarChords, 0.2, kNotePeak); }},
        {"fluid clean let ring", "fluid-soundfont-gm", kRinging, kJudged, [] { return picked(kFluid, 27, kGuitarChords, 0.15, kNotePeak); }},
        {"fluid nylon low", "fluid-soundfont-gm", kNylonLow, kJudged, [] { return notes(kFluid, 24, kLowGuitarNotes, 0.6, false, kNotePeak); }},
        {"fluid steel low", "fluid-soundfont-gm", kPlucked, kJudged, [] { return notes(kFluid, 25, kLowGuitarNotes, 0.6, false, kNotePeak); }},
        {"fluid jazz low", "fluid-soundfont-gm", kElectric, kJudged, [] { return notes(kFluid, 26, kLowGuitarNotes, 0.6, false, kNotePeak); }},
        {"fluid clean low", "fluid-soundfont-gm", kElectric, kJudged, [] { return notes(kFluid, 27, kLowGuitarNotes, 0.6, false, kNotePeak); }},

        // The guitar sets: freepats' and timgm6mb-soundfont's guitars to tune on; fluid-soundfont-gm's
        // and csound-soundfont's second bank (whose feedback guitar is its own: its first bank
        // plays timgm6mb-soundfont's samples) to judge on.
        {"nylon low line", "freepats", kNylonLow, kGuitarTuning, [] { return notes(pat("024_Nylon_Guitar.pat"), -1, kNylonLowLine, 0.5, false, kNotePeak); }},
        {"nylon high line", "freepats", kPlucked, kGuitarTuning, [] { return notes(pat("024_Nylon_Guitar.pat"), -1, kNylonHighLine, 0.4, false, kNotePeak); }},
        {"tim nylon low line", "timgm6mb-soundfont", kNylonLow, kGuitarTuning, [] { return notes(kTim, 24, kNylonLowLine, 0.55, false, kNotePeak); }},
        {"tim nylon high line", "timgm6mb-soundfont", kPlucked, kGuitarTuning, [] { return notes(kTim, 24, kNylonHighLine, 0.4, false, kNotePeak); }},
        {"overdriven riff", "freepats", kDriven, kGuitarTuning, [] { return notes(pat("029_Overdriven_Guitar.pat"), -1, kRiffLine, 0.35, true, kNotePeak); }},
        {"distorted riff", "freepats", kDriven, kGuitarTuning, [] { return notes(pat("030_Distortion_Guitar.pat"), -1, kRiffLine, 0.3, true, kNotePeak); }},
        {"tim overdriven riff", "timgm6mb-soundfont", kDriven, kGuitarTuning, [] { return notes(kTim, 29, kRiffLine, 0.35, true, kNotePeak); }},
        {"tim distorted riff", "timgm6mb-soundfont", kDriven, kGuitarTuning, [] { return notes(kTim, 30, kRiffLine, 0.3, true, kNotePeak); }},
        {"fluid nylon low line", "fluid-soundfont-gm", kNylonLow, kGuitarJudged, [] { return notes(kFluid, 24, kNylonLowLine, 0.5, false, kNotePeak); }},
        {"fluid nylon low slow", "fluid-soundfont-gm", kNylonLow, kGuitarJudged, [] { return notes(kFluid, 24, kNylonLowLine, 0.6, false, kNotePeak); }},
        {"fluid nylon high line", "fluid-soundfont-gm", kPlucked, kGuitarJudged, [] { return notes(kFluid, 24, kNylonHighLine, 0.4, false, kNotePeak); }},
        {"fluid nylon high slow", "fluid-soundfont-gm", kPlucked, kGuitarJudged, [] { return notes(kFluid, 24, kNylonHighLine, 0.6, false, kNotePeak); }},
        {"fluid overdriven riff", "fluid-soundfont-gm", kDriven, kGuitarJudged, [] { return notes(kFluid, 29, kRiffLine, 0.35, true, kNotePeak); }},
        {"fluid overdriven", "fluid-soundfont-gm", kDriven, kGuitarJudged, [] { return notes(kFluid, 29, kGuitarNotes, 0.5, false, kNotePeak); }},
        {"fluid distorted riff", "fluid-soundfont-gm", kDriven, kGuitarJudged, [] { return notes(kFluid, 30, kRiffLine, 0.3, true, kNotePeak); }},
        {"fluid feedback riff", "fluid-soundfont-gm", kDriven, kGuitarJudged, [] { return notes(kFluid, 30, kRiffLine, 0.3, true, kNotePeak, 8); }},
        {"csound feedback riff", "csound-soundfont", kDriven, kGuitarJudged, [] { return notes(kCsound, 30, kRiffLine, 0.3, true, kNotePeak, 8); }},
        {"muse nylon low", "musescore-general-soundfont-lossless", kNylonLow, kGuitarMuse, [] { return notes(kMuse, 24, kLowGuitarNotes, 0.6, false, kNotePeak); }},
        {"muse nylon low line", "musescore-general-soundfont-lossless", kNylonLow, kGuitarMuse, [] { return notes(kMuse, 24, kNylonLowLine, 0.5, false, kNotePeak); }},
        {"muse nylon high line", "musescore-general-soundfont-lossless", kPlucked, kGuitarMuse, [] { return notes(kMuse, 24, kNylonHighLine, 0.4, false, kNotePeak); }},
        {"muse nylon high slow", "musescore-general-soundfont-lossless", kPlucked, kGuitarMuse, [] { return notes(kMuse, 24, kNylonHighLine, 0.6, false, kNotePeak); }},
        {"muse overdriven riff", "musescore-general-soundfont-lossless", kDriven, kGuitarMuse, [] { return notes(kMuse, 29, kRiffLine, 0.35, true, kNotePeak); }},
        {"muse overdriven", "musescore-general-soundfont-lossless", kDriven, kGuitarMuse, [] { return notes(kMuse, 29, kGuitarNotes, 0.5, false, kNotePeak); }},
        {"muse distorted riff", "musescore-general-soundfont-lossless", kDriven, kGuitarMuse, [] { return notes(kMuse, 30, kRiffLine, 0.3, true, kNotePeak); }},
        {"muse distorted", "musescore-general-soundfont-lossless", kDriven, kGuitarMuse, [] { return notes(kMuse, 30, kGuitarNotes, 0.4, false, kNotePeak); }},
        {"muse feedback riff", "musescore-general-soundfont-lossless", kDriven, kGuitarMuse, [] { return notes(kMuse, 30, kRiffLine, 0.3, true, kNotePeak, 8); }},
        // Its font has no second bank, so no feedback guitar.
        {"opl nylon low", "opl3-soundfont", kNylonLow, kGuitarOpl, [] { return notes(kOpl, 24, kLowGuitarNotes, 0.6, false, kNotePeak); }},
        {"opl nylon low line", "opl3-soundfont", kNylonLow, kGuitarOpl, [] { return notes(kOpl, 24, kNylonLowLine, 0.5, false, kNotePeak); }},
        {"opl nylon high line", "opl3-soundfont", kFmPlucked, kGuitarOpl, [] { return notes(kOpl, 24, kNylonHighLine, 0.4, false, kNotePeak); }},
        {"opl nylon high slow", "opl3-soundfont", kFmPlucked, kGuitarOpl, [] { return notes(kOpl, 24, kNylonHighLine, 0.6, false, kNotePeak); }},
        {"opl overdriven riff", "opl3-soundfont", kDriven, kGuitarOpl, [] { return notes(kOpl, 29, kRiffLine, 0.35, true, kNotePeak); }},
        {"opl overdriven", "opl3-soundfont", kDriven, kGuitarOpl, [] { return notes(kOpl, 29, kGuitarNotes, 0.5, false, kNotePeak); }},
        {"opl distorted riff", "opl3-soundfont", kDriven, kGuitarOpl, [] { return notes(kOpl, 30, kRiffLine, 0.3, true, kNotePeak); }},
        {"opl distorted", "opl3-soundfont", kDriven, kGuitarOpl, [] { return notes(kOpl, 30, kGuitarNotes, 0.4, false, kNotePeak); }},
    };
    return recordings;
}

// What each preset's description promises per kind of source, in the letters of
// CPresetSoundKit::expectShape ("" where the preset is not meant for that kind: there only its
// level is held, the RMS within 1.5 dB of the input's and the peak at most 1 dB above it, or as
// far as peakUp allows).
struct CBankPromise {
    const char* preset;
    const char* shapes[kKindCount];
    // How far the peak may rise above the input's where a shape is promised, in dB.
    double peakUp = 1.0;
    // Whether the peak may fall by more than 1 dB where a shape is promised.
    bool peakMayFall = false;
    // Whether the RMS may leave the band of rmsWithin either side of the input's: the residue is
    // not the shaped signal.
    bool rmsFree = false;
    // Whether the low, mid and high changes stay within 2.5 dB of each other where a shape is
    // promised.
    bool even = false;
    // Whether the output is the shaped signal, whose distortion of a sine is measured (the
    // residue of a sine is next to nothing).
    bool shapesTheSignal = true;
    // How far the RMS may move at the usual level, in dB (0.5 dB more 6 dB away from it).
    double rmsWithin = 1.5;
    // How far the peak may rise on the sources the preset is not made for, in dB.
    double otherPeakUp = 1.0;
    // Whether the shapes hold on material 6 dB quieter than usual too (else the README tells to
    // raise Trim there).
    bool holdsQuiet = true;
    // The THD+N a sine below 60 Hz at -6 dBFS keeps, in dB (-40 at every other point).
    double loudestLowThd = -40.0;
};

const CBankPromise kBankPromises[] = {
    //                           drums   ride    machine bass  keys    plucked strum electric bowed brass mix  machine mix  let ring nylon low driven FM plucked
    // Default only shows in the table: its neutral times and trim raise the hits and the peaks.
    {"Default", {"", "", "", "", "", "", "", "", "", "", "", "", "", "", "", ""}, INFINITY, true, true, false, true, 1.5, INFINITY, true, -39.0},
    // On some judged kits (Colombo's, Millo's) the attacks rise by less than 1.5 dB in every band,
    // and a kick's low end gains less than the rest: what holds on every group is that a kit's
    // attacks rise, and through Punchy Drums its mids by at least 1.5 dB. A kit kept in time on
    // the ride rings on through the next hit, and gains too little to be promised.
    {"Tight Drums", {"r...", "", "", "", "", "", "", "", "", "", "", "", "", "", "", ""}, 7.0, false, false, false, true, 1.5, 7.0},
    {"Punchy Drums", {"r.+.", "", "", "", "", "", "", "", "", "", "", "", "", "", "", ""}, 7.0, false, false, false, true, 1.5, 7.0},
    // The lows are softened little, so that a low note stays free of distortion. The highs
    // soften on a kit kept on the hi-hat and on acoustic guitars picked note by note; on electric
    // guitars (a clean one's low strings may brighten, an overdriven or distorted one's too), a
    // nylon guitar's low strings (which brighten on some nylons), drum machines, keys (an electric
    // piano's highs may rise), ride kits, strums, strings left ringing and mixes too unevenly to be
    // promised. An FM-synthesised nylon's high strings brighten instead (by 0.3 to 1.3 dB). A
    // kit's peaks may rise by up to 2 dB.
    {"Softened Attacks", {"...-", "", "", "", "", "...-", "", "", "", "", "", "", "", "", "", ""}, 2.0, true, false, false, true, 1.5, 2.5},
    {"More Sustain", {"...-", "", "", "", "", "...-", "", "", "", "", "", "", "", "", "", ""}, 2.0, true, false, false, true, 1.5, 2.5},
    // The highs of a picked acoustic guitar's attacks are cut, but on some guitars (a twelve-string,
    // a steel) the mids as deeply: "deepest in the highs" does not hold on every group. On a
    // nylon guitar's low strings the highs' cut falls under 1.5 dB, and on some nylons they
    // brighten: nothing is promised there, nor on an FM-synthesised nylon, whose high strings'
    // highs move either way by less than 1 dB.
    {"De-click Acoustic Guitar", {"", "", "", "", "", "...s", "", "", "", "", "", "", "", "", "", ""}, 0.0, true, false, false, true, 2.0, 1.5, false, -38.0},
    // The highs rise on every kind of drums, keys and guitars picked note by note, by at least
    // 1.5 dB on a kit kept on the hi-hat and on acoustic guitars (on a clean or jazz guitar's low
    // strings by less); on a band's mix and on strings left ringing too little to be sure of. A
    // nylon guitar's low strings gain less than 1.5 dB when played quietly (and on some nylons
    // darken), and the distortion of an overdriven or distorted guitar has flattened its attacks:
    // their highs move either way. An FM-synthesised nylon's high strings gain less than 1.5 dB
    // when played quietly.
    {"FX-only Brightening", {"..++", "...r", "...r", "", "..r.", "...+", "", "...r", "", "", "", "", "", "", "", "...r"}, 9.0, true, false, false, true, 2.0, 9.0},
    // A mix's attacks move little and together; the gentle cut of its highs is not sure (on the
    // judged band mixes they stay where they were).
    {"Gentle Mix Bus", {"", "", "", "", "", "", "", "", "", "", "....", "", "", "", "", ""}, 0.5, true, false, true, true, 2.0},
    {"Transient Residue", {"+.++", "+.++", "+..+", "", "", "", "", "", "", "", "", "", "", "", "", ""}, 1.5, true, true, false, false, 1.5, 1.5},
};

// Names the preset in a failure's report.
void PrintTo(const CBankPromise& promise, std::ostream* os)
{
    *os << promise.preset;
}

// The levels each recording is played at: the usual one and 6 dB either side.
constexpr double kLevelOffsets[] = {0.0, -6.0, 6.0};
constexpr size_t kLevelCount = std::size(kLevelOffsets);

// A signal made louder or quieter by that many decibels.
CSignal atLevel(const CSignal& signal, double db)
{
    CSignal out = signal;
    const float gain = float(std::pow(10.0, db / 20.0));
    for (auto& channel : out.samples)
        for (float& v : channel)
            v *= gain;
    return out;
}

// What a preset did to one recording, held against its promise: the misses, one a line (empty
// when every claim holds).
std::string promiseMisses(const CBankPromise& promise, ESourceKind kind, double levelOffset,
                          const CPresetSoundKit::CChange& change)
{
    const char* shape = promise.shapes[kind];
    const bool claimed = shape[0] != '\0' && (promise.holdsQuiet || levelOffset >= 0.0);
    std::string misses = claimed ? CPresetSoundKit::shapeMisses(shape, change) : "";
    const auto miss = [&](bool held, const char* what, double value) {
        if (!held)
            misses += std::string(what) + ": " + std::to_string(value) + " dB\n";
    };
    if (claimed && promise.even) {
        const auto [least, most] = std::minmax({change.attack[CTransientAnalysis::kLow],
                                                change.attack[CTransientAnalysis::kMid],
                                                change.attack[CTransientAnalysis::kHigh]});
        miss(most - least <= 2.5, "uneven across the bands", most - least);
    }
    // The output gain matches the loudness at the usual level; 6 dB away from it the shaping,
    // and with it the loudness, changes a little.
    if (!promise.rmsFree)
        miss(std::fabs(change.rms) <= promise.rmsWithin + (levelOffset == 0.0 ? 0.0 : 0.5), "RMS moved", change.rms);
    miss(change.peak <= (shape[0] != '\0' ? promise.peakUp : promise.otherPeakUp), "peak rose", change.peak);
    if (!promise.peakMayFall && claimed)
        miss(change.peak >= -1.0, "peak fell", change.peak);
    return misses;
}

class FactoryBankRecordings : public ::testing::TestWithParam<CBankPromise> {
protected:
    static void SetUpTestSuite()
    {
        // Each case renders and analyses seconds of audio in vectors of megabytes, freed at its
        // end: with the allocator's defaults they go back to the system and come back as new
        // pages, zeroed and faulted in, which took half of the run. Kept in the process, the same
        // pages serve every case; what a case renders and measures is unchanged.
        mallopt(M_MMAP_THRESHOLD, 32 << 20);
        mallopt(M_TRIM_THRESHOLD, 256 << 20);
        bundle = new zel::CVstBundle;
        std::string error;
        ASSERT_TRUE(bundle->open(ZEL_PRODUCT_BUNDLE, error)) << error;
    }

    // The signal of the corpus's i-th recording, made at its first call (each test process makes
    // only those of the sets it plays).
    static const CSignal& recorded(size_t i)
    {
        if (signals == nullptr)
            signals = new std::vector<std::unique_ptr<CSignal>>(corpus().size());
        std::unique_ptr<CSignal>& signal = (*signals)[i];
        if (signal == nullptr)
            signal = std::make_unique<CSignal>(corpus()[i].make());
        return *signal;
    }

    // The analysis of the corpus's i-th recording at the l-th level, made at its first call: every
    // preset is measured against it.
    static const CTransientAnalysis::CResult& inputAnalysis(size_t i, size_t l, const CSignal& signal)
    {
        if (inputs == nullptr)
            inputs = new std::vector<std::unique_ptr<CTransientAnalysis::CResult>>(corpus().size() * kLevelCount);
        std::unique_ptr<CTransientAnalysis::CResult>& input = (*inputs)[i * kLevelCount + l];
        if (input == nullptr)
            input = std::make_unique<CTransientAnalysis::CResult>(
                CTransientAnalysis::analyse(signal.samples, CRecordedSignals::kRate, signal.hits));
        return *input;
    }

    // The recordings of the set (of every set of the test packages when kSetCount) whose samples
    // are missing, by name and package; empty when all of them could be made.
    static std::string missing(EHalf half)
    {
        std::string names;
        for (size_t i = 0; i < corpus().size(); ++i)
            if ((half == kSetCount ? !optionalSet(corpus()[i].half) : corpus()[i].half == half) && recorded(i).empty())
                names += std::string(corpus()[i].name) + " (" + corpus()[i].package + ") ";
        return names;
    }

    static void TearDownTestSuite()
    {
        static const char* const names[kSetCount] = {"tuning", "held-out", "fresh", "judged", "guitar tuning",
                                                     "guitar judged", "guitar judged (MuseScore)",
                                                     "guitar judged (OPL3 FM)"};
        for (size_t half = 0; half < kSetCount; ++half)
            for (size_t l = 0; l < kLevelCount; ++l)
                if (tally[half][l].claimed > 0)
                    std::printf("%s set at %+.0f dB: %zu of %zu claimed cases hold, %zu of %zu level checks\n",
                                names[half], kLevelOffsets[l], tally[half][l].held,
                                tally[half][l].claimed, tally[half][l].levelsHeld, tally[half][l].levels);
        delete bundle;
        bundle = nullptr;
        delete signals;
        signals = nullptr;
        delete inputs;
        inputs = nullptr;
    }

    // Plays every recording of the half through the preset at the three levels, prints what it
    // changed and counts the cases that hold; a case's misses fail the test when told to. With
    // claimsHeld, each kind's claimed cases (over the three levels) hold at least 90 % of the
    // time, and so do its level checks.
    void playHalf(const CBankPromise& promise, EHalf half, bool expectHeld, bool claimsHeld = false)
    {
        if (const std::string absent = missing(half); !absent.empty())
            GTEST_SKIP() << "recorded samples missing, install the test packages (scripts/deps.sh): " << absent;
        CPresetSoundKit kit(*bundle);
        CPresetSoundKit::printHeader();
        CTally own[kLevelCount];
        CTally byKind[kKindCount][kLevelCount];
        for (size_t i = 0; i < corpus().size(); ++i) {
            const CRecording& r = corpus()[i];
            if (r.half != half)
                continue;
            for (size_t l = 0; l < kLevelCount; ++l) {
                const std::string signalName = std::string(r.name) + (l == 0 ? "" : l == 1 ? " -6" : " +6");
                SCOPED_TRACE(std::string(promise.preset) + " on " + signalName);
                const CSignal signal = atLevel(recorded(i), kLevelOffsets[l]);
                const CPresetSoundKit::CChange change =
                    kit.measure(promise.preset, signal.samples, inputAnalysis(i, l, signal), CRecordedSignals::kRate);
                CPresetSoundKit::printRow(promise.preset, signalName.c_str(), change);
                const std::string misses = promiseMisses(promise, r.kind, kLevelOffsets[l], change);
                const bool claimed =
                    promise.shapes[r.kind][0] != '\0' && (promise.holdsQuiet || kLevelOffsets[l] >= 0.0);
                tally[half][l].count(claimed, misses.empty());
                own[l].count(claimed, misses.empty());
                byKind[r.kind][l].count(claimed, misses.empty());
                if (expectHeld) {
                    EXPECT_EQ(misses, "");
                } else if (!misses.empty()) {
                    std::printf("  misses: %s", misses.c_str());
                }
            }
        }
        for (size_t l = 0; l < kLevelCount; ++l)
            std::printf("%s at %+.0f dB: %zu of %zu claimed cases hold, %zu of %zu level checks\n", promise.preset,
                        kLevelOffsets[l], own[l].held, own[l].claimed, own[l].levelsHeld, own[l].levels);
        // Claimed cases that hold per kind, at -6 dB, the usual level and +6 dB; level checks
        // (every case) after the slash.
        for (size_t k = 0; k < kKindCount; ++k) {
            if (byKind[k][0].levels == 0)
                continue;
            std::printf("  %-26s %-12s", promise.preset, kKindNames[k]);
            size_t claimed = 0, held = 0, levels = 0, levelsHeld = 0;
            for (const size_t l : {size_t(1), size_t(0), size_t(2)}) {
                const CTally& t = byKind[k][l];
                std::printf("  %zu/%zu (%zu/%zu)", t.held, t.claimed, t.levelsHeld, t.levels);
                claimed += t.claimed, held += t.held, levels += t.levels, levelsHeld += t.levelsHeld;
            }
            std::printf("\n");
            if (claimsHeld) {
                SCOPED_TRACE(std::string(promise.preset) + " on " + kKindNames[k]);
                EXPECT_GE(double(held), 0.9 * double(claimed)) << held << " of " << claimed << " claimed cases";
                EXPECT_GE(double(levelsHeld), 0.9 * double(levels)) << levelsHeld << " of " << levels << " level checks";
            }
        }
    }

    struct CTally {
        size_t claimed = 0, held = 0, levels = 0, levelsHeld = 0;
        void count(bool isClaimed, bool isHeld)
        {
            claimed += isClaimed ? 1 : 0;
            held += isClaimed && isHeld ? 1 : 0;
            ++levels;
            levelsHeld += isHeld ? 1 : 0;
        }
    };

    static zel::CVstBundle* bundle;
    static std::vector<std::unique_ptr<CSignal>>* signals;
    static std::vector<std::unique_ptr<CTransientAnalysis::CResult>>* inputs;
    static CTally tally[kSetCount][kLevelCount];
};

zel::CVstBundle* FactoryBankRecordings::bundle = nullptr;
std::vector<std::unique_ptr<CSignal>>* FactoryBankRecordings::signals = nullptr;
std::vector<std::unique_ptr<CTransientAnalysis::CResult>>* FactoryBankRecordings::inputs = nullptr;
FactoryBankRecordings::CTally FactoryBankRecordings::tally[kSetCount][kLevelCount];

// Every preset in one test, so that one process makes the recordings for all of them: made from
// sound fonts and kits, they take longer than the presets' renders.
TEST_F(FactoryBankRecordings, EveryDescriptionHoldsOnRecordingsItWasNotSetOn)
{
    for (const CBankPromise& promise : kBankPromises)
        playHalf(promise, kHeldOut, true);
}

// The half the bank was set on, for setting it: its table and counts, without failing.
TEST_P(FactoryBankRecordings, DISABLED_TableOfTheTuningHalf)
{
    playHalf(GetParam(), kTuning, false);
}

// The set nothing was set on: its table and counts, without failing.
TEST_P(FactoryBankRecordings, DISABLED_TableOfTheFreshSet)
{
    playHalf(GetParam(), kFresh, false);
}

// Guitars picked note by note as no other set plays them: every case of the guitar set the
// guitar presets were set on holds, and on the guitar set nothing was set on every claim holds on
// at least 90 % of its cases over the three levels. The tables and counts are printed.
TEST_F(FactoryBankRecordings, EveryDescriptionHoldsOnGuitarsNothingWasSetOn)
{
    for (const CBankPromise& promise : kBankPromises) {
        playHalf(promise, kGuitarTuning, true);
        playHalf(promise, kGuitarJudged, false, true);
    }
}

// The same guitars of sound fonts that are not among the test packages: each judged as the guitar
// set nothing was set on, where its package is installed.
TEST_F(FactoryBankRecordings, EveryDescriptionHoldsOnOtherFontsGuitars)
{
    struct COptional {
        EHalf half;
        const char* package;
    };
    size_t judged = 0;
    for (const COptional& font : {COptional{kGuitarMuse, "musescore-general-soundfont-lossless (a 330 MB download)"},
                                  COptional{kGuitarOpl, "opl3-soundfont (a 100 MB download)"}}) {
        if (missing(font.half) != "") {
            std::printf("not judged: install %s to judge the guitar presets on its guitars\n", font.package);
            continue;
        }
        ++judged;
        for (const CBankPromise& promise : kBankPromises)
            playHalf(promise, font.half, false, true);
    }
    if (judged == 0)
        GTEST_SKIP() << "install musescore-general-soundfont-lossless or opl3-soundfont (not among the test "
                        "packages) to judge the guitar presets on their guitars";
}

// The judged groups: every claim (a preset on a kind of source) holds on at least 90 % of its
// cases there, over the three levels; the table and each claim's counts are printed.
TEST_F(FactoryBankRecordings, EveryDescriptionHoldsOnGroupsNothingWasSetOn)
{
    for (const CBankPromise& promise : kBankPromises)
        playHalf(promise, kJudged, false, true);
}

// Sines from 30 to 100 Hz, at -12 and -6 dBFS, the fundamentals of a bass or a kick's body:
// once the detector has settled, what the preset adds besides the sine (its harmonics and noise,
// THD+N) stays 40 dB below it.
TEST_P(FactoryBankRecordings, LowSinesPassWithLittleDistortion)
{
    const CBankPromise& promise = GetParam();
    if (!promise.shapesTheSignal)
        GTEST_SKIP() << "the output is the residue, not the shaped sine";
    constexpr double rate = 48000.0;
    CPresetSoundKit kit(*bundle);
    for (const double hz : {30.0, 40.0, 50.0, 60.0, 100.0})
        for (const double dbfs : {-12.0, -6.0}) {
            const double amplitude = std::pow(10.0, dbfs / 20.0);
            const size_t frames = size_t(rate * 3.0);
            CPresetSoundKit::Channels in(2, std::vector<float>(frames));
            for (size_t f = 0; f < frames; ++f)
                in[0][f] = in[1][f] = float(amplitude * std::sin(2.0 * M_PI * hz * double(f) / rate));
            auto effect = kit.withProgram(promise.preset, rate);
            const CPresetSoundKit::Channels out = CPresetSoundKit::render(*effect, in);
            // The last second, whole periods: the sine (in phase and in quadrature) and any
            // offset are fitted by least squares, and the rest is the distortion and noise.
            const size_t from = frames - size_t(rate);
            double worst = -INFINITY;
            for (const auto& channel : out) {
                double ss = 0, sc = 0, sd = 0;
                for (size_t f = from; f < frames; ++f) {
                    const double t = 2.0 * M_PI * hz * double(f) / rate;
                    ss += channel[f] * std::sin(t);
                    sc += channel[f] * std::cos(t);
                    sd += channel[f];
                }
                const double n = double(frames - from);
                const double a = 2.0 * ss / n, b = 2.0 * sc / n, dc = sd / n;
                double rest = 0;
                for (size_t f = from; f < frames; ++f) {
                    const double t = 2.0 * M_PI * hz * double(f) / rate;
                    const double e = channel[f] - (a * std::sin(t) + b * std::cos(t) + dc);
                    rest += e * e;
                }
                const double sineRms = std::sqrt((a * a + b * b) / 2.0);
                worst = std::max(worst, 20.0 * std::log10(std::sqrt(rest / n) / sineRms));
            }
            std::printf("%-26s %3.0f Hz at %+3.0f dBFS: THD+N %+7.2f dB\n", promise.preset, hz, dbfs, worst);
            EXPECT_LE(worst, hz < 60.0 && dbfs > -12.0 ? promise.loudestLowThd : -40.0) << hz << " Hz at " << dbfs << " dBFS";
        }
}

// How far the peak of the first 100 ms after a Residue switch on a hit may fall below the quieter
// of the two settings' own, in dB: the README's figure (up to about 8 dB on a drum machine's
// sharpest hits, where the residue is nearly all attack and that attack falls inside the fade).
constexpr double kResidueSwitchDip = 8.5;

// A hit that lands on a Residue switch, on or off, under the default settings: on an attack the
// residue has the opposite sign of the processed signal, so the crossfade between the two dips
// while it lasts. Over the hits of every recording the dip below the quieter of the two settings
// stays within what the README states, and once the fade is over the output is the new setting's
// own.
TEST_F(FactoryBankRecordings, AHitOnAResidueSwitchDipsOnlyWhileItsFadeLasts)
{
    if (const std::string absent = missing(kSetCount); !absent.empty())
        GTEST_SKIP() << "recorded samples missing, install the test packages (scripts/deps.sh): " << absent;
    const double rate = CRecordedSignals::kRate;
    const size_t window = size_t(0.1 * rate);
    // The 10 ms of the crossfade, and a block's delivery of the change.
    const size_t fade = size_t(0.010 * rate) + size_t(zel::test::kBlock);
    CPresetSoundKit kit(*bundle);
    double worst = 0.0;
    for (size_t i = 0; i < corpus().size(); ++i) {
        const CRecording& r = corpus()[i];
        if (optionalSet(r.half))
            continue;
        const CSignal& signal = recorded(i);
        SCOPED_TRACE(r.name);
        // Six seconds hold the switches: at every second hit, from 5 ms before its onset to 5 ms
        // after it.
        const size_t frames = size_t(6.0 * rate);
        CPresetSoundKit::Channels in = signal.samples;
        for (auto& channel : in)
            channel.resize(frames);
        std::vector<size_t> switches;
        const double offsets[] = {-0.005, -0.002, 0.0, 0.002, 0.005};
        for (size_t h = 1; h < signal.hits.size() && signal.hits[h] + 2 * window < frames; h += 2)
            switches.push_back(size_t(double(signal.hits[h]) + offsets[(h / 2) % std::size(offsets)] * rate));
        auto plain = kit.withProgram("Default", rate);
        const auto residue = CPresetSoundKit::parameterId(*plain, "Residu");
        const CPresetSoundKit::Channels off = CPresetSoundKit::render(*plain, in);
        auto allOn = kit.withProgram("Default", rate);
        const CPresetSoundKit::Channels on = CPresetSoundKit::render(*allOn, in, {{0, residue, 1.0}});
        auto switching = kit.withProgram("Default", rate);
        std::vector<CPresetSoundKit::CTimedChange> changes;
        for (size_t i = 0; i < switches.size(); ++i)
            changes.push_back({switches[i], residue, i % 2 == 0 ? 1.0 : 0.0});
        const CPresetSoundKit::Channels changed = CPresetSoundKit::render(*switching, in, changes);
        double dip = 0.0, after = 0.0;
        for (size_t s = 0; s < switches.size(); ++s) {
            const size_t at = switches[s];
            const auto peak = [&](const CPresetSoundKit::Channels& x) {
                double p = 0.0;
                for (const auto& channel : x)
                    for (size_t f = at; f < at + window; ++f)
                        p = std::max(p, double(std::fabs(channel[f])));
                return CTransientAnalysis::toDb(p);
            };
            dip = std::max(dip, std::min(peak(off), peak(on)) - peak(changed));
            // Once the crossfade is over the output is the new setting's own, sample for sample.
            const CPresetSoundKit::Channels& target = s % 2 == 0 ? on : off;
            for (size_t c = 0; c < changed.size(); ++c)
                for (size_t f = at + fade; f < at + window; ++f)
                    after = std::max(after, double(std::fabs(changed[c][f] - target[c][f])));
        }
        std::printf("%-18s residue switch on a hit: the peak dips up to %.2f dB (%zu switches); "
                    "after the fade off by %.1f dBFS at most\n",
                    r.name, dip, switches.size(), CTransientAnalysis::toDb(after));
        worst = std::max(worst, dip);
        EXPECT_LE(dip, kResidueSwitchDip);
        EXPECT_LE(after, 1e-3);
    }
    std::printf("largest dip %.2f dB\n", worst);
}

std::string presetTestName(const ::testing::TestParamInfo<CBankPromise>& info)
{
    std::string name;
    for (const char* c = info.param.preset; *c != '\0'; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c)))
            name += *c;
    return name;
}

INSTANTIATE_TEST_SUITE_P(Presets, FactoryBankRecordings, ::testing::ValuesIn(kBankPromises), presetTestName);

} // namespace
