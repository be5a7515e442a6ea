/*
 * Derives channel routing from main and sidechain counts, and recognises such a routing from its
 * values alone. build lays main channels first, sidechain channels after them and unrouted ones
 * last. isDefault is not given those counts, so it infers them from the run of routed inputs and
 * the block of muted channels, then checks the other arrays against them. The two mirror each
 * other: a changed rule in build needs the same change in isDefault, or built routings stop being
 * recognised.
 */
#include "Audio/CAudioRoutingDefaults.h"

#include <algorithm>
#include <cmath>

#include "Audio/CAudioRoutingValues.h"
#include "Core/CString.h"

namespace zel {

namespace {

// Parameter values are compared as whole numbers, rounded half away from zero.
inline int64_t whole(double v)
{
    // The clamp keeps the cast within int64_t. NaN and infinities become INT64_MIN, which equals
    // no channel number or zero, so a non-finite mute counts as muted.
    return std::isfinite(v) ? int64_t(std::round(std::clamp(v, -1e15, 1e15))) : INT64_MIN;
}

bool isGroupName(const CString& name, int32_t k)
{
    const CString digits = CString::fromInt(k);
    return name == digits || name == CString::concat(CString("G"), digits)
           || name == CString::concat(CString("G-"), digits);
}

} // namespace

bool CAudioRoutingDefaults::isDefault(const CAudioRoutingValues& v, int32_t n, bool midSide, bool useSidechain,
                                      bool namesSet)
{
    n = std::clamp(n, 0, CAudioRoutingValues::kMaxChannels);
    if (midSide)
        for (int32_t i = 0; i < n; ++i)
            if (whole(v.msPairs[i]) != 0)
                return false;

    const CString& first = v.groupNames[0];
    if (!(first == "1" || first == "G1" || first == "G-1" || first == "MONO" || first == "STEREO"
          || first == "ALL CH" || first == "MULTI"))
        return false;
    for (int32_t k = 2; k <= CAudioRoutingValues::kGroupNames; ++k)
        if (!isGroupName(v.groupNames[k - 1], k))
            return false;

    int32_t mutedFirst = -1, mutedLast = -1, muted = 0;
    if (useSidechain) {
        for (int32_t i = 0; i < n; ++i)
            if (whole(v.sidechainMute[i]) != 0) {
                if (mutedFirst < 0)
                    mutedFirst = i;
                mutedLast = i;
                ++muted;
            }
        if (muted > 0) {
            // The muted channels must be contiguous: mutes at 2 and 4 span three places but count
            // two, so they fail.
            if (mutedLast - mutedFirst + 1 != muted || !namesSet)
                return false;
        } else {
            for (int32_t i = 0; i < n; ++i)
                if (whole(v.sidechain[i]) != i)
                    return false;
        }
    }

    // Inputs must count 1, 2, 3 and so on, then stay 0. The first 0 sets expected to 0 for good,
    // so 1 2 0 3 is refused.
    int64_t expected = 1;
    int32_t firstUnrouted = n;
    for (int32_t i = 0; i < n; ++i) {
        const int64_t in = whole(v.inRouting[i]);
        if (in != expected) {
            if (in != 0)
                return false;
            if (firstUnrouted == n)
                firstUnrouted = i;
            expected = 0;
        } else if (expected != 0) {
            ++expected;
        }
        const int64_t out = whole(v.outRouting[i]);
        const bool mayBeSilent = muted > 0 && i >= mutedFirst && i <= mutedLast;
        if (out != in && !(mayBeSilent && out == 0))
            return false;
    }

    // Routed channels share group 0, while unrouted ones are paired by index, so channels 4 and 5
    // hold group 2.
    for (int32_t i = 0; i < n; ++i)
        if (whole(v.grouping[i]) != (i < firstUnrouted ? 0 : i >> 1))
            return false;

    // The muted block must end where routing ends: four routed channels with two muted put it at
    // 2. Sources beyond the block are not compared.
    if (muted > 0) {
        if (mutedFirst != firstUnrouted - muted)
            return false;
        for (int32_t i = 0; i <= mutedLast; ++i) {
            int64_t want;
            if (i >= mutedFirst)
                want = i;
            else if (muted == 1)
                want = mutedFirst;
            else
                want = i < muted ? i + mutedFirst : i;
            if (whole(v.sidechain[i]) != want)
                return false;
        }
    }
    return true;
}

bool CAudioRoutingDefaults::build(CAudioRoutingValues& v, int32_t n, int32_t m, int32_t s, bool useSidechain,
                                  bool namesSet)
{
    n = std::clamp(n, 0, CAudioRoutingValues::kMaxChannels);
    if (m <= 0)
        return false;
    s = std::max(s, 0);
    const int32_t t = m + s;

    v.groupNames[0] = CString(m == 2 ? "STEREO" : (m == 1 ? "MONO" : "MULTI"));
    for (int32_t k = 2; k <= CAudioRoutingValues::kGroupNames; ++k)
        v.groupNames[k - 1] = CString::concat(CString("G-"), CString::fromInt(k));

    for (int32_t i = 0; i < n; ++i)
        v.inRouting[i] = i < t ? double(i + 1) : 0.0;

    // This empty range silences nothing unless a sidechain block is placed below.
    int32_t mutedFirst = n, mutedLast = -1;
    if (useSidechain) {
        if (!namesSet || s == 0 || m >= n) {
            for (int32_t i = 0; i < n; ++i) {
                v.sidechain[i] = double(i);
                v.sidechainMute[i] = 0.0;
            }
        } else {
            // With eight channels, m = 2 and s = 2, last is 3 and the sources become 2 3 2 3 0 0 0
            // 0, with channels 2 and 3 muted. A single sidechain channel feeds every main channel.
            const int32_t last = std::min(t, n) - 1;
            for (int32_t i = 0; i < n; ++i) {
                double source;
                if (i > last)
                    source = 0.0;
                else if (i >= m)
                    source = i;
                else if (last == m)
                    source = m;
                else
                    source = i <= last - m ? m + i : i;
                v.sidechain[i] = source;
                v.sidechainMute[i] = i >= m && i <= last ? 1.0 : 0.0;
            }
            mutedFirst = m;
            mutedLast = last;
        }
    }

    for (int32_t i = 0; i < n; ++i) {
        const bool silenced = i >= mutedFirst && i <= mutedLast;
        v.outRouting[i] = i < t && !silenced ? double(i + 1) : 0.0;
        v.grouping[i] = i < t ? 0.0 : double(i >> 1);
    }
    return true;
}

} // namespace zel
