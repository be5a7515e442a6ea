#pragma once

#include <cstdint>

namespace zel {

class CError;
class CObject;
class CXMLData;

// Builds objects from the nodes of a compiled XML document, and reads the kept bodies of
// run-time templates for the object model.
class CXMLNodeReader {
public:
    // Applies the node at cursor (which ends before end) to object and advances the cursor
    // past what it read. A plain node sets the object's attributes (handlers queued; "" and
    // "false" skipped), runs init and initAttrs when runLifecycle, makes and loads every child
    // element, then runs initChilds and sets state 4. A deferred node becomes the object's
    // template record. The node must have passed CXMLFormat's check; the reader still refuses
    // to read past end or to use an index outside the document's strings.
    static CError* readXMLNode(CObject* object, const uint8_t*& cursor, const uint8_t* end, CXMLData* document,
                               bool inPlace, bool runLifecycle, bool skipOwnTag, bool skipAttributes,
                               bool skipChildren);

    // Makes objects created from run-time templates read their bodies through this reader.
    static void installBodyReader() noexcept;
};

} // namespace zel
