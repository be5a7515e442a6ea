#pragma once

#include "Core/COutputStream.h"
#include "Core/CPosStream.h"

namespace zel {

// Output stream with a position and a size.
class CPosOutputStream : public COutputStream, public virtual CPosStream {
public:
    ~CPosOutputStream() override = default;
};

} // namespace zel
