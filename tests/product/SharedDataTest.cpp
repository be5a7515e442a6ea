// The product's authored shared data, checked as a whole: every name one object gives for
// another (converters, generators, parameters of allocations, remaps, filters, bypass states and
// shared storages, link ends, prototypes and switch alternatives) has to name something that
// exists, and no remap chain or parameter filter chain may loop. A typo in SharedData.xml would
// otherwise only show as a parameter that silently keeps its default, or a route that never forms.
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Audio/Converters/CAudioParamConverter.h"
#include "Audio/CAudioParamDef.h"
#include "Audio/CAudioProcessDefBase.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioPreset.h"
#include "Audio/CAudioPresetBank.h"
#include "Audio/CAudioVizCollector.h"
#include "Core/CMemoryReader.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioExtParamList.h"
#include "Audio/CAudioInterfaceBase.h"
#include "Audio/Filters/CAudioFilterGenArray.h"
#include "Audio/Filters/CAudioFilterGenArrayItem.h"
#include "support/CProductSharedTree.h"
#include "support/CRecordingOutputStream.h"

namespace zel {
namespace {

std::string text(const CString& s)
{
    CByteArray bytes = s.toUtf8();
    return std::string(reinterpret_cast<const char*>(bytes.getData()), size_t(bytes.getSize() - 1));
}

std::string attr(const CObject* o, const char* name)
{
    return text(o->getAttrString(CString(name)));
}

std::vector<std::string> split(const std::string& s, char separator)
{
    std::vector<std::string> parts;
    std::string part;
    for (char c : s + separator) {
        if (c == separator) {
            const size_t a = part.find_first_not_of(' ');
            const size_t b = part.find_last_not_of(' ');
            if (a != std::string::npos)
                parts.push_back(part.substr(a, b - a + 1));
            part.clear();
        } else {
            part += c;
        }
    }
    return parts;
}

bool isDefinitionTag(const std::string& tag)
{
    return tag == "audio:process-def" || tag.rfind("audio:mod", 0) == 0;
}

// The parameter name rules of the process definitions, on dotted names.
std::string resolve(const std::string& name, const std::string& base)
{
    if (!name.empty() && name[0] == '/')
        return name.substr(1);
    std::string b = base;
    size_t i = 0;
    for (; i < name.size() && name[i] == '^'; ++i) {
        const size_t dot = b.rfind('.');
        b = dot == std::string::npos ? std::string() : b.substr(0, dot);
    }
    const std::string rest = name.substr(i);
    if (rest.empty())
        return b;
    return rest[0] == '.' ? b + rest : b + "." + rest;
}

// Process names mirror definition paths, except that the processes a multiband process or a
// switch makes from a child carry an extra ".mod" step, and the roots live under "plugin".
std::string toDefinitionSpace(std::string name)
{
    if (name.rfind("plugin.", 0) == 0)
        name = "audio." + name.substr(7);
    for (size_t at; (at = name.find(".mod.")) != std::string::npos;)
        name.erase(at, 4);
    return name;
}

struct Catalogue {
    std::set<std::string> params;                    // defined parameters, definition space
    std::map<std::string, std::string> remaps;       // orig -> new, definition space
    std::vector<std::string> remapCycles;
    std::vector<std::pair<const CObject*, std::string>> definitions; // with their paths
};

class SharedData : public test::ProductSharedTreeTest {
protected:
    CObject* audio() { return shared->findObject(CString("shared::audio")); }

    // Walks the audio tree once, gathering defined parameters, remaps and definitions with the
    // dotted path a process made from them would carry (in definition space).
    void catalogue(CObject* object, const std::string& path, Catalogue& c)
    {
        for (CObject* child : object->children) {
            const std::string tag = text(child->tag);
            const std::string name = text(child->getShortName());
            const std::string childPath = path + "." + name;
            if (tag == "audio:param") {
                c.params.insert(childPath);
            } else if (tag == "audio:param-remap") {
                for (const auto& [orig, renamed] : remapPairs(child))
                    c.remaps[toDefinitionSpace(resolve(orig, path))] = toDefinitionSpace(resolve(renamed, path));
            } else if (tag == "core:object" || isDefinitionTag(tag)) {
                if (isDefinitionTag(tag))
                    c.definitions.emplace_back(child, childPath);
                catalogue(child, childPath, c);
            }
        }
    }

    static std::vector<std::pair<std::string, std::string>> remapPairs(const CObject* remap)
    {
        std::vector<std::pair<std::string, std::string>> pairs;
        if (!attr(remap, "orig").empty())
            pairs.emplace_back(attr(remap, "orig"), attr(remap, "new"));
        for (const CObject* content : remap->children)
            for (const std::string& pair : split(attr(content, "value"), ';')) {
                const std::vector<std::string> sides = split(pair, '=');
                EXPECT_EQ(sides.size(), 2u) << pair;
                if (sides.size() == 2)
                    pairs.emplace_back(sides[0], sides[1]);
            }
        return pairs;
    }

    // Follows the remap chain from a name; empty when the chain loops.
    static std::string followRemaps(const Catalogue& c, std::string name)
    {
        std::set<std::string> seen;
        for (auto it = c.remaps.find(name); it != c.remaps.end(); it = c.remaps.find(name)) {
            if (!seen.insert(name).second)
                return std::string();
            name = it->second;
        }
        return name;
    }

    static bool names(const Catalogue& c, const std::string& name)
    {
        const std::string end = followRemaps(c, name);
        return !end.empty() && c.params.count(end) != 0;
    }
};

TEST_F(SharedData, LoadsWithoutErrorAndHoldsTheEffect)
{
    ASSERT_TRUE(loadError.empty()) << loadError.front();
    for (const char* path : {"shared::audio.modMain", "shared::audio.modOutput", "shared::audio.modMain.modDravenholt",
                             "shared::audio.modMain.modDravenholt.modProcBands.modThetaComp",
                             "shared::audio.modUpsamplerFilterSteep.flt2"})
        EXPECT_NE(shared->findObject(CString(path)), nullptr) << path;
    EXPECT_EQ(attr(audio(), "plugin-tag"), "plugin");
}

TEST_F(SharedData, EveryParameterLoadsWithItsConverter)
{
    ASSERT_TRUE(loadError.empty()) << loadError.front();
    int count = 0;
    std::function<void(CObject*)> walk = [&](CObject* o) {
        for (CObject* child : o->children) {
            if (child->tag == "audio:param") {
                ++count;
                auto* def = dynamic_cast<CAudioParamDef*>(child);
                ASSERT_NE(def, nullptr) << text(child->getFullName());
                EXPECT_EQ(def->getInfo().elementSize, 1) << text(child->getFullName());
                const std::string converter = attr(child, "converter");
                EXPECT_EQ(converter.rfind("shared::audio.paramcvt.", 0), 0u) << text(child->getFullName());
                EXPECT_NE(dynamic_cast<CAudioParamConverter*>(shared->findObject(CString(converter.c_str()))), nullptr)
                    << text(child->getFullName()) << " names " << converter;
            }
            walk(child);
        }
    };
    walk(audio());
    EXPECT_GT(count, 100);
}

// A definition tag whose class is registered yields a definition object; tags of modules still
// to come load as plain objects and are checked once their classes exist.
TEST_F(SharedData, DefinitionsWithRegisteredClassesLoadAsDefinitions)
{
    ASSERT_TRUE(loadError.empty()) << loadError.front();
    Catalogue c;
    catalogue(audio(), "audio", c);
    EXPECT_GT(c.definitions.size(), 30u);
    for (const auto& [def, path] : c.definitions)
        if (CCreatorRegistry::find(def->tag) != nullptr) {
            EXPECT_NE(dynamic_cast<const CAudioProcessDefBase*>(def), nullptr) << path;
        }
    EXPECT_NE(dynamic_cast<CAudioProcessDefBase*>(shared->findObject(CString("shared::audio.modMain"))), nullptr);
}

TEST_F(SharedData, GeneratorNamesResolve)
{
    ASSERT_TRUE(loadError.empty()) << loadError.front();
    Catalogue c;
    catalogue(audio(), "audio", c);
    int arrays = 0;
    for (const auto& [def, path] : c.definitions) {
        const std::string array = attr(def, "gen-array");
        if (array.empty())
            continue;
        ++arrays;
        auto* found = dynamic_cast<CAudioFilterGenArray*>(shared->findObject(CString(array.c_str())));
        ASSERT_NE(found, nullptr) << path << " names " << array;
        EXPECT_NE(found->getGen(0), nullptr) << array;
    }
    EXPECT_EQ(arrays, 1 + 3 * 2); // the band prototype and both filters of each resampler switch
    // Every item of every array names a generator.
    for (CObject* arrayObject : shared->findObject(CString("shared::audio.fltarray"))->children) {
        auto* array = dynamic_cast<CAudioFilterGenArray*>(arrayObject);
        ASSERT_NE(array, nullptr);
        for (int32_t i = 0; i < int32_t(arrayObject->children.getCount()); ++i)
            EXPECT_NE(array->getGen(i), nullptr) << text(arrayObject->getShortName()) << " item " << i;
    }
}

TEST_F(SharedData, ParameterNamesResolveAndRemapsEnd)
{
    ASSERT_TRUE(loadError.empty()) << loadError.front();
    Catalogue c;
    catalogue(audio(), "audio", c);
    ASSERT_FALSE(c.remaps.empty());

    for (const auto& [orig, renamed] : c.remaps) {
        EXPECT_FALSE(followRemaps(c, orig).empty()) << "remap chain from " << orig << " loops";
        EXPECT_TRUE(names(c, renamed)) << "remap " << orig << " -> " << renamed << " ends at no parameter";
    }

    // The FIR stages of the resampler switches bind "count" and "index" to nothing on purpose:
    // their module defaults (one stage of generator 0) apply.
    const std::set<std::string> unboundOnPurpose = {"count", "index"};
    int allocs = 0;
    for (const auto& [def, path] : c.definitions)
        for (const CObject* child : def->children) {
            if (!(child->tag == "audio:param-alloc"))
                continue;
            ++allocs;
            const std::string name = attr(child, "param-name");
            if (text(def->tag) == "audio:modFilterFIR" && unboundOnPurpose.count(name) != 0)
                continue;
            EXPECT_TRUE(names(c, resolve(name, path))) << path << " allocates " << name;
        }
    EXPECT_GT(allocs, 60);

    // Filters: their sources and destinations are parameters of the definition (or of the group
    // the filter sits in), and no filter feeds another one back.
    std::map<std::string, std::set<std::string>> feeds;
    int filters = 0;
    std::function<void(CObject*, const std::string&)> walkFilters = [&](CObject* o, const std::string& path) {
        for (CObject* child : o->children) {
            const std::string tag = text(child->tag);
            const std::string childPath = path + "." + text(child->getShortName());
            if (tag.rfind("audio:param-filter-", 0) == 0) {
                ++filters;
                const std::vector<std::string> src = split(attr(child, "src"), ',');
                const std::vector<std::string> dst = split(attr(child, "dst"), ',');
                EXPECT_FALSE(src.empty() || dst.empty()) << childPath;
                for (const std::string& s : src)
                    EXPECT_TRUE(names(c, resolve(s, path))) << childPath << " reads " << s;
                for (const std::string& d : dst)
                    EXPECT_TRUE(names(c, resolve(d, path))) << childPath << " writes " << d;
                for (const std::string& s : src)
                    for (const std::string& d : dst)
                        feeds[followRemaps(c, resolve(s, path))].insert(followRemaps(c, resolve(d, path)));
            } else if (tag == "core:object" || isDefinitionTag(tag)) {
                walkFilters(child, childPath);
            }
        }
    };
    walkFilters(audio(), "audio");
    EXPECT_EQ(filters, 4);
    std::map<std::string, int> mark; // 1 on the path, 2 done
    std::function<bool(const std::string&)> cycles = [&](const std::string& p) {
        if (mark[p] == 1)
            return true;
        if (mark[p] == 2)
            return false;
        mark[p] = 1;
        for (const std::string& next : feeds[p])
            if (cycles(next))
                return true;
        mark[p] = 2;
        return false;
    };
    for (const auto& [source, targets] : std::map(feeds))
        EXPECT_FALSE(cycles(source)) << "filter chain through " << source << " loops";
}

TEST_F(SharedData, BypassStatesLinksAndStoragesResolveInTheirContainer)
{
    ASSERT_TRUE(loadError.empty()) << loadError.front();
    Catalogue c;
    catalogue(audio(), "audio", c);
    int links = 0;
    int states = 0;
    for (const auto& [def, path] : c.definitions) {
        std::set<std::string> children;
        std::set<std::string> meters;
        std::set<int> ids = {-1};
        for (const CObject* child : def->children) {
            const std::string tag = text(child->tag);
            if (isDefinitionTag(tag) && !child->getAttrBool(CString("is-prototype")))
                children.insert(text(child->getShortName()));
            if (tag == "audio:modMeter")
                meters.insert(text(child->getShortName()));
            if (tag == "audio:process-bypass-state")
                ids.insert(child->getAttrInt(CString("id")));
        }
        for (const CObject* child : def->children) {
            const std::string tag = text(child->tag);
            if (isDefinitionTag(tag)) {
                ASSERT_FALSE(attr(child, "bypass-state-id").empty()) << text(child->getFullName());
                EXPECT_EQ(ids.count(child->getAttrInt(CString("bypass-state-id"))), 1u) << text(child->getFullName());
            } else if (tag == "audio:process-link") {
                ++links;
                for (const char* end : {"src", "dst"}) {
                    const std::string name = split(attr(child, end), '/').at(0);
                    EXPECT_TRUE(name == "*" || children.count(name) != 0) << path << " links " << name;
                }
                EXPECT_EQ(attr(child, "state-id"), "-1");
                for (const std::string& id : split(attr(child, "bypass-state-id"), ' '))
                    EXPECT_EQ(ids.count(std::stoi(id)), 1u) << path << " link state " << id;
            } else if (tag == "audio:process-bypass-state") {
                ++states;
                const std::string param = attr(child, "param");
                // The meters' enable parameters come from the visualisation collector.
                const bool meterEnable = param.size() > 7 && param.ends_with("-enable")
                                         && meters.count(param.substr(0, param.size() - 7)) != 0;
                EXPECT_TRUE(meterEnable || names(c, resolve(param, path))) << path << " state tests " << param;
            } else if (tag == "audio:param-shared-storage") {
                // "force-auto-oversampling" has no definition: its slot comes into being on lookup.
                const std::string param = attr(child, "param");
                EXPECT_TRUE(param == "force-auto-oversampling" || names(c, resolve(param, path)))
                    << path << " stores " << param;
            }
        }
        // Prototypes and switch alternatives named by path.
        for (const char* key : {"multiband-lp", "multiband-hp", "multiband-pre"}) {
            const std::string target = attr(def, key);
            if (!target.empty()) {
                EXPECT_NE(def->findObject(CString(target.c_str())), nullptr) << path << " " << key;
            }
        }
        for (const std::string& entry : split(attr(def, "process-list"), ';')) {
            const std::vector<std::string> sides = split(entry, ':');
            ASSERT_EQ(sides.size(), 2u) << entry;
            EXPECT_NE(def->findObject(CString(sides[1].c_str())), nullptr) << path << " " << entry;
        }
    }
    EXPECT_EQ(links, 19);
    EXPECT_EQ(states, 9);
}

TEST_F(SharedData, ThePluginTemplateBuildsRegistriesAndHostParametersInOrder)
{
    ASSERT_TRUE(loadError.empty()) << loadError.front();
    ASSERT_TRUE(shared->hasTemplate(CString("plugin")));
    CObject* root = new CObject;
    root->initRoot(nullptr);
    CObject* plugin = nullptr;
    CError* e = root->createChild<CObject>(plugin, CString("plugin"), CString("plugin"), true);
    EXPECT_EQ(test::takeErrorMessage(e), "");
    ASSERT_NE(plugin, nullptr);

    auto* list = dynamic_cast<CAudioExtParamList*>(plugin->findObject(CString(".ext-param-list")));
    ASSERT_NE(list, nullptr);
    const std::vector<std::string> expected = {"Bypass", "OutGain", "FXLo", "FXHi", "SnapTim",
                                               "BodyTim", "Bands", "Trim", "Mode", "Residu"};
    ASSERT_EQ(list->getCount(), int32_t(expected.size()));
    Catalogue c;
    catalogue(audio(), "audio", c);
    for (int32_t i = 0; i < list->getCount(); ++i) {
        CAudioExtParam* hostParam = list->getParams()[i];
        EXPECT_EQ(text(hostParam->getShortName()), expected[size_t(i)]);
        // Each names a parameter the effect defines, not a slot that would stay at 0.
        const std::string target = attr(hostParam, "param-name");
        EXPECT_TRUE(names(c, toDefinitionSpace(target))) << expected[size_t(i)] << " -> " << target;
    }

    struct Registry {
        const char* name;
        const char* id;
        bool master;
    };
    for (const Registry& r : {Registry{"param-registry", "tvti", true}, Registry{"param-registry-io", "QZIO", false},
                              Registry{"param-registry-uicolor", "QZUS", false}}) {
        auto* registry = dynamic_cast<CAudioParamRegistry*>(plugin->findObject(CString::concat(CString("."), CString(r.name))));
        ASSERT_NE(registry, nullptr) << r.name;
        EXPECT_EQ(text(registry->getId()), r.id);
        EXPECT_EQ(registry->isMaster(), r.master);
        if (r.master) {
            ASSERT_NE(registry->getSessionBank(), nullptr);
            EXPECT_EQ(registry->getSessionBank()->getPresetCount(), 9);
        }
    }
    CObject* interfaceBase = plugin->findObject(CString(".interface-base"));
    ASSERT_NE(interfaceBase, nullptr);
    EXPECT_EQ(interfaceBase->getAttrInt(CString("undo-count-max")), 32);
    // The editors' end of the instance reaches its collector, which runs without export slots:
    // nothing in the product names the parameters that would turn them on.
    auto* audioInterface = dynamic_cast<CAudioInterfaceBase*>(interfaceBase);
    auto* viz = dynamic_cast<CAudioVizCollector*>(plugin->findObject(CString(".viz-collector")));
    ASSERT_NE(audioInterface, nullptr);
    ASSERT_NE(viz, nullptr);
    EXPECT_EQ(audioInterface->getVizCollector(), viz);
    EXPECT_EQ(viz->getSlotManager(), nullptr);
    root->destroy();
}

// The factory bank as the build compiled it from its text: every entry names a definition of
// the shared tree and holds one value per group within the definition's range.
TEST_F(SharedData, FactoryBankLoadsAsNinePresetsWhoseEntriesFitTheirDefinitions)
{
    ASSERT_TRUE(loadError.empty()) << loadError.front();
    CAudioPresetBank bank;
    ASSERT_EQ(test::takeErrorMessage(bank.loadFile(CString("FactoryROM.cbf"))), "");
    EXPECT_EQ(text(bank.getName()), "Bank");
    ASSERT_EQ(bank.getPresetCount(), 9);
    std::set<std::string> names;
    for (int32_t i = 0; i < bank.getPresetCount(); ++i) {
        const CAudioPreset* preset = bank.getPreset(i);
        const std::string name = text(preset->getName());
        EXPECT_EQ(name.rfind("tvti:", 0), 0u) << name;
        EXPECT_TRUE(names.insert(name).second) << name;
        EXPECT_GE(preset->getEntryCount(), 10) << name;
        for (const auto& entry : preset->getEntries()) {
            const std::string key = text(entry.key);
            CMemoryReader reader(entry.value.getData(), entry.value.getSize());
            CString definitionName;
            ASSERT_EQ(test::takeErrorMessage(reader.readString(definitionName)), "") << name << " " << key;
            EXPECT_EQ(text(definitionName), "audio.modMain." + key);
            auto* def = dynamic_cast<CAudioParamDef*>(
                shared->findObject(CString::concat(CString("shared::"), definitionName)));
            ASSERT_NE(def, nullptr) << name << " " << key;
            CAudioParamStorage values;
            ASSERT_EQ(test::takeErrorMessage(values.load(&reader)), "") << name << " " << key;
            EXPECT_EQ(values.getGroupCount(), def->getInfo().singleGroup ? 1 : 8) << name << " " << key;
            for (int32_t g = 0; g < values.getGroupCount(); ++g) {
                const double v = values.getValues(g)[0];
                EXPECT_GE(v, def->getInfo().minValues[0]) << name << " " << key;
                EXPECT_LE(v, def->getInfo().maxValues[0]) << name << " " << key;
                // The text's units convert as the definition's own converter does.
                if (name == "tvti:Default") {
                    EXPECT_NEAR(v, def->getInfo().defaultValues.getValues(0)[0], 1e-12) << key;
                }
            }
        }
    }
}

// Instances share the factory bank decoded once, read-only: each has programs of its own that
// start as the factory's, and a change in one instance reaches neither the other nor the bank.
TEST_F(SharedData, InstancesShareTheFactoryBankButNotTheirPrograms)
{
    ASSERT_TRUE(loadError.empty()) << loadError.front();
    struct CInstance {
        CObject* root = nullptr;
        CAudioParamRegistry* registry = nullptr;
    };
    auto make = [](CInstance& made) {
        made.root = new CObject;
        made.root->initRoot(nullptr);
        CObject* plugin = nullptr;
        EXPECT_EQ(test::takeErrorMessage(
                      made.root->createChild<CObject>(plugin, CString("plugin"), CString("plugin"), true)),
                  "");
        ASSERT_NE(plugin, nullptr);
        made.registry = dynamic_cast<CAudioParamRegistry*>(plugin->findObject(CString(".param-registry")));
        ASSERT_NE(made.registry, nullptr);
    };
    auto bytesOf = [](const CAudioPresetBank& bank) {
        test::CRecordingOutputStream out;
        EXPECT_EQ(test::takeErrorMessage(bank.write(&out)), "");
        return out.bytes;
    };
    CInstance a;
    CInstance b;
    make(a);
    make(b);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NE(a.registry->getFactoryBank(), nullptr);
    EXPECT_EQ(a.registry->getFactoryBank(), b.registry->getFactoryBank());

    // The shared bank holds what the resource decodes to, under its shown name.
    CAudioPresetBank decoded;
    ASSERT_EQ(test::takeErrorMessage(decoded.loadFile(CString("FactoryROM.cbf"))), "");
    decoded.setName(CString("Factory ROM"));
    const std::string factoryBytes = bytesOf(decoded);
    EXPECT_EQ(bytesOf(*a.registry->getFactoryBank()), factoryBytes);

    const std::string second = text(b.registry->getProgramName(1));
    ASSERT_EQ(second, text(decoded.getPreset(1)->getName()));
    a.registry->renamePreset(1, CString("Renamed"), nullptr);
    a.registry->setCurrentProgram(2, nullptr);
    EXPECT_EQ(text(a.registry->getProgramName(1)), "tvti:Renamed");
    EXPECT_EQ(text(b.registry->getProgramName(1)), second);
    EXPECT_EQ(b.registry->getCurrentProgram(), 0);
    EXPECT_EQ(bytesOf(*b.registry->getFactoryBank()), factoryBytes);
    EXPECT_NE(bytesOf(*a.registry->getSessionBank()), bytesOf(*b.registry->getSessionBank()));

    // The bank outlives the instance that decoded it while another holds it.
    a.root->destroy();
    EXPECT_EQ(bytesOf(*b.registry->getFactoryBank()), factoryBytes);
    CInstance c;
    make(c);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(c.registry->getFactoryBank(), b.registry->getFactoryBank());
    EXPECT_EQ(text(c.registry->getProgramName(1)), second);
    b.root->destroy();
    c.root->destroy();
}

} // namespace
} // namespace zel
