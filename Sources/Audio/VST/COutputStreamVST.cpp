#include "Audio/VST/COutputStreamVST.h"

#include <pluginterfaces/base/ibstream.h>

#include "Core/CError.h"
#include "Core/CString.h"

namespace zel {

CError* COutputStreamVST::write(const void* data, int32_t count)
{
    if (count < 1)
        return nullptr;
    Steinberg::int32 done = 0;
    // The SDK's write takes a non-const pointer but only reads from it.
    if (stream == nullptr || stream->write(const_cast<void*>(data), count, &done) != Steinberg::kResultOk
        || done != count)
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_COutputStreamVST_write_ShortWrite Host stream write error.");
    return nullptr;
}

} // namespace zel
