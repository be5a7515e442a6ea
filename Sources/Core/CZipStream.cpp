#include "Core/CZipStream.h"

#include <cstdint>
#include <cstring>

#include "Core/CMemPool.h"

namespace zel {

CString CZipStream::zlibMessage(const z_stream& zip)
{
    return zip.msg != nullptr ? CString(zip.msg) : CString();
}

CZipStream::CZipStream() noexcept
{
    std::memset(&zip, 0, sizeof zip);
}

voidpf CZipStream::allocate(voidpf, uInt items, uInt size)
{
    const uint64_t n = uint64_t(items) * uint64_t(size);
    // zlib asks for its window and state only; a product beyond 32 bits is a corrupt
    // request that zlib turns into Z_MEM_ERROR.
    if (n > UINT32_MAX)
        return Z_NULL;
    return allocBlock(static_cast<size_t>(n));
}

void CZipStream::release(voidpf, voidpf address)
{
    if (address != Z_NULL)
        freePoolBlock(address);
}

void CZipStream::prepareRecord() noexcept
{
    zip.zalloc = &CZipStream::allocate;
    zip.zfree = &CZipStream::release;
    zip.opaque = Z_NULL;
}

} // namespace zel
