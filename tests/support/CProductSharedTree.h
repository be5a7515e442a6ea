#pragma once

#include <gtest/gtest.h>

#include "Core/CClassDescriptor.h"
#include "Core/CCreatorRegistry.h"
#include "Core/CError.h"
#include "Core/CObject.h"
#include "Core/CResourceMap.h"
#include "Core/CResourceRow.h"
#include "Core/CXMLData.h"
#include "product/CCreatorTables.h"
#include "support/ErrorLines.h"

namespace zel {
extern const CResourceRow productResourceTable[];
}

namespace zel::test {

// Registers the product's creator tables and embedded resources, once per process, as the
// module's start-up does. A test binary that uses this links zel_product, and registers no
// product tag of its own.
inline void registerProduct()
{
    static const bool done = [] {
        CObject::declareAttributes(&CClassDescriptor::getDefault());
        for (size_t t = 0; t < CCreatorTables::kTableCount; ++t) {
            CError* e = CCreatorRegistry::registerTable(CCreatorTables::get().getTable(t));
            EXPECT_EQ(takeErrorMessage(e), "") << "creator table " << t + 1;
        }
        CResourceMap::loadTable(productResourceTable);
        return true;
    }();
    (void)done;
}

// The product's shared tree, built for each test from the embedded SharedData.xml exactly as the
// start-up builds it, and torn down after it.
class ProductSharedTreeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        registerProduct();
        ASSERT_EQ(CObject::getSharedObject(), nullptr) << "another test left a shared tree behind";
        shared = new CObject;
        CObject::setSharedObject(shared);
        shared->initRoot(nullptr);
        loadError = takeErrorLines(loadXMLData(shared, "SharedData.xml", true));
    }

    void TearDown() override
    {
        CObject::setSharedObject(nullptr);
        if (shared != nullptr)
            shared->destroy();
    }

    CObject* shared = nullptr;
    // The lines of the load's error; empty when the tree loaded.
    std::vector<std::string> loadError;
};

} // namespace zel::test
