#include "Audio/Filters/CAudioFilterGenArray.h"

#include "Audio/Filters/CAudioFilterGenArrayItem.h"

namespace zel {

CError* CAudioFilterGenArray::initChilds()
{
    if (CError* e = CObject::initChilds())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    // The children were initialised before this runs, so their indexes are known. A later item
    // with the same index replaces an earlier one; negative indexes are not filed.
    for (CObject* child : children) {
        auto* item = castObject<CAudioFilterGenArrayItem>(child);
        if (item == nullptr || item->index < 0)
            continue;
        if (item->index >= table.getCount()) {
            const int32_t oldCount = table.getCount();
            if (item->index >= table.getCapacity())
                table.setCapacity(growCapacity(table.getCapacity(), item->index + 1));
            table.setCount(item->index + 1);
            for (int32_t i = oldCount; i < table.getCount(); ++i)
                table[i] = nullptr;
        }
        table[item->index] = item;
    }
    return nullptr;
}

CAudioFilterGen* CAudioFilterGenArray::getGen(int32_t index) const noexcept
{
    if (index < 0 || index >= table.getCount() || table[index] == nullptr)
        return nullptr;
    return table[index]->gen;
}

} // namespace zel
