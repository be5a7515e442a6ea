#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Audio/CAudioInterfaceBase.h"
#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamDef.h"
#include "Audio/CAudioParamUpdateContext.h"
#include "Core/CObject.h"
#include "Core/CObjectContext.h"
#include "Core/CResourceMap.h"
#include "Core/CResourceRow.h"
#include "Core/CXMLData.h"
#include "Other/CDataBlock.h"
#include "Other/CParamInterfaceClientConnectorUni.h"
#include "support/CConverterTestKit.h"
#include "support/CObjectTestKit.h"
#include "support/CProductSharedTree.h"
#include "support/ErrorLines.h"

namespace zel {
// Made from tests/support/data by the library zel_test_ui_instance (tests/support/CMakeLists.txt).
extern const CResourceRow uiTestInstanceTable[];
} // namespace zel

namespace zel::test {

// One message an editor sent to the audio side: its name and the whole frame.
struct CSentMessage {
    std::string name;
    std::vector<uint8_t> bytes;

    // The frame after the name.
    std::vector<uint8_t> payload() const
    {
        uint32_t n = 0;
        std::memcpy(&n, bytes.data(), 4);
        return std::vector<uint8_t>(bytes.begin() + 4 + n, bytes.end());
    }
    uint32_t u32At(size_t payloadOffset) const
    {
        const std::vector<uint8_t> p = payload();
        uint32_t v = 0;
        std::memcpy(&v, p.data() + payloadOffset, 4);
        return v;
    }
};

// The in-process client connector, writing down every message before the audio side runs it.
class CUITestClientConnector : public CParamInterfaceClientConnectorUni {
public:
    bool sendToBase(CDataBlock& block) override
    {
        CSentMessage message;
        message.bytes.assign(block.getData(), block.getData() + block.getSize());
        uint32_t n = 0;
        std::memcpy(&n, block.getData(), 4);
        message.name.assign(reinterpret_cast<const char*>(block.getData()) + 4, n);
        sent.push_back(message);
        return CParamInterfaceClientConnectorUni::sendToBase(block);
    }
    std::vector<CSentMessage> sent;
};

// A small effect instance behind the parameter interface, and one editor tree talking to it,
// for tests of editor objects against the real audio side. The instance's parameters are
// defined in tests/support/data/UITestShared.xml ("plugin.gain": three groups of two elements,
// "plugin.mix", the single-group enum "plugin.mode", "plugin.groupsel", the string parameter
// "plugin.title" and the raw "plugin.blob"); the editor's "ui" holds "interface-client" and its
// connector "interface-client-connector", which records every message it sends. No timer runs:
// pump() is one tick of the connector's timer.
//
// The binary links zel_product, zel_ui and zel_test_ui_instance.
class CUITestInstance {
public:
    CUITestInstance() : CUITestInstance("core:object", nullptr) {}

    // "ui" made with another tag (such as "ui:ui-event-bridge", for objects that post to
    // themselves); with sharing, a second instance of the same process that uses sharing's
    // shared tree (destroy it before sharing).
    CUITestInstance(const char* uiTag, CUITestInstance* sharing)
    {
        registerProduct();
        static const bool registered = [] {
            static const CCreatorTableRow table[] = {
                {"uitest:client-connector", &createObjectOf<CUITestClientConnector>,
                 &CParamInterfaceClientConnectorUni::declareAttributes},
                {"", nullptr, nullptr},
            };
            registerCreatorTable(table);
            return true;
        }();
        (void)registered;
        CResourceMap::loadTable(uiTestInstanceTable);

        ownsShared = sharing == nullptr;
        if (ownsShared) {
            shared = new CObject;
            CObject::setSharedObject(shared);
            shared->initRoot(nullptr);
            EXPECT_EQ(takeErrorLines(loadXMLData(shared, CString("UITestShared.xml"), true)),
                      std::vector<std::string>{});
        } else {
            shared = sharing->shared;
        }

        instance = new CObject;
        instance->initRoot(new CObjectContext);
        EXPECT_EQ(takeErrorLines(loadXMLData(instance, CString("UITestInstance.xml"), true)),
                  std::vector<std::string>{});
        collector = dynamic_cast<CAudioParamCollector*>(instance->findObject(CString("param-collector")));
        base = dynamic_cast<CAudioInterfaceBase*>(instance->findObject(CString("interface-base")));
        if (CObject* defs = shared->findObject(CString("uitest-params"))) {
            for (CObject* child : defs->children) {
                auto* def = dynamic_cast<CAudioParamDef*>(child);
                if (def == nullptr)
                    continue;
                CAudioParam* p = collector->findParam(CString::concat(CString("plugin."), def->getShortName()));
                p->setInfo(&def->getInfo(), nullptr, CAudioParamUpdateContext{});
            }
        }

        editor = new CObject;
        editor->initRoot(new CObjectContext);
        editor->inheritBridge = 0;
        editor->ownerThread = CObjectContext::currentThread();
        editor->attrs.findOrInsert(CString("BaseConnectorRootPtr")).setPtr(instance);
        ui = makeObject(editor, uiTag, "ui", {});
        connector = makeObject<CUITestClientConnector>(ui, "uitest:client-connector", "interface-client-connector",
                                                       {{"base-connector", "interface-base-connector"}});
        client = makeObject<CAudioInterfaceClient>(ui, "audio:interface-client", "interface-client",
                                                   {{"client-connector", "^interface-client-connector"}});
        pump();
        connector->sent.clear();
    }

    ~CUITestInstance()
    {
        editor->destroy();
        instance->destroy();
        if (!ownsShared)
            return;
        CObject::setSharedObject(nullptr);
        shared->destroy();
    }

    CUITestInstance(const CUITestInstance&) = delete;
    CUITestInstance& operator=(const CUITestInstance&) = delete;

    // Loads a compiled document of the test binary into "ui": its attributes go to "ui", its
    // children are made there, each through its whole lifecycle as the editor's loader does.
    // The error's lines; empty on success.
    std::vector<std::string> load(const char* document)
    {
        return takeErrorLines(loadXMLData(ui, CString(document), false));
    }

    // The object at a path from the editor's root, as T; null (and a failure) when there is none.
    template <class T = CObject>
    T* find(const char* path)
    {
        T* found = dynamic_cast<T*>(editor->findObject(CString(path)));
        EXPECT_NE(found, nullptr) << path;
        return found;
    }

    // One tick of the client connector's timer: the audio side's replies reach the editor.
    void pump() { connector->pollBaseData(); }

    // The messages sent since the last take, oldest first.
    std::vector<CSentMessage> takeSent()
    {
        std::vector<CSentMessage> out;
        out.swap(connector->sent);
        return out;
    }
    std::vector<std::string> takeSentNames()
    {
        std::vector<std::string> names;
        for (const CSentMessage& m : takeSent())
            names.push_back(m.name);
        return names;
    }

    // The instance's parameter and one of its values on the audio side.
    CAudioParam* param(const char* name) { return collector->findParam(CString(name)); }
    double audioValue(const char* name, int32_t group, int32_t element, int32_t valueIndex = 0)
    {
        return CAudioParam::readValue(param(name)->getValues(), group, element, valueIndex);
    }

    // The undo history as the editor last received it (pump first), without its start entry.
    std::vector<std::string> undoSteps()
    {
        std::vector<std::string> steps;
        const CPtrArray<CString>& names = client->getUndoNames();
        for (int32_t i = 1; i < names.getCount(); ++i)
            steps.push_back(utf8(*names[i]));
        return steps;
    }

    CObject* shared = nullptr;
    CObject* instance = nullptr;
    CAudioParamCollector* collector = nullptr;
    CAudioInterfaceBase* base = nullptr;
    CObject* editor = nullptr;
    CObject* ui = nullptr;
    CUITestClientConnector* connector = nullptr;
    CAudioInterfaceClient* client = nullptr;
    bool ownsShared = true;
};

} // namespace zel::test
