#pragma once

#include "pluginterfaces/vst/ivstattributes.h"

#include "Core/CString.h"

namespace zel {

// What the effect takes from a host's channel-context notification: the track's name.
class CVST3ChannelContext {
public:
    // The longest name kept, in UTF-16 units.
    static constexpr int32_t kMaxNameUnits = 128;

    // The "channel name" string of the list, up to its first 0 unit and at most kMaxNameUnits
    // units, one character per unit; false (name untouched) when there is no list or no name.
    static bool readChannelName(Steinberg::Vst::IAttributeList* list, CString& name);
};

} // namespace zel
