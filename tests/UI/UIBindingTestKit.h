#pragma once

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Core/CObject.h"
#include "Core/CPtrArray.h"
#include "support/CObjectTestKit.h"
#include "support/CUITestInstance.h"
#include "UI/CUIParam.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/CValueList.h"
#include "UI/CView.h"

namespace zel {
extern const CResourceRow uiBindingXmlTable[];
} // namespace zel

namespace zel::test {

// The controllers' default factors: drag 0.05 x 0.02^0.8, Shift 1 / (1.5 x (20/3)^0.5), wheel
// 0.2 x 0.025^0.5.
constexpr double kDrag = 0.0021867;
constexpr double kShift = 0.2582;
constexpr double kWheel = 0.031623;

// The further parameters of a scripted input event, as name and text.
using InputParams = std::vector<std::pair<const char*, std::string>>;

// One scripted input event: its name, the pointer in view pixels and the other parameters.
struct CInputStep {
    const char* event;
    double x;
    double y;
    InputParams more;
};

// A value list's short texts, in order.
inline std::vector<std::string> titlesOf(const CValueList* list)
{
    std::vector<std::string> out;
    for (int32_t i = 0; i < list->getValueCount(); ++i)
        out.push_back(utf8(list->getValue(i)));
    return out;
}

// A value list's full texts, in order.
inline std::vector<std::string> fullTextsOf(const CValueList* list)
{
    std::vector<std::string> out;
    for (int32_t i = 0; i < list->getValueCount(); ++i)
        out.push_back(utf8(list->getFullValue(i)));
    return out;
}

// Registers the slots that the object's "slots" lists as "path:required" pairs, in that order.
inline void registerSlots(CObject* object, CUIParamUpdateHandler* handler)
{
    CPtrArray<CString> slots;
    object->getAttrString("slots").split(slots, ' ', true, true);
    for (const CString* slot : slots) {
        const int32_t colon = slot->find(CString(":"), 0);
        handler->registerUIParam(slot->mid(0, colon), slot->mid(colon + 1) == "1");
    }
}

// An update handler that writes down every notification. Direct mode unless "slots" lists
// "path:required" pairs, which it registers in its init in that order; "allow-absent" sets the
// handler's flag of that name.
class CTestUIParamHandler : public CObject, public CUIParamUpdateHandler {
public:
    CError* init() override
    {
        if (CError* e = CObject::init())
            return e;
        allowAbsent = getAttrBool("allow-absent");
        registerSlots(this, this);
        return nullptr;
    }

    void onRegisterUIParam(CUIParam* p) override { log.push_back("register " + utf8(p->getShortName())); }
    void onUIParamActivated(CUIParam* p) override { log.push_back("activated " + utf8(p->getShortName())); }
    void onUIParamDeactivated(CUIParam* p) override { log.push_back("deactivated " + utf8(p->getShortName())); }
    CError* onHandleUIParam(CUIParam* p, int32_t offset, int32_t count) override
    {
        log.push_back("handle " + utf8(p->getShortName()) + " " + std::to_string(offset) + " " + std::to_string(count));
        return nullptr;
    }
    CError* onUIParamUpdate(const CUIParamUpdateInfo& info, CUIParam* p, int32_t slotId) override
    {
        EXPECT_EQ(info.param, p);
        EXPECT_EQ(info.slotId, slotId);
        log.push_back("update " + std::to_string(slotId) + " " + std::to_string(info.elementOffset) + " "
                      + std::to_string(info.elementCount));
        return nullptr;
    }
    CError* onUIParamActivityChanged(bool isActive) override
    {
        log.push_back(isActive ? "activity on" : "activity off");
        return nullptr;
    }

    std::vector<std::string> take()
    {
        std::vector<std::string> out;
        out.swap(log);
        return out;
    }

    std::vector<std::string> log;
};

// The same handler as a view: a view that is a table-mode handler disables itself while a
// required UI parameter is missing or inactive. "keep-enabled-while-absent" switches the
// handler's disableIfAbsent off.
class CTestHandlerView : public CView, public CUIParamUpdateHandler {
public:
    CError* init() override
    {
        if (CError* e = CView::init())
            return e;
        allowAbsent = getAttrBool("allow-absent");
        disableIfAbsent = !getAttrBool("keep-enabled-while-absent");
        registerSlots(this, this);
        return nullptr;
    }
    CError* onUIParamActivityChanged(bool isActive) override
    {
        log.push_back(isActive ? "activity on" : "activity off");
        return nullptr;
    }
    std::vector<std::string> log;
};

inline void registerBindingTestCreators()
{
    static const bool done = [] {
        registerTestCreators();
        static const CCreatorTableRow table[] = {
            {"uitest:handler", &createObjectOf<CTestUIParamHandler>, &CObject::declareAttributes},
            {"uitest:handler-view", &createObjectOf<CTestHandlerView>, &CView::declareAttributes},
            {"", nullptr, nullptr},
        };
        registerCreatorTable(table);
        return true;
    }();
    (void)done;
}

// The UI test instance with this binary's documents; every test loads the bridges first.
class UIBindingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        instance = std::make_unique<CUITestInstance>();
        registerBindingTestCreators();
        CResourceMap::loadTable(uiBindingXmlTable);
        ASSERT_EQ(instance->load("BindingBridges.xml"), std::vector<std::string>{});
        instance->pump();
        instance->takeSent();
    }

    void TearDown() override { instance.reset(); }

    // Loads a document of this binary into "ui", expecting no error.
    void load(const char* document) { ASSERT_EQ(instance->load(document), std::vector<std::string>{}) << document; }

    // A probe under "ui" whose "ping-p" runs on every event of the sender.
    CProbeObject* listener(const char* sender, const char* event)
    {
        CProbeObject* probe = makeObject<CProbeObject>(instance->ui, "test:probe", "ears", {});
        probe->listenObject(CString(sender), CString(event), CString("ping-p"));
        return probe;
    }

    template <class T = CObject>
    T* find(const char* path)
    {
        return instance->find<T>(path);
    }

    static CUIParamValues values(double v0, double v1 = 0.0)
    {
        CUIParamValues v;
        v[0] = v0;
        v[1] = v1;
        return v;
    }

    std::unique_ptr<CUITestInstance> instance;
};

} // namespace zel::test
