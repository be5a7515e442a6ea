#pragma once

#include <cstdint>

#include "Core/CByteArray.h"
#include "Core/CCheckedObject.h"
#include "Core/CString.h"

namespace zel {

class CError;
class CObject;
class CTemplateRecord;
class CXMLData;

// What the object model needs of the document loader to build objects from a run-time
// template: the loader installs it once; without one, template bodies add nothing.
struct CTemplateBodyReader {
    // Sets the attributes of the body on object (handlers queued), without lifecycle.
    CError* (*applyAttributes)(CObject* object, const CTemplateRecord& record);
    // Makes and loads every child element of the body under object.
    CError* (*createChildren)(CObject* object, const CTemplateRecord& record);
    // Drops one counted reference to a document.
    void (*releaseDocument)(CXMLData* document);
};

// The kept body of one "template" element, from which createChild builds objects later.
class CTemplateRecord : public CCheckedObject {
public:
    CTemplateRecord() noexcept = default;
    CTemplateRecord(const CTemplateRecord&) = delete;
    CTemplateRecord& operator=(const CTemplateRecord&) = delete;
    // Drops the document reference; the base tag and the body copy go with the fields.
    ~CTemplateRecord();

    static void setBodyReader(const CTemplateBodyReader* reader) noexcept;
    static const CTemplateBodyReader* getBodyReader() noexcept;

    CByteArray bodyCopy;          // the body, when the document was read from a file
    uint8_t inPlace = 0;          // 1: body points into the document's bytes; 0: into bodyCopy
    const uint8_t* body = nullptr; // u32 own tag index, then the node
    CString baseTag;              // tag of the class that instances get
    CXMLData* document = nullptr; // one counted reference
};

} // namespace zel
