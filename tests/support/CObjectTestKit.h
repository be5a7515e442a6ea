#pragma once

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/CAttrMap.h"
#include "Core/CByteArray.h"
#include "Core/CClassDescriptor.h"
#include "Core/CCreatorRegistry.h"
#include "Core/CError.h"
#include "Core/CObject.h"
#include "Core/CObjectContext.h"
#include "Core/CObjectEventBridgeHandler.h"
#include "Core/CString.h"

namespace zel::test {

inline std::string utf8(const CString& s)
{
    CByteArray bytes = s.toUtf8();
    return std::string(reinterpret_cast<const char*>(bytes.getData()), size_t(bytes.getSize() - 1));
}

// What the probe objects did, in order. Single-threaded tests only.
inline std::vector<std::string>& objectLog()
{
    static std::vector<std::string> log;
    return log;
}

// A class with a schema of its own that records its lifecycle, attribute handlers and events.
// Attribute names: "a", "b", "x", "fail-attr"; events: "ping", "ping-p", "fail", "hook".
class CProbeObject : public CObject {
public:
    ~CProbeObject() override { objectLog().push_back("delete " + utf8(getFullName())); }

    CError* init() override
    {
        objectLog().push_back("init " + utf8(getFullName()));
        return CObject::init();
    }
    CError* initAttrs() override
    {
        objectLog().push_back("initAttrs " + utf8(getFullName()));
        return CObject::initAttrs();
    }
    CError* initChilds() override
    {
        objectLog().push_back("initChilds " + utf8(getFullName()));
        return CObject::initChilds();
    }
    void deinit() override
    {
        objectLog().push_back("deinit " + utf8(getFullName()));
        CObject::deinit();
    }

    virtual CError* attrA(CAttrValue* v) { return logAttr("a", v); }
    virtual CError* attrB(CAttrValue* v) { return logAttr("b", v); }
    virtual CError* attrX(CAttrValue* v) { return logAttr("x", v); }
    virtual CError* attrFail(CAttrValue*)
    {
        return ZEL_ADD_ERROR(nullptr, getFullName(), "@zelstr_CProbeObject_attrFail_Failed Attribute refused.");
    }
    virtual CError* onPing()
    {
        ++pings;
        objectLog().push_back("ping " + utf8(getFullName()));
        return nullptr;
    }
    virtual CError* onPingParams(CAttrMap* params)
    {
        ++pings;
        objectLog().push_back("ping-p " + utf8(getFullName()) + " count=" + std::to_string(params->getCount()));
        return nullptr;
    }
    virtual CError* onFail()
    {
        return ZEL_ADD_ERROR(nullptr, getFullName(), "@zelstr_CProbeObject_onFail_Failed Event refused.");
    }
    virtual CError* onHook(CAttrMap* params)
    {
        if (hook)
            hook(this, params);
        return nullptr;
    }

    static void declareAttributes(CClassDescriptor* d)
    {
        CObject::declareAttributes(d);
        static const CSchemaEntry schema[] = {
            ZEL_ATTR(CProbeObject, "a", attrA),
            ZEL_ATTR(CProbeObject, "b", attrB),
            ZEL_ATTR(CProbeObject, "x", attrX),
            ZEL_ATTR(CProbeObject, "fail-attr", attrFail),
            ZEL_EVENT(CProbeObject, "ping", onPing),
            ZEL_EVENT_PARAMS(CProbeObject, "ping-p", onPingParams),
            ZEL_EVENT(CProbeObject, "fail", onFail),
            ZEL_EVENT_PARAMS(CProbeObject, "hook", onHook),
        };
        d->declare(schema);
    }

    std::function<void(CProbeObject*, CAttrMap*)> hook;
    int pings = 0;

private:
    CError* logAttr(const char* name, CAttrValue* v)
    {
        objectLog().push_back(std::string("attr ") + name + "=" + utf8(v->asText()) + " @" + utf8(getFullName()));
        return nullptr;
    }
};

// Declares "a" again with a handler of its own: only objects of this class use it.
class CProbeDerived : public CProbeObject {
public:
    virtual CError* attrDerivedA(CAttrValue* v)
    {
        objectLog().push_back("derived a=" + utf8(v->asText()));
        return nullptr;
    }

    static void declareAttributes(CClassDescriptor* d)
    {
        CProbeObject::declareAttributes(d);
        static const CSchemaEntry schema[] = {
            ZEL_ATTR(CProbeDerived, "a", attrDerivedA),
        };
        d->declare(schema);
    }
};

// A class unrelated to the probes, for class checks.
class COtherObject : public CObject {
};

inline CObject* createNothing()
{
    return nullptr;
}

// Registers a creator table a test needs; the tags must not be registered yet.
inline void registerCreatorTable(const CCreatorTableRow* table)
{
    CError* e = CCreatorRegistry::registerTable(table);
    EXPECT_EQ(e, nullptr);
    if (e != nullptr)
        releaseError(e);
}

// Registers the rows whose tags are not registered yet: the kits that fixtures of one binary
// share name some tags alike.
inline void registerMissingCreators(const CCreatorTableRow* table)
{
    for (const CCreatorTableRow* row = table; row->create != nullptr; ++row) {
        if (CCreatorRegistry::find(CString(row->tag)) != nullptr)
            continue;
        const CCreatorTableRow one[] = {*row, {"", nullptr, nullptr}};
        registerCreatorTable(one);
    }
}

// Registers the test tags once per process and puts the default schema in place, as start-up
// does.
inline void registerTestCreators()
{
    static const bool done = [] {
        CObject::declareAttributes(&CClassDescriptor::getDefault());
        static const CCreatorTableRow table[] = {
            {"test:probe", &createObjectOf<CProbeObject>, &CProbeObject::declareAttributes},
            {"test:probe-derived", &createObjectOf<CProbeDerived>, &CProbeDerived::declareAttributes},
            {"test:other", &createObjectOf<COtherObject>, &CObject::declareAttributes},
            {"test:bridge-handler", &createObjectOf<CObjectEventBridgeHandler>, &CObject::declareAttributes},
            {"test:null", &createNothing, &CObject::declareAttributes},
            {"", nullptr, nullptr},
        };
        registerCreatorTable(table);
        return true;
    }();
    (void)done;
}

// A tree for object tests: a shared object (so that initChilds leaves objects writable) and a
// root with its own context. Children are made with "test:probe" unless said otherwise.
class ObjectTreeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        registerTestCreators();
        objectLog().clear();
        shared = new CObject;
        shared->initRoot(nullptr);
        CObject::setSharedObject(shared);
        root = new CObject;
        root->initRoot(new CObjectContext);
    }

    void TearDown() override
    {
        if (root != nullptr)
            root->destroy();
        CObject::setSharedObject(nullptr);
        shared->destroy();
    }

    CProbeObject* probe(CObject* parent, const char* name, const char* tag = "test:probe")
    {
        CObject* child = nullptr;
        CError* e = parent->addChild(child, tag, name, false);
        EXPECT_EQ(e, nullptr);
        if (e != nullptr)
            releaseError(e);
        return dynamic_cast<CProbeObject*>(child);
    }

    // A plain object; the tag "content" makes it silently.
    CObject* plain(CObject* parent, const char* name)
    {
        CObject* child = nullptr;
        CError* e = parent->addChild(child, "content", name, false);
        EXPECT_EQ(e, nullptr);
        if (e != nullptr)
            releaseError(e);
        return child;
    }

    static std::string nameOf(const CObject* o) { return o != nullptr ? utf8(o->getFullName()) : "(null)"; }

    CObject* shared = nullptr;
    CObject* root = nullptr;
};

} // namespace zel::test
