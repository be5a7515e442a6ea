#include "Audio/CAudioStateChunks.h"
#include "Audio/CAudioWrapper.h"
#include "Core/CError.h"

namespace zel {

CError* CAudioWrapper::saveState(COutputStream* stream)
{
    // The state holds what the host last automated, even before the main loop has run.
    applyPendingAutomation();
    if (CError* e = CAudioStateChunks::saveState(paramRegistry, stream))
        return ZEL_PASS_ERROR(e);
    return nullptr;
}

CError* CAudioWrapper::loadState(CInputStream* stream)
{
    if (CError* e = CAudioStateChunks::loadState(paramRegistry, stream))
        return ZEL_PASS_ERROR(e);
    return nullptr;
}

CError* CAudioWrapper::getChunk(CByteArray& out, bool preset, bool withHeader)
{
    if (CError* e = CAudioStateChunks::getChunk(paramRegistry, out, preset, withHeader))
        return ZEL_PASS_ERROR(e);
    return nullptr;
}

CError* CAudioWrapper::setChunk(const void* bytes, int32_t count, bool preset, bool withHeader)
{
    if (CError* e = CAudioStateChunks::setChunk(paramRegistry, bytes, count, preset, withHeader))
        return ZEL_PASS_ERROR(e);
    return nullptr;
}

} // namespace zel
