/*
 * Runs a tree of named objects that hold attributes, follow each other's attributes as schemes and
 * exchange events by full name. addChild creates a node and links it to its parent; init then
 * collects attributes and initAttrs runs the handlers that were queued meanwhile. A text setter
 * resolves references, stores the value, passes it to bindAttrHandler and then to the objects that
 * use this one as a scheme. Scheme links are recorded on both sides, so destroy has to end them
 * before the object is deleted. A read-only object ignores setters without an error but reports
 * one when a child is added.
 */
#include "Core/CObject.h"

#include <atomic>
#include <cstdio>

#include "Core/CConsole.h"
#include "Core/CObjectContext.h"
#include "Core/CObjectEventBridge.h"
#include "Core/CPtrArray.h"
#include "Core/CTemplateRecord.h"

// Passes a callee's error on with this line's location and the object's full name.
#define ZEL_PASS_ON(e) ZEL_ADD_ERROR((e), getFullName(), ::zel::CString::emptyString)

namespace zel {

namespace {

// The release on store pairs with the acquire on load: a thread that sees the pointer also sees
// what was written to the object before it was published.
std::atomic<CObject*> sharedObject{nullptr};

// Scheme links can form cycles (a's x follows b's y, b's y follows a's x); propagation stops
// at this depth instead of recursing without end.
constexpr int kMaxSchemeDepth = 32;
// Counts the notifySchemeDependents calls nested on this thread across all objects, since a cycle
// passes through several of them.
thread_local int schemeDepth = 0;

// Substitutions a text may take beyond one per brace it starts with. Each reference of the
// original text is replaced once, and a replacement may bring nested references; more than
// this many rounds means the references lead back to themselves.
constexpr int32_t kMaxReferenceDepth = 32;

int32_t indexOf(const CString& s, uint32_t c, int32_t start = 0)
{
    for (int32_t i = start; i < s.length(); ++i)
        if (s.charAt(i) == c)
            return i;
    return -1;
}

int32_t lastIndexOf(const CString& s, uint32_t c)
{
    for (int32_t i = s.length() - 1; i >= 0; --i)
        if (s.charAt(i) == c)
            return i;
    return -1;
}

bool startsWithShared(const CString& path)
{
    // The prefix is 8 characters long, which is also where findObject and getAbsolutePath start
    // reading the rest of the path.
    static const char prefix[] = "shared::";
    if (path.length() < 8)
        return false;
    for (int32_t i = 0; i < 8; ++i)
        if (path.charAt(i) != uint32_t(uint8_t(prefix[i])))
            return false;
    return true;
}

// Prints message, followed by " // " and context when context is not empty, as
// formatted messages of the object model are printed: the message cut to 1,023 bytes, the
// whole line to 1,279.
void printWithContext(const char* message, const CString& context)
{
    if (context.isEmpty()) {
        consolePrint(message, true);
        return;
    }
    char line[1280];
    // The narrowed temporary lives until the end of this statement, so its characters stay valid
    // for the whole call. snprintf cuts a line that is too long and still ends it with a zero.
    std::snprintf(line, sizeof(line), "%s // %s", message, CString::narrowed(context).narrowChars());
    consolePrint(line, true);
}

// Base name and instance number of a child name: "knob#2" gives ("knob", 2); text after "#"
// that is not a number reads as 0.
void splitInstance(const CString& name, CString& base, int32_t& instance)
{
    const int32_t hash = indexOf(name, '#');
    if (hash < 0) {
        base = name;
        instance = 0;
        return;
    }
    base = name.mid(0, hash);
    instance = name.mid(hash + 1).parseInt(0);
}

} // namespace

CObject* CObject::getSharedObject() noexcept
{
    return sharedObject.load(std::memory_order_acquire);
}

void CObject::setSharedObject(CObject* object) noexcept
{
    sharedObject.store(object, std::memory_order_release);
}

// A new object is its own root and uses the default class's handler and event tables. addChild
// puts in the tables of the tag's creator only after construction, so a constructor cannot count
// on them.
CObject::CObject()
    : attrHandlers(&CClassDescriptor::getDefault().attrHandlers)
    , events(&CClassDescriptor::getDefault().events)
    , root(this)
{
}

// The context belongs to the root of the tree alone. Children share the pointer, and because
// detaching leaves their parent field set, deleting a child does not delete the context.
CObject::~CObject()
{
    if (parent == nullptr && context != nullptr) {
        delete context;
        context = nullptr;
    }
    delete templateRecord;
    templateRecord = nullptr;
}

void CObject::declareAttributes(CClassDescriptor* descriptor)
{
    static const CSchemaEntry schema[] = {
        ZEL_EVENT_PARAMS(CObject, "release-child-bridged", onReleaseChildBridged),
    };
    descriptor->declare(schema);
}

// insert refuses a tag that is already taken. That becomes an error here, so a clash of tags shows
// at registration and not later in addChild.
CError* CObject::registerCreator(const CString& tag, CCreateFunction create, CClassDescriptor* descriptor,
                                 CDeclareAttributesFunction declare)
{
    if (!CCreatorRegistry::insert(tag, create, descriptor, declare)) {
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CObject_registerCreator Creator for '%1' has already been registered.",
                             tag);
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Lifecycle

CError* CObject::init()
{
    // The template's attributes go in first and the initial map second, so where both name an
    // attribute the map's value stands. setAttrs is told not to run handlers; they stay queued
    // until initAttrs.
    if (templateSource != nullptr && templateSource->templateRecord != nullptr) {
        const CTemplateBodyReader* reader = CTemplateRecord::getBodyReader();
        if (reader != nullptr && reader->applyAttributes != nullptr) {
            if (CError* e = reader->applyAttributes(this, *templateSource->templateRecord))
                return ZEL_PASS_ON(e);
        }
    }
    if (initAttrMap != nullptr) {
        if (CError* e = setAttrs(initAttrMap, false))
            return ZEL_PASS_ON(e);
    }
    initState = kStateInit;
    return nullptr;
}

CError* CObject::initAttrs()
{
    // The queued handlers run before the template's children are made, so the children are created
    // under an object whose own attributes have already taken effect.
    if (CError* e = runPendingAttrHandlers())
        return ZEL_PASS_ON(e);
    initState = kStateAttrs;
    if (templateSource != nullptr && templateSource->templateRecord != nullptr) {
        const CTemplateBodyReader* reader = CTemplateRecord::getBodyReader();
        if (reader != nullptr && reader->createChildren != nullptr) {
            if (CError* e = reader->createChildren(this, *templateSource->templateRecord))
                return ZEL_PASS_ON(e);
        }
    }
    return nullptr;
}

CError* CObject::initChilds()
{
    // While no shared object is set, the object is closed to changes here; once one exists,
    // objects leave this step writable. Attributes and children must therefore be in place before
    // this call in the first case.
    readOnly = getSharedObject() == nullptr ? 1 : 0;
    initState = kStateChilds;
    return nullptr;
}

CError* CObject::onChildAdded(CObject*)
{
    return nullptr;
}

// Unlinks the child from the child list, the name index and the templates without deleting it. It
// reads the child's full name, so it must run while the child's attributes still exist; destroy
// therefore detaches before it deletes.
void CObject::removeChild(CObject* child)
{
    for (int32_t i = 0; i < children.getCount(); ++i) {
        if (children[i] == child) {
            children.removeAt(i);
            break;
        }
    }
    removeChildName(child);
    if (child->templateRecord != nullptr) {
        // The short name is tried first. The pointer check keeps a different template of the same
        // name from being removed, and the scan below then finds an entry filed under some other
        // name.
        auto* node = templates.find(child->getShortName());
        if (node != nullptr && node->value == child) {
            templates.remove(node);
        } else {
            for (auto& t : templates) {
                if (t.value == child) {
                    templates.remove(&t);
                    break;
                }
            }
        }
    }
}

void CObject::removeChildName(CObject* child)
{
    CString base;
    int32_t instance = 0;
    splitInstance(child->getShortName(), base, instance);
    if (auto* names = childNames.find(base)) {
        auto* entry = names->value.find(instance);
        if (entry != nullptr && entry->value == child) {
            // A base name is dropped together with its last instance, so that no empty instance
            // lists stay behind in childNames.
            names->value.remove(entry);
            if (names->value.isEmpty())
                childNames.remove(names);
            return;
        }
    }
    // The short name no longer leads to the child (a name with "." in it, or a changed
    // "full-name"): find it by pointer, so no entry is left pointing at a deleted child.
    for (auto& names : childNames) {
        for (auto& entry : names.value) {
            if (entry.value == child) {
                names.value.remove(&entry);
                if (names.value.isEmpty())
                    childNames.remove(&names);
                return;
            }
        }
    }
}

// Ends the object's listening and its scheme links. Each link is recorded on both sides, so the
// opposite entry is removed in both directions; one left behind would make notifySchemeDependents
// call a deleted object. The object's own scheme maps are left filled, since destroy deletes them
// with the object.
void CObject::deinit()
{
    unlistenAll();
    for (auto& s : schemesUsed) {
        if (auto* node = s.key->schemeDependents.find(this))
            s.key->schemeDependents.remove(node);
    }
    for (auto& d : schemeDependents) {
        if (auto* node = d.key->schemesUsed.find(this))
            d.key->schemesUsed.remove(node);
    }
}

void CObject::unlistenAll()
{
    // The context is told first, because the event keys passed to it are gone after clear. The
    // sender nodes stay, empty, so the walk over listens is not disturbed.
    for (auto& senderNode : listens) {
        if (context != nullptr) {
            for (auto& eventNode : senderNode.value)
                context->removeListener(this, senderNode.key, eventNode.key);
        }
        senderNode.value.clear();
    }
}

void CObject::makeTreeReadOnly() noexcept
{
    readOnly = 1;
    for (CObject* child : children)
        child->makeTreeReadOnly();
}

void CObject::detachFromParent()
{
    if (parent != nullptr)
        parent->removeChild(this);
}

// The order matters: deinit runs while parent, context and schemes are still linked, then the
// children go from last to first, then the parent's lists are corrected, and only then is the
// object deleted. Nothing may touch the object after this call.
void CObject::destroy()
{
    deinit();
    // Each child detaches itself while it is destroyed, so walk a copy.
    CArray<CObject*> copy(children);
    for (int32_t i = copy.getCount(); i > 0; --i)
        copy[i - 1]->destroy();
    detachFromParent();
    delete this;
}

// Asks for destruction by posting an event to the parent, whose onReleaseChildBridged finds this
// object by the full name given as sender. A root has no parent to ask, so nothing happens there;
// without an event bridge the request is dropped.
void CObject::releaseBridged()
{
    if (parent == nullptr)
        return;
    CAttrMap params;
    parent->postListenerEvent(getFullName(), "release-child-bridged", &params);
}

// The object is looked up by name when the event arrives and not held by pointer, so a request for
// one that is already gone does nothing. Null params read as an empty path, for which findObject
// returns null.
CError* CObject::onReleaseChildBridged(CAttrMap* params)
{
    const CString path = params != nullptr ? params->getText("sender") : CString();
    if (CObject* victim = findObject(path))
        victim->destroy();
    return nullptr;
}

// Makes the object the top of its own tree. It takes ownership of newContext, which the destructor
// deletes because parent is null.
void CObject::initRoot(CObjectContext* newContext)
{
    parent = nullptr;
    root = this;
    initAttrMap = nullptr;
    templateSource = nullptr;
    attrHandlers = &CClassDescriptor::getDefault().attrHandlers;
    events = &CClassDescriptor::getDefault().events;
    pendingHandlers = nullptr;
    setContext(newContext);
}

// The object takes an id from every context it is given; postListenerEvent sends that id along as
// "listener-id".
void CObject::setContext(CObjectContext* newContext)
{
    context = newContext;
    objectId = newContext != nullptr ? newContext->takeObjectId() : kNoObjectId;
}

uint32_t CObject::getContextSerial() const
{
    // Serials start at 1, so 0 tells a tree without context.
    return context != nullptr ? context->getSerial() : 0;
}

// Handlers are held back until every value of the map is stored, so a handler run from here can
// read the other attributes whatever the order of the map.
CError* CObject::setAttrs(CAttrMap* map, bool runHandlers)
{
    if (readOnly)
        return nullptr;
    for (auto& node : *map) {
        if (CError* e = setAttrValue(node.key, &node.value, false))
            return ZEL_PASS_ON(e);
    }
    if (runHandlers) {
        if (CError* e = runPendingAttrHandlers())
            return ZEL_PASS_ON(e);
    }
    return nullptr;
}

CObject* CObject::findTemplate(const CString& name) const
{
    // The nearest entry wins. An entry whose value is null ends the climb and so hides the entries
    // of ancestors further up, but the shared object is still asked afterwards.
    for (const CObject* o = this; o != nullptr; o = o->parent) {
        if (auto* node = o->templates.find(name)) {
            if (node->value != nullptr)
                return node->value;
            break;
        }
    }
    CObject* shared = getSharedObject();
    if (shared != nullptr) {
        if (auto* node = shared->templates.find(name))
            return node->value;
    }
    return nullptr;
}

// Tells only whether an entry exists: one with a null value counts here, although findTemplate may
// return null for the same name.
bool CObject::hasTemplate(const CString& name) const
{
    for (const CObject* o = this; o != nullptr; o = o->parent)
        if (o->templates.find(name) != nullptr)
            return true;
    CObject* shared = getSharedObject();
    return shared != nullptr && shared->templates.find(name) != nullptr;
}

CError* CObject::addChild(CObject*& child, const CString& childTag, const CString& name, bool useTemplates)
{
    if (readOnly) {
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CObject_addChild_ReadOnly Error adding child to read-only object.");
    }

    // A child made from a template gets the class of the template's base tag. When no template is
    // found, or it has no record, the requested tag itself names the class.
    CObject* templ = useTemplates ? findTemplate(childTag) : nullptr;
    const CString classTag =
        templ != nullptr && templ->templateRecord != nullptr ? templ->templateRecord->baseTag : childTag;

    CObject* made = nullptr;
    const CCreatorEntry* creator = CCreatorRegistry::find(classTag);
    if (creator != nullptr) {
        made = creator->create();
        if (made == nullptr) {
            return ZEL_ADD_ERROR(nullptr, getFullName(),
                                 "@zelstr_CObject_addChild_CreateError Object of tag '%1' could not be created.",
                                 classTag);
        }
        made->attrHandlers = &creator->descriptor->attrHandlers;
        made->events = &creator->descriptor->events;
        made->pendingHandlers = nullptr;
    } else {
        // A tag without a creator is not an error: it becomes a plain CObject that can still hold
        // attributes and children. A message is printed unless the tag is "template" or "content".
        made = new CObject;
        if (!(classTag == "template") && !(classTag == "content")) {
            char message[1024];
            std::snprintf(message, sizeof(message), "Creating CObject '%s' (tag '%s')",
                          CString::narrowed(name).narrowChars(), CString::narrowed(classTag).narrowChars());
            printWithContext(message, getFullName());
        }
    }

    made->parent = this;
    made->setContext(context);
    made->root = root;
    // With both a template and a creator the object carries the tag of the class; otherwise it
    // keeps the tag it was asked for.
    made->tag = templ != nullptr && creator != nullptr ? classTag : childTag;
    made->templateSource = templ;
    made->initAttrMap = nullptr;
    // The caller gets the pointer already here, so it has the child even when onChildAdded fails
    // below. The child stays linked in the tree in that case.
    child = made;

    // Unique name: a taken instance number becomes the largest in use plus one.
    CString base;
    int32_t instance = 0;
    splitInstance(name, base, instance);
    auto& instances = childNames.findOrInsert(base)->value;
    // With knob, knob#1 and knob#5 present, another "knob" reads as instance 0, which is taken,
    // and becomes knob#6. A free number asked for directly, such as knob#3, is kept.
    if (instances.find(instance) != nullptr) {
        instance = instances.last()->key;
        if (instance < INT32_MAX) {
            ++instance;
        } else {
            // No number above the largest: take the lowest free one.
            instance = 0;
            while (instances.find(instance) != nullptr)
                ++instance;
        }
    }
    instances.findOrInsert(instance)->value = made;
    // Instance 0 is written without a number, so "knob#0" and "knob" are the same name.
    CString childName = base;
    if (instance != 0) {
        childName.appendChar('#');
        childName.append(CString::fromInt(instance));
    }

    const CString& parentName = getFullName();
    CAttrValue& fullName = made->attrs.findOrInsert("full-name");
    fullName.setText(parentName.isEmpty() ? childName : CString::concat(CString::concat(parentName, "."), childName));
    // Cache the text form now: other threads read listeners' full names during deliveries, and
    // a name typed as a number would otherwise be converted (written) on first read.
    fullName.asText();

    children.add(made);

    // The hook comes last, so that an override finds the child named, linked and reachable by
    // path.
    if (CError* e = onChildAdded(made))
        return ZEL_PASS_ON(e);
    return nullptr;
}

// True only for objects strictly below path; an empty path contains everything. The test for the
// dot keeps "ab" from counting as inside "a", while "a.b" does.
bool CObject::isInsidePath(const CString& path) const
{
    if (path.isEmpty())
        return true;
    const CString& full = getFullName();
    const int32_t n = path.length();
    if (full.length() <= n || full.charAt(n) != '.')
        return false;
    for (int32_t i = 0; i < n; ++i)
        if (full.charAt(i) != path.charAt(i))
            return false;
    return true;
}

bool CObject::isAtOrInsidePath(const CString& path) const
{
    return path.isEmpty() || getFullName() == path || isInsidePath(path);
}

// ---------------------------------------------------------------------------------------------
// Paths

CObject* CObject::findObject(const CString& path) const
{
    const int32_t length = path.length();
    if (length == 0)
        return nullptr;

    // The first character picks the start: "." and "^" begin at this object, "shared::" at the
    // shared object, and anything else, with or without a leading "/", at the root.
    CObject* current = nullptr;
    int32_t pos = 0;
    const uint32_t first = path.charAt(0);
    if (first == '.' || first == '^') {
        current = const_cast<CObject*>(this);
    } else if (startsWithShared(path)) {
        current = getSharedObject();
        if (current == nullptr)
            return nullptr;
        pos = 8;
    } else {
        current = root;
        pos = first == '/' ? 1 : 0;
    }

    int32_t nameStart = pos;
    // The loop runs one step past the end, so that the last name is looked up like one followed by
    // a dot. For "^knob#2" it climbs to the parent at 0 and looks up "knob#2" at 7. Empty names
    // are passed over, which makes "." the object itself. Climbing above the root gives null.
    for (int32_t i = pos; i <= length; ++i) {
        const uint32_t c = i < length ? path.charAt(i) : 0;
        if (i < length && c == '^') {
            current = current->parent;
            if (current == nullptr)
                return nullptr;
            if (i == length - 1)
                return current;
            nameStart = i + 1;
        } else if (i == length || c == '.') {
            if (i > nameStart) {
                current = current->findChild(path.mid(nameStart, i - nameStart));
                if (current == nullptr)
                    return nullptr;
            }
            if (i == length)
                return current;
            nameStart = i + 1;
        }
    }
    return current;
}

// Without "#" the lowest instance answers, with a bare "#" the highest, and with a number only
// that one: among knob, knob#1 and knob#5, "knob#" gives knob#5 and "knob#2" gives null. Text
// after "#" that is not a number finds nothing, whereas splitInstance reads it as 0.
CObject* CObject::findChild(const CString& name) const
{
    CString base;
    bool highest = false;
    bool lowest = false;
    int32_t instance = 0;
    const int32_t hash = indexOf(name, '#');
    if (hash < 0) {
        base = name;
        lowest = true;
    } else {
        base = name.mid(0, hash);
        const CString rest = name.mid(hash + 1);
        if (rest.isEmpty()) {
            highest = true;
        } else {
            bool ok = false;
            instance = rest.parseInt(0, &ok);
            if (!ok)
                return nullptr;
        }
    }
    auto* names = childNames.find(base);
    if (names == nullptr || names->value.isEmpty())
        return nullptr;
    if (lowest)
        return names->value.first()->value;
    if (highest)
        return names->value.last()->value;
    auto* entry = names->value.find(instance);
    return entry != nullptr ? entry->value : nullptr;
}

// Follows a path like findObject but also names objects that do not exist: in object a.b without a
// child x, ".x.y" gives "a.b.x.y". For an existing child the stored full name is returned, so a
// path ending in "knob#" comes back with the real number. Climbing past the root, or a shared path
// while no shared object is set, gives an empty string.
CString CObject::getAbsolutePath(const CString& path) const
{
    const int32_t length = path.length();
    if (length == 0)
        return CString();

    const CObject* current = nullptr;
    int32_t pos = 0;
    const uint32_t first = path.charAt(0);
    if (first == '.' || first == '^') {
        current = this;
    } else if (startsWithShared(path)) {
        current = getSharedObject();
        if (current == nullptr)
            return CString();
        pos = 8;
    } else {
        current = root;
    }

    int32_t nameStart = pos;
    for (int32_t i = pos; i < length; ++i) {
        const uint32_t c = path.charAt(i);
        // A slash restarts from the root wherever it stands. This also handles a leading one,
        // which findObject skips through its start position instead.
        if (c == '/') {
            current = root;
            nameStart = i + 1;
        } else if (c == '^') {
            current = current->parent;
            if (current == nullptr)
                return CString();
            if (i == length - 1)
                return current->getFullName();
            nameStart = i + 1;
        } else if (c == '.') {
            if (i == nameStart) {
                if (i == length - 1)
                    return current->getFullName();
                nameStart = i + 1;
                continue;
            }
            const CObject* child = current->findChild(path.mid(nameStart, i - nameStart));
            if (child == nullptr)
                return CString::concat(CString::concat(current->getFullName(), "."), path.mid(nameStart));
            current = child;
            nameStart = i + 1;
        }
    }
    if (nameStart >= length)
        return CString();
    const CString last = path.mid(nameStart);
    if (const CObject* child = current->findChild(last))
        return child->getFullName();
    return CString::concat(CString::concat(current->getFullName(), "."), last);
}

// Unlike getAbsolutePath, this gives an empty string when no object exists at path.
void CObject::resolveFullName(const CString& path, CString& out) const
{
    const CObject* found = findObject(path);
    out = found != nullptr ? found->getFullName() : CString::emptyString;
}

// ---------------------------------------------------------------------------------------------
// Attribute setting

bool CObject::substituteReferences(CString& text, const CString& attrName)
{
    int32_t budget = kMaxReferenceDepth;
    for (int32_t i = 0; i < text.length(); ++i)
        if (text.charAt(i) == '{')
            ++budget;

    bool replaced = false;
    for (;;) {
        // No other "{" follows the last one, so nested references are resolved from the inside
        // out: in "{a{b}}" first "{b}", then the name it completes. A brace that is never closed
        // ends the loop, and what is left stays as text.
        const int32_t open = lastIndexOf(text, '{');
        if (open < 0 || open + 1 >= text.length())
            break;
        const int32_t close = indexOf(text, '}', open + 1);
        if (close < 0)
            break;
        // In "a{x?b}c" open is 1, the question mark 3 and close 5, which gives the reference "x"
        // with the default "b". A question mark beyond the closing brace belongs to later text and
        // does not count.
        const int32_t question = indexOf(text, '?', open + 1);
        const int32_t split = question >= 0 && question < close ? question : close;
        const CString ref = text.mid(open + 1, split - open - 1);
        const CString def = split < close ? text.mid(split + 1, close - split - 1) : CString();

        // An empty reference asks for the attribute being set, "@" limits the search to this
        // object, "*" reads from a scheme and links to it, and a plain name is searched up through
        // the ancestors.
        CString replacement;
        if (ref.isEmpty())
            replacement = resolveAttrRef(ref, attrName, def, false);
        else if (ref.charAt(0) == '@')
            replacement = resolveAttrRef(ref.mid(1), attrName, def, true);
        else if (ref.charAt(0) == '*')
            replacement = resolveSchemeRef(attrName, ref.mid(1));
        else
            replacement = resolveAttrRef(ref, attrName, def, false);

        text.replace(open, close - open + 1, replacement);
        replaced = true;
        if (--budget < 0) {
            // The references lead back to themselves.
            text = CString::emptyString;
            break;
        }
    }
    return replaced;
}

// The result refers to a stored attribute or to def itself, so a caller has to copy it before
// either changes, as substituteReferences does.
const CString& CObject::resolveAttrRef(const CString& ref, const CString& attrName, const CString& def,
                                       bool selfOnly)
{
    // A plain key climbs from this object towards the root, and the first object that holds it
    // answers, even with an empty value. The default serves only when none of them holds it.
    const CString& key = ref.isEmpty() ? attrName : ref;
    if (key.isEmpty() || key.charAt(0) != '/') {
        for (CObject* o = this; o != nullptr; o = selfOnly ? nullptr : o->parent) {
            if (CAttrValue* v = o->attrs.find(key))
                return v->asText();
        }
        return def;
    }
    // "/knob color" is split at index 5 into the path "knob" and the attribute "color"; "/knob"
    // alone asks for the attribute being set. When the path leads nowhere, the loop does not run
    // and def is returned.
    const int32_t blank = indexOf(key, ' ');
    const CString path = blank >= 0 ? key.mid(1, blank - 1) : key.mid(1);
    const CString name = blank >= 0 ? key.mid(blank + 1) : attrName;
    CObject* target = findObject(path);
    for (CObject* o = target; o != nullptr; o = selfOnly ? nullptr : o->parent) {
        if (CAttrValue* v = o->attrs.find(name))
            return v->asText();
    }
    return def;
}

// A word with a leading "/" is looked up as a path. Any other word is compared with the base names
// of children, here and then in each ancestor, and the lowest instance answers; "knob#2" is
// therefore not found this way.
CObject* CObject::findSchemeObject(const CString& word) const
{
    if (!word.isEmpty() && word.charAt(0) == '/')
        return findObject(word.mid(1));
    for (const CObject* o = this; o != nullptr; o = o->parent) {
        auto* names = o->childNames.find(word);
        if (names != nullptr && !names->value.isEmpty())
            return names->value.first()->value;
    }
    return nullptr;
}

// Takes a scheme and one of its attributes. Besides returning the present value it enters the link
// on both sides, so that a later change of that attribute reaches attrName here. The link is made
// even when the scheme does not have the attribute yet, and the result is then empty.
const CString& CObject::resolveSchemeRef(const CString& attrName, const CString& words)
{
    CPtrArray<CString> parts;
    words.split(parts, ' ', true, true);
    if (parts.getCount() < 2)
        return CString::emptyString;
    CObject* scheme = findSchemeObject(*parts[0]);
    if (scheme == nullptr || scheme->readOnly || scheme == this)
        return CString::emptyString;

    const CString& schemeAttr = *parts[1];
    scheme->schemeDependents.findOrInsert(this)->value.findOrInsert(schemeAttr)->value = attrName;
    schemesUsed.findOrInsert(scheme)->value = 0;

    CAttrValue* v = scheme->attrs.find(schemeAttr);
    if (v == nullptr || schemeAttr == "scheme")
        return CString::emptyString;
    return v->asText();
}

CError* CObject::setAttr(const CString& name, const CString& text, bool runNow)
{
    if (readOnly || name.isEmpty())
        return nullptr;
    CString substituted = text;
    substituteReferences(substituted, name);
    CAttrValue& value = attrs.findOrInsert(name);
    value.setText(substituted);
    // Dependents are told after the handler and get the same value object, so a change the handler
    // makes to it at once is passed on too.
    if (CError* e = bindAttrHandler(name, &value, runNow))
        return ZEL_PASS_ON(e);
    if (CError* e = notifySchemeDependents(name, &value))
        return ZEL_PASS_ON(e);
    return nullptr;
}

CError* CObject::setAttrValue(const CString& name, const CAttrValue* source, bool runNow)
{
    if (readOnly || name.isEmpty())
        return nullptr;
    // References are resolved before the attribute exists here, so "{}" finds the
    // attribute's earlier value or an ancestor's, never the new empty one.
    bool substituted = false;
    CString text;
    // Only text can hold references; a value of another type is copied without a search for
    // braces.
    if (source->getType() == CAttrValue::kTypeText) {
        text = const_cast<CAttrValue*>(source)->asText();
        substituted = substituteReferences(text, name);
    }
    CAttrValue& target = attrs.findOrInsert(name);
    // An attribute may be set from itself, in which case there is nothing to copy but its handler
    // and dependents are still served.
    if (substituted)
        target.setText(text);
    else if (source != &target)
        target.assignFrom(*source);
    if (CError* e = bindAttrHandler(name, &target, runNow))
        return ZEL_PASS_ON(e);
    if (CError* e = notifySchemeDependents(name, &target))
        return ZEL_PASS_ON(e);
    return nullptr;
}

// The common end of the typed setters. Their values are no text, so they come here without
// reference substitution.
CError* CObject::storeTyped(const CString& name, CAttrValue& value, bool runNow)
{
    if (CError* e = bindAttrHandler(name, &value, runNow))
        return ZEL_PASS_ON(e);
    if (CError* e = notifySchemeDependents(name, &value))
        return ZEL_PASS_ON(e);
    return nullptr;
}

CError* CObject::setAttrInt(const CString& name, int32_t value, bool runNow)
{
    if (readOnly || name.isEmpty())
        return nullptr;
    CAttrValue& v = attrs.findOrInsert(name);
    v.setInt(value);
    if (CError* e = storeTyped(name, v, runNow))
        return ZEL_PASS_ON(e);
    return nullptr;
}

CError* CObject::setAttrDouble(const CString& name, double value, bool runNow)
{
    if (readOnly || name.isEmpty())
        return nullptr;
    CAttrValue& v = attrs.findOrInsert(name);
    v.setDouble(value);
    if (CError* e = storeTyped(name, v, runNow))
        return ZEL_PASS_ON(e);
    return nullptr;
}

CError* CObject::setAttrPtr(const CString& name, void* value, bool runNow)
{
    if (readOnly || name.isEmpty())
        return nullptr;
    CAttrValue& v = attrs.findOrInsert(name);
    v.setPtr(value);
    if (CError* e = storeTyped(name, v, runNow))
        return ZEL_PASS_ON(e);
    return nullptr;
}

CError* CObject::bindAttrHandler(const CString& name, CAttrValue* value, bool runNow)
{
    // The class's table is searched once per value. The result is kept with it, null included, so
    // later sets of the attribute skip the search.
    if (!value->isHandlerKnown()) {
        auto* node = attrHandlers != nullptr ? attrHandlers->find(name) : nullptr;
        value->handler = node != nullptr ? node->value : nullptr;
        value->setHandlerKnown();
    }
    if (value->handler == nullptr)
        return nullptr;
    if (runNow) {
        if (CError* e = value->handler(this, value))
            return ZEL_PASS_ON(e);
        return nullptr;
    }
    // A value that is already waiting is not queued twice; its handler runs once and sees the
    // latest content.
    if (value->isQueued())
        return nullptr;
    // The queue is linked through the values themselves with the newest in front, so after a, b
    // and c are set the handlers run as c, b, a. A queued value must not leave attrs, since the
    // queue points straight at it.
    value->pendingLink = pendingHandlers;
    value->setQueued(true);
    pendingHandlers = value;
    return nullptr;
}

CError* CObject::runPendingAttrHandlers()
{
    if (readOnly)
        return nullptr;
    // The list is taken off the object first. Handlers may queue further values, and those form a
    // new list that waits for the next call.
    CAttrValue* value = pendingHandlers;
    pendingHandlers = nullptr;
    while (value != nullptr) {
        // The link is read and the mark cleared before the handler runs, because the handler may
        // set the same attribute again and so queue it anew, which overwrites the link.
        CAttrValue* next = value->pendingLink;
        value->setQueued(false);
        if (value->isHandlerKnown() && value->handler != nullptr) {
            if (CError* e = value->handler(this, value))
                return ZEL_PASS_ON(e);
        }
        value = next;
    }
    return nullptr;
}

CError* CObject::notifySchemeDependents(const CString& name, const CAttrValue* value)
{
    if (schemeDependents.isEmpty())
        return nullptr;
    // At the limit the change goes no further, and the setter that led here still succeeds.
    if (schemeDepth >= kMaxSchemeDepth)
        return nullptr;

    // A dependent's handler may add or end links of this scheme; walk a copy of the keys and
    // look each one up again.
    CArray<CObject*> dependents;
    for (auto& d : schemeDependents)
        dependents.add(d.key);

    // Errors leave the loop by break and not by return, so that the count is taken back in every
    // case. A missed decrement would add up and in the end stop propagation on this thread.
    ++schemeDepth;
    CError* error = nullptr;
    for (CObject* dependent : dependents) {
        auto* node = schemeDependents.find(dependent);
        if (node == nullptr)
            continue;
        // An empty mapping means that the dependent follows the whole scheme and gets the change
        // under the same name. Otherwise only the attributes in the mapping are passed on, under
        // the dependent's own names for them.
        if (node->value.isEmpty()) {
            if (CError* e = dependent->onSchemeAttrChanged(this, name, value)) {
                error = ZEL_PASS_ON(e);
                break;
            }
        } else if (auto* mapped = node->value.find(name)) {
            // Copied, because the dependent's handler may change the mapping while the name is
            // still in use.
            const CString dependentName = mapped->value;
            if (CError* e = dependent->onSchemeAttrChanged(this, dependentName, value)) {
                error = ZEL_PASS_ON(e);
                break;
            }
        }
    }
    --schemeDepth;
    return error;
}

// setAttrValue also notifies this object's own dependents, so a change travels along a chain of
// schemes until the depth limit of notifySchemeDependents.
CError* CObject::onSchemeAttrChanged(CObject*, const CString& name, const CAttrValue* value)
{
    if (CError* e = setAttrValue(name, value, true))
        return ZEL_PASS_ON(e);
    return nullptr;
}

CError* CObject::processSchemeAttribute(const CString& text, bool runNow)
{
    // One word follows the whole scheme; further words pick attributes, renamed where "=" is used.
    // "theme color=fill size" takes the color of theme as fill and its size as size. Empty text or
    // a scheme that is not found leaves everything as it is, without an error.
    CPtrArray<CString> words;
    text.split(words, ' ', true, true);
    if (words.getCount() == 0)
        return nullptr;
    const CString& first = *words[0];
    CObject* scheme = findSchemeObject(first);
    if (scheme == nullptr)
        return nullptr;
    if (scheme->readOnly) {
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CObject_processSchemeAttribute_ReadOnlyScheme Attaching to read-only "
                             "scheme '%1' is an error.",
                             first);
    }
    if (scheme == this) {
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CObject_processSchemeAttribute_CircularSchemeRef Circular scheme '%1' "
                             "reference.",
                             first);
    }

    // The scheme side is entered first (the mapping lives there); a failed copy removes it
    // again unless an earlier call made the link, so that the scheme never keeps a dependent
    // that does not know it (its tear-down would not end the link).
    bool isNewLink = false;
    auto& mapping = scheme->schemeDependents.findOrInsert(this, &isNewLink)->value;
    CError* error = nullptr;
    if (words.getCount() == 1) {
        for (auto& a : scheme->attrs) {
            // The scheme's identity is not an attribute to take over.
            if (a.key == "full-name")
                continue;
            if (CError* e = setAttrValue(a.key, &a.value, runNow)) {
                error = ZEL_PASS_ON(e);
                break;
            }
        }
    } else {
        for (int32_t i = 1; i < words.getCount() && error == nullptr; ++i) {
            CPtrArray<CString> pair;
            words[i]->split(pair, '=', true, true);
            if (pair.getCount() == 0)
                continue;
            const CString schemeName = *pair[0];
            const CString ownName = pair.getCount() > 1 ? *pair[1] : schemeName;
            // The mapping is entered even when the scheme lacks the attribute, so its value
            // arrives once it is set there. A name without "=" maps to itself.
            mapping.findOrInsert(schemeName)->value = ownName;
            CAttrValue* v = scheme->attrs.find(schemeName);
            if (v != nullptr && !(schemeName == "scheme")) {
                if (CError* e = setAttrValue(ownName, v, runNow))
                    error = ZEL_PASS_ON(e);
            }
        }
    }
    if (error != nullptr) {
        if (isNewLink && schemesUsed.find(scheme) == nullptr) {
            if (auto* node = scheme->schemeDependents.find(this))
                scheme->schemeDependents.remove(node);
        }
        return error;
    }
    // Only the key matters: schemesUsed serves as the set of schemes from which deinit has to
    // remove this object.
    schemesUsed.findOrInsert(scheme)->value = 0;
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Events

CError* CObject::runEvent(const CString& name, CAttrMap* params)
{
    auto* node = events != nullptr ? events->find(name) : nullptr;
    if (node == nullptr) {
        return ZEL_ADD_ERROR(nullptr, getFullName(), "@zelstr_CObject_runEvent_UnknownEvent Unknown event '%1'.",
                             name);
    }
    const CEventEntry& entry = node->value;
    if (entry.takesParams) {
        // Stands in for null params, so a handler that takes parameters gets a map in either case.
        CAttrMap empty;
        if (CError* e = entry.handlerParams(this, params != nullptr ? params : &empty))
            return ZEL_PASS_ON(e);
    } else if (CError* e = entry.handler(this)) {
        return ZEL_PASS_ON(e);
    }
    return nullptr;
}

CError* CObject::runEvent(const CString& name)
{
    return runEvent(name, nullptr);
}

void CObject::listenObject(const CString& sender, const CString& event, const CString& handlerName)
{
    auto* handler = events != nullptr ? events->find(handlerName) : nullptr;
    if (handler == nullptr) {
        char message[1024];
        std::snprintf(message, sizeof(message), "Event handler '%s' not found in listenObject().",
                      CString::narrowed(handlerName).narrowChars());
        printWithContext(message, getFullName());
        return;
    }
    bool isNew = false;
    // One handler is kept for each pair of sender and event. A second request for the pair is
    // ignored, even with another handler name, until unlistenObject removes the first.
    auto* record = listens.findOrInsert(sender)->value.findOrInsert(event, &isNew);
    if (!isNew)
        return;
    record->value = handler->value;
    if (context != nullptr)
        context->addListener(this, handlerName, sender, event, handler->value);
}

void CObject::unlistenObject(const CString& sender, const CString& event)
{
    auto* senderNode = listens.find(sender);
    if (senderNode == nullptr)
        return;
    auto* eventNode = senderNode->value.find(event);
    if (eventNode == nullptr)
        return;
    senderNode->value.remove(eventNode);
    if (senderNode->value.isEmpty())
        listens.remove(senderNode);
    if (context != nullptr)
        context->removeListener(this, sender, event);
}

CError* CObject::sendEvent(const CString& event, CAttrMap* params, bool alwaysPost)
{
    // An object without a context has nobody to deliver to, which counts as success.
    if (context == nullptr)
        return nullptr;
    // A copy: a handler may rename this object while the delivery runs.
    const CString sender = getFullName();
    // A handler may also destroy this object (closing its document): only the copy is
    // still valid afterwards.
    if (CError* e = context->sendEvent(sender, event, params, alwaysPost))
        return ZEL_ADD_ERROR(e, sender, CString::emptyString);
    return nullptr;
}

CError* CObject::sendEvent(const CString& event, bool alwaysPost)
{
    CAttrMap params;
    return sendEvent(event, &params, alwaysPost);
}

void CObject::postListenerEvent(const CString& sender, const CString& handlerName, CAttrMap* params)
{
    uint64_t thread = 0;
    CObjectEventBridge* bridge = nullptr;
    if (getEventBridge(thread, bridge) == nullptr || bridge == nullptr)
        return;
    // These entries tell the bridge who sent the event, who gets it and which handler to run; they
    // replace entries of the same names in the caller's map.
    params->setText("sender", sender);
    params->setText("listener", getFullName());
    params->setInt("listener-id", int32_t(objectId));
    params->setText("listener-proc", handlerName);
    // The method returns nothing, so an error ends here: it is printed and then released.
    if (CError* e = bridge->post(*params)) {
        printErrors(e);
        releaseError(e);
    }
}

CObject* CObject::getEventBridge(uint64_t& thread, CObjectEventBridge*& bridge) const
{
    const CObject* o = this;
    // The first object up the chain that does not inherit answers, even when its own bridge is
    // null, which is why postListenerEvent tests both results. If the climb runs out, thread and
    // bridge keep the values the caller gave them.
    while (o != nullptr && o->inheritBridge)
        o = o->parent;
    if (o == nullptr)
        return nullptr;
    thread = o->ownerThread;
    bridge = o->eventBridge;
    return const_cast<CObject*>(o);
}

// ---------------------------------------------------------------------------------------------
// Attribute getters

const CString& CObject::getAttrString(const CString& name) const
{
    // A missing attribute reads as empty text, and in the getters below as 0 or false, so a caller
    // cannot tell it from one set to that value.
    CAttrValue* v = attrs.find(name);
    return v != nullptr ? v->asText() : CString::emptyString;
}

const CString& CObject::getAttrString(const char* name) const
{
    CAttrValue* v = attrs.find(name);
    return v != nullptr ? v->asText() : CString::emptyString;
}

int32_t CObject::getAttrInt(const CString& name) const
{
    CAttrValue* v = attrs.find(name);
    return v != nullptr ? v->asInt() : 0;
}

int32_t CObject::getAttrInt(const char* name) const
{
    CAttrValue* v = attrs.find(name);
    return v != nullptr ? v->asInt() : 0;
}

bool CObject::getAttrBool(const CString& name) const
{
    CAttrValue* v = attrs.find(name);
    return v != nullptr && v->asBool();
}

bool CObject::getAttrBool(const char* name) const
{
    CAttrValue* v = attrs.find(name);
    return v != nullptr && v->asBool();
}

double CObject::getAttrDouble(const CString& name) const
{
    CAttrValue* v = attrs.find(name);
    return v != nullptr ? v->asDouble() : 0.0;
}

double CObject::getAttrDouble(const char* name) const
{
    CAttrValue* v = attrs.find(name);
    return v != nullptr ? v->asDouble() : 0.0;
}

// The name is an ordinary attribute written by addChild, so an object that was never added, such
// as a root, has an empty one unless it is set.
const CString& CObject::getFullName() const
{
    return getAttrString("full-name");
}

// "a.b.knob#2" gives "knob#2"; the number stays, as splitInstance needs it to find the entry in
// childNames.
CString CObject::getShortName() const
{
    const CString& full = getFullName();
    const int32_t dot = lastIndexOf(full, '.');
    return dot >= 0 ? full.mid(dot + 1) : full;
}

} // namespace zel

#undef ZEL_PASS_ON
