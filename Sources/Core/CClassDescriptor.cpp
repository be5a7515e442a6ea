/*
 * Fills and searches the name maps that make up a class's schema. declare walks a table and hands
 * its rows to declareAttr or one of the declareEvent overloads, which write the map entry and
 * append the name to declarationOrder. The find methods then look names up in the maps.
 */
#include "Core/CClassDescriptor.h"

namespace zel {

void CClassDescriptor::declareAttr(const char* name, CAttrHandler handler)
{
    attrHandlers.findOrInsert(name)->value = handler;
    declarationOrder.add(CDeclaredName{name, CDeclaredName::Attribute});
}

void CClassDescriptor::declareEvent(const char* name, CEventHandler handler)
{
    CEventEntry& e = events.findOrInsert(name)->value;
    e.handler = handler;
    // The entry may stem from an earlier declaration of the same name, so all three fields are
    // written; a leftover handlerParams would leave two handlers set.
    e.handlerParams = nullptr;
    e.takesParams = 0;
    declarationOrder.add(CDeclaredName{name, CDeclaredName::Event});
}

void CClassDescriptor::declareEvent(const char* name, CEventHandlerParams handler)
{
    CEventEntry& e = events.findOrInsert(name)->value;
    e.handler = nullptr;
    e.handlerParams = handler;
    e.takesParams = 1;
    declarationOrder.add(CDeclaredName{name, CDeclaredName::EventWithParams});
}

void CClassDescriptor::declare(const CSchemaEntry* entries, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const CSchemaEntry& s = entries[i];
        // The first function found, in this order, decides the kind of the row; a row with none
        // declares nothing.
        if (s.attr)
            declareAttr(s.name, s.attr);
        else if (s.eventParams)
            declareEvent(s.name, s.eventParams);
        else if (s.event)
            declareEvent(s.name, s.event);
    }
}

CAttrHandler CClassDescriptor::findAttrHandler(const CString& name) const
{
    CAttrHandlerMap::Node* n = attrHandlers.find(name);
    return n ? n->value : nullptr;
}

const CEventEntry* CClassDescriptor::findEvent(const CString& name) const
{
    CEventMap::Node* n = events.find(name);
    return n ? &n->value : nullptr;
}

CClassDescriptor& CClassDescriptor::getDefault()
{
    // Made on first use and deleted only by the module's unload, after the shared tree and every
    // other object made without a creator (which point at its maps) are gone.
    static CClassDescriptor* descriptor = new CClassDescriptor;
    return *descriptor;
}

} // namespace zel
