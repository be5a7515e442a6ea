/*
 * Gives the bytes at the read position in place, null at the end.
 */
#include "Core/CMemoryReaderStatic.h"

namespace zel {

CMemoryReaderStatic::~CMemoryReaderStatic() = default;

const uint8_t* CMemoryReaderStatic::getDataPtr()
{
    return position < size ? data + position : nullptr;
}

} // namespace zel
