#pragma once

#include <cstdint>

#include "Core/COutputStream.h"

namespace Steinberg {
class IBStream;
}

namespace zel {

// The host's stream as an output stream. The host keeps ownership of the stream. A write the
// host does not take in full fails, so that a cut state is reported rather than saved.
class COutputStreamVST : public COutputStream {
public:
    explicit COutputStreamVST(Steinberg::IBStream* stream) noexcept : stream(stream) {}

    CError* write(const void* data, int32_t count) override;
    using COutputStream::writeText;

private:
    Steinberg::IBStream* stream;
};

} // namespace zel
