#include "Other/CFont.h"

#include <cstring>

#include "Core/CByteOrder.h"
#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/COutputStream.h"

namespace zel {

CFont::~CFont() = default;

CError* CFont::read(CInputStream* stream)
{
    uint8_t version[4];
    if (CError* error = stream->read(version, 4))
        return ZEL_PASS_ERROR(error);
    if (loadU32(version) != 1)
        return nullptr;
    if (CError* error = CImageSet::read(stream))
        return ZEL_PASS_ERROR(error);
    uint8_t bytes[32];
    if (CError* error = stream->read(bytes, 32))
        return ZEL_PASS_ERROR(error);
    double* metrics[] = {&ascent, &descent, &thirdMetric, &capitalHeight};
    for (int i = 0; i < 4; ++i) {
        const uint64_t bits = uint64_t(loadU32(bytes + 8 * i)) | uint64_t(loadU32(bytes + 8 * i + 4)) << 32;
        std::memcpy(metrics[i], &bits, 8);
    }
    return nullptr;
}

CError* CFont::write(COutputStream* stream)
{
    uint8_t version[4];
    storeU32(version, 1);
    if (CError* error = stream->write(version, 4))
        return ZEL_PASS_ERROR(error);
    if (CError* error = CImageSet::write(stream))
        return ZEL_PASS_ERROR(error);
    uint8_t bytes[32];
    const double metrics[] = {ascent, descent, thirdMetric, capitalHeight};
    for (int i = 0; i < 4; ++i) {
        uint64_t bits = 0;
        std::memcpy(&bits, &metrics[i], 8);
        storeU32(bytes + 8 * i, uint32_t(bits));
        storeU32(bytes + 8 * i + 4, uint32_t(bits >> 32));
    }
    if (CError* error = stream->write(bytes, 32))
        return ZEL_PASS_ERROR(error);
    return nullptr;
}

} // namespace zel
