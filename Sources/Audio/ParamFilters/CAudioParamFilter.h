#pragma once

#include <cstdint>

#include "Audio/CAudioParamLock.h"
#include "Core/CArray.h"
#include "Core/CCheckedObject.h"
#include "Core/CPtrArray.h"

namespace zel {

class CAudioParam;
class CAudioParamCollector;
class CAudioParamInfo;
class CAudioParamStorage;
class CError;
class CObject;
class CString;
struct CAudioParamUpdate;
struct CAudioParamUpdateContext;

// What transfer receives for each source and destination.
struct CAudioParamFilterEntry {
    CAudioParam* param = nullptr;
    const CAudioParamInfo* info = nullptr;
    const CAudioParamStorage* values = nullptr;
    // The entry's lock; reuses the caller's lock for the parameter being written.
    CAudioParamLock lock;
};

// Keeps its destinations derived from its sources: it runs inside every update of a source,
// on the writer's thread, and writes the destinations through the normal update path.
//
// Its sources and destinations are members of the collector's filter group: their locks are
// the group mutex, so locking every source and destination in list order while the writer
// already holds one of them cannot deadlock against another writer doing the same.
class CAudioParamFilter : public CCheckedObject {
public:
    // A filter has at most this many sources and at most this many destinations.
    static constexpr int32_t kMaxParams = 9;
    // The longest chain of filters one write passes through.
    static constexpr int32_t kMaxFilterDepth = 16;

    CAudioParamFilter() noexcept = default;
    // Detaches from the sources.
    virtual ~CAudioParamFilter();
    CAudioParamFilter(const CAudioParamFilter&) = delete;
    CAudioParamFilter& operator=(const CAudioParamFilter&) = delete;

    // Checks the name counts and finds (or creates) every parameter through the renames.
    virtual CError* init(CObject* definition, CAudioParamCollector* collector, const CPtrArray<CString>& sourceNames,
                         const CPtrArray<CString>& destinationNames);
    virtual int32_t getRequiredSrcCount() const = 0;
    virtual int32_t getRequiredDstCount() const = 0;
    // Computes and writes the destinations; every entry's lock is held.
    virtual void transfer(CAudioParamFilterEntry* sources, CAudioParamFilterEntry* destinations,
                          const CAudioParamUpdate& record, const CAudioParamUpdateContext& context) = 0;

    // Audio thread: a host's automation point of `source` that the audio thread queued for the
    // source's audio copy itself. A filter defined to follow host points ("follows-host-points")
    // queues its destinations' audio copies beside the point, worked out there without taking
    // memory or a lock that a main thread holds for long, so that they are heard with the point
    // in a host that never turns the main thread too. The main thread's transfer follows as
    // usual and writes the same values, which then change nothing the audio copies hold.
    virtual void queueHostPoint(CAudioParam* /*source*/, const CAudioParamUpdate& /*record*/) noexcept {}
    // Whether the class can follow host points (queueHostPoint): only those may be defined so.
    virtual bool canFollowHostPoints() const noexcept { return false; }
    bool followsHostPoints() const noexcept { return followsPoints != 0; }

    // Enters the filter in its sources' lists, which runs it once per source with information.
    void attach();
    // Locks sources then destinations (reusing the caller's lock), and transfers when every one
    // of them has a format.
    void run(CAudioParamLock* callerLock, const CAudioParamUpdate& record, const CAudioParamUpdateContext& context);

    const CArray<CAudioParam*>& getSources() const noexcept { return sources; }
    const CArray<CAudioParam*>& getDestinations() const noexcept { return destinations; }

protected:
    uint8_t attached = 0;
    // Read from the definition by init.
    uint8_t followsPoints = 0;
    CObject* definition = nullptr;
    CAudioParamCollector* collector = nullptr;
    CArray<CAudioParam*> sources;
    CArray<CAudioParam*> destinations;
};

} // namespace zel
