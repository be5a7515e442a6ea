#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "vsthost/CWavFile.h"

namespace zel::test {

// Test signals assembled from real recordings that Debian packages install (never committed):
// a drum loop from a recorded acoustic kit of hydrogen-data and a phrase of plucked notes from the
// steel-string guitar of freepats. Each comes with the frames its hits start at, at 44.1 kHz, the
// rate both packages recorded at.
class CRecordedSignals {
public:
    using Channels = std::vector<std::vector<float>>;

    static constexpr double kRate = 44100.0;
    static constexpr const char* kKitFolder = "/usr/share/hydrogen/data/drumkits/GMRockKit/";
    static constexpr const char* kGuitarPatch = "/usr/share/midi/freepats/Tone_000/025_Steel_Guitar.pat";
    static constexpr const char* kStringsPatch = "/usr/share/midi/freepats/Tone_000/044_Tremolo_Strings.pat";

    struct CSignal {
        Channels samples;
        std::vector<size_t> hits;
        bool empty() const { return samples.empty(); }
    };

    // Eight bars of a rock beat at 120 BPM: hi-hat on every eighth, kick on one and three (and the
    // eighth before three), snare on two and four, in alternating strengths. Empty when the kit is
    // not installed.
    static CSignal drumLoop(double seconds)
    {
        const std::vector<float> kick = readMono(std::string(kKitFolder) + "Kick-Hard.wav");
        const std::vector<float> kickSoft = readMono(std::string(kKitFolder) + "Kick-Med.wav");
        const std::vector<float> snare = readMono(std::string(kKitFolder) + "Snare-Hard.wav");
        const std::vector<float> snareSoft = readMono(std::string(kKitFolder) + "Snare-Med.wav");
        const std::vector<float> hat = readMono(std::string(kKitFolder) + "HatClosed-Med.wav");
        const std::vector<float> hatSoft = readMono(std::string(kKitFolder) + "HatClosed-Soft.wav");
        if (kick.empty() || snare.empty() || hat.empty() || kickSoft.empty() || snareSoft.empty() || hatSoft.empty())
            return {};
        const size_t eighth = size_t(kRate * 0.25);
        CSignal signal;
        signal.samples.assign(2, std::vector<float>(size_t(seconds * kRate), 0.0f));
        for (size_t step = 1; (step + 1) * eighth < signal.samples[0].size(); ++step) {
            const size_t at = step * eighth;
            const size_t inBar = step % 8;
            mix(signal, step % 2 == 0 ? hat : hatSoft, at, 0.5f, 0.35f);
            if (inBar == 0 || inBar == 4 || inBar == 3)
                mix(signal, inBar == 3 ? kickSoft : kick, at, 0.8f, 0.8f);
            if (inBar == 2 || inBar == 6)
                mix(signal, (step / 8) % 2 == 0 ? snare : snareSoft, at, 0.7f, 0.75f);
            signal.hits.push_back(at);
        }
        normalise(signal, 0.9f);
        return signal;
    }

    // Plucked notes of a recorded steel-string guitar, every half second, rising and falling over
    // an octave and a half, slightly apart in the two channels. Empty when freepats is missing.
    static CSignal guitarPhrase(double seconds)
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
            // Each note rings until the next is picked, then is damped over 20 ms, as a player's
            // next stroke does.
            std::vector<float> rung(note.begin(), note.begin() + long(std::min(note.size(), spacing)));
            const size_t fade = size_t(0.02 * kRate);
            for (size_t i = 0; i < fade && i < rung.size(); ++i)
                rung[rung.size() - 1 - i] *= float(i) / float(fade);
            mix(signal, rung, at, n % 2 == 0 ? 0.9f : 0.7f, n % 2 == 0 ? 0.7f : 0.9f);
            signal.hits.push_back(at);
        }
        normalise(signal, 0.9f);
        return signal;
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
    // its rate at 20, its mode bits at 55: 1 for 16-bit, 2 for unsigned) followed by its data.
    // Only 16-bit waves at 44.1 kHz are kept; loops, when asked for, in samples.
    static bool readPatch(const std::string& path, std::vector<std::vector<float>>& waves,
                          std::vector<std::pair<size_t, size_t>>* loops = nullptr)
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
            const uint32_t rate = u16(at + 20);
            const uint32_t modes = u8(at + 55);
            const size_t width = (modes & 1) != 0 ? 2 : 1;
            if (loops != nullptr)
                loops->emplace_back(u32(at + 12) / width, u32(at + 16) / width);
            at += 96;
            if (length > bytes.size() - at)
                return false;
            std::vector<float> wave;
            // The recordings are at 44.1 kHz give or take their tuning: kept as they are.
            if ((modes & 1) != 0 && rate > 43000 && rate < 45500) {
                wave.resize(length / 2);
                for (size_t i = 0; i < wave.size(); ++i) {
                    int32_t v = int32_t(u16(at + 2 * i));
                    v = (modes & 2) != 0 ? v - 32768 : int16_t(v);
                    wave[i] = float(v) / 32768.0f;
                }
            }
            waves.push_back(std::move(wave));
            at += length;
        }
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
