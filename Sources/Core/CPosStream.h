#pragma once

#include <cstdint>

namespace zel {

class CError;

// Position and size of a stream. Always inherited as a virtual base, so that a
// class that is a positioned stream and a file handle holds only one.
class CPosStream {
public:
    virtual ~CPosStream();

    virtual CError* getPosition(int64_t* position) = 0;
    virtual CError* setPosition(int64_t position) = 0;
    virtual CError* getSize(int64_t* size) = 0;

    // The position or size as a 32-bit value; fails at 2^31 and above.
    CError* getPositionInt(int32_t* position);
    CError* getSizeInt(int32_t* size);
};

} // namespace zel
