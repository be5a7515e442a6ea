/*
 * Fires many update timers of one rate from a single platform timer. fileTimer finds or makes the
 * group for a timer's interval under a host and adds it there, while unfileTimer takes it out and
 * disposes of a group left empty. Each tick of the child timer walks a copy of the member list, so
 * handlers may add, remove or destroy during the walk. Two pointers into that running pass, firing
 * and passGone, let the other methods and the destructor reach it, and both are null between
 * passes.
 */
#include "UI/CUpdateTimerGroup.h"

#include "Core/CAttrMap.h"
#include "UI/CUpdateTimer.h"
#include "UI/CUpdateTimerHost.h"

namespace zel {

namespace {

bool removeFrom(CArray<CUpdateTimer*>& list, CUpdateTimer* timer) noexcept
{
    for (int32_t i = 0; i < list.getCount(); ++i) {
        if (list[i] == timer) {
            list.removeAt(i);
            return true;
        }
    }
    return false;
}

} // namespace

void CUpdateTimerGroup::declareAttributes(CClassDescriptor* descriptor)
{
    CObject::declareAttributes(descriptor);
    static const CSchemaEntry schema[] = {
        ZEL_EVENT(CUpdateTimerGroup, "system-timer-tick", onSystemTimerTick),
    };
    descriptor->declare(schema);
}

CUpdateTimerGroup::~CUpdateTimerGroup()
{
    if (passGone != nullptr)
        *passGone = true;
}

CError* CUpdateTimerGroup::init()
{
    if (CError* e = CObject::init())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    intervalMs = getAttrInt("interval");
    paceMs = intervalMs;
    CString timerTag = getAttrString("timer-tag");
    // The document's template names the framework timer; a group made without it uses that.
    if (timerTag.isEmpty())
        timerTag = CString("core:timer");
    CAttrMap timerAttrs;
    timerAttrs.setDouble("interval", intervalMs * 0.001);
    CObject* timer = nullptr;
    if (CError* e = createChild(timer, timerTag, CString("system-timer"), false, &timerAttrs))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    paceTimer = timer;
    systemTimer.init(this, CString(".system-timer"), CString::emptyString, nullptr, CString::emptyString);
    // The child's tick arrives as system-timer-tick, which the schema above binds to
    // onSystemTimerTick.
    systemTimer.listen(CString("tick"), CString("system-timer-tick"));
    return nullptr;
}

void CUpdateTimerGroup::deinit()
{
    // Members outlive a group only while the whole editor is torn down; they must not leave a
    // group that is gone.
    for (CUpdateTimer* t : timers)
        t->group = nullptr;
    timers.clear();
    // Empties the list local to a running onSystemTimerTick, so its loop fires nobody else.
    // passGone stays set for the destructor to raise.
    if (firing != nullptr)
        firing->clear();
    firing = nullptr;
    paceTimer = nullptr;
    systemTimer.reset();
    CObject::deinit();
}

// With orders 30, 20, 10, a new 20 gets index 1, giving 30, new 20, old 20, 10; taken from the
// end, the old 20 fires before the new one. A timer added during a pass is not in that pass's copy
// and waits for the next tick.
CError* CUpdateTimerGroup::addTimer(CUpdateTimer* timer)
{
    int32_t at = timers.getCount();
    for (int32_t i = 0; i < timers.getCount(); ++i) {
        if (timers[i]->order <= timer->order) {
            at = i;
            break;
        }
    }
    timers.add(timer);
    for (int32_t i = timers.getCount() - 1; i > at; --i)
        timers[i] = timers[i - 1];
    timers[at] = timer;
    timer->group = this;
    destroyAfterPass = false;
    return nullptr;
}

void CUpdateTimerGroup::removeTimer(CUpdateTimer* timer)
{
    removeFrom(timers, timer);
    // A timer that already belongs to another group keeps that link.
    if (timer->group == this)
        timer->group = nullptr;
    if (firing != nullptr) {
        removeFrom(*firing, timer);
        if (firing->isEmpty())
            firing = nullptr;
    }
}

CError* CUpdateTimerGroup::onSystemTimerTick()
{
    if (timers.isEmpty())
        return nullptr;
    CArray<CUpdateTimer*> list(timers);
    bool gone = false;
    firing = &list;
    passGone = &gone;
    while (firing != nullptr && !list.isEmpty()) {
        CUpdateTimer* timer = list[list.getCount() - 1];
        list.removeAt(list.getCount() - 1);
        // Cleared before the last tick, so a removeTimer called by that handler leaves the list
        // alone; isFiring stays true through passGone.
        if (list.isEmpty())
            firing = nullptr;
        CError* e = timer->tick();
        // The flag lives on the stack, so it can be read after the group is gone; it must be
        // tested before any member is touched.
        if (gone) {
            // Destroyed by a handler, perhaps with the whole editor: nothing of it is left to
            // use, only the error to hand on.
            return e != nullptr ? ZEL_PASS_ERROR(e) : nullptr;
        }
        if (e != nullptr) {
            // Both pointers refer to locals of this call and must not outlive it.
            firing = nullptr;
            passGone = nullptr;
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        }
    }
    firing = nullptr;
    passGone = nullptr;
    if (auto* shared = dynamic_cast<CUpdateTimerHost*>(parent))
        shared->onTimerPass(this);
    if (destroyAfterPass && timers.isEmpty())
        destroy();
    return nullptr;
}

CError* CUpdateTimerGroup::setPace(int32_t ms)
{
    // Before init and after deinit there is no platform timer, and the call changes nothing.
    if (ms == paceMs || paceTimer == nullptr)
        return nullptr;
    paceMs = ms;
    if (CError* e = paceTimer->setAttrDouble(CString("interval"), ms * 0.001, true))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CUpdateTimerGroup* CUpdateTimerGroup::findGroup(const CObject* host, int32_t ms)
{
    for (CObject* child : host->children) {
        auto* g = dynamic_cast<CUpdateTimerGroup*>(child);
        if (g != nullptr && g->intervalMs == ms && g->initState >= kStateInit)
            return g;
    }
    return nullptr;
}

// The timer must not be in a group already, since addTimer overwrites its link without leaving the
// old group.
CError* CUpdateTimerGroup::fileTimer(CObject* host, CUpdateTimer* timer)
{
    CUpdateTimerGroup* g = findGroup(host, timer->intervalMs);
    if (g == nullptr) {
        CAttrMap attrs;
        attrs.setInt("interval", timer->intervalMs);
        CError* e = host->createChild(g, CString("ui:update-timer-group"), CString("update-timer-group"), false,
                                      &attrs);
        if (e != nullptr) {
            // A half-made group would hold a timer that never ticks.
            if (g != nullptr)
                g->destroy();
            timer->intervalMs = -1;
            return ZEL_ADD_ERROR(e, timer->getFullName(), CString::emptyString);
        }
        // A new rate starts something that may need it: an idle editor takes up its pace again.
        if (auto* shared = dynamic_cast<CUpdateTimerHost*>(host))
            shared->keepPace();
    }
    return g->addTimer(timer);
}

void CUpdateTimerGroup::unfileTimer(CUpdateTimer* timer)
{
    // Read first, because removeTimer clears the timer's link.
    CUpdateTimerGroup* g = timer->group;
    if (g == nullptr)
        return;
    g->removeTimer(timer);
    if (!g->timers.isEmpty())
        return;
    // A running pass still uses the group's members after the handler returns, so
    // onSystemTimerTick destroys it at its end.
    if (g->isFiring())
        g->destroyAfterPass = true;
    else
        g->destroy();
}

} // namespace zel
