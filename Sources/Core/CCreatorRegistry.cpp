#include "Core/CCreatorRegistry.h"

#include "Core/CArray.h"
#include "Core/CObject.h"
#include "Core/CTreeMap.h"

namespace zel {

namespace {

struct CRegistries {
    CTreeMap<CString, CCreatorEntry> creators;
    CArray<CClassDescriptor*> descriptors;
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
    return node ? &node->value : nullptr;
}

bool CCreatorRegistry::insert(const CString& tag, CCreateFunction create, CClassDescriptor* descriptor)
{
    bool isNew = false;
    auto* node = registries().creators.findOrInsert(tag, &isNew);
    if (!isNew)
        return false;
    node->value.create = create;
    node->value.descriptor = descriptor;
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
        if (row->declareAttributes != nullptr)
            row->declareAttributes(d);
        const CString tag(row->tag);
        if (CError* e = CObject::registerCreator(tag, row->create, d))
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
