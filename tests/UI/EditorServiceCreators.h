#pragma once

#include "Core/CTimerQueued.h"
#include "UI/CGlobalSettings.h"
#include "UI/CIntervalTimer.h"
#include "UI/CStdEventBridge.h"
#include "UI/CUpdateTimer.h"
#include "UI/CUpdateTimerGroup.h"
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
            {"ui:ui-event-bridge", &createObjectOf<CStdEventBridge>, &CObject::declareAttributes},
            {"ui:update-timer", &createObjectOf<CUpdateTimer>, &CUpdateTimer::declareAttributes},
            {"ui:update-timer-group", &createObjectOf<CUpdateTimerGroup>, &CUpdateTimerGroup::declareAttributes},
            {"", nullptr, nullptr},
        };
        registerCreatorTable(table);
        return true;
    }();
    (void)done;
}

} // namespace zel::test
