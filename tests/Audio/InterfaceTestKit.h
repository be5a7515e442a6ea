/*
 * Builds one audio instance and any number of editors, so that tests can drive the traffic between
 * them by hand. The kit's constructor makes a shared root with a converter, then an instance root
 * whose children are linked by name; openEditor adds a separate tree that reaches the instance
 * through a root pointer. Messages for an editor wait in the base connector until pump polls them,
 * or until takeNames or popRaw takes them unrun. The recording classes turn callbacks into strings
 * or bytes that tests compare.
 */
#pragma once

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioParamLock.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioParamUpdate.h"
#include "Audio/CAudioParamUpdateContext.h"
#include "Audio/CAudioPreset.h"
#include "Audio/CAudioPresetBank.h"
#include "Audio/CAudioInterfaceBase.h"
#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioVizCollector.h"
#include "Audio/Converters/CAudioParamConverterReal.h"
#include "Audio/CParamInterfaceBase.h"
#include "Audio/CParamInterfaceClient.h"
#include "Audio/CVizExchange.h"
#include "Audio/CParamInterfaceParamListener.h"
#include "Core/CAttrMap.h"
#include "Core/CClassDescriptor.h"
#include "Core/CCreatorRegistry.h"
#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/CMemoryReader.h"
#include "Core/CObject.h"
#include "Core/CObjectContext.h"
#include "Other/CDataBlock.h"
#include "Other/CParamInterfaceBaseConnectorUni.h"
#include "Other/CParamInterfaceClientConnectorUni.h"
#include "Other/MessageValues.h"
#include "support/CMessageBytes.h"
#include "support/CObjectTestKit.h"
#include "support/CRecordingOutputStream.h"
#include "support/CScratchFolder.h"
#include "support/ErrorLines.h"

namespace zel::test {

// Records the edit hooks of the audio side.
class CEditHookBase : public CAudioInterfaceBase {
public:
    void beginParamEdit(CAudioParam*, int32_t group, int32_t element) override
    {
        // The parameter is left out of the entry: an edit of group 0, element 2 logs "begin 0,2"
        // whichever parameter it belongs to.
        edits.push_back("begin " + std::to_string(group) + "," + std::to_string(element));
    }
    void endParamEdit(CAudioParam*, int32_t group, int32_t element) override
    {
        edits.push_back("end " + std::to_string(group) + "," + std::to_string(element));
    }
    std::vector<std::string> edits;
};

// A client connector that keeps what the client sends, for frames checked byte by byte.
class CRecordingClientConnector : public CParamInterfaceClientConnector {
public:
    bool sendToBase(CDataBlock& block) override
    {
        // Copies the bytes, since the block belongs to the caller. The return value tells the
        // client that the message was taken, although no base receives it.
        sent.emplace_back(block.getData(), block.getData() + block.getSize());
        return true;
    }
    // As if registered under that id, for clients made after this call.
    void setClientId(int32_t id) noexcept { clientId = id; }
    std::vector<std::vector<uint8_t>> sent;
};

// A parameter subscriber that writes down what reaches it.
class CParamLog : public CParamInterfaceParamListener {
public:
    ~CParamLog() override { delete info; }
    CError* readParamInfo(CInputStream* stream) override
    {
        // The stream starts with a flag: 0 means the parameter has no information, anything else
        // is followed by the information itself. A read error returns before an entry is added, so
        // a failed read leaves no trace in the log.
        uint32_t has = 0;
        if (CError* e = msg::readU32(stream, has))
            return e;
        if (has == 0) {
            delete info;
            // Cleared as well as deleted, or the destructor would delete the same object again.
            info = nullptr;
            entries.push_back("info none");
            return nullptr;
        }
        if (CError* e = CAudioParamInfo::createFromStream(info, stream))
            return e;
        entries.push_back("info " + utf8(info->name));
        return nullptr;
    }
    void onParamUpdate(const CAudioParamUpdate& u) override
    {
        std::string line = "update " + std::to_string(u.group) + " first " + std::to_string(u.firstElement) + " count "
                         + std::to_string(u.elementCount);
        // With null values only the header is logged. Two elements of size 1 holding 0.5 and 1, in
        // group 3 from element 4, give "update 3 first 4 count 2 0.500000 1.000000".
        for (int32_t i = 0; u.values != nullptr && i < u.elementCount * u.elementSize; ++i)
            line += " " + std::to_string(u.values[i]);
        entries.push_back(line);
    }
    CAudioParamInfo* info = nullptr;
    std::vector<std::string> entries;
};

// Makes the itest: tags known, which must happen before makeChild can create them. The work sits
// in the initialiser of a local static, so it runs once per process however many kits are built.
inline void registerInterfaceTestCreators()
{
    static const bool done = [] {
        registerTestCreators();
        // Static, so the rows stay in place after the call. The recording subclasses are listed
        // with the attribute declaration of their base class and so take the same attributes.
        static const CCreatorTableRow table[] = {
            {"itest:audio-env", &createObjectOf<CAudioEnv>, &CObject::declareAttributes},
            {"itest:param-collector", &createObjectOf<CAudioParamCollector>, &CObject::declareAttributes},
            {"itest:base-connector", &createObjectOf<CParamInterfaceBaseConnectorUni>, &CObject::declareAttributes},
            {"itest:base", &createObjectOf<CEditHookBase>, &CAudioInterfaceBase::declareAttributes},
            {"itest:viz-collector", &createObjectOf<CAudioVizCollector>, &CObject::declareAttributes},
            {"itest:viz-exchange", &createObjectOf<CVizExchange>, &CVizExchange::declareAttributes},
            {"itest:timer", &createObjectOf<CObject>, &CObject::declareAttributes},
            {"itest:cvt-real", &createObjectOf<CAudioParamConverterReal>, &CObject::declareAttributes},
            {"itest:client-connector", &createObjectOf<CParamInterfaceClientConnectorUni>,
             &CParamInterfaceClientConnectorUni::declareAttributes},
            {"itest:recording-connector", &createObjectOf<CRecordingClientConnector>,
             &CParamInterfaceClientConnector::declareAttributes},
            {"itest:client", &createObjectOf<CAudioInterfaceClient>, &CAudioInterfaceClient::declareAttributes},
            {"itest:param-registry", &createObjectOf<CAudioParamRegistry>, &CObject::declareAttributes},
            {"", nullptr, nullptr},
        };
        registerCreatorTable(table);
        return true;
    }();
    (void)done;
}

// Creates a child from a registered tag with attrs as its attributes. A failure is reported
// through EXPECT, so the test goes on and the caller gets out as createChild left it, which is
// null if it was never set.
template <class T>
T* makeChild(CObject* parent, const char* tag, const char* name, std::vector<std::pair<const char*, std::string>> attrs)
{
    CAttrMap map;
    for (const auto& a : attrs)
        map.setText(CString(a.first), CString(a.second.c_str()));
    T* out = nullptr;
    CError* e = parent->createChild(out, CString(tag), CString(name), false, nullptr, &map);
    EXPECT_EQ(e, nullptr) << (e != nullptr ? utf8(joinErrors(e)) : std::string());
    // Released only now, because the failure message above still reads the error.
    if (e != nullptr)
        releaseError(e);
    return out;
}

// One instance's audio side and any number of editors, each in a tree of its own, as in the
// plug-in: the editors find the base connector from the instance root.
class CInterfaceKit {
public:
    // The connector and client belong to the tree under root and end with it. An Editor with all
    // three pointers null is a closed one.
    struct Editor {
        CObject* root = nullptr;
        CParamInterfaceClientConnectorUni* connector = nullptr;
        CAudioInterfaceClient* client = nullptr;
    };

    CInterfaceKit()
    {
        registerInterfaceTestCreators();
        shared = new CObject;
        shared->initRoot(nullptr);
        // Set through a static call, so it holds for the whole process and not just for this kit.
        // The destructor clears it before the object goes.
        CObject::setSharedObject(shared);
        // The converter that parameter information names, found by both ends.
        CObject* cvt = nullptr;
        CError* cvtError = shared->addChild(cvt, CString("itest:cvt-real"), CString("cvt"), false);
        EXPECT_EQ(cvtError, nullptr);
        converter = dynamic_cast<CAudioParamConverter*>(cvt);
        root = new CObject;
        root->initRoot(new CObjectContext);
        // The order of creation follows the links: an attribute such as "^audio-env" names a
        // sibling, so the collector comes after the environment, and the interface base after the
        // connector and both collectors.
        env = makeChild<CAudioEnv>(root, "itest:audio-env", "audio-env", {});
        collector = makeChild<CAudioParamCollector>(root, "itest:param-collector", "param-collector", {{"env", "^audio-env"}});
        baseConnector = makeChild<CParamInterfaceBaseConnectorUni>(root, "itest:base-connector", "interface-base-connector", {});
        // Made without its init, which needs the shared enable definition: linked by hand.
        CObject* made = nullptr;
        CError* e = root->addChild(made, CString("itest:viz-collector"), CString("viz-collector"), false);
        EXPECT_EQ(e, nullptr);
        viz = dynamic_cast<CAudioVizCollector*>(made);
        enableInfo.name = "enable";
        // One default element of 0.0, stored for all groups, makes "off" the starting state of an
        // enable parameter.
        const double off = 0.0;
        CAudioParamUpdate all;
        all.group = CAudioParamUpdate::allGroups;
        all.elementCount = 1;
        all.truncate = true;
        all.values = &off;
        enableInfo.defaultValues.storeUpdate(all);
        viz->setLinks(env, collector, &enableInfo);
        base = makeChild<CEditHookBase>(root, "itest:base", "interface-base",
                                        {{"base-connector", "^interface-base-connector"},
                                         {"param-collector", "^param-collector"},
                                         {"viz-collector", "^viz-collector"},
                                         {"undo-count-max", "32"}});
    }
    ~CInterfaceKit()
    {
        // Editors go first, since their trees refer to the instance through BaseConnectorRootPtr.
        // The shared root goes after the instance, whose parameters use its converter.
        for (Editor& e : editors)
            closeEditor(e);
        root->destroy();
        CObject::setSharedObject(nullptr);
        shared->destroy();
        // The parameters point at their information until the tree is gone.
        for (CAudioParamInfo* i : infos)
            delete i;
    }

    // An editor whose tree runs its own events on this thread.
    Editor& openEditor()
    {
        Editor e;
        e.root = new CObject;
        e.root->initRoot(new CObjectContext);
        e.root->inheritBridge = 0;
        e.root->ownerThread = CObjectContext::currentThread();
        // Set before the connector is made: the connector's base-connector attribute is a plain
        // name without ^, looked up from this root and not in the editor's own tree.
        e.root->attrs.findOrInsert(CString("BaseConnectorRootPtr")).setPtr(root);
        e.connector = makeChild<CParamInterfaceClientConnectorUni>(
            e.root, "itest:client-connector", "interface-client-connector",
            {{"base-connector", "interface-base-connector"}});
        e.client = makeChild<CAudioInterfaceClient>(e.root, "itest:client", "interface-client",
                                                    {{"client-connector", "^interface-client-connector"}});
        // A deque does not move its elements on push_back, so references returned earlier stay
        // valid while more editors are opened.
        editors.push_back(e);
        return editors.back();
    }

    void closeEditor(Editor& e)
    {
        // The entry is reset and not erased, which keeps references to other editors valid. A
        // second call finds a null root and does nothing more, so the destructor may visit editors
        // that a test has closed.
        if (e.root != nullptr)
            e.root->destroy();
        e = Editor();
    }

    // One timer tick of every editor.
    void pump()
    {
        // Editors are polled in the order they were opened; a closed one has no connector and is
        // skipped.
        for (Editor& e : editors) {
            if (e.connector != nullptr)
                e.connector->pollBaseData();
        }
    }

    // The names of the messages queued for a client, taken without running them.
    std::vector<std::string> takeNames(int32_t clientId)
    {
        std::vector<std::string> names;
        CDataBlock block;
        while (baseConnector->popMessage(clientId, block)) {
            // A message starts with a 4-byte length and then the name, so "viz-data" gives n = 8
            // and fills bytes 4 to 11. memcpy reads the length in host byte order without needing
            // an aligned address. The payload is dropped.
            uint32_t n = 0;
            std::memcpy(&n, block.getData(), 4);
            names.emplace_back(reinterpret_cast<const char*>(block.getData()) + 4, n);
        }
        return names;
    }

    // The oldest message queued for a client, taken without running it; empty when none.
    std::vector<uint8_t> popRaw(int32_t clientId)
    {
        CDataBlock block;
        if (!baseConnector->popMessage(clientId, block))
            return {};
        return std::vector<uint8_t>(block.getData(), block.getData() + block.getSize());
    }

    // Runs a frame on the audio side as the connector does for an editor; the error's lines.
    std::vector<std::string> runOnBase(const std::vector<uint8_t>& frame)
    {
        // The frame is read in place and handled before the call returns, without passing through
        // a queue.
        CMemoryReader reader(frame.data(), int32_t(frame.size()));
        return takeErrorLines(baseConnector->processClientData(reader));
    }

    // Queues a frame for a client as the audio side does.
    void queueForClient(int32_t clientId, const std::vector<uint8_t>& frame)
    {
        // The frame joins the queue that pump, takeNames and popRaw empty, behind messages already
        // waiting.
        CDataBlock block(frame.data(), int32_t(frame.size()));
        baseConnector->sendToClient(clientId, block);
    }

    // A float parameter with information: defaults of one group, then the given groups.
    CAudioParam* infoParam(const char* name, const std::vector<std::vector<double>>& groups)
    {
        CAudioParamInfo* info = new CAudioParamInfo;
        info->name = name;
        // Stored parameters are the ones whose changes become undo steps.
        info->storable = 1;
        // Name and converter are added as a pair, so that both lists keep the same index for them.
        info->converterNames.add(CString("cvt"));
        info->converters.add(converter);
        // Groups must hold at least one entry, because front() on an empty vector is undefined.
        const std::vector<double>& first = groups.front();
        CAudioParamUpdate all;
        // The first entry becomes the default of all groups, and later entries override their own
        // group: {{0.5}, {0.7}} stores 0.5 as the default and then applies 0.7 to group 1.
        all.group = CAudioParamUpdate::allGroups;
        all.elementCount = int32_t(first.size());
        all.truncate = true;
        all.values = first.data();
        info->defaultValues.storeUpdate(all);
        // The kit owns the information; the parameter only points at it.
        infos.push_back(info);
        CAudioParam* p = collector->findParam(name);
        // Comes before the updates below, so that they reach a parameter which already has its
        // information and converter.
        p->setInfo(info, nullptr, CAudioParamUpdateContext{});
        for (size_t g = 1; g < groups.size(); ++g) {
            CAudioParamUpdate r;
            r.group = int32_t(g);
            r.elementCount = int32_t(groups[g].size());
            r.truncate = true;
            r.values = groups[g].data();
            p->applyUpdate(r, nullptr, CAudioParamUpdateContext{});
        }
        return p;
    }

    // A parameter registry of the instance whose undo history is the interface object. A
    // master gets a factory bank of presets without entries, named "tvti:" + each name.
    CAudioParamRegistry* addRegistry(const char* name, bool master, const std::vector<std::string>& presets = {})
    {
        std::string file;
        // Whether a bank is made depends on presets alone, not on master. It is written to memory,
        // wrapped as compressed data under its container id and saved, and the registry gets the
        // path through its file attribute. Without presets the path stays empty.
        if (!presets.empty()) {
            CAudioPresetBank bank;
            bank.setName("Bank");
            for (const std::string& p : presets)
                bank.addPreset()->setName(("tvti:" + p).c_str());
            CRecordingOutputStream stream;
            CError* e = bank.write(&stream);
            EXPECT_EQ(e, nullptr);
            CRecordingOutputStream container;
            CError* c = container.writeCompressedData(CByteArray(stream.bytes.data(), int32_t(stream.bytes.size())),
                                                      CAudioPresetBank::containerId);
            EXPECT_EQ(c, nullptr);
            // Made for the first bank and shared by later ones. File names come from the registry
            // names, so registries with presets need different names.
            if (!folder)
                folder = std::make_unique<CScratchFolder>();
            file = folder->file(std::string(name) + ".cbf");
            writeFileBytes(file, container.bytes);
        }
        // A master's id is "tvti", the prefix that the preset names above carry. The undo link
        // names the interface base, which the constructor has already made.
        return makeChild<CAudioParamRegistry>(root, "itest:param-registry", name,
                                              {{"hierarchy", std::string("plugin.") + name},
                                               {"id", master ? "tvti" : "io"},
                                               {"is-master", master ? "true" : "false"},
                                               {"file", file},
                                               {"param-collector", "^param-collector"},
                                               {"param-undo", "^interface-base"}});
    }

    CObject* shared = nullptr;
    CObject* root = nullptr;
    CAudioEnv* env = nullptr;
    CAudioParamCollector* collector = nullptr;
    CParamInterfaceBaseConnectorUni* baseConnector = nullptr;
    CEditHookBase* base = nullptr;
    CAudioVizCollector* viz = nullptr;
    CAudioParamConverter* converter = nullptr;
    // The viz collector holds the address of this member. It outlives the tree, because members
    // are destroyed only after the destructor's body has run.
    CAudioParamInfo enableInfo;
    std::deque<Editor> editors;
    std::vector<CAudioParamInfo*> infos;
    std::unique_ptr<CScratchFolder> folder;

};

} // namespace zel::test
