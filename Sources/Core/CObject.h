#pragma once

#include <cstdint>
#include <type_traits>

#include "Core/CArray.h"
#include "Core/CAttrMap.h"
#include "Core/CAttrValue.h"
#include "Core/CCheckedObject.h"
#include "Core/CClassDescriptor.h"
#include "Core/CCreatorRegistry.h"
#include "Core/CError.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"

namespace zel {

class CObjectContext;
class CObjectEventBridge;
class CTemplateRecord;

// The node of every object tree. Objects are made by tag through the creator registry,
// configured by named attributes and named events, and find each other by path.
//
// A tree is used by one thread at a time, the owner thread of its bridge holder; nothing here
// locks except the context's listener registry and id counter.
class CObject : public CCheckedObject {
public:
    // Lifecycle states.
    static constexpr uint32_t kStateMade = 0;
    static constexpr uint32_t kStateInit = 1;
    static constexpr uint32_t kStateAttrs = 2;
    static constexpr uint32_t kStateChilds = 3;
    static constexpr uint32_t kStateLoaded = 4;
    static constexpr uint32_t kNoObjectId = 0xFFFFFFFF;

    CObject();
    CObject(const CObject&) = delete;
    CObject& operator=(const CObject&) = delete;

    // Virtual operations, in this order; subclasses add theirs after onReleaseChildBridged.
    // The destructor frees the object's own fields only (and the context, at a root); destroy
    // is the complete disposal.
    virtual ~CObject();
    // Applies the template body's attributes, then initAttrMap (handlers queued); state 1.
    virtual CError* init();
    // Runs the queued handlers; state 2; makes the template body's children.
    virtual CError* initAttrs();
    // Recomputes readOnly; state 3.
    virtual CError* initChilds();
    virtual CError* onChildAdded(CObject* child);
    virtual void removeChild(CObject* child);
    // Cancels the object's listen registrations and scheme links.
    virtual void deinit();
    virtual void detachFromParent();
    // Default: setAttrValue(name, value, runNow true).
    virtual CError* onSchemeAttrChanged(CObject* scheme, const CString& name, const CAttrValue* value);
    // Destroys the object named by the parameter "sender"; never an error.
    virtual CError* onReleaseChildBridged(CAttrMap* params);

    // The default schema: the event "release-child-bridged".
    static void declareAttributes(CClassDescriptor* descriptor);

    // Enters a tag into the creator registry; a tag already registered keeps its entry and
    // gives an error. A declare function given fills descriptor when the tag is first looked up.
    static CError* registerCreator(const CString& tag, CCreateFunction create, CClassDescriptor* descriptor,
                                   CDeclareAttributesFunction declare = nullptr);

    // The root of the process-wide shared tree, or null.
    static CObject* getSharedObject() noexcept;
    static void setSharedObject(CObject* object) noexcept;

    // --- Tree and lifecycle ---

    // Creates a child of the tag (or of the run-time template of that name, useTemplates),
    // names it uniquely, appends it and calls onChildAdded. Does not initialise it. child is
    // set as soon as the child exists, also when onChildAdded then fails.
    CError* addChild(CObject*& child, const CString& tag, const CString& name, bool useTemplates);
    // deinit, the children last to first, detach, delete.
    void destroy();
    // Asks the parent to destroy this object later, on the parent's bridge thread.
    void releaseBridged();
    void initRoot(CObjectContext* newContext);
    void setContext(CObjectContext* newContext);
    uint32_t getContextSerial() const;
    CError* setAttrs(CAttrMap* map, bool runHandlers);
    bool hasTemplate(const CString& name) const;
    bool isInsidePath(const CString& path) const;
    bool isAtOrInsidePath(const CString& path) const;
    void removeChildName(CObject* child);
    void unlistenAll();
    // Marks this object and everything under it read-only: the shared tree, once loaded, is
    // read by every instance on their own threads and must never change again.
    void makeTreeReadOnly() noexcept;

    // --- Paths ---

    CObject* findObject(const CString& path) const;
    CObject* findChild(const CString& name) const;
    // The full name a path denotes, as far as it can be followed (for messages).
    CString getAbsolutePath(const CString& path) const;
    void resolveFullName(const CString& path, CString& out) const;

    // --- Attribute setting ---

    CError* setAttr(const CString& name, const CString& text, bool runNow);
    CError* setAttrValue(const CString& name, const CAttrValue* source, bool runNow);
    CError* setAttrInt(const CString& name, int32_t value, bool runNow);
    CError* setAttrDouble(const CString& name, double value, bool runNow);
    CError* setAttrPtr(const CString& name, void* value, bool runNow);
    CError* bindAttrHandler(const CString& name, CAttrValue* value, bool runNow);
    CError* runPendingAttrHandlers();
    // The texts are references to an attribute's text, to def or to the empty string; copy
    // them at once.
    const CString& resolveAttrRef(const CString& ref, const CString& attrName, const CString& def, bool selfOnly);
    const CString& resolveSchemeRef(const CString& attrName, const CString& words);
    CError* notifySchemeDependents(const CString& name, const CAttrValue* value);
    CError* processSchemeAttribute(const CString& text, bool runNow);

    // --- Events ---

    CError* runEvent(const CString& name, CAttrMap* params);
    CError* runEvent(const CString& name);
    void listenObject(const CString& sender, const CString& event, const CString& handlerName);
    void unlistenObject(const CString& sender, const CString& event);
    CError* sendEvent(const CString& event, CAttrMap* params, bool alwaysPost);
    CError* sendEvent(const CString& event, bool alwaysPost);
    void postListenerEvent(const CString& sender, const CString& handlerName, CAttrMap* params);
    // The bridge holder (this object or the nearest ancestor that owns a bridge), with its
    // owner thread and bridge; null when there is none.
    CObject* getEventBridge(uint64_t& thread, CObjectEventBridge*& bridge) const;

    // --- Attribute getters: never fail, insert nothing, run no handler ---

    const CString& getAttrString(const CString& name) const;
    const CString& getAttrString(const char* name) const;
    int32_t getAttrInt(const CString& name) const;
    int32_t getAttrInt(const char* name) const;
    bool getAttrBool(const CString& name) const;
    bool getAttrBool(const char* name) const;
    double getAttrDouble(const CString& name) const;
    double getAttrDouble(const char* name) const;
    // The "full-name" attribute: the dot-joined names from the root; empty at a root.
    const CString& getFullName() const;
    CString getShortName() const;

    // --- Typed look-up and creation ---

    // The object whose path is the text of attribute attrName. An empty path is an error only
    // when required; a path that names nothing leaves out unchanged.
    template <class T>
    CError* findObjectByAttr(T*& out, const CString& attrName, bool required);
    template <class T>
    CError* findObjectChecked(T*& out, const CString& path);
    // Makes a child through the whole creation sequence: addChild, initAttrMap (not owned; it
    // must live until init has run), attrs, init, initAttrs, initChilds. A child of the wrong
    // class is destroyed; an error of the init sequence leaves the child in the tree and in out.
    template <class T>
    CError* createChild(T*& out, const CString& tag, const CString& name, bool requireTemplate,
                        CAttrMap* initAttrMap = nullptr, CAttrMap* attrs = nullptr);

    // obj as a T, or null (no test for T = CObject).
    template <class T>
    static T* castObject(CObject* obj)
    {
        if constexpr (std::is_same_v<T, CObject>)
            return obj;
        else
            return dynamic_cast<T*>(obj);
    }

    // --- The node's record. The operations above keep these consistent; subclasses and the
    // document loader read them and set the few that the lifecycle leaves to them. ---

    const CAttrHandlerMap* attrHandlers;
    CAttrMap attrs;
    CAttrValue* pendingHandlers = nullptr; // queued handlers, most recently queued first
    CArray<CObject*> children;             // creation order; not owned by the array
    CObjectEventBridge* eventBridge = nullptr;
    const CEventMap* events;
    uint32_t initState = kStateMade;
    uint8_t readOnly = 0;
    CTemplateRecord* templateRecord = nullptr; // owned; only on objects standing for a template
    CAttrMap* initAttrMap = nullptr;           // not owned
    CObject* templateSource = nullptr;
    // Base name of a child, then its instance number, to the child.
    CTreeMap<CString, CTreeMap<int32_t, CObject*>> childNames;
    // Sender full name to event name to the handler copied from this object's class.
    CTreeMap<CString, CTreeMap<CString, CEventEntry>> listens;
    CObjectContext* context = nullptr; // owned by the root
    CObject* parent = nullptr;
    CObject* root;
    uint32_t objectId = kNoObjectId;
    CString tag;
    CTreeMap<CString, CObject*> templates;
    uint64_t ownerThread = 0;
    uint8_t inheritBridge = 1;
    // On a scheme object: each dependent with its map from scheme attribute to dependent
    // attribute (empty: every attribute under its own name).
    CTreeMap<CObject*, CTreeMap<CString, CString>> schemeDependents;
    // On a dependent: the schemes it takes attributes from (value always 0).
    CTreeMap<CObject*, uint32_t> schemesUsed;

private:
    CObject* findTemplate(const CString& name) const;
    CObject* findSchemeObject(const CString& word) const;
    bool substituteReferences(CString& text, const CString& attrName);
    CError* storeTyped(const CString& name, CAttrValue& value, bool runNow);
};

template <class T>
CError* CObject::findObjectByAttr(T*& out, const CString& attrName, bool required)
{
    const CString path = getAttrString(attrName);
    if (path.isEmpty()) {
        out = nullptr;
        if (!required)
            return nullptr;
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CObject_findObjectByAttr_AttrEmpty Object name attribute '%1' "
                             "cannot be empty at %2.",
                             attrName, getFullName());
    }
    CObject* found = findObject(path);
    if (found == nullptr) {
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CObject_findObjectByAttr_FindError Name attribute '%1' refers to "
                             "a non-existent object '%2' ('%3') at %4.",
                             attrName, path, getAbsolutePath(path), getFullName());
    }
    out = castObject<T>(found);
    if (out == nullptr) {
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CObject_findObjectByAttr_CastError Name attribute '%1' refers to "
                             "object '%2' ('%3') of incompatible type at %4.",
                             attrName, path, getAbsolutePath(path), getFullName());
    }
    return nullptr;
}

template <class T>
CError* CObject::findObjectChecked(T*& out, const CString& path)
{
    CObject* found = findObject(path);
    if (found == nullptr) {
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CObject_findObjectChecked_FindError Unable to find object '%1' "
                             "('%2') at %3.",
                             path, getAbsolutePath(path), getFullName());
    }
    out = castObject<T>(found);
    if (out == nullptr) {
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CObject_findObjectChecked_CastError Incompatible type of object "
                             "'%1' ('%2') at %3.",
                             path, getAbsolutePath(path), getFullName());
    }
    return nullptr;
}

template <class T>
CError* CObject::createChild(T*& out, const CString& tag, const CString& name, bool requireTemplate,
                             CAttrMap* initAttrMap, CAttrMap* attrs)
{
    out = nullptr;
    if (requireTemplate && !hasTemplate(tag)) {
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CObject_createChild_NoTemplate Run-time template '%1' does not exist.",
                             tag);
    }
    CObject* child = nullptr;
    if (CError* e = addChild(child, tag, name, true))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    T* typed = child != nullptr ? castObject<T>(child) : nullptr;
    if (typed == nullptr) {
        if (child != nullptr)
            child->destroy();
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CObject_createChild_InvalidObjectClass Object of invalid class "
                             "created (child tag '%1', child name '%2').",
                             tag, name);
    }
    out = typed;
    child->initAttrMap = initAttrMap;
    if (attrs != nullptr) {
        if (CError* e = child->setAttrs(attrs, false))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    if (CError* e = child->init())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = child->initAttrs())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = child->initChilds())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

} // namespace zel
