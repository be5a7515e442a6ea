#pragma once

#include <type_traits>

#include "Core/CCheckedObject.h"
#include "Core/CObject.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"

namespace zel {

// The part of a typed reference that does not depend on the target's class.
class CTargetBase : public CCheckedObject {
public:
    // The target's path as the reference sees it now: the owner's attribute when the reference
    // has an attribute name and an owner, else the default name. An attribute the owner lacks
    // gives the empty name (the default name is no fallback for it).
    CString getTargetName() const;

    bool isRequired() const noexcept { return required; }
    void setRequired(bool on) noexcept { required = on; }
    CObject* getOwner() const noexcept { return owner; }

    // How the reference is bound, for the owners' contracts to be checked from outside.
    const CString& getAttrName() const noexcept { return attrName; }
    const CString& getDefaultName() const noexcept { return defaultName; }
    const CString& getChangeEvent() const noexcept { return changeEvent; }
    CObject* getNotifiedObject() const noexcept { return notifiedObject; }
    // The full name the listeners are registered under; empty when none are.
    const CString& getTargetPath() const noexcept { return targetPath; }
    // Target event to the owner's handler event, in ascending order of event name.
    const CTreeMap<CString, CString>& getListeners() const noexcept { return listeners; }

protected:
    CTargetBase() noexcept = default;
    // Copies everything but the registrations: the copy's target path and listened name are
    // empty, so it registers and unregisters nothing.
    CTargetBase(const CTargetBase& other);
    CTargetBase& operator=(const CTargetBase&) = delete;
    ~CTargetBase() = default;

    void bind(CObject* newOwner, const CString& newDefaultName, const CString& newChangeEvent,
              CObject* notified, const CString& newAttrName);
    void recordListener(const CString& event, const CString& handler);
    void unbind();
    // Runs the change event, and the view-area request on targetObject when asked for.
    void notifyChanged(CObject* targetObject);
    void reportMissing(const CString& name) const;
    void reportNullUse() const;

    CString attrName;
    CString changeEvent;
    CObject* notifiedObject = nullptr;
    bool required = false;
    CString targetPath; // full name the listeners are registered under
    CTreeMap<CString, CString> listeners; // target event to owner handler event
    bool viewAreaFlag = false;
    CString defaultName;
    CString listenedName;
    CObject* owner = nullptr;
};

template <class T>
class CTarget;

// Typed reference from an owner object to another object of the tree, named by a path (the
// text of one of the owner's attributes, or a default path). Every access finds the object by
// path and casts it to T again: nothing is cached between accesses. The last result is kept
// only to run the change event when the target changes.
//
// Used on the thread that runs the owner's initialisation and events; no lock.
template <class T>
class CTarget<T*> : public CTargetBase {
public:
    CTarget() noexcept = default;
    CTarget(const CTarget& other) : CTargetBase(other), target(other.target) {}
    CTarget& operator=(const CTarget&) = delete;
    virtual ~CTarget() { reset(); }

    // Binds the reference; moves the recorded listeners from the last listened name to the new
    // path; runs the change event. Clears the required flag.
    void init(CObject* newOwner, const CString& newDefaultName, const CString& newChangeEvent,
              CObject* notified, const CString& newAttrName)
    {
        target = nullptr;
        bind(newOwner, newDefaultName, newChangeEvent, notified, newAttrName);
        onTargetChanged();
    }

    // Subscribes the owner's handler event to an event of the target (now when bound).
    void listen(const CString& event, const CString& handler) { recordListener(event, handler); }

    // Finds the target now; runs the change event when it differs from the last result.
    T* resolve()
    {
        if (owner == nullptr) {
            if (required)
                reportMissing(defaultName);
            return nullptr;
        }
        const CString name = getTargetName();
        CObject* found = owner->findObject(name);
        T* candidate = found != nullptr ? castTarget(found) : nullptr;
        if (candidate != target) {
            target = candidate;
            onTargetChanged();
        }
        if (required && target == nullptr)
            reportMissing(name);
        return target;
    }

    // resolve, and a report when nothing is found, whatever the required flag says.
    T* getChecked()
    {
        if (T* t = resolve())
            return t;
        reportNullUse();
        return nullptr;
    }

    void onTargetChanged() { notifyChanged(target != nullptr ? asObject(target) : nullptr); }

    // Unregisters the owner's listeners and empties the reference.
    void reset()
    {
        unbind();
        target = nullptr;
    }

    // The last result; compared with later results only, never used by the reference itself.
    T* getLastTarget() const noexcept { return target; }

private:
    static T* castTarget(CObject* found)
    {
        if constexpr (std::is_same_v<T, CObject>)
            return found;
        else
            return dynamic_cast<T*>(found);
    }

    static CObject* asObject(T* t)
    {
        if constexpr (std::is_base_of_v<CObject, T>)
            return t;
        else
            return dynamic_cast<CObject*>(t);
    }

    T* target = nullptr;
};

} // namespace zel
