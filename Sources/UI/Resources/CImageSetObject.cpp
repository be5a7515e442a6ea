/*
 * Ties a tree object to an image set that may be read late. The schema routes the attribute "file"
 * to setFile, which hands the name and a maker to the deferred set; findImage later resolves a
 * path to such an object and gets the set through getImageSet. The unchecked cast there holds
 * because the maker in setFile creates a CImageSet.
 */
#include "UI/Resources/CImageSetObject.h"

#include "Core/CAttrValue.h"
#include "Core/CClassDescriptor.h"
#include "Core/CError.h"
#include "Core/CString.h"
#include "Other/CImageSet.h"

namespace zel {

CImageSetObject::~CImageSetObject() = default;

CImageSet* CImageSetObject::getImageSet() const
{
    // Only image sets are ever assigned.
    return static_cast<CImageSet*>(imageSet.get());
}

void CImageSetObject::declareAttributes(CClassDescriptor* descriptor)
{
    CObject::declareAttributes(descriptor);
    static const CSchemaEntry schema[] = {
        ZEL_ATTR(CImageSetObject, "file", setFile),
    };
    descriptor->declare(schema);
}

CError* CImageSetObject::setFile(CAttrValue* value)
{
    if (readOnly)
        return nullptr;
    const CString name = value->asText();
    if (name.isEmpty())
        return nullptr;
    // For an embedded resource the maker runs long after this returns, so it captures nothing.
    if (CError* error = imageSet.assign(name, [] { return static_cast<CDataSet*>(new CImageSet); }))
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    return nullptr;
}

CImage* CImageSetObject::findImage(const CString& path, const CString& imageName, bool fallback)
{
    CObject* shared = getSharedObject();
    if (shared == nullptr)
        return nullptr;
    const auto* object = dynamic_cast<const CImageSetObject*>(shared->findObject(path));
    // This may be the call that reads a pending set.
    const CImageSet* found = object != nullptr ? object->getImageSet() : nullptr;
    if (found == nullptr)
        return nullptr;
    const CImageSet& set = *found;
    const int32_t index = set.findRange(imageName);
    if (CImage* image = set.getImage(index))
        return image;
    return fallback ? set.getImage(0) : nullptr;
}

} // namespace zel
