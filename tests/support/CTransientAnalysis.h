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
                peak = larger(peak, double(std::fabs(v)));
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
            double ratios[kBandCount], bodies[kBandCount];
            rmsOf(bands, onset + bodyStart, onset + bodyEnd, bodies);
            bool usable = true;
            for (int b = 0; b < kBandCount; ++b) {
                const double a = peakOf(bands[size_t(b)], onset, onset + attack);
                const double body = bodies[b];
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
    };

    // Four doubles side by side: two channels through one section and the same two through
    // another. Every operation on them is the same operation on each double alone.
    using Quad = double __attribute__((vector_size(32)));

    struct CSectionPair {
        Quad b0, b1, a1, a2;

        CSectionPair(const CSection& first, const CSection& second)
            : b0{first.b0, first.b0, second.b0, second.b0}, b1{first.b1, first.b1, second.b1, second.b1},
              a1{first.a1, first.a1, second.a1, second.a1}, a2{first.a2, first.a2, second.a2, second.a2}
        {
        }

        // The output for an input, given the last two inputs and outputs (a section's inputs
        // are the outputs of the one before it). Quads go by reference: the code without AVX
        // passes them by value otherwise than the code with it.
        [[gnu::always_inline]] void operator()(Quad& y, const Quad& v, const Quad (&in)[2], const Quad (&out)[2]) const
        {
            y = b0 * v + b1 * in[0] + b0 * in[1] - a1 * out[0] - a2 * out[1];
        }
    };

    [[gnu::always_inline]] static void shift(Quad (&history)[2], const Quad& now)
    {
        history[1] = history[0];
        history[0] = now;
    }

    // The signal in double and its three bands in one pass over each two channels (a last odd
    // one beside silence), instead of one whole signal after another per section: the low and
    // the high band's two sections run side by side, and the mid band's four as two pairs, its
    // last two a frame behind its first two (they start on the silence before the signal, which
    // leaves their state as it was). Each section sees each channel's samples in the same order
    // as alone, so every value is the same; where the processor has AVX, a pair of sections
    // takes one instruction where two are needed otherwise.
    [[gnu::target_clones("avx", "default")]] static std::vector<Samples> split(const Channels& signal, double rate)
    {
        const CSection lowPass(kLowSplit, false, rate), lowHighPass(kLowSplit, true, rate);
        const CSection highLowPass(kHighSplit, false, rate), highPass(kHighSplit, true, rate);
        const CSectionPair lowAndHigh(lowPass, highPass), mid(lowHighPass, highLowPass);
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
            // The last two inputs and outputs of each pair of sections: the first and second of
            // the low and high bands; the mid band's first and third, then its second and fourth.
            Quad outerIn[2] = {}, outer1[2] = {}, outer2[2] = {};
            Quad midIn[2] = {}, mid1[2] = {}, mid2[2] = {};
            for (size_t f = 0; f < frames; ++f) {
                const double l = left[f], r = paired ? double(right[f]) : 0.0;
                const Quad v = {l, r, l, r};
                Quad o1, o2, m1, m2;
                lowAndHigh(o1, v, outerIn, outer1);
                lowAndHigh(o2, o1, outer1, outer2);
                shift(outerIn, v);
                shift(outer1, o1);
                shift(outer2, o2);
                const Quad mv = {l, r, mid2[0][0], mid2[0][1]};
                mid(m1, mv, midIn, mid1);
                mid(m2, m1, mid1, mid2);
                shift(midIn, mv);
                shift(mid1, m1);
                shift(mid2, m2);
                outs[kFull][0][f] = l;
                outs[kLow][0][f] = o2[0];
                outs[kHigh][0][f] = o2[2];
                if (f > 0)
                    outs[kMid][0][f - 1] = m2[2];
                if (paired) {
                    outs[kFull][1][f] = r;
                    outs[kLow][1][f] = o2[1];
                    outs[kHigh][1][f] = o2[3];
                    if (f > 0)
                        outs[kMid][1][f - 1] = m2[3];
                }
            }
            // The mid band's last frame.
            if (frames > 0) {
                const Quad mv = {0.0, 0.0, mid2[0][0], mid2[0][1]};
                Quad m1, m2;
                mid(m1, mv, midIn, mid1);
                mid(m2, m1, mid1, mid2);
                outs[kMid][0][frames - 1] = m2[2];
                if (paired)
                    outs[kMid][1][frames - 1] = m2[3];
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

    // std::max, kept in a register where -O1 keeps the value std::max refers to in memory.
    static double larger(double a, double b) { return a < b ? b : a; }

    static double peakOf(const Samples& s, size_t from, size_t to)
    {
        double peak = 0.0;
        for (const auto& channel : s)
            for (size_t f = from; f < to && f < channel.size(); ++f)
                peak = larger(peak, std::fabs(channel[f]));
        return peak;
    }

    // The RMS of each band over [from, to): the four bands' sums run side by side, each in the
    // order it had alone (every channel's frames in turn), so that each waits on its own
    // additions only.
    static void rmsOf(const std::vector<Samples>& bands, size_t from, size_t to, double (&rms)[kBandCount])
    {
        double sums[kBandCount] = {};
        size_t n = 0;
        for (size_t c = 0; c < bands[kFull].size(); ++c) {
            const double* full = bands[kFull][c].data();
            const double* low = bands[kLow][c].data();
            const double* mid = bands[kMid][c].data();
            const double* high = bands[kHigh][c].data();
            double sumFull = sums[kFull], sumLow = sums[kLow], sumMid = sums[kMid], sumHigh = sums[kHigh];
            for (size_t f = from; f < to && f < bands[kFull][c].size(); ++f, ++n) {
                sumFull += full[f] * full[f];
                sumLow += low[f] * low[f];
                sumMid += mid[f] * mid[f];
                sumHigh += high[f] * high[f];
            }
            sums[kFull] = sumFull, sums[kLow] = sumLow, sums[kMid] = sumMid, sums[kHigh] = sumHigh;
        }
        for (size_t b = 0; b < kBandCount; ++b)
            rms[b] = n > 0 ? std::sqrt(sums[b] / double(n)) : 0.0;
    }
};

} // namespace zel
