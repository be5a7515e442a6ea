/*
 * Builds a map from index to palette colour name out of the children flagged "is-color", after the
 * base class has initialised them.
 */
#include "UI/CColorSwatch.h"

#include "Core/CError.h"

namespace zel {

CError* CColorSwatch::initChilds()
{
    if (CError* e = CObject::initChilds())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    for (int32_t i = 0; i < children.getCount(); ++i) {
        const CObject* child = children[i];
        if (!child->getAttrBool("is-color"))
            continue;
        // A later child of the same index replaces the name.
        colors.findOrInsert(child->getAttrInt("index"))->value = child->getAttrString("color");
    }
    return nullptr;
}

// The pointer leads into the map's node, so it must not outlive the swatch.
const CString* CColorSwatch::findColorName(int32_t index) const
{
    const auto* node = colors.find(index);
    return node != nullptr ? &node->value : nullptr;
}

} // namespace zel
