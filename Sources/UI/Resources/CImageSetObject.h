#pragma once

#include "Core/CObject.h"
#include "UI/Resources/CDeferredDataSet.h"

namespace zel {

class CAttrValue;
class CClassDescriptor;
class CError;
class CImage;
class CImageSet;
class CString;

// An image set in the object tree (tag "imageset"), loaded from the resource its attribute
// "file" names, so that views and texts can name it by path ("is.button"). An embedded set is
// read when something first asks for it (see CDeferredDataSet).
class CImageSetObject : public CObject {
public:
    CImageSetObject() = default;
    ~CImageSetObject() override;

    static void declareAttributes(CClassDescriptor* descriptor);

    // The handler of "file": the named resource becomes the set that replaces the current one
    // (an embedded one read on first use). A read-only object or an empty name changes nothing;
    // a load error keeps the current set and is returned.
    virtual CError* setFile(CAttrValue* value);

    // Null until a file was loaded; reads a pending embedded set.
    CImageSet* getImageSet() const;

    // The first image of the named range of the image-set object at `path` from the shared
    // root. A range beyond the set, or an empty slot, gives image 0 with fallback and null
    // without; a path that names no image-set object, or one without a set, gives null.
    static CImage* findImage(const CString& path, const CString& imageName, bool fallback);

private:
    CDeferredDataSet imageSet;
};

} // namespace zel
