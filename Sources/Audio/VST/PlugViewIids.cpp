// The identifiers of the SDK's editor-view interfaces. The SDK copy we build from defines the
// base and VST interfaces' identifiers in its own sources but leaves these to the plug-in.

#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/gui/iplugviewcontentscalesupport.h"

namespace Steinberg {

DEF_CLASS_IID(IPlugView)
DEF_CLASS_IID(IPlugFrame)
DEF_CLASS_IID(IPlugViewContentScaleSupport)

} // namespace Steinberg
