/*
 * Clones, writes and reads the byte-buffer item as one counted byte array, passing stream errors
 * up to the caller.
 */
#include "Audio/CAudioParamDataItemRaw.h"

#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/COutputStream.h"

namespace zel {

CAudioParamDataItemRaw::~CAudioParamDataItemRaw() = default;

CAudioParamDataItem* CAudioParamDataItemRaw::clone() const
{
    return new CAudioParamDataItemRaw(bytes);
}

CError* CAudioParamDataItemRaw::save(COutputStream* stream) const
{
    if (CError* error = stream->writeByteArray(bytes))
        return ZEL_PASS_ERROR(error);
    return nullptr;
}

CError* CAudioParamDataItemRaw::load(CInputStream* stream)
{
    if (CError* error = stream->readByteArray(bytes)) {
        // Emptying the array here keeps the base class's promise that a failed load leaves no
        // payload.
        bytes.clear();
        return ZEL_PASS_ERROR(error);
    }
    return nullptr;
}

} // namespace zel
