#pragma once

#include "Audio/CAudioProcessTerminalBase.h"

namespace zel {

// The terminal of one module class; each module's process class derives from its instantiation.
template <typename TModule>
class CAudioProcessTerminal : public CAudioProcessTerminalBase {
public:
    CAudioModule* createModule() override { return new TModule(); }
    size_t moduleBytes() const noexcept override { return sizeof(TModule); }
};

} // namespace zel
