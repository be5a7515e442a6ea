#pragma once

#include "Audio/CAudioModule.h"

namespace zel {

// The magnitude of a signal, sample by sample.
class CModAbsModule : public CAudioModule {
public:
    void process() override;
};

} // namespace zel
