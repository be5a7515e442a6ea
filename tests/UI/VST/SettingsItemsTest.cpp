// The settings items an instance and its editor read at start, each damaged in the user's folder
// before anything reads it (a file of another program, an empty file, random bytes, a sound
// container around content that is no setting): the product's editor still opens its main
// window. Headless, on the fake window system; every case is a fresh store, as a new process.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <tuple>

#include "CEditorViewKit.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioPreset.h"
#include "Audio/CAudioPresetBank.h"
#include "Core/AppDataString.h"
#include "Core/CAppData.h"
#include "UI/CDynamicPalette.h"
#include "UI/CWindowRenderer.h"
#include "UI/VST/CDocumentEditorRoot.h"
#include "support/CFakeWindowSystem.h"
#include "support/CRecordingConsole.h"

namespace zel {
namespace {

using namespace Steinberg;

enum class Store { local, global, group };

struct Item {
    const char* name;
    Store store;
    uint32_t containerId;
};

const Item kItems[] = {
    {"uicolor-palette", Store::local, CDynamicPalette::cacheContainerId},
    {"ui-palette-cache", Store::local, CDynamicPalette::cacheContainerId},
    {"uicolor-name", Store::local, CAudioParamStorage::rawItemId},
    {"lp-oversampling-enable", Store::local, CAudioParamStorage::rawItemId},
    {"integration-time", Store::local, CAudioParamStorage::rawItemId},
    {"ui-scale", Store::local, kAppDataTextId},
    {"shared-banks", Store::local, CAudioPresetBank::listContainerId},
    {"default-preset", Store::local, CAudioPreset::containerId},
    {"uicolor-presets-user", Store::global, CAudioPresetBank::listContainerId},
    {"frames-per-second", Store::global, kAppDataTextId},
    {"show-knob-labels", Store::global, kAppDataTextId},
    {"oversampling-level", Store::group, kAppDataTextId},
};

enum class Damage { foreign, empty, random, junkContent };

std::unique_ptr<CWindowSystem> makeFakeSystem()
{
    return std::make_unique<test::CFakeWindowSystem>();
}

class SettingsItems : public test::EditorViewTest, public ::testing::WithParamInterface<std::tuple<int, Damage>> {
protected:
    void SetUp() override
    {
        // Before the shared tree and the instance read anything.
        const Item& item = kItems[std::get<0>(GetParam())];
        CAppData* store = item.store == Store::local    ? CAppGlobals::getAppDataLocal()
                          : item.store == Store::global ? CAppGlobals::getAppDataGlobal()
                                                        : CAppGlobals::getAppDataGroup();
        ASSERT_NE(store, nullptr);
        const std::string path = test::utf8(store->getPrimaryFolder()) + "/" + item.name;
        std::mt19937 random(uint32_t(std::get<0>(GetParam())) * 7919u + 17u);
        std::string bytes;
        switch (std::get<1>(GetParam())) {
        case Damage::foreign: bytes = "<?xml version=\"1.0\"?>\n<settings><value>12</value></settings>\n"; break;
        case Damage::empty: break;
        case Damage::random:
            for (int i = 0; i < 96; ++i)
                bytes += char(random());
            break;
        case Damage::junkContent: {
            static const char head[] = "\x01\x00\x00\x00\xff\xff\xff\x7f nan 1e308 -1 [N/A]";
            std::string junk(head, sizeof head - 1);
            for (int i = 0; i < 40; ++i)
                junk += char(random());
            store->saveData(CString(item.name), CByteArray(junk.data(), int32_t(junk.size())), 0, item.containerId);
            break;
        }
        }
        if (std::get<1>(GetParam()) != Damage::junkContent) {
            FILE* f = std::fopen(path.c_str(), "wb");
            ASSERT_NE(f, nullptr) << path;
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        test::EditorViewTest::SetUp();
        CDocumentEditorRoot::setWindowSystemMaker(&makeFakeSystem);
        CDocumentEditorRoot::setDocumentName(nullptr);
        CAudioWrapperVST3Editor::setRootBuilder(&CDocumentEditorRoot::build);
        makeWrapper();
    }
    void TearDown() override
    {
        if (view != nullptr) {
            view->removed();
            view->release();
        }
        CDocumentEditorRoot::setWindowSystemMaker(nullptr);
        test::EditorViewTest::TearDown();
    }

    test::CRecordingFrame frame;
    IPlugView* view = nullptr;
};

TEST_P(SettingsItems, ADamagedItemLeavesAnEditorThatOpens)
{
    test::CRecordingConsole console;
    view = w->createView(Vst::ViewType::kEditor);
    ASSERT_NE(view, nullptr);
    view->setFrame(&frame);
    ASSERT_EQ(view->attached(reinterpret_cast<void*>(uintptr_t(0x2a00001)), kPlatformTypeX11EmbedWindowID), kResultOk)
        << ::testing::PrintToString(console.lines());
    frame.loop.advance(30);
    auto* editor = static_cast<CAudioWrapperVST3Editor*>(view);
    auto* root = dynamic_cast<CDocumentEditorRoot*>(editor->getRoot());
    ASSERT_NE(root, nullptr);
    EXPECT_NE(root->getMainWindow(), nullptr) << ::testing::PrintToString(console.lines());
}

std::string caseName(const ::testing::TestParamInfo<std::tuple<int, Damage>>& info)
{
    static const char* damages[] = {"Foreign", "Empty", "Random", "JunkContent"};
    std::string name;
    for (const char* c = kItems[std::get<0>(info.param)].name; *c != 0; ++c)
        name += std::isalnum(uint8_t(*c)) ? *c : '_';
    return name + "_" + damages[int(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(EveryItem, SettingsItems,
                         ::testing::Combine(::testing::Range(0, int(std::size(kItems))),
                                            ::testing::Values(Damage::foreign, Damage::empty, Damage::random,
                                                              Damage::junkContent)),
                         caseName);

} // namespace
} // namespace zel
