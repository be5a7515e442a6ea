#pragma once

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

namespace zel::test {

enum class SettingsStore { local, global, group };

// A settings item an instance and its editor read at start: its name, its store and the
// identifier of the container its bytes are saved in.
struct CSettingsItem {
    const char* name;
    SettingsStore store;
    uint32_t containerId;
};

inline const CSettingsItem kSettingsItems[] = {
    {"uicolor-palette", SettingsStore::local, CDynamicPalette::cacheContainerId},
    {"ui-palette-cache", SettingsStore::local, CDynamicPalette::cacheContainerId},
    {"uicolor-name", SettingsStore::local, CAudioParamStorage::rawItemId},
    {"lp-oversampling-enable", SettingsStore::local, CAudioParamStorage::rawItemId},
    {"integration-time", SettingsStore::local, CAudioParamStorage::rawItemId},
    {"ui-scale", SettingsStore::local, kAppDataTextId},
    {"shared-banks", SettingsStore::local, CAudioPresetBank::listContainerId},
    {"default-preset", SettingsStore::local, CAudioPreset::containerId},
    {"uicolor-presets-user", SettingsStore::global, CAudioPresetBank::listContainerId},
    {"frames-per-second", SettingsStore::global, kAppDataTextId},
    {"show-knob-labels", SettingsStore::global, kAppDataTextId},
    {"oversampling-level", SettingsStore::group, kAppDataTextId},
};

inline std::unique_ptr<CWindowSystem> makeSettingsFakeSystem()
{
    return std::make_unique<CFakeWindowSystem>();
}

// A fresh store (a new scratch HOME, as a new process has it) with one settings item damaged
// before anything reads it, then the product's instance and its editor on the fake window system.
class CSettingsItemsFixture : public EditorViewTest {
protected:
    static CAppData* storeOf(const CSettingsItem& item)
    {
        return item.store == SettingsStore::local    ? CAppGlobals::getAppDataLocal()
               : item.store == SettingsStore::global ? CAppGlobals::getAppDataGlobal()
                                                     : CAppGlobals::getAppDataGroup();
    }
    static std::string pathOf(const CSettingsItem& item)
    {
        return utf8(storeOf(item)->getPrimaryFolder()) + "/" + item.name;
    }
    // The item's file as the store saves the given content: the base that mutations damage.
    static std::string savedBytes(const CSettingsItem& item, const std::string& content)
    {
        storeOf(item)->saveData(CString(item.name), CByteArray(content.data(), int32_t(content.size())), 0, item.containerId);
        std::string bytes;
        if (FILE* f = std::fopen(pathOf(item).c_str(), "rb")) {
            char buffer[4096];
            for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
                bytes.append(buffer, n);
            std::fclose(f);
        }
        return bytes;
    }
    static void writeFile(const CSettingsItem& item, const std::string& bytes)
    {
        FILE* f = std::fopen(pathOf(item).c_str(), "wb");
        ASSERT_NE(f, nullptr) << pathOf(item);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    // Called from SetUp once the item is damaged: the instance, made as the module makes it.
    void makeInstance()
    {
        EditorViewTest::SetUp();
        CDocumentEditorRoot::setWindowSystemMaker(&makeSettingsFakeSystem);
        CDocumentEditorRoot::setDocumentName(nullptr);
        CAudioWrapperVST3Editor::setRootBuilder(&CDocumentEditorRoot::build);
        makeWrapper();
    }
    void TearDown() override
    {
        if (view != nullptr) {
            view->removed();
            view->release();
            view = nullptr;
        }
        CDocumentEditorRoot::setWindowSystemMaker(nullptr);
        EditorViewTest::TearDown();
    }
    // Opens the editor in a host's window; true when its main window is there.
    bool editorOpens(std::vector<std::string>& lines)
    {
        CRecordingConsole console;
        view = w->createView(Steinberg::Vst::ViewType::kEditor);
        if (view == nullptr)
            return false;
        view->setFrame(&frame);
        const bool attached = view->attached(reinterpret_cast<void*>(uintptr_t(0x2a00001)), Steinberg::kPlatformTypeX11EmbedWindowID) ==
                              Steinberg::kResultOk;
        frame.loop.advance(30);
        auto* editor = static_cast<CAudioWrapperVST3Editor*>(view);
        auto* root = dynamic_cast<CDocumentEditorRoot*>(editor->getRoot());
        lines = console.lines();
        return attached && root != nullptr && root->getMainWindow() != nullptr;
    }

    CRecordingFrame frame;
    Steinberg::IPlugView* view = nullptr;
};

} // namespace zel::test
