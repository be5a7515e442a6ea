#include "Audio/VST/CInputStreamVST.h"

#include <pluginterfaces/base/ibstream.h>

#include "Core/CError.h"
#include "Core/CString.h"

namespace zel {

CError* CInputStreamVST::read(void* buffer, int32_t count)
{
    if (count < 1)
        return nullptr;
    Steinberg::int32 done = 0;
    if (stream == nullptr || stream->read(buffer, count, &done) != Steinberg::kResultOk || done != count)
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CInputStreamVST_read_ShortRead Unsupported file or file read error.");
    return nullptr;
}

CError* CInputStreamVST::read(void* buffer, uint32_t* count)
{
    // The host's count is signed: a larger request is asked for in what it can express.
    const Steinberg::int32 wanted = *count > uint32_t(INT32_MAX) ? INT32_MAX : Steinberg::int32(*count);
    Steinberg::int32 done = 0;
    if (wanted > 0 && (stream == nullptr || stream->read(buffer, wanted, &done) != Steinberg::kResultOk)) {
        *count = 0;
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CInputStreamVST_read_ShortRead Unsupported file or file read error.");
    }
    // A host that claims more than it was asked for must not make the caller read past its buffer.
    if (done < 0 || done > wanted)
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CInputStreamVST_read_ShortRead Unsupported file or file read error.");
    *count = uint32_t(done);
    return nullptr;
}

} // namespace zel
