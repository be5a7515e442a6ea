#pragma once

#include "Audio/CAudioProcessBase.h"

namespace zel {

// A junction: every input channel's block goes on to each output link by reference, so one
// signal can feed several processes without a copy.
class CModNode : public CAudioProcessBase {
public:
    void update() override;
    void process() override;
};

} // namespace zel
