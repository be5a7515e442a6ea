#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioParamUpdate.h"
#include "Core/CArray.h"
#include "Core/CCheckedObject.h"
#include "Core/CPtrArray.h"

namespace zel {

class CAudioParamCollector;
class CAudioParamFilter;
class CAudioParamInfo;
class CAudioParamLock;
class CAudioParamRegistry;
class CAudioParamUndoData;
class CByteArray;
class CError;
class CString;
struct CAudioParamListenerNode;
struct CAudioParamQueuedUpdate;
struct CDefNameRemap;
struct CAudioParamUpdateContext;

// The live values of one parameter of one instance. Every write, from any source, goes through
// applyUpdate, which stores the values, hands a copy to the audio thread, records undo data,
// notifies the collector's listeners and runs the parameter's filters, all under the parameter
// lock (see CAudioParamLock).
//
// An operation given a null lock takes the lock itself and releases it before returning; one
// given a lock takes nothing. A null sender means the parameter itself.
class CAudioParam : public CCheckedObject {
public:
    CAudioParam() noexcept = default;
    ~CAudioParam();
    CAudioParam(const CAudioParam&) = delete;
    CAudioParam& operator=(const CAudioParam&) = delete;

    void applyUpdate(const CAudioParamUpdate& update, CAudioParamLock* lock, const CAudioParamUpdateContext& context);
    // Float parameters of element size 1: the group becomes exactly one element holding value.
    void setValue(int32_t group, const void* sender, CAudioParamLock* lock, double value);
    void setStringValue(int32_t group, int32_t element, const CString& text, const void* sender,
                        CAudioParamLock* lock, const CAudioParamUpdateContext& context);
    void setRawValue(int32_t group, int32_t element, const CByteArray& bytes, const void* sender,
                     CAudioParamLock* lock, const CAudioParamUpdateContext& context);
    // The text of a string element; empty for other types. The caller holds the lock.
    CString getStringValue(int32_t group, int32_t element) const;
    // Writes values back from the reset values (or the element defaults): every group for a
    // negative group, the whole group for element -1.
    void reset(int32_t group, int32_t element, CAudioParamLock* lock, const CAudioParamUpdateContext& context,
               bool fromFirst);
    // Writes the element defaults (group negative: every group; element -1: the whole group).
    void applyDefault(int32_t group, int32_t element, bool truncate, CAudioParamLock* lock,
                      const CAudioParamUpdateContext& context);

    // out = the saved entry: the definition's name, then the storage data set of the group (-1:
    // every group). Write errors are printed and dropped.
    void save(CByteArray& out, CAudioParamLock* lock, int32_t group);
    // Applies a saved entry: into the reset values, into every group (group -1) or into one
    // group or element. A failed read changes nothing and announces nothing.
    CError* load(const CByteArray& data, CAudioParamLock* lock, bool toResetValues,
                 const CAudioParamUpdateContext& context, int32_t group, int32_t element, bool truncate);

    // Gives the parameter its format and default values; the same information again does nothing.
    void setInfo(const CAudioParamInfo* info, CAudioParamLock* lock, const CAudioParamUpdateContext& context);
    // Appends a filter whose source this is and runs it once over the current state.
    void addFilter(CAudioParamFilter* filter, CAudioParamLock* lock);
    // Removes the first occurrence; the caller holds the lock.
    void removeFilter(CAudioParamFilter* filter);
    // Audio thread: a host's automation point of this parameter, queued for its audio copy, to
    // the filters that follow host points (CAudioParamFilter::queueHostPoint).
    void queueHostPointOfFilters(const CAudioParamUpdate& record) noexcept;
    // Filters of one source that follow host points, at most.
    static constexpr int32_t kMaxHostPointFilters = 4;

    // 1 when the parameter has its information, or now found it through the first remap
    // whose prefix begins the name (the rest of the name appended to its target, looked up
    // from the root of the shared tree).
    bool findDefinition(const CPtrArray<CDefNameRemap>& remaps, CAudioParamLock* lock,
                        const CAudioParamUpdateContext& context);
    // Registries whose preset name turns to "User" when an editor changes this parameter.
    void addRegistry(CAudioParamRegistry* registry);
    void removeRegistry(CAudioParamRegistry* registry);
    // Run before an editor's change: every listed registry whose presets this parameter takes
    // part in gets "User" as the preset name of the group. lock is this parameter's.
    void markPresetsModified(CAudioParamLock* lock, int32_t group, CAudioParamUndoData* undoData);
    // The registry this parameter selects presets of, or null. Read under the lock.
    CAudioParamRegistry* getLinkedRegistry() const noexcept { return linkedRegistry; }

    // A process listener: *out receives the audio-thread values, *groupMask its initial mask.
    // Only while no delivery runs on another thread (processes set up or torn down).
    CAudioParamListenerNode* addListener(const CAudioParamStorage** out, uint8_t* changed, uint32_t* groupMask,
                                         int32_t group, int32_t element);
    void removeListener(CAudioParamListenerNode* node);

    // The value at (group, element, value index), or the element default where the storage
    // has no such element.
    static double readValue(const CAudioParamStorage& storage, int32_t group, int32_t element, int32_t valueIndex);
    // A record of elements first..first+count of a group, in the storage's format and with its
    // items; the values are read only when count is above 0.
    static CAudioParamUpdate recordOf(const CAudioParamStorage& storage, int32_t group, int32_t first, int32_t count,
                                      bool truncate, const void* sender, const double* values) noexcept;

    CAudioParamCollector* getCollector() const noexcept { return collector; }
    // The full name, the collector's key; empty until the collector names the parameter.
    const CString& getName() const noexcept;
    const CAudioParamInfo* getInfo() const noexcept { return info.load(std::memory_order_acquire); }
    // Read under the parameter lock.
    const CAudioParamStorage& getValues() const noexcept { return values; }
    const CAudioParamStorage& getResetValues() const noexcept { return resetValues; }
    // Read by the audio thread only (and by tests while nothing processes).
    const CAudioParamStorage& getAudioValues() const noexcept { return audioValues; }
    // Audio thread: see settingWriteRun and writeRun.
    uint32_t getSettingWriteRun() const noexcept { return settingWriteRun; }
    uint32_t getWriteRun() const noexcept { return writeRun; }
    int32_t getFilterCount() const noexcept { return filters.getCount(); }

    // A filter source or destination is locked by the collector's filter-group mutex in place
    // of its own, so that filters locking their parameters in list order cannot deadlock
    // against a writer that already holds one of them. Set when a filter attaches, before it
    // locks anything; membership must not change while another thread holds the parameter.
    bool isFilterMember() const noexcept { return filterMember.load(std::memory_order_acquire); }
    void markFilterMember() noexcept { filterMember.store(true, std::memory_order_release); }

private:
    friend class CAudioParamCollector;
    friend class CAudioParamLock;

    // Applies records under a lock that is held.
    void applyLocked(const CAudioParamUpdate& update, CAudioParamLock* lock, const CAudioParamUpdateContext& context);
    void applyGapFilled(const CAudioParamUpdate& update, int32_t count, CAudioParamLock* lock,
                        const CAudioParamUpdateContext& context);
    void applyItemValue(int32_t group, int32_t element, CAudioParamData& items, int32_t id, int32_t dataType,
                        const void* sender, CAudioParamLock* lock, const CAudioParamUpdateContext& context);
    // Hands over, tells and filters a record that was stored directly (load of every group);
    // the linked registry hears of it only when tellRegistry.
    void announceLoaded(const CAudioParamUpdate& update, CAudioParamLock* lock, const CAudioParamUpdateContext& context,
                        bool tellRegistry);
    // The default of element e of a storage (element 0's when e has none); nullptr when the
    // storage has no defaults.
    static const double* elementDefault(const CAudioParamStorage& storage, int32_t element) noexcept;

    std::recursive_mutex mutex;
    CAudioParamCollector* collector = nullptr;
    // Not owned; written under the lock, read by the audio side of listeners without it.
    std::atomic<const CAudioParamInfo*> info{nullptr};
    const CString* name = nullptr;
    CAudioParamStorage values;
    CAudioParamStorage resetValues;
    // Filters whose source this is; not owned.
    CArray<CAudioParamFilter*> filters;
    // Those of them that follow host points, which the audio thread walks: in a list of its own
    // that takes no memory, guarded by the collector's listener-pool lock, as band layouts are
    // made and destroyed on the main thread while the audio thread processes.
    // The count is also read without the lock, so that a point of a parameter with none (most)
    // takes no lock at all.
    CAudioParamFilter* hostPointFilters[kMaxHostPointFilters] = {};
    std::atomic<int32_t> hostPointFilterCount{0};
    // Guarded by the collector's listener-pool lock.
    CAudioParamListenerNode* listenerHead = nullptr;
    CAudioParamListenerNode* listenerTail = nullptr;
    CAudioParamStorage audioValues;
    // Audio thread: the run of the graph (CAudioEnv::graphRuns) in which a write other than a
    // host's own value (its automation point, a value it set through the controller) last
    // reached the audio copy.
    uint32_t settingWriteRun = 0;
    // Audio thread: the run in which any write, a host's point too, last reached the audio copy.
    uint32_t writeRun = 0;
    // Writes queued for the audio copy by anyone but host automation from the audio thread;
    // changed under the collector's pending-update lock. An automation point left for the
    // editors' side notes it, and is dropped there when a later write has come in between.
    uint64_t queuedWrites = 0;
    // The index of the pending list by parameter: its latest entry there (the entries of one
    // parameter are chained backwards from it), valid while pendingGeneration is the collector's.
    // Guarded by the collector's pending-update lock.
    CAudioParamQueuedUpdate* pendingLatest = nullptr;
    uint64_t pendingGeneration = 0;
    std::atomic<bool> filterMember{false};
    // Written by setInfo and read by applyUpdate, both under the lock.
    CAudioParamRegistry* linkedRegistry = nullptr;
    std::recursive_mutex registryListMutex;
    CArray<CAudioParamRegistry*> registries;
};

} // namespace zel
