// Tables built by fftInit: sine tables, bit-reversal data, real-split factors.

#include <cmath>
#include <cstdint>

#include "dsp/fft/FftAlign.h"
#include "dsp/fft/FftLevel.h"

namespace zel::ZEL_FFT_BUILD {

using fft_align::a64;
using fft_align::alignUp;
using fft_align::nextBoundary;

namespace {

// sin(2 pi j / 1024) for j = 0..256, correctly rounded.
alignas(64) constexpr double kSine1024[257] = {
    0.0, 0.006135884649154475, 0.012271538285719925, 0.01840672990580482,
    0.024541228522912288, 0.030674803176636626, 0.03680722294135883, 0.04293825693494082,
    0.049067674327418015, 0.05519524434968994, 0.06132073630220858, 0.06744391956366406,
    0.07356456359966743, 0.07968243797143013, 0.0857973123444399, 0.09190895649713272,
    0.0980171403295606, 0.10412163387205457, 0.11022220729388306, 0.11631863091190477,
    0.1224106751992162, 0.12849811079379317, 0.1345807085071262, 0.14065823933284924,
    0.14673047445536175, 0.15279718525844344, 0.15885814333386145, 0.16491312048996992,
    0.17096188876030122, 0.17700422041214875, 0.18303988795514095, 0.18906866414980622,
    0.19509032201612828, 0.2011046348420919, 0.20711137619221856, 0.21311031991609136,
    0.2191012401568698, 0.22508391135979283, 0.2310581082806711, 0.2370236059943672,
    0.2429801799032639, 0.24892760574572018, 0.25486565960451457, 0.2607941179152755,
    0.26671275747489837, 0.272621355449949, 0.2785196893850531, 0.2844075372112718,
    0.2902846772544624, 0.29615088824362384, 0.3020059493192281, 0.30784964004153487,
    0.31368174039889146, 0.3195020308160157, 0.3253102921622629, 0.33110630575987643,
    0.33688985339222005, 0.3426607173119944, 0.34841868024943456, 0.3541635254204904,
    0.35989503653498817, 0.36561299780477385, 0.37131719395183754, 0.37700741021641826,
    0.3826834323650898, 0.3883450466988263, 0.3939920400610481, 0.39962419984564684,
    0.40524131400498986, 0.41084317105790397, 0.4164295600976372, 0.4220002707997997,
    0.4275550934302821, 0.43309381885315196, 0.43861623853852766, 0.44412214457042926,
    0.4496113296546066, 0.45508358712634384, 0.46053871095824, 0.4659764957679662,
    0.47139673682599764, 0.47679923006332214, 0.4821837720791228, 0.48755016014843594,
    0.49289819222978404, 0.49822766697278187, 0.5035383837257176, 0.508830142543107,
    0.5141027441932218, 0.5193559901655896, 0.524589682678469, 0.5298036246862947,
    0.5349976198870973, 0.5401714727298929, 0.5453249884220465, 0.5504579729366048,
    0.5555702330196022, 0.560661576197336, 0.5657318107836132, 0.5707807458869673,
    0.5758081914178453, 0.5808139580957645, 0.5857978574564389, 0.5907597018588743,
    0.5956993044924334, 0.600616479383869, 0.6055110414043255, 0.6103828062763095,
    0.6152315905806268, 0.6200572117632892, 0.6248594881423863, 0.629638238914927,
    0.6343932841636455, 0.6391244448637757, 0.6438315428897915, 0.6485144010221124,
    0.6531728429537768, 0.6578066932970786, 0.6624157775901718, 0.6669999223036375,
    0.6715589548470184, 0.6760927035753159, 0.680600997795453, 0.6850836677727004,
    0.6895405447370669, 0.693971460889654, 0.6983762494089728, 0.7027547444572253,
    0.7071067811865476, 0.7114321957452164, 0.7157308252838187, 0.7200025079613817,
    0.7242470829514669, 0.7284643904482252, 0.7326542716724128, 0.7368165688773699,
    0.7409511253549591, 0.745057785441466, 0.7491363945234594, 0.7531867990436125,
    0.7572088465064846, 0.7612023854842618, 0.765167265622459, 0.7691033376455796,
    0.773010453362737, 0.7768884656732324, 0.7807372285720945, 0.7845565971555752,
    0.7883464276266062, 0.7921065773002124, 0.7958369046088836, 0.799537269107905,
    0.8032075314806449, 0.8068475535437992, 0.8104571982525948, 0.8140363297059484,
    0.8175848131515837, 0.8211025149911046, 0.8245893027850253, 0.8280450452577558,
    0.8314696123025452, 0.83486287498638, 0.8382247055548381, 0.8415549774368984,
    0.8448535652497071, 0.8481203448032972, 0.8513551931052652, 0.8545579883654005,
    0.8577286100002721, 0.8608669386377673, 0.8639728561215867, 0.8670462455156926,
    0.8700869911087115, 0.8730949784182901, 0.8760700941954066, 0.8790122264286335,
    0.881921264348355, 0.8847970984309378, 0.8876396204028539, 0.8904487232447579,
    0.8932243011955153, 0.8959662497561851, 0.8986744656939538, 0.901348847046022,
    0.9039892931234433, 0.9065957045149153, 0.9091679830905224, 0.9117060320054299,
    0.9142097557035307, 0.9166790599210427, 0.9191138516900578, 0.9215140393420419,
    0.9238795325112867, 0.9262102421383114, 0.9285060804732156, 0.9307669610789837,
    0.9329927988347388, 0.9351835099389476, 0.937339011912575, 0.9394592236021899,
    0.9415440651830208, 0.9435934581619604, 0.9456073253805213, 0.9475855910177411,
    0.9495281805930367, 0.9514350209690083, 0.9533060403541939, 0.9551411683057707,
    0.9569403357322088, 0.9587034748958716, 0.9604305194155658, 0.9621214042690416,
    0.9637760657954398, 0.9653944416976894, 0.9669764710448521, 0.9685220942744173,
    0.970031253194544, 0.9715038909862518, 0.9729399522055602, 0.9743393827855759,
    0.9757021300385286, 0.9770281426577544, 0.9783173707196277, 0.9795697656854405,
    0.9807852804032304, 0.9819638691095552, 0.9831054874312163, 0.984210092386929,
    0.9852776423889412, 0.9863080972445987, 0.9873014181578584, 0.9882575677307495,
    0.989176509964781, 0.9900582102622971, 0.99090263542778, 0.9917097536690995,
    0.99247953459871, 0.9932119492347945, 0.9939069700023561, 0.9945645707342554,
    0.9951847266721969, 0.9957674144676598, 0.996312612182778, 0.9968202992911657,
    0.9972904566786902, 0.9977230666441916, 0.9981181129001492, 0.9984755805732948,
    0.9987954562051724, 0.9990777277526454, 0.9993223845883495, 0.9995294175010931,
    0.9996988186962042, 0.9998305817958234, 0.9999247018391445, 0.9999811752826011,
    1.0,};

// Each pass moves the lowest bit of v into r, so the bit taken first ends up highest; with 3 bits,
// 1 becomes 4 and 3 becomes 6. Bits of v at or above the given width are dropped, and a width of 0
// returns 0.
std::uint32_t reverseBits(std::uint32_t v, int bits) {
    std::uint32_t r = 0;
    for (int i = 0; i < bits; ++i) {
        r = (r << 1) | (v & 1);
        v >>= 1;
    }
    return r;
}

// Writes the factors e^(-i theta_k), theta_k = 2 pi k / N, for k = 1 .. N/4 in pairs
// (k, k + 1) as [a(k), a(k+1), b(k), b(k+1)] with (a, b) = pick(cos, sin).
template <class Pick>
double* writeSplitPairs(std::int32_t order, const double* sine, std::int32_t T, double* out,
                        Pick pick) {
    const std::int64_t N = std::int64_t(1) << order;
    // Step in the sine table for one step of k. T must be at least order: below that the division
    // gives 0 and each factor would come out as that of angle 0. With order 8 and T 10 the step is
    // 4, so k = 3 looks up index 12.
    const std::int64_t unit = (std::int64_t(1) << T) / N;
    // From order 3 up, N/4 is even and the last pass writes k = N/4 - 1 and N/4. That makes N/8
    // passes of four doubles, the same k = 1, 3, .. and the same advance of 4 as the loops of
    // fftSplitForward and fftSplitInverse, where M is N/2. The final lane is their meeting point k
    // = M/2.
    for (std::int64_t k = 1; k <= N / 4; k += 2) {
        double c0, s0, c1, s1;
        fftSineTableCosSin(sine, T, k * unit, &c0, &s0);
        fftSineTableCosSin(sine, T, (k + 1) * unit, &c1, &s1);
        double a0, b0, a1, b1;
        pick(c0, s0, &a0, &b0);
        pick(c1, s1, &a1, &b1);
        *out++ = a0;
        *out++ = a1;
        *out++ = b0;
        *out++ = b1;
    }
    return out;
}

// Orders 18 and above: 512 fine factors in pairs, then N/2048 coarse factors (cos, -sin) of
// the angles 2 pi 512 c / N.
double* writeSplitLarge(std::int32_t order, const double* sine, std::int32_t T, double* out) {
    const std::int64_t N = std::int64_t(1) << order;
    const std::int64_t unit = (std::int64_t(1) << T) / N;
    // 256 passes of four doubles fill exactly 1024 doubles, which is where the large split
    // routines expect the coarse part to begin. f runs from 1 to 512, not from 0 to 511, because
    // the splits start each block at k = 512 c + 1 and its last lane is k = 512 c + 512.
    for (std::int64_t f = 1; f <= 512; f += 2) {
        double c0, s0, c1, s1;
        fftSineTableCosSin(sine, T, f * unit, &c0, &s0);
        fftSineTableCosSin(sine, T, (f + 1) * unit, &c1, &s1);
        *out++ = c0;
        *out++ = c1;
        *out++ = -s0;
        *out++ = -s1;
    }
    // N/2048 equals the M/1024 blocks walked by the large splits. The factor of k = 512 c + f is
    // the product of coarse entry c and fine entry f, as the angles add. For order 18 this takes
    // 1024 + 256 doubles, against 131072 for the full list of pairs.
    for (std::int64_t c = 0; c < N / 2048; ++c) {
        double cc, ss;
        fftSineTableCosSin(sine, T, 512 * c * unit, &cc, &ss);
        *out++ = cc;
        *out++ = -ss;
    }
    return out;
}

}  // namespace

// Whoever uses this table must pass T = 10 with it, since fftSineTableCosSin derives its quarter
// length of 256 from T. The storage is static and constant, so there is nothing to release.
const double* fftBuiltinSineTable() { return kSine1024; }

// Writes N/4 + 1 entries, both ends of the quarter period included, because fftSineTableCosSin
// reads the entry at N/4 whenever an index falls on a quadrant boundary.
double* fftBuildSineTable(std::int32_t order, double* dst) {
    const std::int64_t N = std::int64_t(1) << order;
    const double delta = 6.283185307179586 / static_cast<double>(N);
    // Sines of small angles and cosines of the complementary ones keep every entry accurate.
    for (std::int64_t j = 0; j <= N / 4; ++j) {
        // Neither branch takes an argument beyond about pi/4. For order 12, entry 600 is the
        // cosine of 424 steps, and the last entry, 1024, is the cosine of 0 and so exactly 1.
        dst[j] = j <= N / 8 ? std::sin(static_cast<double>(j) * delta)
                            : std::cos(static_cast<double>(N / 4 - j) * delta);
    }
    return reinterpret_cast<double*>(nextBoundary(dst + N / 4 + 1));
}

// The top two bits of idx select the quadrant and the rest the position r inside it, so a quarter
// period serves the whole circle. With T = 10, idx = 300 gives q = 1 and r = 44, hence cos =
// -sine[44] and sin = sine[212]. T must be the order the table was built with.
void fftSineTableCosSin(const double* sine, std::int32_t T, std::int64_t idx, double* c,
                        double* s) {
    const std::int64_t quarter = std::int64_t(1) << (T - 2);
    const std::int64_t q = (idx >> (T - 2)) & 3;
    const std::int64_t r = idx & (quarter - 1);
    // The cosine is the sine read from the far end of the quarter. For r = 0 this touches
    // sine[quarter], the entry past the last full step.
    const double sr = sine[r], cr = sine[quarter - r];
    // Each quarter turn maps (cos, sin) to (-sin, cos); the cases apply that q times to the
    // first-quadrant pair (cr, sr).
    switch (q) {
        case 0: *c = cr; *s = sr; break;
        case 1: *c = -sr; *s = cr; break;
        case 2: *c = -cr; *s = -sr; break;
        default: *c = sr; *s = -cr; break;
    }
}

// Only every fourth index needs an entry: reversing 4 k over m bits equals reversing k over m - 2
// bits, and the other three of the group differ just in the top two bits of the result. Entries
// hold twice the reversal; for m = 6 there are 16, and k = 3 gives 2 * 12 = 24. m must be at least
// 2.
std::uint8_t* fftBuildBitReverse(std::int32_t m, std::uint8_t* dst) {
    auto* out = reinterpret_cast<std::uint32_t*>(dst);
    const std::uint32_t count = std::uint32_t(1) << (m - 2);
    for (std::uint32_t k = 0; k < count; ++k) out[k] = 2 * reverseBits(k, m - 2);
    // The closing zero is an extra word after the 2^(m - 2) entries, so it counts towards the
    // table's size.
    out[count] = 0;
    return nextBoundary(out + count + 1);
}

// The layout changes at order 18 and must be read by the matching split routine: fftSplitForward
// for pairs, fftSplitForwardLarge for coarse and fine parts.
std::uint8_t* fftBuildSplitForward(std::int32_t order, const double* sine, std::int32_t T,
                                   std::uint8_t* dst) {
    auto* out = reinterpret_cast<double*>(dst);
    // The large table keeps plain (cos, -sin), because the two parts must be multiplied before the
    // halves are applied; fftSplitForwardLarge does that per step. It is therefore the same table
    // that the inverse builds.
    if (order >= 18) return nextBoundary(writeSplitLarge(order, sine, T, out));
    // These are the C and S of forwardStep, stored ready to use. At k = N/4 both are zero, and the
    // step reduces to conjugating the middle value.
    return nextBoundary(writeSplitPairs(order, sine, T, out,
                                        [](double c, double s, double* a, double* b) {
                                            *a = 0.5 * c;
                                            *b = 0.5 - 0.5 * s;
                                        }));
}

std::uint8_t* fftBuildSplitInverse(std::int32_t order, const double* sine, std::int32_t T,
                                   std::uint8_t* dst) {
    auto* out = reinterpret_cast<double*>(dst);
    if (order >= 18) return nextBoundary(writeSplitLarge(order, sine, T, out));
    // These are tc and ts of inverseStep, without the halves of the forward table. At the middle
    // value the forward split followed by the inverse one thus returns twice the input.
    return nextBoundary(writeSplitPairs(order, sine, T, out,
                                        [](double c, double s, double* a, double* b) {
                                            *a = c;
                                            *b = -s;
                                        }));
}

void fftBuildSwapList(std::uint32_t* dst) {
    // Pairs (a, q) of 10-bit reversals with a < q from the front, self-reversed a from the
    // back; values are 4 a, the double offset of complex index 2 a. Zero ends both walks.
    int front = 0, back = 1023;
    // Index 0 is its own reversal but is left out, as its offset 0 would read as the end mark. The
    // first pair is 1 and 512, stored as 4 and 2048.
    for (std::uint32_t k = 1; k < 1024; ++k) {
        const std::uint32_t q = reverseBits(k, 10);
        // When q is below k the pair was already written at the smaller index; storing it again
        // would swap the two back.
        if (q > k) {
            dst[front++] = 4 * k;
            dst[front++] = 4 * q;
        } else if (q == k) {
            // The first self-reversed index is 48, so dst[1023] holds 192.
            dst[back--] = 4 * k;
        }
    }
    // Of the 1024 indices 32 are self-reversed, which leaves 496 pairs in words 0 to 991 and 31
    // nonzero single entries in words 993 to 1023. Word 992 is the one zero between them and stops
    // both walks.
    dst[front] = 0;
    for (int i = front + 1; i <= back; ++i) dst[i] = 0;
    dst[1024] = 0;
}

// Two tables back to back: one word per tile, then the 1025-word swap list, which does not depend
// on m. A reader finds the list 2^(m - 12) words in, with no padding between. m must be at least
// 12; for m = 15 there are 8 tiles, and j = 1 stores 64 * 4 = 256.
std::uint8_t* fftBuildTileBitReverse(std::int32_t m, std::uint8_t* dst) {
    auto* out = reinterpret_cast<std::uint32_t*>(dst);
    const std::uint32_t tiles = std::uint32_t(1) << (m - 12);
    for (std::uint32_t j = 0; j < tiles; ++j) out[j] = 64 * reverseBits(j, m - 12);
    fftBuildSwapList(out + tiles);
    return nextBoundary(out + tiles + 1025);
}

}  // namespace zel::ZEL_FFT_BUILD
