#include "Core/CCreatorRegistry.h"

#include "Core/CArray.h"
#include "Core/CObject.h"
#include "Core/CTreeMap.h"

#include <mutex>

namespace zel {

namespace {

struct CRegistries {
    CTreeMap<CString, CCreatorEntry> creators;
    CArray<CClassDescriptor*> descriptors;
    // Held while a schema is declared on its first look-up.
    std::mutex declareMutex;
};

// Made by the first registration (start-up, before any other thread exists) and freed by
// destroyAll, which the start-up code calls at unload in its own order.
CRegistries* registryHolder = nullptr;

CRegistries& registries()
{
    if (registryHolder == nullptr)
        registryHolder = new CRegistries;
    return *registryHolder;
}

} // namespace

const CCreatorEntry* CCreatorRegistry::find(const CString& tag)
{
    if (registryHolder == nullptr)
        return nullptr;
    auto* node = registryHolder->creators.find(tag);
    if (node == nullptr)
        return nullptr;
    CCreatorEntry& entry = node->value;
    if (entry.pendingDeclare.load(std::memory_order_acquire) != nullptr) {
        // Two threads building trees may meet here; the second waits until the schema is whole.
        std::lock_guard<std::mutex> guard(registryHolder->declareMutex);
        if (CDeclareAttributesFunction declare = entry.pendingDeclare.load(std::memory_order_relaxed)) {
            declare(entry.descriptor);
            entry.pendingDeclare.store(nullptr, std::memory_order_release);
        }
    }
    return &entry;
}

bool CCreatorRegistry::insert(const CString& tag, CCreateFunction create, CClassDescriptor* descriptor,
                              CDeclareAttributesFunction declare)
{
    bool isNew = false;
    auto* node = registries().creators.findOrInsert(tag, &isNew);
    if (!isNew)
        return false;
    node->value.create = create;
    node->value.descriptor = descriptor;
    node->value.pendingDeclare.store(declare, std::memory_order_release);
    return true;
}

CClassDescriptor* CCreatorRegistry::addClassDescriptor()
{
    CClassDescriptor* d = new CClassDescriptor;
    registries().descriptors.add(d);
    return d;
}

int32_t CCreatorRegistry::getDescriptorCount()
{
    return registries().descriptors.getCount();
}

CError* CCreatorRegistry::registerTable(const CCreatorTableRow* rows)
{
    for (const CCreatorTableRow* row = rows; row->create != nullptr; ++row) {
        CClassDescriptor* d = addClassDescriptor();
        const CString tag(row->tag);
        if (CError* e = CObject::registerCreator(tag, row->create, d, row->declareAttributes))
            return e;
    }
    return nullptr;
}

void CCreatorRegistry::destroyAll()
{
    CRegistries* r = registryHolder;
    if (r == nullptr)
        return;
    registryHolder = nullptr;
    r->creators.clear();
    for (int32_t i = r->descriptors.getCount(); i > 0; --i)
        delete r->descriptors[i - 1];
    r->descriptors.clear();
    delete r;
}

} // namespace zel
