#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioParamUpdate.h"
#include "Audio/CAudioPreset.h"
#include "Audio/CAudioPresetBank.h"
#include "Core/Application/CAppGlobals.h"
#include "Core/CAppData.h"
#include "Core/CByteArray.h"
#include "Core/CWriteSeqBuffer.h"
#include "Platform/CMainLoop.h"
#include "UI/CParamBridge.h"
#include "support/CAppStoresScope.h"
#include "support/CObjectTestKit.h"
#include "support/CRecordingOutputStream.h"
#include "support/CUITestInstance.h"

namespace zel {
extern const CResourceRow uiPresetControlsXmlTable[];
} // namespace zel

namespace zel::test {

inline void pumpMainLoop()
{
    while (CMainLoop::getMain()->pump() > 0) {
    }
}

// Stores the bytes as the named item of the preset lists' container in the local app data.
inline void saveItem(const char* item, const CByteArray& bytes)
{
    CAppGlobals::getAppDataLocal()->saveData(CString(item), bytes, 0, CAudioPresetBank::listContainerId);
}

// The bytes of a preset or bank stream.
template <class T>
CByteArray streamBytes(const T& item)
{
    CWriteSeqBuffer buffer;
    CError* e = item.write(&buffer);
    EXPECT_EQ(e, nullptr);
    CByteArray bytes;
    buffer.copyTo(bytes);
    return bytes;
}

// One UI test instance whose "ui" is an event bridge, with a master registry "param-registry"
// over "plugin" (id "uitt") whose programs are the given names, its parameters bound.
struct CRegistryInstance {
    CRegistryInstance(CAppStoresScope& stores, const std::vector<std::string>& programs,
                      CUITestInstance* sharing = nullptr)
        : instance(std::make_unique<CUITestInstance>("ui:ui-event-bridge", sharing))
    {
        CAudioPresetBank bank;
        bank.setName(CString("Bank"));
        for (const std::string& p : programs)
            bank.addPreset()->setName(CString(("uitt:" + p).c_str()));
        CRecordingOutputStream container;
        CError* e = container.writeCompressedData(streamBytes(bank), CAudioPresetBank::containerId);
        EXPECT_EQ(e, nullptr);
        static int serial = 0;
        const std::string file = stores.folder.file("factory-" + std::to_string(++serial) + ".cbf");
        writeFileBytes(file, container.bytes);
        registry = makeObject<CAudioParamRegistry>(instance->instance, "audio:param-registry", "param-registry",
                                                   {{"hierarchy", "plugin"},
                                                    {"id", "uitt"},
                                                    {"is-master", "true"},
                                                    {"file", file},
                                                    {"preset-naming", "Master preset"},
                                                    {"param-collector", "^param-collector"},
                                                    {"param-undo", "^interface-base"}});
        instance->collector->bindParams();
    }

    // Writes group 0 of a parameter on the audio side, as automation would.
    void setAudio(const char* name, std::vector<double> values)
    {
        CAudioParamUpdate u;
        u.group = 0;
        u.elementCount = int32_t(values.size());
        u.values = values.data();
        instance->param(name)->applyUpdate(u, nullptr, CAudioParamUpdateContext{});
    }

    std::unique_ptr<CUITestInstance> instance;
    CAudioParamRegistry* registry = nullptr;
};

// The application data stores in a scratch folder and one registry instance with four programs,
// the controls' documents loaded into it on demand.
class PresetControlsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        registerTestCreators();
        CResourceMap::loadTable(uiPresetControlsXmlTable);
        pumpMainLoop();
    }
    void TearDown() override
    {
        second.reset();
        first.reset();
        pumpMainLoop();
    }

    CRegistryInstance& open(const std::vector<std::string>& programs = {"P0", "P1", "P2", "P3"})
    {
        first = std::make_unique<CRegistryInstance>(stores, programs);
        return *first;
    }
    CRegistryInstance& openSecond(const std::vector<std::string>& programs = {"P0", "P1", "P2", "P3"})
    {
        second = std::make_unique<CRegistryInstance>(stores, programs, first->instance.get());
        return *second;
    }

    static void load(CRegistryInstance& r, const char* document)
    {
        ASSERT_EQ(r.instance->load(document), std::vector<std::string>{}) << document;
    }

    // Pumps the main loop and each instance's client connector until nothing moves.
    void settle()
    {
        for (int i = 0; i < 4; ++i) {
            pumpMainLoop();
            if (first)
                first->instance->pump();
            if (second)
                second->instance->pump();
        }
    }

    CAppStoresScope stores;
    std::unique_ptr<CRegistryInstance> first;
    std::unique_ptr<CRegistryInstance> second;
};

} // namespace zel::test
