#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CAttrMap.h"
#include "Core/CCheckedObject.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"
#include "UI/CViewVisualState.h"

namespace zel {

class CViewCommand;
class CViewState;

// The eased change of one numeric attribute ("opacity", "width" or "height") between two
// values, both plain numbers or both percentages. Times are UI time in seconds.
struct CViewMorphChannel {
    CString attrName;
    double currentValue = 0.0;
    bool isDone = true;
    bool isStartPercent = false;
    bool isTargetPercent = false;
    double startValue = 0.0;
    double targetValue = 0.0;
    double startTime = 0.0;
    double endTime = 0.0;
};

// The states, morphs and bound commands of one view, made only for views that use them.
class CViewStateData : public CCheckedObject {
public:
    CViewStateData() = default;
    CViewStateData(const CViewStateData&) = delete;
    CViewStateData& operator=(const CViewStateData&) = delete;

    // Event name to its commands in binding order, each at most once.
    CTreeMap<CString, CArray<CViewCommand*>> commands;
    // Iterated in ascending order, which is the precedence of the states.
    CTreeMap<CString> activeStates;
    CViewVisualState baseVisual;
    // The view's own values of every attribute a declared state names, and its "duration" and
    // "morph-duration": what the view returns to when no state sets them.
    CAttrMap baseValues;
    bool isVisualMorphRunning = false;
    bool isNumericMorphRunning = false;
    CViewVisualState currentVisual;
    double mix = 0.0;
    CViewVisualState nextVisual;
    CViewVisualState pendingVisual;
    double pendingMorphDuration = 0.0;
    double morphStart = 0.0;
    double morphEnd = 0.0;
    CViewMorphChannel opacityChannel;
    CViewMorphChannel widthChannel;
    CViewMorphChannel heightChannel;
    CTreeMap<CString, CViewState*> declaredStates;
};

} // namespace zel
