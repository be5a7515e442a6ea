#include "UI/CDynListColorSwatch.h"

#include "Core/CError.h"

namespace zel {

CError* CDynListColorSwatch::initChilds()
{
    if (CError* e = CColorSwatch::initChilds())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    titlesValid = false;
    return nullptr;
}

void CDynListColorSwatch::collectTitles()
{
    titles.clear();
    CTreeMap<int32_t, CString> byIndex;
    for (const CObject* child : children) {
        if (!child->getAttrBool("is-color"))
            continue;
        const CString& title = child->getAttrString("title");
        byIndex.findOrInsert(child->getAttrInt("index"))->value = title.isEmpty() ? child->getAttrString("color") : title;
    }
    for (const auto& node : byIndex)
        titles.add(node.value);
    titlesValid = true;
}

CError* CDynListColorSwatch::getItemTitles(int32_t listId, CPtrArray<CString>& out)
{
    if (listId != 0)
        return nullptr;
    if (!titlesValid)
        collectTitles();
    out.appendCopies(titles);
    return nullptr;
}

void CDynListColorSwatch::clearItemCache(int32_t listId)
{
    if (listId == 0)
        titlesValid = false;
}

} // namespace zel
