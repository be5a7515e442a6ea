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

// Sets read from an embedded block, with the objects that hold each: names whose resources have
// the same bytes (the module embeds those once) share one read set. Guarded by readLock; a plain
// list, so that it needs no destructor whatever the order in which the module's objects go.
struct CSharedRead {
    const uint8_t* block;
    CDeferredDataSet::Maker maker;
    CDataSet* set;
    int64_t holders;
    CSharedRead* next;
};

constinit CSharedRead* sharedReads = nullptr;

CSharedRead* findShared(const uint8_t* block, CDeferredDataSet::Maker maker) noexcept
{
    for (CSharedRead* read = sharedReads; read != nullptr; read = read->next)
        if (read->block == block && read->maker == maker)
            return read;
    return nullptr;
}

// Drops one holder of a set under readLock: a shared set goes with its last holder.
void releaseSet(CDataSet* set) noexcept
{
    if (set == nullptr)
        return;
    for (CSharedRead** link = &sharedReads; *link != nullptr; link = &(*link)->next) {
        CSharedRead* read = *link;
        if (read->set != set)
            continue;
        if (--read->holders == 0) {
            *link = read->next;
            delete read->set;
            delete read;
        }
        return;
    }
    delete set;
}

CError* readInto(CDataSet* target, const CString& name)
{
    readCount.fetch_add(1, std::memory_order_relaxed);
    return target->loadResource(name);
}

} // namespace

CDeferredDataSet::~CDeferredDataSet()
{
    std::lock_guard<std::mutex> guard(readLock);
    releaseSet(set.load(std::memory_order_relaxed));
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
        releaseSet(set.exchange(nullptr, std::memory_order_acq_rel));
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
    releaseSet(set.exchange(loaded, std::memory_order_acq_rel));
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
    CDataSet* loaded = nullptr;
    if (CSharedRead* read = findShared(pending->block, pendingMaker)) {
        ++read->holders;
        loaded = read->set;
    } else {
        loaded = pendingMaker();
        if (CError* error = readInto(loaded, pendingName)) {
            // An embedded resource that does not read is a broken build: said once, and the
            // views draw without it rather than trying again on every paint.
            printAndRelease(ZEL_ADD_ERROR(error, pendingName, CString::emptyString));
            delete loaded;
            loaded = nullptr;
        } else {
            sharedReads = new CSharedRead{pending->block, pendingMaker, loaded, 1, sharedReads};
        }
    }
    pending = nullptr;
    pendingMaker = nullptr;
    set.store(loaded, std::memory_order_release);
    return loaded;
}

} // namespace zel
