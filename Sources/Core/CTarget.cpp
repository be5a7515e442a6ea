/*
 * Ties a reference to an object of the tree by name: it works out the target's path from the owner
 * and keeps the owner's handlers listening for events at that path. bind fills the fields and
 * moves the recorded listeners to the new path, recordListener adds one more, and unbind takes
 * them off again before it empties the fields. The listeners map, targetPath and listenedName are
 * shared by all three and record what the owner has registered and where.
 */
#include "Core/CTarget.h"

#include <cstdio>

#include "Core/CConsole.h"
#include "Core/CError.h"

namespace zel {

namespace {

// One line on the console: "%s" fields take the one-byte form of the texts, the message is cut
// to 1,023 bytes.
void printLine(const char* format, const CString& a)
{
    char line[1024];
    std::snprintf(line, sizeof(line), format, CString::narrowed(a).narrowChars());
    consolePrint(line, true);
}

void printLine(const char* format, const CString& a, const CString& b)
{
    char line[1024];
    std::snprintf(line, sizeof(line), format, CString::narrowed(a).narrowChars(), CString::narrowed(b).narrowChars());
    consolePrint(line, true);
}

} // namespace

// targetPath stays empty in the copy, so unbind on an unbound copy skips the unregistering and
// leaves the original's listeners in place.
CTargetBase::CTargetBase(const CTargetBase& other)
    : CCheckedObject()
    , attrName(other.attrName)
    , changeEvent(other.changeEvent)
    , notifiedObject(other.notifiedObject)
    , required(other.required)
    , viewAreaFlag(other.viewAreaFlag)
    , defaultName(other.defaultName)
    , owner(other.owner)
{
    for (auto& n : other.listeners)
        listeners.findOrInsert(n.key)->value = n.value;
}

CString CTargetBase::getTargetName() const
{
    if (owner == nullptr || attrName.isEmpty())
        return defaultName;
    return owner->getAttrString(attrName);
}

void CTargetBase::bind(CObject* newOwner, const CString& newDefaultName, const CString& newChangeEvent,
                       CObject* notified, const CString& newAttrName)
{
    attrName = newAttrName;
    changeEvent = newChangeEvent;
    // With no separate object to notify, the change event runs on the owner.
    notifiedObject = notified != nullptr ? notified : newOwner;
    required = false;
    defaultName = newDefaultName;
    owner = newOwner;

    // Comes after the assignments because getTargetName works from attrName, defaultName and
    // owner.
    const CString name = getTargetName();
    if (owner == nullptr) {
        targetPath = CString::emptyString;
        listenedName = name;
        return;
    }
    targetPath = owner->getAbsolutePath(name);
    // Listeners move from the name the last bind registered them under to the new path.
    for (auto& n : listeners) {
        // listenedName still holds the previous name here and is overwritten only after the loop.
        // Going from "a" to "b", each event is taken off the path of "a" and registered under that
        // of "b".
        if (!listenedName.isEmpty())
            owner->unlistenObject(owner->getAbsolutePath(listenedName), n.key);
        if (!name.isEmpty())
            owner->listenObject(targetPath, n.key, n.value);
    }
    listenedName = name;
}

void CTargetBase::recordListener(const CString& event, const CString& handler)
{
    // Stored first, so that a listener recorded before there is an owner is registered by a later
    // bind. The same event again replaces its handler.
    listeners.findOrInsert(event)->value = handler;
    const CString name = getTargetName();
    if (!name.isEmpty() && owner != nullptr) {
        targetPath = owner->getAbsolutePath(name);
        owner->listenObject(targetPath, event, handler);
    }
    if (event == "view-area-update")
        viewAreaFlag = true;
}

void CTargetBase::unbind()
{
    // Unregistering needs owner, targetPath and the listeners, so it has to come before they are
    // cleared.
    if (!targetPath.isEmpty()) {
        if (owner != nullptr) {
            for (auto& n : listeners)
                owner->unlistenObject(targetPath, n.key);
        }
        targetPath = CString::emptyString;
    }
    attrName = CString::emptyString;
    changeEvent = CString::emptyString;
    notifiedObject = nullptr;
    required = false;
    listeners.clear();
    viewAreaFlag = false;
    defaultName = CString::emptyString;
    owner = nullptr;
}

// Nothing is returned, so errors are printed and released here; a failed change event does not
// stop the view-area request.
void CTargetBase::notifyChanged(CObject* targetObject)
{
    if (!changeEvent.isEmpty() && notifiedObject != nullptr) {
        if (CError* e = notifiedObject->runEvent(changeEvent)) {
            printErrors(e);
            releaseError(e);
        }
    }
    if (viewAreaFlag && targetObject != nullptr) {
        if (CError* e = targetObject->runEvent("request-view-area-updates")) {
            printErrors(e);
            releaseError(e);
        }
    }
}

void CTargetBase::reportMissing(const CString& name) const
{
    printLine("Target object not found: %s (attr: %s)", name, attrName);
    if (owner != nullptr)
        printLine("Owner: %s", owner->getFullName());
}

void CTargetBase::reportNullUse() const
{
    consolePrint("NULL pointer usage detected!", true);
    if (owner != nullptr)
        printLine("Owner: %s", owner->getFullName());
    printLine("ObjectName: %s", getTargetName());
}

} // namespace zel
