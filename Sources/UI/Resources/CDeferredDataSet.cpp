#include "UI/Resources/CDeferredDataSet.h"

#include <mutex>

#include "Core/CDataSet.h"
#include "Core/CError.h"
#include "Core/CResourceMap.h"

namespace zel {

namespace {

// Serialises the first reads of every deferred set: a read takes a few milliseconds on the
// thread that opens an editor, and never happens on the audio thread.
constinit std::mutex readLock;

std::atomic<int64_t> readCount{0};

CError* readInto(CDataSet* target, const CString& name)
{
    readCount.fetch_add(1, std::memory_order_relaxed);
    return target->loadResource(name);
}

} // namespace

CDeferredDataSet::~CDeferredDataSet()
{
    delete set.load(std::memory_order_relaxed);
}

int64_t CDeferredDataSet::getReadCount() noexcept
{
    return readCount.load(std::memory_order_relaxed);
}

void CDeferredDataSet::dropPending() noexcept
{
    pending = nullptr;
    pendingMaker = nullptr;
    pendingName = CString();
}

CError* CDeferredDataSet::assign(const CString& name, Maker make)
{
    if (const CResourceEntry* entry = CResourceMap::find(name)) {
        std::lock_guard<std::mutex> guard(readLock);
        delete set.exchange(nullptr, std::memory_order_acq_rel);
        pending = entry;
        pendingMaker = make;
        pendingName = name;
        return nullptr;
    }
    CDataSet* loaded = make();
    if (CError* error = readInto(loaded, name)) {
        delete loaded;
        return ZEL_PASS_ERROR(error);
    }
    adopt(loaded);
    return nullptr;
}

void CDeferredDataSet::adopt(CDataSet* loaded) noexcept
{
    std::lock_guard<std::mutex> guard(readLock);
    dropPending();
    delete set.exchange(loaded, std::memory_order_acq_rel);
}

CDataSet* CDeferredDataSet::get() const
{
    if (CDataSet* loaded = set.load(std::memory_order_acquire))
        return loaded;
    std::lock_guard<std::mutex> guard(readLock);
    if (CDataSet* loaded = set.load(std::memory_order_acquire))
        return loaded;
    if (pending == nullptr)
        return nullptr;
    CDataSet* loaded = pendingMaker();
    if (CError* error = readInto(loaded, pendingName)) {
        // An embedded resource that does not read is a broken build: said once, and the views
        // draw without it rather than trying again on every paint.
        printAndRelease(ZEL_ADD_ERROR(error, pendingName, CString::emptyString));
        delete loaded;
        loaded = nullptr;
    }
    pending = nullptr;
    pendingMaker = nullptr;
    set.store(loaded, std::memory_order_release);
    return loaded;
}

} // namespace zel
