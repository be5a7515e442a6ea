#include "Audio/VST/CVST3ChannelContext.h"

#include "pluginterfaces/vst/ivstchannelcontextinfo.h"

namespace zel {

using namespace Steinberg;
using namespace Steinberg::Vst;

bool CVST3ChannelContext::readChannelName(IAttributeList* list, CString& name)
{
    if (list == nullptr)
        return false;
    // A host that cuts the name to the buffer need not leave a terminator: the loop stops at
    // the buffer's end either way.
    TChar buffer[kMaxNameUnits] = {};
    if (list->getString(ChannelContext::kChannelNameKey, buffer, sizeof(buffer)) != kResultOk)
        return false;
    CString text;
    for (int32_t i = 0; i < kMaxNameUnits && buffer[i] != 0; ++i)
        text.appendCodePoint(static_cast<uint16_t>(buffer[i]));
    name = text;
    return true;
}

} // namespace zel
