/*
 * Gives the list tests a provider with fixed contents, an object that binds to such a provider,
 * and a fixture that loads documents using them. The registration function makes both types
 * creatable under "uitest:" names, and SetUp runs it for each test before any document is loaded.
 * Tests then find objects by path, read titles straight from the list, and use the public records
 * of both types to see what was refreshed and what was announced.
 */
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/CTarget.h"
#include "UI/CDynListValueList.h"
#include "support/CObjectTestKit.h"
#include "support/CUITestInstance.h"

namespace zel {
extern const CResourceRow uiControlsXmlTable[];
} // namespace zel

namespace zel::test {

// A provider of two lists: list 0 "zero", "one" (marked when markAll is set); list 5 "five-a", "five-b" (marked, value 50);
// other lists nothing. Counts its cache updates.
class CTestDynList : public CDynListObject {
public:
    void getItemTitles(int32_t listId, CPtrArray<CString>& titles) override
    {
        if (listId == 0) {
            titles.addCStr("zero");
            titles.addCStr("one");
            // The second index is the position of the title in the array, so titles and states
            // have to be changed together.
            itemState(0, 0).value = 0;
            itemState(0, 1).value = 1;
            itemState(0, 1).isMarked = markAll;
        } else if (listId == 5) {
            titles.addCStr("five-a");
            titles.addCStr("five-b");
            itemState(5, 0).value = 5;
            CDynListItemState& b = itemState(5, 1);
            b.value = 50;
            b.isMarked = true;
        }
    }
    void updateItemCache(int32_t listId) override
    {
        // Noted before the base class does its work, so the vector shows the calls in the order
        // they began, repeated ids included.
        updates.push_back(listId);
        CDynList::updateItemCache(listId);
    }

    std::vector<int32_t> updates;
    // Item 1 of list 0 marked too.
    bool markAll = false;
};

// An object that binds its "item-list" as buttons do; its "item-list-updated" counts.
class CTestListOwner : public CObject {
public:
    ~CTestListOwner() override { itemList.reset(); }

    CError* init() override
    {
        if (CError* e = CObject::init())
            return e;
        // The event name must stay equal to the one in declareAttributes, which ties it to
        // onItemListUpdated.
        return CDynListValueList::create(this, itemList, CString("item-list"), CString("item-list-updated"),
                                         getAttrBool("is-required"));
    }
    virtual CError* onItemListUpdated()
    {
        ++updates;
        return nullptr;
    }
    static void declareAttributes(CClassDescriptor* d)
    {
        CObject::declareAttributes(d);
        static const CSchemaEntry schema[] = {ZEL_EVENT(CTestListOwner, "item-list-updated", onItemListUpdated)};
        d->declare(schema);
    }

    CTarget<CDynListObject*> itemList;
    int32_t updates = 0;
};

inline void registerListTestCreators()
{
    // The static makes the registration run once per process, however many fixtures call it.
    static const bool done = [] {
        registerTestCreators();
        static const CCreatorTableRow table[] = {
            {"uitest:dynlist", &createObjectOf<CTestDynList>, &CObject::declareAttributes},
            {"uitest:list-owner", &createObjectOf<CTestListOwner>, &CTestListOwner::declareAttributes},
            {"", nullptr, nullptr},
        };
        registerCreatorTable(table);
        return true;
    }();
    (void)done;
}

// The UI test instance with the controls' documents.
class ControlsInstanceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        instance = std::make_unique<CUITestInstance>();
        registerListTestCreators();
        CResourceMap::loadTable(uiControlsXmlTable);
    }
    void TearDown() override { instance.reset(); }

    // A failed ASSERT leaves only this function; the calling test goes on unless it checks for the
    // failure itself.
    void load(const char* document) { ASSERT_EQ(instance->load(document), std::vector<std::string>{}) << document; }

    template <class T = CObject>
    T* find(const char* path)
    {
        return instance->find<T>(path);
    }

    static std::vector<std::string> titlesOf(CDynList* list, int32_t listId)
    {
        CPtrArray<CString> titles;
        list->getItemTitles(listId, titles);
        std::vector<std::string> out;
        for (const CString* t : titles)
            out.push_back(utf8(*t));
        return out;
    }

    std::unique_ptr<CUITestInstance> instance;
};

} // namespace zel::test
