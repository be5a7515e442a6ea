#include "Audio/ParamFilters/CAudioParamFilterMB.h"

#include <algorithm>
#include <cmath>

#include "Audio/ParamFilters/CAudioParamFilterRecord.h"
#include "Core/CObject.h"

namespace zel {

namespace {

// Octaves between neighbouring iso bands, by table index.
constexpr double kIsoOctaves[] = {1.0 / 3.0, 1.0 / 2.0, 2.0 / 3.0, 3.0 / 4.0, 1.0, 3.0 / 2.0, 2.0, 5.0 / 2.0};
constexpr int32_t kIsoCount = int32_t(sizeof(kIsoOctaves) / sizeof(kIsoOctaves[0]));

// Below this ratio the wide fit is replaced by its narrow-ratio form.
constexpr double kWideSplit = 1.19377664;

void isoBands(CAudioParamFilterMB::Bands& out, double index, double lo, double hi)
{
    // An index outside the table takes its nearest end.
    int32_t k = 0;
    if (index >= double(kIsoCount - 1))
        k = kIsoCount - 1;
    else if (index > 0.0)
        k = int32_t(index);
    const double r = std::exp(kIsoOctaves[k] * std::log(2.0));
    out.ratio = r;
    // Downward from 1000 first, collected in descending order, then reversed.
    int32_t n = 0;
    for (double f = 1000.0 / r; f >= lo && n < CAudioParamFilterMB::kMaxBands; f /= r)
        out.freqs[n++] = f;
    std::reverse(out.freqs, out.freqs + n);
    if (hi >= 1000.0)
        for (double f = 1000.0; f <= hi && n < CAudioParamFilterMB::kMaxBands; f *= r)
            out.freqs[n++] = f;
    out.count = n;
}

void geometricBands(CAudioParamFilterMB::Bands& out, double count, double lo, double hi)
{
    out.freqs[0] = lo;
    out.count = 1;
    out.ratio = 1.0;
    if (!(count > 2.0))
        return;
    const int32_t n = count >= double(CAudioParamFilterMB::kMaxBands) ? CAudioParamFilterMB::kMaxBands : int32_t(count);
    const double step = std::log(hi / lo) / double(n - 1);
    const double r = std::exp(std::log(lo) + step) / lo;
    out.ratio = r;
    for (int32_t i = 1; i < n; ++i)
        out.freqs[i] = out.freqs[i - 1] * r;
    out.count = n;
}

} // namespace

void CAudioParamFilterMB::fitBandwidth(double x, int32_t mode, double& bw, double& gain)
{
    const double L = std::log(x);
    switch (mode) {
    case 3:
        bw = 2.99519767853417 * L + 0.0927310650514028 * x + 1.4958929185312 / x +
             0.00239079807572496 * L * std::cos(2.25678228916508 * x) - 1.58830782320843 -
             0.577392687464498 * L * L;
        gain = 0.656964420792687 + 0.0434921061642127 * x - 0.282603526075515 / (x + 0.704517112907337) -
               0.00244992537332259 * x * x + 0.0000435963672314632 * x * x * x;
        return;
    case 2:
        bw = 2.3303070303688 * L + 0.0945242584757125 * x - 0.714135812073918 * L / x - 0.0893876205335934 -
             0.498320677987422 * L * L - 0.00419647492086598 * std::cos(x * L);
        gain = 1.41602714132129 - 0.0686831034673057 / x + 0.000244995221780623 * x * x -
               0.497479707815753 / (0.0673661348260785 * x + 0.530646937112114) - 0.0165169928368326 * x;
        return;
    case 1:
        bw = 0.97461260082424 * x + 0.941304900049249 * L - 0.000812222941262981 / (1.42984756445244 - L) -
             0.966815720909384 - 0.00674756885675314 * x * x - 0.241336340461374 * L * L -
             0.448058803037938 * L * L * L;
        gain = 0.557386336165584 + 0.0597163626655781 * x + 0.0000628824530266578 * x * x * x -
               0.253589510130601 / (x + 0.633005243492075) - 0.00347980653016806 * x * x;
        return;
    default:
        break;
    }
    const double x2 = x * x, x3 = x2 * x, x4 = x3 * x, x5 = x4 * x, x6 = x5 * x;
    if (x >= kWideSplit) {
        bw = 1.46652 * L + 13.5476 * L / (13.643 + x2 - 0.627139 * x / (x * std::cos(x + 0.0936392) - 0.676112));
        gain = 0.190897 + 0.287591 * x - 0.0979994 * x2 + 0.0230334 * x3 - 0.00292178 * x4 + 0.000167729 * x5 -
               0.00000302098 * x6;
        return;
    }
    const double c = std::cos(x + 0.154419573948718);
    bw = 1.46644322627053 * L +
         L * (13.6217425609302 * x * c - 8.17785634113693) /
             (x * ((13.7986682898125 + x2) * c - 0.600353171010045 * x - 0.606408685673069) - 8.28407426350466);
    gain = 0.180147752837076 + 0.306569854069164 * x - 0.110190045761 * x2 + 0.0266511784385581 * x3 -
           0.00343096565800587 * x4 + 0.000198542201276762 * x5 - 0.00000358901557336234 * x6;
}

void CAudioParamFilterMB::compute(Bands& out, double count, double low, double high, double mode, bool iso)
{
    if (low == high)
        high = 1.1 * high;
    const double lo = std::min(low, high);
    const double hi = std::max(low, high);
    const double n = CAudioParamFilterRecord::rounded(count);
    if (iso)
        isoBands(out, n, lo, hi);
    else
        geometricBands(out, n, lo, hi);
    out.bandwidth = 1.0;
    out.gain = 1.0;
    if (out.count < 2)
        return;
    const double m = CAudioParamFilterRecord::rounded(mode);
    const int32_t modeIndex = (m >= 1.0 && m <= 3.0) ? int32_t(m) : 0;
    fitBandwidth(out.ratio, modeIndex, out.bandwidth, out.gain);
}

double CAudioParamFilterMB::layoutScaleFor(double high, double sampleRate)
{
    // Above half of the rate a band cannot be made, and the bands below it would be fitted to a
    // neighbour that is not there. Moving the whole range down keeps the ratio between bands,
    // and with it the bandwidth and gain fitted to it: the fits hold only near the ratios they
    // were made for (three bands have one far outside every other, and the gain fit runs off
    // between them), so shortening the range alone would give some counts a wrong gain.
    if (!(sampleRate > 0.0) || !std::isfinite(sampleRate) || !(high > 0.0))
        return 1.0;
    const double top = sampleRate * 20000.0 / 44100.0;
    return high > top ? top / high : 1.0;
}

void CAudioParamFilterMB::transfer(CAudioParamFilterEntry* src, CAudioParamFilterEntry* dst,
                                   const CAudioParamUpdate& record, const CAudioParamUpdateContext& context)
{
    const int32_t ns = sources.getCount();
    const int32_t nd = destinations.getCount();
    const int32_t g = record.group;
    auto read = [&](int32_t i, double fallback) {
        return i < ns ? CAudioParamFilterRecord::valueAt(src[i], g, 0) : fallback;
    };
    const bool iso = definition != nullptr && definition->getAttrBool("is-iso");
    Bands bands;
    const double low = read(1, 20.0);
    const double high = read(2, 20000.0);
    const double scale = layoutScaleFor(std::max(low, high), read(4, 0.0));
    compute(bands, read(0, 0.0), low * scale, high * scale, read(3, 0.0), iso);
    const double count = double(bands.count);
    const double* singles[] = {&bands.bandwidth, &bands.gain, &count};
    // With the number of bands, it first and the frequencies last: the audio thread may take
    // the writes of one transfer over two blocks, and a band split that tells the settings made
    // for a count by the frequencies' number matching it sees them whole or not at all.
    constexpr int32_t kOrder[] = {3, 1, 2, 0};
    for (int32_t k = 0; k < nd && k < 4; ++k) {
        const int32_t j = nd >= 4 ? kOrder[k] : k;
        const CAudioParamUpdate r = j == 0 ? CAudioParamFilterRecord::make(dst[0], record, g, bands.count, bands.freqs)
                                           : CAudioParamFilterRecord::make(dst[j], record, g, 1, singles[j - 1]);
        dst[j].param->applyUpdate(r, &dst[j].lock, context);
    }
}

} // namespace zel
