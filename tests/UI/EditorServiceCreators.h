/*
 * Fills the creator registry with the service classes that editor tests make by tag, such as
 * "ui:ui-event-bridge". The fixed rows go in as one table; the palette and window-data rows follow
 * one at a time, each only when its tag is not found yet. A fixture has to call this before it
 * creates objects by these tags.
 */
#pragma once

#include "Core/CTimerQueued.h"
#include "UI/CGlobalSettings.h"
#include "UI/CIntervalTimer.h"
#include "UI/CStdEventBridge.h"
#include "UI/CStyle.h"
#include "UI/CUpdateTimer.h"
#include "UI/CUpdateTimerGroup.h"
#include "UI/PaletteCreatorRows.h"
#include "UI/CWindowSharedData.h"
#include "support/CObjectTestKit.h"

namespace zel::test {

// The creators of the editor's service objects, registered once per process for every test
// file of this binary that makes them.
inline void registerEditorServiceCreators()
{
    // A function-local static is initialised once, even when several threads arrive together, so
    // later calls do none of this again.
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
        // The palette's rows and the window data's, unless another test of this binary
        // registered them before.
        static const CCreatorTableRow shared[] = {
            {"ui:window-shared-data", &createObjectOf<CWindowSharedData>, &CObject::declareAttributes},
            {"", nullptr, nullptr},
        };
        for (const CCreatorTableRow* rows : {paletteCreatorRows(), &shared[0]}) {
            // The null create pointer marks the end, so a row placed after it would not be
            // registered.
            for (const CCreatorTableRow* row = rows; row->create != nullptr; ++row) {
                if (CCreatorRegistry::find(CString(row->tag)) == nullptr) {
                    // registerCreatorTable takes a table, so a single missing row gets an end row
                    // of its own.
                    const CCreatorTableRow one[] = {*row, {"", nullptr, nullptr}};
                    registerCreatorTable(one);
                }
            }
        }
        return true;
    }();
    (void)done;
}

} // namespace zel::test
