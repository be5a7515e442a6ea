#pragma once

#include <cstdint>

#include "Core/CObject.h"
#include "Core/CSharedAttributeListener.h"
#include "Core/CString.h"

namespace zel {

class CAppData;

// Keeps one of its own attributes ("attribute") equal to a text item ("data-name", else the
// object's short name) of an application data store ("storage-type": "local", "group" or
// "global"). Any instance may save a new text; every instance in the process, the saver
// included, then receives it through its tree's event bridge and sets its attribute on the
// thread that owns its tree. The configuration is read once, by init. Without the start-up's
// store (CAppGlobals) the attribute takes its default and saves nothing.
class CSharedAttribute : public CObject {
public:
    CSharedAttribute();
    // Detaches first: a save on another thread must not reach a half-destroyed object.
    ~CSharedAttribute() override;

    CError* init() override;
    // Detaches the listener, then the object's own de-initialisation.
    void deinit() override;
    // Sets the attribute to the stored text (the default while the item has none), running
    // its handler at once. On the thread that owns the tree.
    virtual CError* loadValue();

    // Saves the text as the item; the attribute changes only when the save comes back as an
    // update, here as in every other instance. Always null.
    CError* saveValue(const CString& value);
    // Posts "update" to this object through its tree's event bridge. Any thread.
    void postUpdate();

    static void declareAttributes(CClassDescriptor* descriptor);

    CAppData* getStore() const noexcept { return store; }
    const CString& getAttributeName() const noexcept { return attributeName; }
    const CString& getDataName() const noexcept { return dataName; }
    const CString& getDefaultValue() const noexcept { return defaultValue; }
    const CSharedAttributeListener& getListener() const noexcept { return listener; }

private:
    CError* onUpdateEvent();

    CSharedAttributeListener listener;
    CAppData* store = nullptr;
    CString attributeName;
    CString dataName;
    CString defaultValue;
    // The full name, copied by init on the owning thread: posts come from saving threads,
    // which must not read the attributes of a tree they do not own.
    CString postedName;
};

} // namespace zel
