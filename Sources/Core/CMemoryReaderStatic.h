#pragma once

#include "Core/CMemoryReader.h"

namespace zel {

// Memory reader over bytes that live as long as the library (the embedded
// resources), so readers may use them in place.
class CMemoryReaderStatic : public CMemoryReader {
public:
    using CMemoryReader::CMemoryReader;
    ~CMemoryReaderStatic() override;

    const uint8_t* getDataPtr() override;
};

} // namespace zel
