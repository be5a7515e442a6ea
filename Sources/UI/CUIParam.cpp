#include "UI/CUIParam.h"

namespace zel {

void CUIParam::beginChange(int32_t kind, int32_t element, const void*, int32_t)
{
    if (changeLevel++ == 0) {
        pendingElement = element < 0 ? kind : element;
        pendingFlushed = false;
    }
}

void CUIParam::endChange(int32_t keepOpen)
{
    if (changeLevel == 0)
        return;
    if (--changeLevel == 0 && keepOpen == 0) {
        pendingElement = -1;
        pendingFlushed = false;
    }
}

const CByteArray* CUIParam::getDataItem(int32_t group, int32_t element) const
{
    if (group != 0 || element != 0 || !hasData)
        return nullptr;
    return &data;
}

void CUIParam::setDataRaw(int32_t group, int32_t element, const CByteArray& bytes)
{
    if (group != 0 || element != 0)
        return;
    // The first set inside a change opens the edit; later ones join it.
    if (pendingElement < 0 || !pendingFlushed)
        ++editCount;
    if (pendingElement >= 0)
        pendingFlushed = true;
    data.assign(bytes.getData(), bytes.getSize());
    hasData = true;
}

} // namespace zel
