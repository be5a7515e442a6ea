#pragma once

#include "Core/CObject.h"

namespace zel {

class CAttrValue;
class CClassDescriptor;
class CError;
class CImage;
class CImageSet;
class CString;

// An image set in the object tree (tag "imageset"), loaded from the resource its attribute
// "file" names, so that views and texts can name it by path ("is.button").
class CImageSetObject : public CObject {
public:
    CImageSetObject() = default;
    ~CImageSetObject() override;

    static void declareAttributes(CClassDescriptor* descriptor);

    // The handler of "file": loads the named resource into a new set that replaces the current
    // one. A read-only object or an empty name changes nothing; a load error keeps the current
    // set and is returned.
    virtual CError* setFile(CAttrValue* value);

    // Null until a file was loaded.
    CImageSet* getImageSet() const noexcept { return imageSet; }

    // The first image of the named range of the image-set object at `path` from the shared
    // root. A range beyond the set, or an empty slot, gives image 0 with fallback and null
    // without; a path that names no image-set object, or one without a set, gives null.
    static CImage* findImage(const CString& path, const CString& imageName, bool fallback);

private:
    CImageSet* imageSet = nullptr;
};

} // namespace zel
