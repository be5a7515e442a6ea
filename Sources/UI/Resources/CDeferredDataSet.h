#pragma once

#include <atomic>
#include <cstdint>

#include "Core/CString.h"

namespace zel {

class CDataSet;
class CError;
struct CResourceEntry;

// The set of an image-set or font object of the shared tree. Every process that loads the module
// builds that tree, most of them (a host scanning its plug-ins, an instance that never shows its
// editor) without drawing anything, so a set named by an embedded resource is read the first time
// something asks for it: from the payload the library already holds, once per process. A set read
// from a file (an absolute path) is read at once, so that a missing or damaged file is an error of
// the attribute that names it. Objects whose embedded resources are one block (several names of
// equal bytes) and that make the same kind of set share the one set read for the first of them.
class CDeferredDataSet {
public:
    using Maker = CDataSet* (*)();

    CDeferredDataSet() noexcept = default;
    ~CDeferredDataSet();
    CDeferredDataSet(const CDeferredDataSet&) = delete;
    CDeferredDataSet& operator=(const CDeferredDataSet&) = delete;

    // Replaces the set by one `make` builds from the resource `name`: an embedded resource is only
    // remembered; anything else is read now, and a failed read keeps the current set (or pending
    // resource) and returns the error.
    CError* assign(const CString& name, Maker make);
    // Replaces the set by one already read (or none).
    void adopt(CDataSet* set) noexcept;

    // The set, read now when it is still pending; null when nothing was assigned or its read
    // failed (the error is printed once, and the read not tried again). Safe from any thread:
    // two editors opening at once read it once between them.
    CDataSet* get() const;

    // Every read of an image set or font by such an object in this process: how a test or a
    // measurement tells that nothing was read before an editor asked.
    static int64_t getReadCount() noexcept;

private:
    void dropPending() noexcept;

    mutable std::atomic<CDataSet*> set{nullptr};
    // Guarded by the process-wide read lock once the tree is shared.
    mutable const CResourceEntry* pending = nullptr;
    mutable Maker pendingMaker = nullptr;
    CString pendingName;
};

} // namespace zel
