#include "Core/Application/CApplication.h"

#include "Core/CClassDescriptor.h"
#include "Core/CConsole.h"
#include "Core/CCreatorRegistry.h"
#include "Core/CError.h"
#include "Core/CObject.h"
#include "Core/CObjectContext.h"
#include "Core/CResourceMap.h"
#include "Core/CXMLData.h"

namespace zel {

namespace {

// Written by the start-up and the shut-down on the thread that loads or unloads the library,
// while no other framework thread exists; only read in between.
constinit CApplication* application = nullptr;
constinit const CProductTables* productTables = nullptr;

} // namespace

CError* CApplication::init()
{
    consolePrint("Initializing application...", true);

    CObject::declareAttributes(&CClassDescriptor::getDefault());

    if (productTables != nullptr) {
        for (size_t i = 0; i < productTables->creatorTableCount; ++i) {
            if (CError* e = registerCreators(productTables->creatorTables[i]))
                printAndRelease(e);
        }
        CResourceMap::loadTable(productTables->resourceTable);
    }

    if (CError* e = initSharedObject("SharedData.xml"))
        printAndRelease(e);
    return nullptr;
}

void CApplication::finalize()
{
    consolePrint("Finalizing application...", true);
    delete this;
}

CError* CApplication::initSharedObject(const CString& name)
{
    if (CObject::getSharedObject() != nullptr) {
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CApplication_initSharedObject Shared object already exists.");
    }
    // Stored before anything is loaded: the document's own "shared::" references resolve
    // against it while it is built. That also makes initChilds leave its objects writable, so
    // the whole tree is made read-only once built, whatever the outcome: from then on every
    // instance reads it, and a scheme link from an instance must not write into it.
    CObject* shared = new CObject;
    CObject::setSharedObject(shared);
    shared->initRoot(nullptr);

    CError* error = nullptr;
    if (!name.isEmpty()) {
        if (CError* e = loadXMLData(shared, name, true))
            error = ZEL_PASS_ERROR(e);
    } else if (CError* e = shared->init()) {
        error = ZEL_PASS_ERROR(e);
    } else if (CError* e = shared->initAttrs()) {
        error = ZEL_PASS_ERROR(e);
    } else if (CError* e = shared->initChilds()) {
        error = ZEL_PASS_ERROR(e);
    }
    shared->makeTreeReadOnly();
    return error;
}

CError* CApplication::initRootObject(CObject*& root, const CString& name)
{
    if (CObject::getSharedObject() == nullptr) {
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CApplication_initRootObject No shared object created.");
    }
    CObject* object = new CObject;
    object->initRoot(new CObjectContext);

    CError* error = nullptr;
    if (!name.isEmpty()) {
        if (CError* e = loadXMLData(object, name, true))
            error = ZEL_PASS_ERROR(e);
    } else if (CError* e = object->init()) {
        error = ZEL_PASS_ERROR(e);
    } else if (CError* e = object->initAttrs()) {
        error = ZEL_PASS_ERROR(e);
    } else if (CError* e = object->initChilds()) {
        error = ZEL_PASS_ERROR(e);
    }
    if (error != nullptr) {
        // The root owns its context, so this removes it from the context map as well.
        object->destroy();
        return error;
    }
    root = object;
    return nullptr;
}

CError* CApplication::registerCreators(const CCreatorTableRow* table)
{
    if (CError* e = CCreatorRegistry::registerTable(table))
        return ZEL_PASS_ERROR(e);
    return nullptr;
}

CClassDescriptor* CApplication::addClassDescriptor()
{
    return CCreatorRegistry::addClassDescriptor();
}

CApplication* CApplication::getApplication() noexcept
{
    return application;
}

void CApplication::setApplication(CApplication* newApplication) noexcept
{
    application = newApplication;
}

void CApplication::setProductTables(const CProductTables* tables) noexcept
{
    productTables = tables;
}

} // namespace zel
