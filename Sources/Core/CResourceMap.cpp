#include "Core/CResourceMap.h"

#include <new>

#include "Core/CMemPool.h"
#include "Core/CTreeMap.h"

namespace zel {

namespace {

using CMap = CTreeMap<CString, CResourceEntry>;

// Created by the first load and released by clear, so that no exit-time destructor touches
// the pools after their own shut-down.
CMap* resourceMap = nullptr;

} // namespace

void CResourceMap::loadTable(const CResourceRow* table)
{
    if (table == nullptr)
        return;
    if (resourceMap == nullptr)
        resourceMap = ::new (allocBlock(sizeof(CMap))) CMap();
    for (const CResourceRow* row = table; row->blob != nullptr; ++row) {
        // Each byte is one character: names are matched byte for byte.
        const CString name(row->name);
        resourceMap->findOrInsert(name)->value = CResourceEntry{row->blob};
    }
}

const CResourceEntry* CResourceMap::find(const CString& name)
{
    if (resourceMap == nullptr)
        return nullptr;
    CMap::Node* node = resourceMap->find(name);
    return node != nullptr ? &node->value : nullptr;
}

int32_t CResourceMap::getCount()
{
    return resourceMap != nullptr ? resourceMap->getCount() : 0;
}

void CResourceMap::clear() noexcept
{
    if (resourceMap == nullptr)
        return;
    CMap* map = resourceMap;
    resourceMap = nullptr;
    map->~CMap();
    freePoolBlock(map);
}

} // namespace zel
