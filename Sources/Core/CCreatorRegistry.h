#pragma once

#include <atomic>
#include <cstdint>

#include "Core/CClassDescriptor.h"
#include "Core/CError.h"
#include "Core/CString.h"

namespace zel {

class CObject;

// Makes a new object of one class, with the defaults of its constructor and nothing else.
using CCreateFunction = CObject* (*)();
// Fills a descriptor with a class's schema (its base's first).
using CDeclareAttributesFunction = void (*)(CClassDescriptor* descriptor);

// One row of a creator table; a row without create function ends the table.
struct CCreatorTableRow {
    const char* tag;
    CCreateFunction create;
    CDeclareAttributesFunction declareAttributes;
};

struct CCreatorEntry {
    CCreateFunction create = nullptr;
    CClassDescriptor* descriptor = nullptr;
    // The schema still to be declared into descriptor, or null once it is (see find).
    std::atomic<CDeclareAttributesFunction> pendingDeclare{nullptr};
};

// The create function of class T for creator tables.
template <class T>
CObject* createObjectOf()
{
    return new T;
}

// The process-wide creator registry (tag to create function and descriptor) and the descriptor
// registry that owns every descriptor. Filled once at start-up, before any tree exists, and
// read without locks afterwards. A table's schemas are declared on the first look-up of each
// tag, not at start-up: a process that only scans the module, or never opens an editor, never
// pays for the editor's classes. Every tag a processing thread can make is made first by the
// main thread while it builds the trees, so no schema is first declared on the audio thread.
class CCreatorRegistry {
public:
    // The entry of tag (exact comparison) or null; its descriptor holds the whole schema.
    static const CCreatorEntry* find(const CString& tag);
    // Enters tag; false, changing nothing, when tag is already registered. A declare function
    // given is run into descriptor by the first find of tag.
    static bool insert(const CString& tag, CCreateFunction create, CClassDescriptor* descriptor,
                       CDeclareAttributesFunction declare = nullptr);

    // A new empty descriptor, owned by the descriptor registry.
    static CClassDescriptor* addClassDescriptor();
    static int32_t getDescriptorCount();

    // Registers the rows of one table in order: a new descriptor, which the row's
    // declareAttributes fills on the first find of its tag, then the creator. The first failing row ends the table
    // and its error is returned as registerCreator gave it (the start-up adds its own line).
    static CError* registerTable(const CCreatorTableRow* rows);

    // Unload: forgets every creator, then destroys the descriptors, last made first.
    static void destroyAll();
};

} // namespace zel
