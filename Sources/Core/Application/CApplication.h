#pragma once

#include <cstddef>

#include "Core/CCheckedObject.h"
#include "Core/CString.h"

namespace zel {

class CClassDescriptor;
class CError;
class CObject;
struct CCreatorTableRow;
struct CResourceRow;

// The product's constant tables that the application registers at start-up. The framework
// cannot name them itself: they live in the product layer above it.
struct CProductTables {
    // The creator tables, in registration order.
    const CCreatorTableRow* const* creatorTables = nullptr;
    size_t creatorTableCount = 0;
    // The embedded resource table; null for none.
    const CResourceRow* resourceTable = nullptr;
};

// The one application object of the process: made by the module's start-up, it registers the
// product's classes and resources and builds the shared object tree, and it makes the root
// object of every further tree. It carries no data; between start-up and unload its pointer is
// null exactly when start-up failed.
class CApplication : public CCheckedObject {
public:
    CApplication() noexcept = default;
    CApplication(const CApplication&) = delete;
    CApplication& operator=(const CApplication&) = delete;

    // Prints "Initializing application...", puts the default schema into the default class
    // descriptor, registers the product's creator tables and resources and builds the shared
    // tree from "SharedData.xml". Errors of those steps are printed and dropped: the result is
    // always null.
    CError* init();
    // Prints "Finalizing application..." and frees this object. The shared tree stays; the
    // start-up's shut-down removes it later.
    void finalize();

    // Makes the shared object: a root without context, loaded from the compiled XML resource of
    // that name (with initialisation), or initialised empty for an empty name. A failed load
    // leaves the partly built object as the shared object.
    CError* initSharedObject(const CString& name);
    // Makes the root of a new object tree with a context of its own, loaded like the shared
    // object. On success root is set and the caller owns the tree (CObject::destroy); on failure
    // the object is destroyed and root is left unchanged.
    CError* initRootObject(CObject*& root, const CString& name);

    // Registers one creator table, row by row, each with a new descriptor.
    static CError* registerCreators(const CCreatorTableRow* table);
    // A new empty descriptor, owned by the descriptor registry.
    static CClassDescriptor* addClassDescriptor();

    // The application object, or null (before start-up, after a failed start-up, after unload).
    static CApplication* getApplication() noexcept;
    static void setApplication(CApplication* application) noexcept;

    // What init registers; set by the module's start-up before the application is made. The
    // tables must outlive the application.
    static void setProductTables(const CProductTables* tables) noexcept;

private:
    ~CApplication() = default;
};

} // namespace zel
