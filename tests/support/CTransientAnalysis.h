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

        std::vector<Samples> bands(kBandCount);
        bands[kFull] = toDouble(signal);
        bands[kLow] = filtered(bands[kFull], rate, {{kLowSplit, false}, {kLowSplit, false}});
        bands[kMid] = filtered(bands[kFull], rate,
                               {{kLowSplit, true}, {kLowSplit, true}, {kHighSplit, false}, {kHighSplit, false}});
        bands[kHigh] = filtered(bands[kFull], rate, {{kHighSplit, true}, {kHighSplit, true}});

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

    struct CStage {
        double freq;
        bool highPass;
    };

    static Samples toDouble(const Channels& signal)
    {
        Samples out;
        for (const auto& channel : signal)
            out.emplace_back(channel.begin(), channel.end());
        return out;
    }

    // Second-order Butterworth sections in series (two at one frequency make a Linkwitz-Riley
    // split whose low and high parts sum flat).
    static Samples filtered(const Samples& in, double rate, const std::vector<CStage>& stages)
    {
        Samples out = in;
        for (const CStage& stage : stages) {
            const double w = 2.0 * M_PI * stage.freq / rate;
            const double alpha = std::sin(w) / (2.0 * M_SQRT1_2);
            const double c = std::cos(w);
            const double a0 = 1.0 + alpha;
            const double b1 = (stage.highPass ? -(1.0 + c) : (1.0 - c)) / a0;
            const double b0 = (stage.highPass ? (1.0 + c) / 2.0 : (1.0 - c) / 2.0) / a0;
            const double a1 = -2.0 * c / a0;
            const double a2 = (1.0 - alpha) / a0;
            for (auto& channel : out) {
                double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
                for (double& v : channel) {
                    const double y = b0 * v + b1 * x1 + b0 * x2 - a1 * y1 - a2 * y2;
                    x2 = x1;
                    x1 = v;
                    y2 = y1;
                    y1 = y;
                    v = y;
                }
            }
        }
        return out;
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
