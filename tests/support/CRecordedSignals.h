#pragma once

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "CSoundFont.h"
#include "vsthost/CWavFile.h"

namespace zel::test {

// Test signals assembled from real recordings that Debian packages install (never committed):
// drum loops from the recorded acoustic and drum-machine kits of hydrogen-data and from the kit
// of freepats, and phrases of the bass, piano, guitars and strings of freepats, alone and mixed;
// and, built the same way from any folder of wave files, patch or SoundFont 2 file, patterns of
// any kit and lines of any sampled instrument. Each comes with the frames its hits start at, at
// 44.1 kHz; waves recorded at other rates are resampled to it.
class CRecordedSignals {
public:
    using Channels = std::vector<std::vector<float>>;

    static constexpr double kRate = 44100.0;
    static constexpr const char* kKitFolder = "/usr/share/hydrogen/data/drumkits/GMRockKit/";
    static constexpr const char* kGuitarPatch = "/usr/share/midi/freepats/Tone_000/025_Steel_Guitar.pat";
    static constexpr const char* kStringsPatch = "/usr/share/midi/freepats/Tone_000/044_Tremolo_Strings.pat";
    static constexpr const char* kMachineFolder = "/usr/share/hydrogen/data/drumkits/TR808EmulationKit/";
    static constexpr const char* kPatchDrums = "/usr/share/midi/freepats/Drum_000/";
    static constexpr const char* kBassPatch = "/usr/share/midi/freepats/Tone_000/033_Finger_Bass.pat";
    static constexpr const char* kPianoPatch = "/usr/share/midi/freepats/Tone_000/000_Acoustic_Grand_Piano.pat";
    static constexpr const char* kNylonPatch = "/usr/share/midi/freepats/Tone_000/024_Nylon_Guitar.pat";
    static constexpr const char* kCelloPatch = "/usr/share/midi/freepats/Tone_000/042_Cello.pat";

    struct CSignal {
        Channels samples;
        std::vector<size_t> hits;
        bool empty() const { return samples.empty(); }
    };

    // A sound of a kit's loop: its file (or, in a sound font's kit, its key as a number), its
    // gains left and right, and the steps of the loop's pattern it plays on ('x'), the pattern's
    // length the loop's.
    struct CVoice {
        const char* file;
        float left;
        float right;
        const char* steps;
    };

    // Where a kit's sounds are: wave files in a folder, the first waves of patches in a folder, or
    // the kit of that program in a SoundFont 2 file (in the percussion bank of General MIDI fonts
    // unless told: a font of drum kits alone may hold them in its first bank).
    enum class EKitSounds { kWaves, kPatches, kSoundFont };
    struct CKit {
        std::string location;
        EKitSounds sounds;
        int program = 0;
        int bank = 128;
        // Whether each wave starts where its sound does: some kits' waves open with up to 30 ms
        // of silence, which would sound their voices apart where the pattern plays them at once.
        bool trimmed = false;
    };

    // A sampled instrument: a patch file, or (program 0 and up) the General MIDI program of that
    // number in a SoundFont 2 file, in its first bank unless told (a font's variations of a
    // program are in the banks above).
    struct CInstrument {
        std::string path;
        int program = -1;
        int bank = 0;
    };

    // A kit's voices on a grid of steps of stepSeconds, repeating their patterns, every step a
    // voice plays on a hit. Empty when a sound is missing.
    static CSignal pattern(const CKit& kit, const std::vector<CVoice>& voices, double stepSeconds, double seconds,
                           float peak)
    {
        return kitLoop(kit, voices, size_t(kRate * stepSeconds), seconds, peak);
    }

    // Notes of a sampled instrument one after another, every spacing seconds (see phrase). Empty
    // when the instrument is missing.
    static CSignal notes(const CInstrument& instrument, const std::vector<double>& hz, double spacing, bool hold,
                         double seconds, float peak)
    {
        std::vector<CWave> waves;
        if (!instrumentWaves(instrument, waves))
            return {};
        return phrase(waves, hz.data(), hz.size(), spacing, hold, seconds, peak);
    }

    // Signals summed at their gains (all as long as the first), to a peak; the hits are the
    // first's. Empty when one of them is.
    static CSignal mixed(const std::vector<std::pair<CSignal, float>>& parts, float peak)
    {
        if (parts.empty())
            return {};
        CSignal out = parts[0].first;
        for (auto& channel : out.samples)
            for (float& v : channel)
                v *= parts[0].second;
        for (size_t p = 1; p < parts.size(); ++p) {
            if (parts[p].first.empty() || out.empty())
                return {};
            for (size_t c = 0; c < 2; ++c)
                for (size_t f = 0; f < out.samples[c].size() && f < parts[p].first.samples[c].size(); ++f)
                    out.samples[c][f] += parts[p].second * parts[p].first.samples[c][f];
        }
        normalise(out, peak);
        return out;
    }

    // Eight bars of a rock beat at 120 BPM: hi-hat on every eighth, kick on one and three (and the
    // eighth before three), snare on two and four, in alternating strengths. Empty when the kit is
    // not installed.
    static CSignal drumLoop(double seconds, float peak = 0.9f)
    {
        // Two bars of eighths.
        const std::vector<CVoice> voices = {
            {"HatClosed-Med.wav", 0.5f, 0.35f, "x-x-x-x-x-x-x-x-"},
            {"HatClosed-Soft.wav", 0.5f, 0.35f, "-x-x-x-x-x-x-x-x"},
            {"Kick-Hard.wav", 0.8f, 0.8f, "x---x---x---x---"},
            {"Kick-Med.wav", 0.8f, 0.8f, "---x-------x----"},
            {"Snare-Hard.wav", 0.7f, 0.75f, "--x---x---------"},
            {"Snare-Med.wav", 0.7f, 0.75f, "----------x---x-"},
        };
        return kitLoop({kKitFolder, EKitSounds::kWaves}, voices, size_t(kRate * 0.25), seconds, peak);
    }

    // Plucked notes of a recorded steel-string guitar, every half second, rising and falling over
    // an octave and a half, slightly apart in the two channels. Empty when freepats is missing.
    static CSignal guitarPhrase(double seconds, float peak = 0.9f)
    {
        std::vector<std::vector<float>> notes;
        if (!readPatch(kGuitarPatch, notes) || notes.size() < 9)
            return {};
        const size_t order[] = {2, 4, 5, 6, 8, 6, 5, 3};
        const size_t spacing = size_t(kRate * 0.5);
        CSignal signal;
        signal.samples.assign(2, std::vector<float>(size_t(seconds * kRate), 0.0f));
        size_t n = 0;
        for (size_t at = spacing / 2; at + spacing < signal.samples[0].size(); at += spacing, ++n) {
            const std::vector<float>& note = notes[order[n % std::size(order)]];
            // Each note rings until the next is picked, then is damped, as a player's next stroke
            // does.
            std::vector<float> rung(note.begin(), note.begin() + long(std::min(note.size(), spacing)));
            addNote(signal, rung, at, n);
        }
        normalise(signal, peak);
        return signal;
    }

    // Two bars of a drum machine at 124 BPM, repeated: kick on every beat, clap and snare on two
    // and four, closed hi-hat between the beats and an open one before each bar's end. Empty when
    // the kit is not installed.
    static CSignal machineLoop(double seconds, float peak)
    {
        // One bar of eighths.
        const std::vector<CVoice> voices = {
            {"808_Kick_Long.flac", 0.8f, 0.8f, "x-x-x-x-"},
            {"808_Hat_Closed.flac", 0.35f, 0.5f, "-x-x-x--"},
            {"808_Hat_Open.flac", 0.35f, 0.5f, "-------x"},
            {"808_Snare_1.flac", 0.5f, 0.5f, "--x---x-"},
            {"808_Clap.flac", 0.45f, 0.55f, "--x---x-"},
        };
        return kitLoop({kMachineFolder, EKitSounds::kWaves}, voices, size_t(kRate * 60.0 / 124.0 / 2.0), seconds, peak);
    }

    // A syncopated break at 96 BPM from freepats' kit: kicks and snares on a sixteenth grid off
    // the beat, hi-hats on the eighths. Empty when freepats is missing.
    static CSignal breakbeat(double seconds, float peak)
    {
        // One bar of sixteenths; the snare twice, the second soft (ghost notes).
        const std::vector<CVoice> voices = {
            {"036_Kick_2.pat", 0.9f, 0.9f, "x-x-----xx------"},
            {"038_Snare_1.pat", 0.7f, 0.75f, "----x-------x---"},
            {"038_Snare_1.pat", 0.25f, 0.2f, "-------x-------x"},
            {"042_Hi-Hat_Closed.pat", 0.3f, 0.4f, "x-x-x-x-x-x-x---"},
            {"046_Hi-Hat_Open.pat", 0.3f, 0.4f, "--------------x-"},
        };
        return kitLoop({kPatchDrums, EKitSounds::kPatches}, voices, size_t(kRate * 60.0 / 96.0 / 4.0), seconds, peak);
    }

    // A finger-picked bass line of eighth notes (at 110 BPM unless told) between E1 and A2, each note damped
    // when the next is picked. Empty when freepats is missing.
    static CSignal bassLine(double seconds, float peak, double bpm = 110.0)
    {
        const double notes[] = {41.2, 41.2, 55.0, 41.2, 49.0, 55.0, 61.7, 73.4,
                                55.0, 55.0, 65.4, 55.0, 49.0, 41.2, 46.2, 49.0};
        return phrase(kBassPatch, notes, std::size(notes), 60.0 / bpm / 2.0, false, seconds, peak);
    }

    // Piano chords and single notes every half second across three octaves, each ringing until
    // the next. Empty when freepats is missing.
    static CSignal pianoPhrase(double seconds, float peak)
    {
        const double notes[] = {130.8, 261.6, 329.6, 392.0, 196.0, 523.3, 440.0, 220.0};
        CSignal low = phrase(kPianoPatch, notes, std::size(notes), 0.5, false, seconds, 1.0f);
        const double upper[] = {329.6, 659.3, 523.3, 587.3, 246.9, 784.0, 659.3, 349.2};
        CSignal high = phrase(kPianoPatch, upper, std::size(upper), 0.5, false, seconds, 1.0f);
        if (low.empty() || high.empty())
            return {};
        for (size_t c = 0; c < 2; ++c)
            for (size_t f = 0; f < low.samples[c].size(); ++f)
                low.samples[c][f] += 0.6f * high.samples[c][f];
        normalise(low, peak);
        return low;
    }

    // Arpeggios of a nylon-string guitar, a note every 0.4 s unless told. Empty when freepats is missing.
    static CSignal nylonPhrase(double seconds, float peak, double spacing = 0.4)
    {
        const double notes[] = {110.0, 164.8, 220.0, 261.6, 329.6, 261.6, 220.0, 146.8,
                                98.0,  146.8, 196.0, 246.9, 293.7, 246.9, 196.0, 82.4};
        return phrase(kNylonPatch, notes, std::size(notes), spacing, false, seconds, peak);
    }

    // A bowed cello line, a note every 0.6 s held from its bow stroke through its sustain loop.
    // Empty when freepats is missing.
    static CSignal celloLine(double seconds, float peak)
    {
        const double notes[] = {65.4, 98.0, 130.8, 110.0, 87.3, 73.4, 98.0, 82.4};
        return phrase(kCelloPatch, notes, std::size(notes), 0.6, true, seconds, peak);
    }

    // A band: the acoustic kit's loop with the bass line, piano and nylon guitar under it, mixed
    // to a peak, its hits the kit's. Empty when a part is missing.
    static CSignal bandMix(double seconds, float peak)
    {
        CSignal kit = drumLoop(seconds, 0.9f);
        const CSignal parts[] = {bassLine(seconds, 0.6f, 120.0), pianoPhrase(seconds, 0.35f), nylonPhrase(seconds, 0.3f, 0.5)};
        if (kit.empty())
            return {};
        for (const CSignal& part : parts) {
            if (part.empty())
                return {};
            for (size_t c = 0; c < 2; ++c)
                for (size_t f = 0; f < kit.samples[c].size(); ++f)
                    kit.samples[c][f] += part.samples[c][f];
        }
        normalise(kit, peak);
        return kit;
    }

    // A chord held by recorded strings: three notes of freepats' tremolo strings, each played
    // from its bow stroke on and then held by repeating the sustain loop the recording marks,
    // slightly apart in the two channels. Empty when freepats is missing.
    static CSignal sustainedStrings(double seconds)
    {
        std::vector<std::vector<float>> notes;
        std::vector<std::pair<size_t, size_t>> loops;
        if (!readPatch(kStringsPatch, notes, &loops) || notes.size() < 7)
            return {};
        CSignal signal;
        const size_t frames = size_t(seconds * kRate);
        signal.samples.assign(2, std::vector<float>(frames, 0.0f));
        const size_t chord[] = {2, 4, 6};
        for (size_t k = 0; k < std::size(chord); ++k) {
            const std::vector<float>& note = notes[chord[k]];
            const auto [loopStart, loopEnd] = loops[chord[k]];
            if (note.empty() || loopEnd <= loopStart || loopEnd > note.size())
                return {};
            std::vector<float> held(frames);
            for (size_t i = 0, at = 0; i < frames; ++i, ++at) {
                if (at >= loopEnd)
                    at = loopStart;
                held[i] = note[at];
            }
            mix(signal, held, 0, k == 0 ? 0.9f : 0.7f, k == 2 ? 0.9f : 0.7f);
        }
        signal.hits.push_back(0);
        normalise(signal, 0.5f);
        return signal;
    }

private:
    // A wave of a patch, with its key range, root pitch and sustain loop (in samples); the
    // samples of a 16-bit wave, none of an 8-bit one.
    struct CWave {
        std::vector<float> data;
        double rate = 0.0;
        double lowMilliHz = 0.0, highMilliHz = 0.0, rootMilliHz = 1.0;
        size_t loopStart = 0, loopEnd = 0;
        bool is16Bit = false;
    };

    // A kit's sounds (waves, or first waves of patches) played on a grid of stepFrames from its
    // second step on, repeating their patterns, in the voices' order at each step; every step a
    // sound plays on is a hit. Empty when a sound is missing.
    static CSignal kitLoop(const CKit& kit, const std::vector<CVoice>& voices, size_t stepFrames, double seconds,
                           float peak)
    {
        std::vector<std::vector<float>> sounds;
        std::vector<CWave> kitWaves;
        if (kit.sounds == EKitSounds::kSoundFont && !instrumentWaves({kit.location, kit.program, kit.bank}, kitWaves))
            return {};
        for (const CVoice& voice : voices) {
            if (kit.sounds == EKitSounds::kSoundFont)
                sounds.push_back(keySound(kitWaves, std::atoi(voice.file)));
            else
                sounds.push_back(kit.sounds == EKitSounds::kPatches ? firstWave(kit.location + voice.file)
                                                                    : readMono(kit.location + voice.file));
            if (sounds.back().empty())
                return {};
            if (kit.trimmed) {
                std::vector<float>& wave = sounds.back();
                float peak = 0.0f;
                for (const float v : wave)
                    peak = std::max(peak, std::fabs(v));
                // From the first sample 40 dB below the peak.
                const auto start = std::find_if(wave.begin(), wave.end(),
                                                [&](float v) { return std::fabs(v) >= 0.01f * peak; });
                wave.erase(wave.begin(), start);
            }
        }
        const size_t patternSteps = std::string(voices[0].steps).size();
        CSignal signal;
        signal.samples.assign(2, std::vector<float>(size_t(seconds * kRate), 0.0f));
        for (size_t step = 1; (step + 1) * stepFrames < signal.samples[0].size(); ++step) {
            const size_t at = step * stepFrames;
            bool hit = false;
            for (size_t v = 0; v < voices.size(); ++v) {
                if (voices[v].steps[step % patternSteps] != 'x')
                    continue;
                mix(signal, sounds[v], at, voices[v].left, voices[v].right);
                hit = true;
            }
            if (hit)
                signal.hits.push_back(at);
        }
        normalise(signal, peak);
        return signal;
    }

    // Notes of a sampled instrument played one after another, every spacing seconds from half a
    // spacing on: each from the wave whose key range holds its frequency, resampled to its pitch,
    // held through the wave's sustain loop when hold is set, and damped over 20 ms when the next
    // note starts. Alternate notes lean left and right.
    static CSignal phrase(const char* patch, const double* notes, size_t count, double spacingSeconds, bool hold,
                          double seconds, float peak)
    {
        std::vector<CWave> waves;
        if (!readWaves(patch, waves) || waves.empty())
            return {};
        return phrase(waves, notes, count, spacingSeconds, hold, seconds, peak);
    }

    static CSignal phrase(const std::vector<CWave>& waves, const double* notes, size_t count, double spacingSeconds,
                          bool hold, double seconds, float peak)
    {
        const size_t spacing = size_t(kRate * spacingSeconds);
        CSignal signal;
        signal.samples.assign(2, std::vector<float>(size_t(seconds * kRate), 0.0f));
        size_t n = 0;
        for (size_t at = spacing / 2; at + spacing < signal.samples[0].size(); at += spacing, ++n) {
            const double hz = notes[n % count];
            std::vector<float> rung = played(waveFor(waves, hz), hz, spacing, hold);
            addNote(signal, rung, at, n);
        }
        normalise(signal, peak);
        return signal;
    }

    // The wave whose key range holds the frequency, else the last one.
    static const CWave& waveFor(const std::vector<CWave>& waves, double hz)
    {
        for (const CWave& w : waves)
            if (hz * 1000.0 >= w.lowMilliHz && hz * 1000.0 < w.highMilliHz)
                return w;
        return waves.back();
    }

    // A wave played at a pitch for at most that many frames, or until its data ends (through its
    // sustain loop when hold is set).
    static std::vector<float> played(const CWave& wave, double hz, size_t frames, bool hold)
    {
        // Frames of the source wave per output frame: its rate and the pitch both move it.
        const double step = wave.rate / kRate * (hz * 1000.0 / wave.rootMilliHz);
        std::vector<float> rung(frames, 0.0f);
        const bool looped = hold && wave.loopEnd > wave.loopStart + 16 && wave.loopEnd <= wave.data.size();
        const CSinc interpolated(step);
        double pos = 0.0;
        size_t length = 0;
        for (; length < rung.size(); ++length, pos += step) {
            if (looped)
                while (pos >= double(wave.loopEnd))
                    pos -= double(wave.loopEnd - wave.loopStart);
            if (pos + 1.0 >= double(wave.data.size()))
                break;
            rung[length] = interpolated(wave.data, pos);
        }
        rung.resize(length);
        return rung;
    }

    static double keyHz(double key) { return 440.0 * std::pow(2.0, (key - 69.0) / 12.0); }

    // The sound of one key of a sound font's kit, as long as its recording (two seconds at most).
    static std::vector<float> keySound(const std::vector<CWave>& kitWaves, int key)
    {
        if (kitWaves.empty())
            return {};
        return played(waveFor(kitWaves, keyHz(key)), keyHz(key), size_t(2.0 * kRate), false);
    }

    // The 16-bit waves of an instrument (a patch, or a sound font's program in its bank).
    static bool instrumentWaves(const CInstrument& instrument, std::vector<CWave>& waves)
    {
        if (instrument.program < 0)
            return readWaves(instrument.path, waves) && !waves.empty();
        // The last font opened stays open: recordings of one font's programs follow each other,
        // and a General MIDI font is large to read again.
        static CSoundFont font;
        static std::string opened;
        if (opened != instrument.path) {
            opened.clear();
            if (!font.open(instrument.path))
                return false;
            opened = instrument.path;
        }
        for (CSoundFont::CZone& zone : font.zones(instrument.bank, instrument.program)) {
            CWave wave;
            wave.data = std::move(zone.data);
            wave.rate = zone.rate;
            wave.lowMilliHz = 1000.0 * keyHz(zone.lowKey - 0.5);
            wave.highMilliHz = 1000.0 * keyHz(zone.highKey + 0.5);
            wave.rootMilliHz = 1000.0 * keyHz(zone.rootKey);
            wave.loopStart = zone.loopStart;
            wave.loopEnd = zone.loopEnd;
            wave.is16Bit = true;
            waves.push_back(std::move(wave));
        }
        return !waves.empty();
    }

    // The n-th note of a phrase, mixed in at a hit of its own: its last 20 ms damped, as the next
    // note's start does, even notes leaning left and odd ones right.
    static void addNote(CSignal& signal, std::vector<float>& rung, size_t at, size_t n)
    {
        const size_t fade = size_t(0.02 * kRate);
        for (size_t i = 0; i < fade && i < rung.size(); ++i)
            rung[rung.size() - 1 - i] *= float(i) / float(fade);
        mix(signal, rung, at, n % 2 == 0 ? 0.9f : 0.7f, n % 2 == 0 ? 0.7f : 0.9f);
        signal.hits.push_back(at);
    }

    // A windowed sinc of 32 taps, its cut-off lowered below the output's Nyquist frequency when
    // a wave is read faster than it was recorded (by step frames a frame). A tap's sine and
    // window are those of the tap nearest the position turned by a whole number of taps: the
    // sines and cosines of those turns are made once per step, so that a sample takes four calls
    // of the maths library instead of sixty-four. The nearest tap's are the library's own; the
    // others differ from them in the last bits of a double, far below a float's precision: every
    // recording the tests make comes out the same to the bit as with a sine and a cosine a tap.
    class CSinc {
    public:
        static constexpr int kHalf = 16;

        explicit CSinc(double step) : cutoff(std::min(1.0, 1.0 / step) * 0.95)
        {
            for (int m = -kHalf; m <= kHalf; ++m) {
                turnSin[m + kHalf] = m == 0 ? 0.0 : std::sin(M_PI * cutoff * double(m));
                turnCos[m + kHalf] = m == 0 ? 1.0 : std::cos(M_PI * cutoff * double(m));
                windowSin[m + kHalf] = m == 0 ? 0.0 : std::sin(M_PI * double(m) / double(kHalf));
                windowCos[m + kHalf] = m == 0 ? 1.0 : std::cos(M_PI * double(m) / double(kHalf));
            }
        }

        // The sample at a position between the frames of a wave.
        float operator()(const std::vector<float>& data, double pos) const
        {
            const long centre = long(pos);
            // The tap nearest the position, less than half a frame from it.
            const long nearest = pos - double(centre) > 0.5 ? centre + 1 : centre;
            const double nearX = pos - double(nearest);
            const double nearArg = M_PI * nearX * cutoff;
            const double nearSin = std::sin(nearArg), nearCos = std::cos(nearArg);
            const double nearWindowArg = M_PI * nearX / double(kHalf);
            const double nearWindowSin = std::sin(nearWindowArg), nearWindowCos = std::cos(nearWindowArg);
            double sum = 0.0;
            for (long i = centre - kHalf + 1; i <= centre + kHalf; ++i) {
                if (i < 0 || i >= long(data.size()))
                    continue;
                const double x = pos - double(i);
                const double arg = M_PI * x * cutoff;
                // x is nearX + m exactly (both differences are exact).
                const size_t m = size_t(nearest - i + kHalf);
                const double sine = nearSin * turnCos[m] + nearCos * turnSin[m];
                const double sinc = std::fabs(arg) < 1e-9 ? 1.0 : sine / arg;
                const double window = 0.5 + 0.5 * (nearWindowCos * windowCos[m] - nearWindowSin * windowSin[m]);
                sum += double(data[size_t(i)]) * cutoff * sinc * window;
            }
            return float(sum);
        }

    private:
        double cutoff;
        double turnSin[2 * kHalf + 1], turnCos[2 * kHalf + 1];
        double windowSin[2 * kHalf + 1], windowCos[2 * kHalf + 1];
    };

    // The first wave of a patch at 44.1 kHz, resampled when recorded at another rate.
    static std::vector<float> firstWave(const std::string& path)
    {
        std::vector<CWave> waves;
        if (!readWaves(path, waves) || waves.empty() || waves[0].data.empty())
            return {};
        const CWave& wave = waves[0];
        if (wave.rate > 43000 && wave.rate < 45500)
            return wave.data;
        const double step = wave.rate / kRate;
        const CSinc interpolated(step);
        std::vector<float> out;
        for (double pos = 0.0; pos + 1.0 < double(wave.data.size()); pos += step)
            out.push_back(interpolated(wave.data, pos));
        return out;
    }

    static std::vector<float> readMono(const std::string& path)
    {
        Channels channels;
        double rate = 0;
        std::string error;
        if (!CWavFile::read(path, channels, rate, error) || channels.empty() || rate != kRate)
            return {};
        std::vector<float> mono = channels[0];
        for (size_t c = 1; c < channels.size(); ++c)
            for (size_t f = 0; f < mono.size(); ++f)
                mono[f] += channels[c][f];
        for (float& v : mono)
            v /= float(channels.size());
        return mono;
    }


    // The waves of a sampled instrument in the patch format freepats uses: a 129-byte file header,
    // a 63-byte instrument header, a 47-byte layer header whose seventh byte counts the waves, then
    // each wave as a 96-byte header (its data length at 8, its loop's start and end at 12 and 16,
    // its rate at 20, its key range and root pitch in thousandths of a hertz at 22, 26 and 30, its
    // mode bits at 55: 1 for 16-bit, 2 for unsigned) followed by its data.
    static bool readPatchWaves(const std::string& path, std::vector<CWave>& waves)
    {
        std::ifstream in(path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes.size() < 239 || bytes.compare(0, 8, "GF1PATCH") != 0)
            return false;
        const auto u8 = [&](size_t at) { return uint32_t(uint8_t(bytes[at])); };
        const auto u16 = [&](size_t at) { return u8(at) | u8(at + 1) << 8; };
        const auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
        const size_t count = u8(129 + 63 + 6);
        size_t at = 129 + 63 + 47;
        for (size_t w = 0; w < count; ++w) {
            if (at + 96 > bytes.size())
                return false;
            const size_t length = u32(at + 8);
            const uint32_t modes = u8(at + 55);
            CWave wave;
            wave.is16Bit = (modes & 1) != 0;
            const size_t width = wave.is16Bit ? 2 : 1;
            wave.loopStart = u32(at + 12) / width;
            wave.loopEnd = u32(at + 16) / width;
            wave.rate = double(u16(at + 20));
            wave.lowMilliHz = double(u32(at + 22));
            wave.highMilliHz = double(u32(at + 26));
            wave.rootMilliHz = std::max(1.0, double(u32(at + 30)));
            at += 96;
            if (length > bytes.size() - at)
                return false;
            if (wave.is16Bit) {
                wave.data.resize(length / 2);
                for (size_t i = 0; i < wave.data.size(); ++i) {
                    int32_t v = int32_t(u16(at + 2 * i));
                    v = (modes & 2) != 0 ? v - 32768 : int16_t(v);
                    wave.data[i] = float(v) / 32768.0f;
                }
            }
            waves.push_back(std::move(wave));
            at += length;
        }
        return true;
    }

    // The waves of a patch, one entry a wave: those of 16 bits at 44.1 kHz, the others' entries
    // empty; loops, when asked for, in samples.
    static bool readPatch(const std::string& path, std::vector<std::vector<float>>& waves,
                          std::vector<std::pair<size_t, size_t>>* loops = nullptr)
    {
        std::vector<CWave> all;
        if (!readPatchWaves(path, all))
            return false;
        for (CWave& wave : all) {
            if (loops != nullptr)
                loops->emplace_back(wave.loopStart, wave.loopEnd);
            // The recordings are at 44.1 kHz give or take their tuning: kept as they are.
            const bool kept = wave.is16Bit && wave.rate > 43000 && wave.rate < 45500;
            waves.push_back(kept ? std::move(wave.data) : std::vector<float>());
        }
        return true;
    }

    // The 16-bit waves of a patch at any rate above 8 kHz.
    static bool readWaves(const std::string& path, std::vector<CWave>& waves)
    {
        std::vector<CWave> all;
        if (!readPatchWaves(path, all))
            return false;
        for (CWave& wave : all)
            if (wave.is16Bit && wave.rate > 8000)
                waves.push_back(std::move(wave));
        return true;
    }

    static void mix(CSignal& signal, const std::vector<float>& sound, size_t at, float left, float right)
    {
        const float gains[2] = {left, right};
        for (size_t c = 0; c < 2; ++c)
            for (size_t i = 0; i < sound.size() && at + i < signal.samples[c].size(); ++i)
                signal.samples[c][at + i] += gains[c] * sound[i];
    }

    static void normalise(CSignal& signal, float peakWanted)
    {
        float peak = 0.0f;
        for (const auto& channel : signal.samples)
            for (float v : channel)
                peak = std::max(peak, std::fabs(v));
        if (peak > 0.0f)
            for (auto& channel : signal.samples)
                for (float& v : channel)
                    v *= peakWanted / peak;
    }
};

} // namespace zel::test
