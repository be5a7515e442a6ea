#pragma once

#include <cstdint>

namespace zel {

// The measurement state of a meter: smoothed power with a release (level), a level that falls
// at once and recovers (compression), the ratio of two inputs (difference), or the K-weighted
// mean square over a sliding window (loudness), each with a peak held over the last holdCount
// steps of stepFrames samples. The owner sets the settings and the two rings, then calls
// configure and restart; accumulate runs on the audio thread and allocates nothing.
class CMeterStats {
public:
    using Kernel = void (CMeterStats::*)(const double* x, const double* y, int32_t n);

    // The one-pole smoothing coefficient for an angle in radians per sample.
    static double coef(double x) noexcept;
    // The coefficient of a time constant in seconds at a sample rate.
    static double timeCoef(double seconds, double sampleRate) noexcept;

    // Chooses the kernel and computes the coefficients (and the K-weighting filters for
    // loudness) for the sample rate.
    void configure(double sampleRate) noexcept;
    // Every value back to its start, the hold ring and the loudness window included.
    void restart() noexcept;
    // n samples of input 0 (x) and of the reference input (y). Once both inputs have been
    // silent for the release and hold times, the meter starts afresh and reads nothing until
    // a sound comes: a ratio of two silences means nothing, and smoothed powers decaying at the
    // same rate would keep the last one for as long as the smoothing lasts.
    void accumulate(const double* x, const double* y, int32_t n) noexcept;
    // The level and peak values of a record, gains applied, inverted when asked.
    void recordValues(double& levelValue, double& peakValue) const noexcept;

    // Settings.
    bool isDiff = false;
    bool isCompression = false;
    bool isInverted = false;
    double gain = 1.0;
    double peakGain = 1.0;
    int32_t holdCount = 1;
    int32_t stepFrames = 1;
    double rmsTime = 0.15;
    double releaseTime = 0.0;
    double biasTime = 1.0;
    bool useBias = false;
    bool useLoudness = false;

    // A sample at or below this magnitude counts as silence (-120 dBFS).
    static constexpr double silentSample = 1e-6;

    // Derived by configure.
    Kernel kernel = &CMeterStats::levelKernel;
    // Silent samples after which the meter reads nothing: the release time and the hold.
    int64_t silenceLimit = 1;
    double startValue = 0.0;
    double rmsCoef = 1.0;
    double releaseCoef = 1.0;
    double biasCoef = 1.0;

    // Measurement.
    double power = 0.0;
    double power2 = 0.0;
    double level = 0.0;
    double biasLevel = 0.0;
    double heldValue = 0.0;
    double stepValue = 0.0;
    int32_t stepLeft = 1;
    double* history = nullptr; // holdCount step values, written downwards
    double heldExtreme = 0.0;
    int32_t heldLife = 0;
    int32_t writeIndex = 0;
    int32_t lastIndex = 0;
    double shelf[5] = {};
    double shelfState[2] = {};
    double highPass[5] = {};
    double highPassState[2] = {};
    double* window = nullptr; // windowFrames squared samples, written downwards
    int32_t windowFrames = 1;
    int32_t windowIndex = 0;
    int32_t windowFill = 0;
    int32_t resyncLeft = 1;
    double resyncSum = 0.0;
    // Samples since the last one above silence, on either input.
    int64_t silentFrames = 0;
    // Silent for longer than the limit: nothing is measured and the records read 0.
    bool isSilent = false;

private:
    void levelKernel(const double* x, const double* y, int32_t n) noexcept;
    void compressionKernel(const double* x, const double* y, int32_t n) noexcept;
    void differenceKernel(const double* x, const double* y, int32_t n) noexcept;
    void loudnessKernel(const double* x, const double* y, int32_t n) noexcept;
    // Closes a hold step: the step value enters the ring and the held extreme follows.
    template <bool isMax>
    void endStep(double restartValue) noexcept;
    void designKWeighting(double sampleRate) noexcept;
};

} // namespace zel
