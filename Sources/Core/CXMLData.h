#pragma once

#include <cstdint>

#include "Core/CCheckedObject.h"
#include "Core/CPtrArray.h"
#include "Core/CString.h"

namespace zel {

class CError;
class CInputStream;
class CObject;

// A loaded compiled XML document: its string pool and decoded strings, shared by the loader
// while it runs and by every template record made from it. Counted, not locked: only the tree
// that holds its template records touches it.
class CXMLData : public CCheckedObject {
public:
    CXMLData() noexcept = default;
    CXMLData(const CXMLData&) = delete;
    CXMLData& operator=(const CXMLData&) = delete;

    void addReference() noexcept { ++references; }
    // The last reference frees the bytes (unless external), the strings and the object.
    void release() noexcept;

    // String index, checked against stringCount by the caller.
    const CString& getString(uint32_t index) const noexcept { return *strings[int32_t(index)]; }
    // Decodes the stringCount strings of a checked pool at bytes.
    void decodeStrings();
    // Takes an owned pool block of size bytes (at least one pool class) as the new bytes.
    uint8_t* takeBytes(uint32_t size);

    uint32_t references = 1;
    uint32_t stringCount = 0;
    const uint8_t* bytes = nullptr; // the string pool
    uint8_t external = 0;           // 1: bytes belong to the embedded resource, never freed
    CPtrArray<CString> strings;
    // In-place documents: the end of the embedded bytes that template bodies point into.
    const uint8_t* dataEnd = nullptr;

private:
    ~CXMLData();
    void freeBytes() noexcept;
};

// Loads the compiled XML resource of that name into object: the document node's attributes
// go to the object and its children become the object's children. With init the object also
// runs its lifecycle and ends at state 4. A malformed document is refused before anything is
// built; a failing element leaves what was built before it.
CError* loadXMLData(CObject* object, const CString& name, bool init);

// Reads N, S and the pool from a stream, checks the pool and decodes the strings.
CError* readXMLStringPool(CXMLData* document, CInputStream& stream);

} // namespace zel
