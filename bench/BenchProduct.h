#pragma once

// The product's shared tree for benchmarks that run the effect's own definitions; the benchmark
// links zel_product.

#include "BenchKit.h"
#include "Core/CClassDescriptor.h"
#include "Core/CCreatorRegistry.h"
#include "Core/CObject.h"
#include "Core/CResourceMap.h"
#include "Core/CResourceRow.h"
#include "Core/CXMLData.h"
#include "product/CCreatorTables.h"

namespace zel {
extern const CResourceRow productResourceTable[];
}

namespace zel::bench {

// Registers the product's creator tables and resources and loads the embedded "SharedData.xml"
// as the shared tree, once per process, as the module's start-up does.
inline CObject* productSharedTree()
{
    static CObject* shared = [] {
        CObject::declareAttributes(&CClassDescriptor::getDefault());
        for (size_t t = 0; t < CCreatorTables::kTableCount; ++t)
            check(CCreatorRegistry::registerTable(CCreatorTables::get().getTable(t)));
        CResourceMap::loadTable(productResourceTable);
        auto* root = new CObject;
        CObject::setSharedObject(root);
        root->initRoot(nullptr);
        check(loadXMLData(root, "SharedData.xml", true));
        return root;
    }();
    return shared;
}

// The shared definition at an absolute path ("shared::audio.modMain"); null when there is none.
inline CObject* productDef(const char* path)
{
    return productSharedTree()->findObject(CString(path));
}

} // namespace zel::bench
