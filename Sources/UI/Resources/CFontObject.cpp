#include "UI/Resources/CFontObject.h"

#include "Core/CError.h"
#include "Core/CString.h"
#include "Other/CFont.h"

namespace zel {

namespace {

const char* const kStyleNames[CFontObject::styleCount] = {"bold", "bold-italic", "italic", "regular", "superscript"};

} // namespace

CFontObject::~CFontObject() = default;

int32_t CFontObject::styleOf(const CString& name) noexcept
{
    for (int32_t i = 0; i < styleCount; ++i) {
        if (CString::compare(name, kStyleNames[i]) == 0)
            return i;
    }
    return -1;
}

CFont* CFontObject::getFont(int32_t style) const
{
    // Only fonts are ever assigned.
    return style >= 0 && style < styleCount ? static_cast<CFont*>(fonts[style].get()) : nullptr;
}

CError* CFontObject::initChilds()
{
    if (CError* error = CObject::initChilds())
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    for (CObject* child : children) {
        if (!child->getAttrBool("is-font-style"))
            continue;
        const CString name = child->getShortName();
        const int32_t style = styleOf(name);
        if (style < 0)
            return ZEL_ADD_ERROR(nullptr, getFullName(),
                                 "@zelstr_CFontObject_initChilds_UnknownFontStyle Unknown font style '%1'.", name);
        CDeferredDataSet& slot = fonts[style];
        if (CError* error = slot.assign(child->getAttrString("file"), [] { return static_cast<CDataSet*>(new CFont); })) {
            // The style is taken even so: text in it is drawn with an empty font, as a font with
            // missing glyphs draws, rather than with another style.
            slot.adopt(new CFont);
            return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
        }
    }
    return nullptr;
}

} // namespace zel
