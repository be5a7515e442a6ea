#pragma once

#include <cstddef>
#include <cstdint>

#include "Core/CArray.h"
#include "Core/CAttrValue.h"
#include "Core/CCheckedObject.h"
#include "Core/CError.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"

namespace zel {

class CAttrMap;
class CObject;

using CEventHandler = CError* (*)(CObject* object);
using CEventHandlerParams = CError* (*)(CObject* object, CAttrMap* params);

// How an event runs: exactly one of the two handlers is set, and takesParams says which.
struct CEventEntry {
    CEventHandler handler = nullptr;
    CEventHandlerParams handlerParams = nullptr;
    uint8_t takesParams = 0;
};

using CAttrHandlerMap = CTreeMap<CString, CAttrHandler>;
using CEventMap = CTreeMap<CString, CEventEntry>;

// One line of a class's schema: an attribute or an event name with its handler.
struct CSchemaEntry {
    const char* name;
    CAttrHandler attr;
    CEventHandler event;
    CEventHandlerParams eventParams;
};

// One declaration of a schema, in the order the schema made it.
struct CDeclaredName {
    enum Kind : uint8_t { Attribute, Event, EventWithParams };
    const char* name; // the schema's own static text
    Kind kind;
};

// The schema of one registered tag: which attributes have a handler and which events the class
// answers. Names only; typing is done by the values, defaults by the constructors.
class CClassDescriptor : public CCheckedObject {
public:
    CClassDescriptor() noexcept = default;
    CClassDescriptor(const CClassDescriptor&) = delete;
    CClassDescriptor& operator=(const CClassDescriptor&) = delete;

    // A name declared again replaces the earlier entry: a derived class that declares a name
    // of its base overrides it.
    void declareAttr(const char* name, CAttrHandler handler);
    void declareEvent(const char* name, CEventHandler handler);
    void declareEvent(const char* name, CEventHandlerParams handler);
    // Declares a schema table in its order.
    void declare(const CSchemaEntry* entries, size_t count);
    template <size_t N>
    void declare(const CSchemaEntry (&entries)[N])
    {
        declare(entries, N);
    }

    // Exact look-ups; they insert nothing.
    CAttrHandler findAttrHandler(const CString& name) const;
    const CEventEntry* findEvent(const CString& name) const;

    // Used by objects that no creator made (plain objects, roots). Empty until start-up
    // declares the default schema into it.
    static CClassDescriptor& getDefault();

    CAttrHandlerMap attrHandlers;
    // Declared after attrHandlers, so destroyed before it.
    CEventMap events;
    // Every declaration in its order, a name declared again included: the maps above keep names
    // sorted, and a tag's schema is a fixed sequence (its base's names, then its own).
    CArray<CDeclaredName> declarationOrder;
};

} // namespace zel

// Schema entries: each is a thin adapter that calls one (usually virtual) operation of Class and
// extends a returned error by the location of the schema line.
//   static const CSchemaEntry schema[] = {
//       ZEL_ATTR(CKnob, "min-value", attrMinValue),
//       ZEL_EVENT(CKnob, "tick", onTick),
//       ZEL_EVENT_PARAMS(CKnob, "mouse-press", onMousePress),
//   };
//   descriptor->declare(schema);
#define ZEL_ATTR(Class, name, method)                                                          \
    ::zel::CSchemaEntry                                                                        \
    {                                                                                          \
        name,                                                                                  \
            [](::zel::CObject* object, ::zel::CAttrValue* value) -> ::zel::CError* {           \
                ::zel::CError* e = static_cast<Class*>(object)->method(value);                 \
                return e ? ZEL_PASS_ERROR(e) : nullptr;                                        \
            },                                                                                 \
            nullptr, nullptr                                                                   \
    }

#define ZEL_EVENT(Class, name, method)                                                         \
    ::zel::CSchemaEntry                                                                        \
    {                                                                                          \
        name, nullptr,                                                                         \
            [](::zel::CObject* object) -> ::zel::CError* {                                     \
                ::zel::CError* e = static_cast<Class*>(object)->method();                      \
                return e ? ZEL_PASS_ERROR(e) : nullptr;                                        \
            },                                                                                 \
            nullptr                                                                            \
    }

#define ZEL_EVENT_PARAMS(Class, name, method)                                                  \
    ::zel::CSchemaEntry                                                                        \
    {                                                                                          \
        name, nullptr, nullptr,                                                                \
            [](::zel::CObject* object, ::zel::CAttrMap* params) -> ::zel::CError* {            \
                ::zel::CError* e = static_cast<Class*>(object)->method(params);                \
                return e ? ZEL_PASS_ERROR(e) : nullptr;                                        \
            }                                                                                  \
    }
