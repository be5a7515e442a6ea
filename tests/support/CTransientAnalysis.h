#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace zel {

// How strongly the hits of a generated test signal stand out from their body: at every known hit
// position the onset is found, the attack is the peak of the first 5 ms after it and the body the
// RMS of 30 to 150 ms after it, each over all channels. The figures come for the whole signal and
// for three fixed bands (below 250 Hz, 250 Hz to 4 kHz, above 4 kHz, Linkwitz-Riley splits of the
// fourth order), so a shaping in one part of the spectrum shows apart from the others.
class CTransientAnalysis {
public:
    using Channels = std::vector<std::vector<float>>;
    using Samples = std::vector<std::vector<double>>;

    enum Band { kFull, kLow, kMid, kHigh, kBandCount };

    struct CResult {
        // The mean over the hits of 20 log10(attack / body), by band.
        double attackToBody[kBandCount] = {};
        // Of the whole signal, all channels, in dBFS.
        double rmsDb = 0.0;
        double peakDb = 0.0;
        // Hits that had both windows inside the signal and a body above silence, and their frames
        // as given.
        size_t hitsMeasured = 0;
        std::vector<size_t> hitsUsed;
    };

    static const char* bandName(int band)
    {
        static const char* const names[kBandCount] = {"full", "low", "mid", "high"};
        return band >= 0 && band < kBandCount ? names[band] : "?";
    }

    // hits: the frames at which the signal's hits were generated; offset: frames the signal was
    // delayed by (a processor's reported latency).
    static CResult analyse(const Channels& signal, double rate, const std::vector<size_t>& hits, size_t offset = 0)
    {
        CResult result;
        if (signal.empty() || signal[0].empty())
            return result;
        const size_t frames = signal[0].size();

        double peak = 0.0, sum = 0.0;
        for (const auto& channel : signal)
            for (float v : channel) {
                peak = std::max(peak, double(std::fabs(v)));
                sum += double(v) * v;
            }
        result.rmsDb = toDb(std::sqrt(sum / double(frames * signal.size())));
        result.peakDb = toDb(peak);

        const std::vector<Samples> bands = split(signal, rate);

        const size_t attack = size_t(0.005 * rate);
        const size_t bodyStart = size_t(0.030 * rate);
        const size_t bodyEnd = size_t(0.150 * rate);
        const size_t before = size_t(0.002 * rate);
        const size_t search = size_t(0.020 * rate);
        double totals[kBandCount] = {};
        for (size_t hit : hits) {
            const size_t at = hit + offset;
            if (at + bodyEnd > frames)
                continue;
            const size_t onset = findOnset(bands[kFull], at > before ? at - before : 0, at + search);
            if (onset + bodyEnd > frames)
                continue;
            double ratios[kBandCount];
            bool usable = true;
            for (int b = 0; b < kBandCount; ++b) {
                const double a = peakOf(bands[size_t(b)], onset, onset + attack);
                const double body = rmsOf(bands[size_t(b)], onset + bodyStart, onset + bodyEnd);
                usable = usable && a > 0.0 && body > 1e-9;
                ratios[b] = usable ? 20.0 * std::log10(a / body) : 0.0;
            }
            if (!usable)
                continue;
            for (int b = 0; b < kBandCount; ++b)
                totals[b] += ratios[b];
            ++result.hitsMeasured;
            result.hitsUsed.push_back(hit);
        }
        for (int b = 0; b < kBandCount; ++b)
            result.attackToBody[b] = result.hitsMeasured > 0 ? totals[b] / double(result.hitsMeasured) : 0.0;
        return result;
    }

    static double toDb(double v) { return v > 0.0 ? 20.0 * std::log10(v) : -INFINITY; }

private:
    static constexpr double kLowSplit = 250.0;
    static constexpr double kHighSplit = 4000.0;

    // Two channels' samples side by side: every operation on a pair is the same operation on
    // each of its doubles.
    using Pair = double __attribute__((vector_size(16)));

    // The coefficients of a second-order Butterworth section (two at one frequency make a
    // Linkwitz-Riley split whose low and high parts sum flat), in direct form I.
    struct CSection {
        double b0 = 0, b1 = 0, a1 = 0, a2 = 0;

        CSection(double freq, bool highPass, double rate)
        {
            const double w = 2.0 * M_PI * freq / rate;
            const double alpha = std::sin(w) / (2.0 * M_SQRT1_2);
            const double c = std::cos(w);
            const double a0 = 1.0 + alpha;
            b1 = (highPass ? -(1.0 + c) : (1.0 - c)) / a0;
            b0 = (highPass ? (1.0 + c) / 2.0 : (1.0 - c) / 2.0) / a0;
            a1 = -2.0 * c / a0;
            a2 = (1.0 - alpha) / a0;
        }

        // The output for an input, given the last two inputs and outputs (a section's inputs
        // are the outputs of the one before it).
        [[gnu::always_inline]] Pair operator()(Pair v, const Pair (&in)[2], const Pair (&out)[2]) const
        {
            return b0 * v + b1 * in[0] + b0 * in[1] - a1 * out[0] - a2 * out[1];
        }
    };

    // The signal in double and its three bands in one pass over each two channels (a last odd
    // one beside silence): the bands' sections run side by side on each sample instead of one
    // whole signal after another, which keeps their states in registers and lets the processor
    // overlap the independent chains. Each section sees each channel's samples in the same
    // order as alone, so every value is the same.
    static std::vector<Samples> split(const Channels& signal, double rate)
    {
        const CSection lowPass(kLowSplit, false, rate), lowHighPass(kLowSplit, true, rate);
        const CSection highLowPass(kHighSplit, false, rate), highPass(kHighSplit, true, rate);
        std::vector<Samples> bands(kBandCount);
        for (auto& band : bands)
            band.reserve(signal.size());
        for (size_t c = 0; c < signal.size(); c += 2) {
            const std::vector<float>& left = signal[c];
            const bool paired = c + 1 < signal.size() && signal[c + 1].size() == left.size();
            const std::vector<float>& right = paired ? signal[c + 1] : left;
            const size_t frames = left.size();
            double* outs[kBandCount][2] = {};
            for (size_t b = 0; b < kBandCount; ++b)
                for (size_t k = 0; k < (paired ? 2u : 1u); ++k)
                    outs[b][k] = bands[b].emplace_back(frames).data();
            // The last two values of the input and of each section's output: the low band's
            // two sections, the mid band's four, the high band's two.
            Pair v12[2] = {}, low[2][2] = {}, mid[4][2] = {}, high[2][2] = {};
            const auto shift = [](Pair(&h)[2], Pair now) {
                h[1] = h[0];
                h[0] = now;
            };
            for (size_t f = 0; f < frames; ++f) {
                const Pair v = {double(left[f]), paired ? double(right[f]) : 0.0};
                const Pair low1 = lowPass(v, v12, low[0]);
                const Pair low2 = lowPass(low1, low[0], low[1]);
                const Pair mid1 = lowHighPass(v, v12, mid[0]);
                const Pair mid2 = lowHighPass(mid1, mid[0], mid[1]);
                const Pair mid3 = highLowPass(mid2, mid[1], mid[2]);
                const Pair mid4 = highLowPass(mid3, mid[2], mid[3]);
                const Pair high1 = highPass(v, v12, high[0]);
                const Pair high2 = highPass(high1, high[0], high[1]);
                shift(v12, v);
                shift(low[0], low1);
                shift(low[1], low2);
                shift(mid[0], mid1);
                shift(mid[1], mid2);
                shift(mid[2], mid3);
                shift(mid[3], mid4);
                shift(high[0], high1);
                shift(high[1], high2);
                const Pair y[kBandCount] = {v, low2, mid4, high2};
                for (size_t b = 0; b < kBandCount; ++b) {
                    outs[b][0][f] = y[b][0];
                    if (paired)
                        outs[b][1][f] = y[b][1];
                }
            }
            if (!paired)
                --c;
        }
        return bands;
    }

    // The first frame in [from, to) whose level reaches a fifth of the window's peak.
    static size_t findOnset(const Samples& s, size_t from, size_t to)
    {
        to = std::min(to, s[0].size());
        const double threshold = 0.2 * peakOf(s, from, to);
        for (size_t f = from; f < to; ++f)
            for (const auto& channel : s)
                if (std::fabs(channel[f]) >= threshold)
                    return f;
        return from;
    }

    static double peakOf(const Samples& s, size_t from, size_t to)
    {
        double peak = 0.0;
        for (const auto& channel : s)
            for (size_t f = from; f < to && f < channel.size(); ++f)
                peak = std::max(peak, std::fabs(channel[f]));
        return peak;
    }

    static double rmsOf(const Samples& s, size_t from, size_t to)
    {
        double sum = 0.0;
        size_t n = 0;
        for (const auto& channel : s)
            for (size_t f = from; f < to && f < channel.size(); ++f, ++n)
                sum += channel[f] * channel[f];
        return n > 0 ? std::sqrt(sum / double(n)) : 0.0;
    }
};

} // namespace zel
