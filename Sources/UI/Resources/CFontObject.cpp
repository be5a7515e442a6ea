#include "UI/Resources/CFontObject.h"

#include "Core/CError.h"
#include "Core/CString.h"
#include "Other/CFont.h"

namespace zel {

namespace {

const char* const kStyleNames[CFontObject::styleCount] = {"bold", "bold-italic", "italic", "regular", "superscript"};

} // namespace

CFontObject::~CFontObject()
{
    fonts.clear();
}

int32_t CFontObject::styleOf(const CString& name) noexcept
{
    for (int32_t i = 0; i < styleCount; ++i) {
        if (CString::compare(name, kStyleNames[i]) == 0)
            return i;
    }
    return -1;
}

CFont* CFontObject::getFont(int32_t style) const noexcept
{
    return style >= 0 && style < fonts.getCount() ? fonts[style] : nullptr;
}

CError* CFontObject::initChilds()
{
    if (CError* error = CObject::initChilds())
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    while (fonts.getCount() > styleCount)
        fonts.removeAt(fonts.getCount() - 1);
    while (fonts.getCount() < styleCount)
        fonts.adopt(nullptr);
    for (CObject* child : children) {
        if (!child->getAttrBool("is-font-style"))
            continue;
        const CString name = child->getShortName();
        const int32_t style = styleOf(name);
        if (style < 0)
            return ZEL_ADD_ERROR(nullptr, getFullName(),
                                 "@zelstr_CFontObject_initChilds_UnknownFontStyle Unknown font style '%1'.", name);
        CFont* font = new CFont;
        CFont*& slot = fonts.data()[style];
        delete slot;
        slot = font;
        if (CError* error = font->loadResource(child->getAttrString("file")))
            return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    }
    return nullptr;
}

} // namespace zel
