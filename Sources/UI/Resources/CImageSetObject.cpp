#include "UI/Resources/CImageSetObject.h"

#include "Core/CAttrValue.h"
#include "Core/CClassDescriptor.h"
#include "Core/CError.h"
#include "Core/CString.h"
#include "Other/CImageSet.h"

namespace zel {

CImageSetObject::~CImageSetObject()
{
    delete imageSet;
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
    CImageSet* loaded = new CImageSet;
    if (CError* error = loaded->loadResource(name)) {
        delete loaded;
        return ZEL_ADD_ERROR(error, getFullName(), CString::emptyString);
    }
    delete imageSet;
    imageSet = loaded;
    return nullptr;
}

CImage* CImageSetObject::findImage(const CString& path, const CString& imageName, bool fallback)
{
    CObject* shared = getSharedObject();
    if (shared == nullptr)
        return nullptr;
    const auto* object = dynamic_cast<const CImageSetObject*>(shared->findObject(path));
    if (object == nullptr || object->imageSet == nullptr)
        return nullptr;
    const CImageSet& set = *object->imageSet;
    const int32_t index = set.findRange(imageName);
    if (CImage* image = set.getImage(index))
        return image;
    return fallback ? set.getImage(0) : nullptr;
}

} // namespace zel
