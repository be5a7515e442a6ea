#include "Other/CParamInterfaceEndpoint.h"

#include "Core/CError.h"
#include "Core/CMemoryReader.h"

namespace zel {

CParamInterfaceEndpoint::~CParamInterfaceEndpoint() = default;

CError* CParamInterfaceEndpoint::runMessage(CMemoryReader& message, const CString& context)
{
    std::lock_guard<std::recursive_mutex> guard(endpointMutex);
    // A handler may send a message to this same end (recursive mutex): the reader it runs on
    // is put back afterwards.
    CInputStream* outer = messageReader;
    messageReader = &message;
    CString name;
    CError* error = message.readString(name);
    if (error != nullptr) {
        error = ZEL_ADD_ERROR(error, context, CString::emptyString);
    } else {
        error = runMessageEvent(name);
        if (error != nullptr)
            error = ZEL_ADD_ERROR(error, context, CString::emptyString);
    }
    messageReader = outer;
    return error;
}

} // namespace zel
