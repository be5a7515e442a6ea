/*
 * Range-checks channel and group counts, turns identity texts into numbers and picks an
 * oversampling mode. The functions share no state, so they can be called in any order. Those
 * returning CError* give nullptr on success, and their output arguments are written only then.
 * Tail and oversampling texts have no error path: unreadable input falls back to a default.
 */
#include "Audio/CAudioWrapperSetup.h"

#include <algorithm>

#include "Core/CError.h"
#include "Core/CPtrArray.h"
#include "Core/CString.h"

namespace zel {

CError* CAudioWrapperSetup::checkIntChannelCount(int32_t count)
{
    if (count < 1 || count > kMaxIntChannelCount)
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CAudioWrapper_init_InvalidIntChannelCount Invalid 'plugin-intchannel-count' "
                             "attribute value.");
    return nullptr;
}

CError* CAudioWrapperSetup::checkGroupCount(int32_t count)
{
    if (count < 1 || count > kMaxGroupCount)
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CAudioWrapper_init_InvalidGroupCount Invalid 'plugin-group-count' attribute "
                             "value.");
    return nullptr;
}

CError* CAudioWrapperSetup::acquirePluginCode(const CString& text, uint32_t& code)
{
    bool valid = text.length() == 4;
    uint32_t packed = 0;
    // Testing valid first means charAt is not called for a text of the wrong length. "ABCD" packs
    // to 0x41424344.
    for (int32_t i = 0; valid && i < 4; ++i) {
        const uint32_t c = text.charAt(i);
        // A code point above one byte would spill into its neighbour's bits.
        valid = c <= 0xFF;
        packed = (packed << 8) | c;
    }
    if (!valid)
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CAudioWrapper_acquirePluginCode_PluginCodeError Invalid plug-in code in string "
                             "'%1'.",
                             text);
    code = packed;
    return nullptr;
}

CError* CAudioWrapperSetup::parseVersion(const CString& text, int32_t& major, int32_t& minor, int32_t& patch)
{
    CPtrArray<CString> parts;
    text.split(parts, '.', false, true);
    int32_t values[3] = {0, 0, 0};
    // Bounding the count here also keeps the loop's index inside values; with two parts the patch
    // stays 0.
    bool valid = parts.getCount() == 2 || parts.getCount() == 3;
    for (int32_t i = 0; valid && i < parts.getCount(); ++i) {
        // The fallback of -1 makes a part that is no number fail the same test as a negative one.
        values[i] = parts[i]->parseInt(-1);
        valid = values[i] >= 0;
    }
    if (!valid)
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CAudioWrapper_parseVersion_InvalidVersion Invalid version text in "
                             "string '%1'.",
                             text);
    major = values[0];
    minor = values[1];
    patch = values[2];
    return nullptr;
}

double CAudioWrapperSetup::parseTail(const CString& text)
{
    if (text.isEmpty())
        return 0.0;
    CString decimal = text;
    // One character replaces one, so positions stay valid and the search can resume at i + 1:
    // "1,5" becomes "1.5".
    for (int32_t i = decimal.find(CString(",")); i >= 0; i = decimal.find(CString(","), i + 1))
        decimal.replace(i, 1, CString("."));
    bool ok = false;
    const double seconds = decimal.toDouble(&ok);
    return ok ? seconds : 0.4;
}

int32_t CAudioWrapperSetup::oversamplingMode(bool offline, double sampleRate, const CString& levelText,
                                             const CString& forceText, int32_t rtMode)
{
    return oversamplingMode(offline, sampleRate, levelText.parseInt(1), forceText.toBool(false), rtMode);
}

int32_t CAudioWrapperSetup::oversamplingMode(bool offline, double sampleRate, int32_t level, bool force,
                                             int32_t rtMode)
{
    // In real time the level, the force flag and the sample rate play no part.
    if (!offline)
        return rtMode - 1;
    // Any level outside 0..3 ends clamped there; bounding it first keeps the shift below from
    // overflowing.
    level = std::clamp(level, -8, 8);
    // Level 1 becomes 2 at 48000, stays 1 at 96000 and becomes 0 at 192000.
    if (sampleRate < 72000.0)
        level += 1;
    else if (sampleRate >= 144000.0)
        level -= 1;
    level = std::clamp(level, 0, 3);
    // Level 0 has no negative, so forcing it returns the same 0 as not forcing it.
    return force ? -level : level;
}

} // namespace zel
