/*
 * Clones, writes and reads the text item. The item owns its text, and a stream error goes up to
 * the caller at once.
 */
#include "Audio/CAudioParamDataItemString.h"

#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/COutputStream.h"

namespace zel {

CAudioParamDataItemString::~CAudioParamDataItemString() = default;

CAudioParamDataItem* CAudioParamDataItemString::clone() const
{
    return new CAudioParamDataItemString(text);
}

CError* CAudioParamDataItemString::save(COutputStream* stream) const
{
    if (CError* error = stream->writeReadableString(text))
        return ZEL_PASS_ERROR(error);
    return nullptr;
}

CError* CAudioParamDataItemString::load(CInputStream* stream)
{
    // A stored text of exactly one blank comes back empty, while two blanks stay as they are.
    if (CError* error = stream->readString(text))
        return ZEL_PASS_ERROR(error);
    // Older writers stored an empty text as a single blank.
    if (text.length() == 1 && text.charAt(0) == ' ')
        text.assignCStr("");
    return nullptr;
}

} // namespace zel
