#pragma once

#include <cstdint>

namespace zel {

class CError;
class CString;

// The checks and conversions an instance applies to the product's identity values and to the
// oversampling choice. Kept apart from the instance so that each rule can be tried on its own.
class CAudioWrapperSetup {
public:
    static constexpr int32_t kMaxIntChannelCount = 16;
    static constexpr int32_t kMaxGroupCount = 8;

    // Internal channels 1..16 and channel groups 1..8.
    static CError* checkIntChannelCount(int32_t count);
    static CError* checkGroupCount(int32_t count);

    // Exactly four characters, packed most significant first.
    static CError* acquirePluginCode(const CString& text, uint32_t& code);

    // "major.minor" or "major.minor.patch", each part an integer of at least 0.
    static CError* parseVersion(const CString& text, int32_t& major, int32_t& minor, int32_t& patch);

    // Seconds: empty is 0.0, "." or "," as the decimal separator, anything else 0.4.
    static double parseTail(const CString& text);

    // The oversampling mode: offline from the group level (text, "1" when unset) shifted by the
    // sample rate and clamped to 0..3, negative when forced; in real time rtMode - 1.
    static int32_t oversamplingMode(bool offline, double sampleRate, const CString& levelText,
                                    const CString& forceText, int32_t rtMode);
    // The same with the two settings already read: the level as a number, force as a bool.
    static int32_t oversamplingMode(bool offline, double sampleRate, int32_t level, bool force, int32_t rtMode);
};

} // namespace zel
