#pragma once

#include "Core/CInputStream.h"
#include "Core/CPosStream.h"

namespace zel {

// Input stream with a position and a size.
class CPosInputStream : public CInputStream, public virtual CPosStream {
public:
    ~CPosInputStream() override = default;

    int64_t knownBytesLeft() override { return bytesLeftOf(*this); }
};

} // namespace zel
