#pragma once

#include <cstdint>

#include "Core/CInputStream.h"

namespace Steinberg {
class IBStream;
}

namespace zel {

// The host's stream as an input stream. The host keeps ownership of the stream. A transfer the
// host does not complete in full fails, so that state is never restored from a cut stream.
class CInputStreamVST : public CInputStream {
public:
    explicit CInputStreamVST(Steinberg::IBStream* stream) noexcept : stream(stream) {}

    CError* read(void* buffer, int32_t count) override;
    CError* read(void* buffer, uint32_t* count) override;

private:
    Steinberg::IBStream* stream;
};

} // namespace zel
