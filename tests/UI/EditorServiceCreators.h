#pragma once

#include "Core/CTimerQueued.h"
#include "UI/CGlobalSettings.h"
#include "UI/CIntervalTimer.h"
#include "UI/CStdEventBridge.h"
#include "UI/CStyle.h"
#include "UI/CUpdateTimer.h"
#include "UI/CUpdateTimerGroup.h"
#include "UI/PaletteCreatorRows.h"
#include "support/CObjectTestKit.h"

namespace zel::test {

// The creators of the editor's service objects, registered once per process for every test
// file of this binary that makes them.
inline void registerEditorServiceCreators()
{
    static const bool done = [] {
        registerTestCreators();
        static const CCreatorTableRow table[] = {
            {"core:timer", &createObjectOf<CTimerQueued>, &CTimerQueued::declareAttributes},
            {"ui:global-settings", &createObjectOf<CGlobalSettings>, &CGlobalSettings::declareAttributes},
            {"ui:interval-timer", &createObjectOf<CIntervalTimer>, &CIntervalTimer::declareAttributes},
            {"ui:style", &createObjectOf<CStyle>, &CStyle::declareAttributes},
            {"ui:ui-event-bridge", &createObjectOf<CStdEventBridge>, &CObject::declareAttributes},
            {"ui:update-timer", &createObjectOf<CUpdateTimer>, &CUpdateTimer::declareAttributes},
            {"ui:update-timer-group", &createObjectOf<CUpdateTimerGroup>, &CUpdateTimerGroup::declareAttributes},
            {"", nullptr, nullptr},
        };
        registerCreatorTable(table);
        // The palette's rows, unless a palette test of this binary registered them before.
        for (const CCreatorTableRow* row = paletteCreatorRows(); row->create != nullptr; ++row) {
            if (CCreatorRegistry::find(CString(row->tag)) == nullptr) {
                const CCreatorTableRow one[] = {*row, {"", nullptr, nullptr}};
                registerCreatorTable(one);
            }
        }
        return true;
    }();
    (void)done;
}

} // namespace zel::test
