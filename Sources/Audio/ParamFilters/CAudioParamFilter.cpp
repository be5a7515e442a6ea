/*
 * Ties a set of source parameters to the destinations computed from them. Init resolves the names
 * into two ordered lists, attach enters the filter in each source's list, and from then on run
 * locks both lists and hands them to the subclass's transfer. Init must succeed before attach,
 * because attach and run size their stack arrays by the limit that init enforces. Locks are taken
 * in list order, sources before destinations, and given back in reverse.
 */
#include "Audio/ParamFilters/CAudioParamFilter.h"

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamUpdateContext.h"
#include "Core/CError.h"
#include "Core/CObject.h"
#include "Core/CString.h"

namespace zel {

CAudioParamFilter::~CAudioParamFilter()
{
    // A filter that was never attached, for example after a failed init, is in no source's list
    // and has nothing to undo.
    if (attached == 0)
        return;
    CAudioParamLock locks[kMaxParams];
    const int32_t n = sources.getCount();
    // All sources are locked before the first removal, in the same order as attach and run take
    // them.
    for (int32_t i = 0; i < n; ++i)
        locks[i].acquire(sources[i], nullptr);
    for (int32_t i = 0; i < n; ++i)
        sources[i]->removeFilter(this);
    for (int32_t i = n; i-- > 0;)
        locks[i].release();
}

CError* CAudioParamFilter::init(CObject* def, CAudioParamCollector* owner, const CPtrArray<CString>& sourceNames,
                                const CPtrArray<CString>& destinationNames)
{
    definition = def;
    collector = owner;
    // Without a definition the filter does not follow host points.
    followsPoints = def != nullptr && def->getAttrBool("follows-host-points") ? 1 : 0;
    if (followsPoints != 0 && !canFollowHostPoints())
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CAudioParamFilter_init_CannotFollowHostPoints This param filter cannot "
                             "follow host automation points on the audio thread (follows-host-points).");
    // All counts are checked before the first lookup, because a lookup may create the parameter; a
    // rejected filter therefore leaves none behind.
    const int32_t ns = sourceNames.getCount();
    const int32_t nd = destinationNames.getCount();
    if (ns < getRequiredSrcCount())
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CAudioParamFilter_init_NotEnoughSrcParams Not enough source parameters %1 "
                             "defined in the param filter (required %2).",
                             CString::fromInt(ns), CString::fromInt(getRequiredSrcCount()));
    // The lock and entry arrays in attach, run and the destructor hold kMaxParams elements, so a
    // tenth name would overrun them.
    if (ns > kMaxParams)
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CAudioParamFilter_init_TooManySrcParams Too many source parameters %1 defined "
                             "in the param filter.",
                             CString::fromInt(ns));
    if (nd < getRequiredDstCount())
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CAudioParamFilter_init_NotEnoughDstParams Not enough destination parameters %1 "
                             "defined in the param filter (required %2).",
                             CString::fromInt(nd), CString::fromInt(getRequiredDstCount()));
    if (nd > kMaxParams)
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CAudioParamFilter_init_TooManyDstParams Too many destination parameters %1 "
                             "defined in the param filter.",
                             CString::fromInt(nd));
    // List order follows name order, and transfer addresses its entries by these positions.
    for (const CString* name : sourceNames)
        sources.add(collector->findParamRemapped(*name));
    for (const CString* name : destinationNames)
        destinations.add(collector->findParamRemapped(*name));
    return nullptr;
}

void CAudioParamFilter::attach()
{
    // Members first, so that every lock below, and every later one, takes the group mutex.
    for (CAudioParam* p : sources)
        p->markFilterMember();
    for (CAudioParam* p : destinations)
        p->markFilterMember();
    CAudioParamLock sourceLocks[kMaxParams];
    CAudioParamLock destinationLocks[kMaxParams];
    const int32_t ns = sources.getCount();
    const int32_t nd = destinations.getCount();
    for (int32_t i = 0; i < ns; ++i)
        sourceLocks[i].acquire(sources[i], nullptr);
    for (int32_t i = 0; i < nd; ++i)
        destinationLocks[i].acquire(destinations[i], nullptr);
    // The filter is entered only once every source and destination is locked, and each source is
    // given the lock already held on it.
    for (int32_t i = 0; i < ns; ++i)
        sources[i]->addFilter(this, &sourceLocks[i]);
    // Tells the destructor that the sources now point to this filter and must be cleared of it.
    attached = 1;
    for (int32_t i = nd; i-- > 0;)
        destinationLocks[i].release();
    for (int32_t i = ns; i-- > 0;)
        sourceLocks[i].release();
}

void CAudioParamFilter::run(CAudioParamLock* callerLock, const CAudioParamUpdate& record,
                            const CAudioParamUpdateContext& context)
{
    // A write that enters at depth 0 passes filters at depths 0 to 15; the next one, at 16, is
    // refused. This ends a cycle such as A writing B and B writing A.
    if (context.filterDepth >= kMaxFilterDepth) {
        CError* e = ZEL_ADD_ERROR(nullptr, definition != nullptr ? definition->getFullName() : CString::emptyString,
                                  "@zelstr_CAudioParamFilter_run_RecursionLimit Parameter filters write each other "
                                  "in a cycle; the chain is cut after %1 filters.",
                                  CString::fromInt(kMaxFilterDepth));
        // There is no error result to return, so the message is printed here and the destinations
        // keep their values.
        printAndRelease(e);
        return;
    }
    CAudioParamFilterEntry sourceEntries[kMaxParams];
    CAudioParamFilterEntry destinationEntries[kMaxParams];
    const int32_t ns = sources.getCount();
    const int32_t nd = destinations.getCount();
    // The parameter whose update triggered this run, already locked by the caller; null when no
    // lock was passed.
    CAudioParam* written = callerLock != nullptr ? callerLock->getParam() : nullptr;
    // Entries are released by their destructors, destinations (declared last) first, each
    // array last to first.
    auto fill = [&](CAudioParamFilterEntry& entry, CAudioParam* param) {
        // Only the entry for the written parameter gets the caller's lock; the others pass null
        // and lock on their own.
        entry.lock.acquire(param, param == written ? callerLock : nullptr);
        entry.param = param;
        entry.info = param->getInfo();
        entry.values = &param->getValues();
        return entry.values->isFormatValid();
    };
    bool ready = true;
    // Stops at the first parameter without a valid format; the destinations are then not visited
    // and transfer is skipped.
    for (int32_t i = 0; i < ns && ready; ++i)
        ready = fill(sourceEntries[i], sources[i]);
    for (int32_t i = 0; i < nd && ready; ++i)
        ready = fill(destinationEntries[i], destinations[i]);
    if (ready) {
        // Writes made by transfer carry a depth one higher, so filters attached to the
        // destinations count towards the same limit.
        CAudioParamUpdateContext inner{nullptr, context.changeList, context.immediate,
                                       uint8_t(context.filterDepth + 1)};
        inner.hostsOwn = context.hostsOwn;
        transfer(sourceEntries, destinationEntries, record, inner);
    }
    // Also reached when a fill failed, since the locks up to and including the failing entry are
    // held by then.
    for (int32_t i = nd; i-- > 0;)
        destinationEntries[i].lock.release();
    for (int32_t i = ns; i-- > 0;)
        sourceEntries[i].lock.release();
}

} // namespace zel
