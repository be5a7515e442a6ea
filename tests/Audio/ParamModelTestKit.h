/*
 * Builds a small plugin instance out of real tree objects and lets a test drive it through its
 * registry. SetUp puts converters and definitions into the shared tree before it creates the
 * collector and the undo object under one plugin node; makeMaster then ties parameters,
 * definitions and undo to a registry. After that, set and editWithUndo change values, value and
 * presetName read them back, and the history functions show what undo holds. The preset helpers
 * work beside the instance: they produce streams that activate or a bank file can feed to the
 * registry.
 */
#pragma once

// An instance's environment, parameter collector and undo object with parameter definitions
// of its own in the shared tree, for the registry and host parameter tests.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamDef.h"
#include "Audio/CAudioParamLock.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioParamUndo.h"
#include "Audio/CAudioParamUndoData.h"
#include "Audio/CAudioParamUpdateContext.h"
#include "Audio/CAudioPresetBank.h"
#include "Audio/ParamTestKit.h"
#include "Core/CByteArray.h"
#include "Core/CMemoryReader.h"
#include "Core/CUpdateListener.h"
#include "support/CAppStoresScope.h"
#include "support/CConverterTestKit.h"
#include "support/CObjectTestKit.h"
#include "support/CProductSharedTree.h"
#include "support/CRecordingOutputStream.h"

namespace zel::test {

// A default context, passed where a call takes one and the test has no undo record to attach.
inline const CAudioParamUpdateContext kNone{};

// Counts the registry's notifications and remembers their senders.
class CRegistryLog : public CUpdateListener {
public:
    explicit CRegistryLog(CAudioParamRegistry* registry) { setNotifier(registry, 0); }
    // Detaches in the destructor body, while the senders vector still exists, so a late
    // notification cannot reach a half destroyed log.
    ~CRegistryLog() override { setNotifier(nullptr, 0); }
    void onUpdate(const void* record) override
    {
        // The record arrives untyped; the cast holds because the constructor accepts nothing but a
        // registry as notifier. Repeated senders are kept, so the vector's size is the number of
        // notifications.
        senders.push_back(static_cast<const CAudioParamRegistry::CNotification*>(record)->sender);
    }
    std::vector<const void*> senders;
};

inline std::string streamOf(const CAudioPreset& preset)
{
    CRecordingOutputStream out;
    // A write error fails the test but does not stop it: the helper still returns the bytes
    // written so far.
    EXPECT_EQ(takeErrorMessage(preset.write(&out)), "");
    return out.bytes;
}

inline std::string streamOf(const CAudioPresetBank& bank)
{
    CRecordingOutputStream out;
    EXPECT_EQ(takeErrorMessage(bank.write(&out)), "");
    return out.bytes;
}

inline std::string containerOf(const std::string& payload, uint32_t id)
{
    CRecordingOutputStream out;
    // Wraps a plain stream as compressed data under the given id, the form bankFile stores on
    // disk. The size goes through int32_t, so the payload has to stay below 2^31 bytes.
    EXPECT_EQ(takeErrorMessage(out.writeCompressedData(CByteArray(payload.data(), int32_t(payload.size())), id)), "");
    return out.bytes;
}

// An instance's environment, collector, undo object and parameter definitions, with the
// definitions in the shared tree under "defs.modMain" so that "def-name-remap" = "plugin=defs"
// finds them.
class ParamModelTest : public ObjectTreeTest {
protected:
    void SetUp() override
    {
        registerProduct();
        // A local static is initialised once per process, so the creator table is registered by
        // the first test and not again by later ones. The lambda exists to give that call a value.
        static const bool registered = [] {
            static const CCreatorTableRow table[] = {
                {"test:param-undo", &createObjectOf<CAudioParamUndo>, &CObject::declareAttributes},
                {"", nullptr, nullptr},
            };
            registerCreatorTable(table);
            return true;
        }();
        (void)registered;
        ObjectTreeTest::SetUp();

        // The definitions below name these converters by path, such as "shared::cvt.real", so
        // names and nesting here must match those texts.
        CObject* cvt = makeObject(shared, "core:object", "cvt", {});
        makeObject(cvt, "audio:cvt-real", "real", {{"label", ""}, {"decimals", "2"}});
        makeObject(cvt, "audio:cvt-text", "text", {{"label", ""}, {"is-discrete", "true"}});
        makeObject(cvt, "audio:cvt-enum", "enum", {{"label", ""}, {"is-boolean", ""}, {"is-discrete", "true"}, {"state-names", ""}});
        makeObject(cvt, "audio:cvt-gain", "gain", {{"is-discrete", "false"}, {"scale-power", "1.0"},
                                                   {"scale-threshold", "-1.0"}, {"decimals", "1"}, {"label", "dB"}});
        // The part of a path after "modMain" is the same on both sides: the parameter
        // "plugin.modMain.gain" belongs to the definition "defs.modMain.gain".
        CObject* defs = makeObject(makeObject(shared, "core:object", "defs", {}), "core:object", "modMain", {});
        define(defs, "gain", {{"converter", "shared::cvt.real"}, {"min-values", "-24"}, {"max-values", "48"},
                              {"def-values", "0"}, {"is-storable", "true"}});
        define(defs, "mode", {{"converter", "shared::cvt.real"}, {"min-values", "0"}, {"max-values", "5"},
                              {"def-values", "1"}, {"is-storable", "true"}});
        // The one definition that is persistent without being storable; "meter" below is neither.
        // Together with "gain" they let a test tell the two flags apart.
        define(defs, "size", {{"converter", "shared::cvt.real"}, {"min-values", "0"}, {"max-values", "100"},
                              {"def-values", "50"}, {"is-persistent", "true"}});
        define(defs, "meter", {{"converter", "shared::cvt.real"}, {"min-values", "0"}, {"max-values", "1"},
                               {"def-values", "0"}});
        define(defs, "preset-name", {{"converter", "shared::cvt.text"}, {"data-type", "string"}, {"is-storable", "true"},
                                     {"def-values", "Default"}});
        define(defs, "trim", {{"converter", "shared::cvt.gain"}, {"min-values", "-24"}, {"max-values", "48"},
                              {"def-values", "0"}, {"is-storable", "true"}});
        // Four state names stand against a range of 0 to 5, so the range holds more whole values
        // than there are names.
        define(defs, "fxmode", {{"converter", "shared::cvt.enum"}, {"min-values", "0"}, {"max-values", "5"},
                                {"def-values", "0"}, {"state-names", "M1;FX1;M3;M3+"}, {"is-storable", "true"}});
        // SetUp creates no "sel-registry" object, nor the "element-registry" named below; a test
        // using these selectors has to bring them.
        define(defs, "selector", {{"converter", "shared::cvt.real"}, {"min-values", "-10"}, {"max-values", "10"},
                                  {"def-values", "0"}, {"param-registry", "^sel-registry"}});
        define(defs, "element-selector", {{"converter", "shared::cvt.real"}, {"min-values", "-10"}, {"max-values", "10"},
                                          {"def-values", "0"}, {"param-registry", "^element-registry"}});
        CObject* io = makeObject(defs, "core:object", "io-params", {});
        define(io, "group-names", {{"converter", "shared::cvt.text"}, {"data-type", "string"}, {"def-values", "A,B,C"}});
        define(io, "routing", {{"converter", "shared::cvt.real"}, {"min-values", "0"}, {"max-values", "8"},
                               {"def-values", "0"}, {"is-storable", "true"}});

        // The instance's objects are siblings under this node, which is what paths with a caret,
        // such as "^audio-env", rely on.
        plugin = makeObject(root, "core:object", "plugin", {});
        makeObject(plugin, "audio:audio-env", "audio-env", {});
        collector = makeObject<CAudioParamCollector>(plugin, "audio:param-collector", "param-collector",
                                                     {{"env", "^audio-env"}});
        undo = makeObject<CAudioParamUndo>(plugin, "test:param-undo", "undo", {{"undo-count-max", "32"}});
        undo->setParamCollector(collector);
    }

    void TearDown() override
    {
        // The instance goes first, while the shared definitions its parameters use still stand.
        // Clearing root keeps the base class from reaching the destroyed object through it.
        root->destroy();
        root = nullptr;
        ObjectTreeTest::TearDown();
    }

    void define(CObject* parent, const char* name, const AttrList& attrs)
    {
        AttrList all = attrs;
        // Added for every definition, so the lists in SetUp leave it out; one that named it too
        // would carry the attribute twice.
        all.push_back({"element-size", "1"});
        makeObject<CAudioParamDef>(parent, "audio:param", name, all);
    }

    // The master registry, its parameters given their definitions, bound.
    CAudioParamRegistry* makeMaster(const std::string& file = "", bool bind = true)
    {
        // Needs the collector and the undo object from SetUp, which the attributes name as
        // siblings. The id "tvti" is also the prefix of the preset names in threePresetBank.
        auto* reg = makeObject<CAudioParamRegistry>(
            plugin, "audio:param-registry", "param-registry",
            {{"hierarchy", "plugin.modMain"}, {"id", "tvti"}, {"is-master", "true"}, {"file", file},
             {"param-collector", "^param-collector"}, {"param-undo", "^undo"}, {"def-name-remap", "plugin=defs"},
             {"preset-name-param", "plugin.modMain.preset-name"}, {"preset-naming", "Master preset"},
             {"group-names-param", "plugin.modMain.io-params.group-names"}});
        // The definitions trim, fxmode, selector and element-selector are not linked here; a test
        // that wants them calls findDefinition itself.
        for (const char* n : {"gain", "mode", "size", "meter", "preset-name", "io-params.group-names",
                              "io-params.routing"}) {
            CAudioParam* p = param(n);
            EXPECT_TRUE(p->findDefinition(reg->getRemaps(), nullptr, kNone)) << n;
        }
        // Binding comes after the definitions are found. With bind false the test can act in
        // between and must call bindParams on its own.
        if (bind)
            collector->bindParams();
        return reg;
    }

    // The definition's information of a parameter below "plugin.modMain".
    const CAudioParamInfo& infoOf(const std::string& relative)
    {
        // The name must be one that SetUp defined, with its nesting: "io-params.routing" is looked
        // up as "defs.modMain.io-params.routing".
        auto* def = dynamic_cast<CAudioParamDef*>(shared->findObject(("defs.modMain." + relative).c_str()));
        EXPECT_NE(def, nullptr) << relative;
        return def->getInfo();
    }
    CAudioParam* param(const std::string& relative) { return collector->findParam(("plugin.modMain." + relative).c_str()); }
    double value(const std::string& relative, int32_t group = 0)
    {
        return CAudioParam::readValue(param(relative)->getValues(), group, 0, 0);
    }
    void set(const std::string& relative, double v, int32_t group = 0) { param(relative)->setValue(group, nullptr, nullptr, v); }
    std::string presetName()
    {
        CAudioParam* p = param("preset-name");
        CAudioParamLock lock;
        // The lock is held until the return value exists, because the UTF-8 copy is made before
        // the local lock is destroyed.
        lock.acquire(p, nullptr);
        return utf8(p->getStringValue(0, 0));
    }
    // An edit of group 0, element 0 as an editor makes it: the value written with an undo
    // record of that name, submitted as a history entry.
    void editWithUndo(const std::string& relative, double v, const char* name)
    {
        // The record has to exist before the write, which fills it through the context, and is
        // submitted only afterwards. It is not deleted here: submit receives the pointer.
        auto* record = new CAudioParamUndoData;
        record->name = name;
        param(relative)->applyUpdate(floatRecord(0, 0, {v}, true), nullptr, CAudioParamUpdateContext{record, nullptr, 0});
        undo->submit(record);
    }
    // Every entry of the history, applied or not, oldest first.
    std::vector<std::string> allHistory()
    {
        CPtrArray<CString> list;
        int32_t pos = 0;
        undo->getHistory(list, pos);
        std::vector<std::string> out;
        // Entry 0 is left out here and in history. With four entries and a position of 2, this
        // returns entries 1 to 3 and history returns 1 and 2.
        for (int32_t i = 1; i < list.getCount(); ++i)
            out.push_back(utf8(*list[i]));
        return out;
    }
    std::vector<std::string> history()
    {
        CPtrArray<CString> list;
        int32_t pos = 0;
        undo->getHistory(list, pos);
        std::vector<std::string> out;
        for (int32_t i = 1; i <= pos; ++i)
            out.push_back(utf8(*list[i]));
        return out;
    }

    // A preset stream of the registry with those values and its name as the name parameter's
    // entry, made by instance-free parameters of the same definitions.
    std::string presetWith(const std::string& name, const std::vector<std::pair<std::string, double>>& values)
    {
        CAudioPreset preset;
        preset.setName(name.c_str());
        CParamTestKit kit;
        CAudioParam* nameParam = kit.collector->findParam("preset-name");
        nameParam->setInfo(&infoOf("preset-name"), nullptr, kNone);
        // The name parameter gets the part after the colon: "tvti:One" becomes "One". Without a
        // colon find gives npos, which plus 1 wraps to 0, so the whole name is used.
        nameParam->setStringValue(0, 0, name.substr(name.find(':') + 1).c_str(), nullptr, nullptr, kNone);
        nameParam->save(*preset.findOrInsertEntry("preset-name"), nullptr, -1);
        for (const auto& [relative, v] : values) {
            // Entries are filed under the relative name, without "plugin.modMain.", and the
            // definition's info is set directly because no registry is there to find it.
            CAudioParam* p = kit.collector->findParam(relative.c_str());
            p->setInfo(&infoOf(relative), nullptr, kNone);
            p->setValue(0, nullptr, nullptr, v);
            p->save(*preset.findOrInsertEntry(relative.c_str()), nullptr, -1);
        }
        return streamOf(preset);
    }
    std::string bankFile(const std::vector<std::string>& presetStreams)
    {
        CAudioPresetBank bank;
        bank.setName("Bank");
        for (const std::string& s : presetStreams) {
            CMemoryReader reader(s.data(), int32_t(s.size()));
            // Each preset is read back from its stream, so a stream the bank cannot read fails
            // here and not later in the registry. The file name is fixed, one bank per test
            // folder.
            EXPECT_EQ(takeErrorMessage(bank.addPreset()->read(&reader)), "");
        }
        stores.folder.make("bank.cbf", containerOf(streamOf(bank), CAudioPresetBank::containerId));
        return stores.folder.file("bank.cbf");
    }
    std::string threePresetBank()
    {
        // Gain and mode equal the preset's position. Gain differs from its default 0 in all three,
        // while mode 1 in the first preset is also its default, so gain is the better witness.
        return bankFile({presetWith("tvti:One", {{"gain", 1}, {"mode", 1}}),
                         presetWith("tvti:Two", {{"gain", 2}, {"mode", 2}}),
                         presetWith("tvti:Three", {{"gain", 3}, {"mode", 3}})});
    }
    // The audio thread's take of what is pending.
    void kitDeliver()
    {
        // Runs on the calling thread, so the updates are delivered when it returns. The contents
        // are destroyed only after delivery, and then the list object itself.
        CAudioParamChangeList* list = collector->takePendingUpdates();
        CAudioParamCollector::deliverUpdates(&list);
        CAudioParamCollector::destroyChangeList(list);
        delete list;
    }
    static CError* activate(CAudioParamRegistry* reg, const std::string& stream, bool persistent, uint32_t group)
    {
        CMemoryReader reader(stream.data(), int32_t(stream.size()));
        // The returned error is the caller's to release, for instance through takeErrorMessage.
        // The reader lives only for this call.
        return reg->activatePreset(&reader, persistent, group);
    }

    // As a fixture member it exists before SetUp and goes after TearDown, so the folder is there
    // as long as the objects that use it.
    CAppStoresScope stores;
    // These three point into the tree and own nothing; destroying root in TearDown ends the
    // objects.
    CObject* plugin = nullptr;
    CAudioParamCollector* collector = nullptr;
    CAudioParamUndo* undo = nullptr;
};

} // namespace zel::test
