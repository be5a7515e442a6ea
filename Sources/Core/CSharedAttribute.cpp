/*
 * Ties one attribute of an object to a text item in an application data store. init reads the
 * configuration, attaches the listener under the item's key and loads the first value. saveValue
 * writes only to the store; the notification that follows reaches postUpdate, which posts an event
 * whose handler calls loadValue again. The attribute is therefore set in one place, loadValue,
 * whichever instance saved.
 */
#include "Core/CSharedAttribute.h"

#include "Core/AppDataString.h"
#include "Core/Application/CAppGlobals.h"
#include "Core/CAppData.h"
#include "Core/CAttrMap.h"
#include "Core/CError.h"
#include "Core/CObjectEventBridge.h"

namespace zel {

CSharedAttribute::CSharedAttribute() : listener(this) {}

CSharedAttribute::~CSharedAttribute()
{
    listener.setNotifier(nullptr, 0);
}

void CSharedAttribute::declareAttributes(CClassDescriptor* descriptor)
{
    CObject::declareAttributes(descriptor);
    static const CSchemaEntry schema[] = {
        ZEL_EVENT(CSharedAttribute, "update", onUpdateEvent),
    };
    descriptor->declare(schema);
}

CError* CSharedAttribute::init()
{
    if (CError* e = CObject::init())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    // Has to be filled before the listener is attached below, because from then on a saving thread
    // may call postUpdate and read it.
    postedName = getFullName();

    const CString& type = getAttrString("storage-type");
    if (type == "local") {
        store = CAppGlobals::getAppDataLocal();
    } else if (type == "group") {
        store = CAppGlobals::getAppDataGroup();
    } else if (type == "global") {
        store = CAppGlobals::getAppDataGlobal();
    } else {
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CSharedAttribute_init_InvalidStorageType Invalid storage type \"%1\" "
                             "specified.",
                             type);
    }

    attributeName = getAttrString("attribute");
    if (attributeName.isEmpty()) {
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CSharedAttribute_init_NoAttribute No attached attribute name specified.");
    }
    dataName = getAttrString("data-name");
    if (dataName.isEmpty())
        dataName = getShortName();
    defaultValue = getAttrString("def-value");

    // Attached before the first load, so a save that lands between the two steps still posts an
    // update instead of going unnoticed.
    if (store != nullptr)
        listener.setNotifier(store, CAppData::keyOf(dataName));

    if (CError* e = loadValue())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

void CSharedAttribute::deinit()
{
    listener.setNotifier(nullptr, 0);
    CObject::deinit();
}

CError* CSharedAttribute::loadValue()
{
    const CString text = loadAppDataString(store, dataName, defaultValue);
    if (CError* e = setAttr(attributeName, text, true))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CSharedAttribute::saveValue(const CString& value)
{
    if (CError* e = saveAppDataString(store, dataName, value, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(this))))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

void CSharedAttribute::postUpdate()
{
    // As CObject::postListenerEvent posts, but with the names copied at init: this runs on
    // the saving thread, while the owning thread may be setting this object's attributes.
    uint64_t thread = 0;
    CObjectEventBridge* bridge = nullptr;
    // Without a bridge there is nowhere to deliver the event, so the update is dropped without an
    // error.
    if (getEventBridge(thread, bridge) == nullptr || bridge == nullptr)
        return;
    CAttrMap params;
    params.setText("sender", postedName);
    params.setText("listener", postedName);
    params.setInt("listener-id", int32_t(objectId));
    // Has to match the event name declared in declareAttributes, which ties it to onUpdateEvent.
    params.setText("listener-proc", "update");
    // The listener callback that leads here returns nothing, so a failed post is printed and
    // released on the spot.
    if (CError* e = bridge->post(params)) {
        printErrors(e);
        releaseError(e);
    }
}

CError* CSharedAttribute::onUpdateEvent()
{
    return loadValue();
}

} // namespace zel
