#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CAttrMap.h"
#include "Core/CObject.h"
#include "Core/CPtrArray.h"
#include "Core/CString.h"
#include "Core/CTarget.h"
#include "Core/CTreeMap.h"
#include "UI/CUIParamUpdateHandler.h"

namespace zel {

// One test of a state's condition: the value of a bridge's element is (or, negated, is not)
// one of the values.
struct CStateCondition {
    CString name;
    int32_t element = 0;
    bool negate = false;
    CArray<int32_t> values;
};

// A state of a switch: its condition (groups of conditions: any group whose conditions all
// hold), the attributes it sets on its targets by state-target text, and the run-time template
// that replaces the switch's targets.
struct CStateSwitchState {
    CPtrArray<CPtrArray<CStateCondition>> groups;
    CTreeMap<CString, CAttrMap> targetAttributes;
    CString tag;
};

// Shows and hides parts of the editor by parameter values (tag "ui:state-switch"). States are
// the "ui:state-data" objects below the switch; each has a condition "if" over bridges
// ("ui.mode-bridge=0 1|ui.bypass-bridge=1", "!=" for not, "name[2]" for element 2), the
// attributes it applies to its "state-target" objects, and optionally a "state-tag" that replaces
// the switch's "target" objects by a fresh instance of that run-time template. Whenever a
// watched UI parameter changes, every state that holds is applied in order (the later wins);
// when none holds, the default state (the state-data without "if").
class CStateSwitch : public CObject, public CUIParamUpdateHandler {
public:
    static constexpr const char* kSimpleValueKey = "*simple-value*";

    CStateSwitch();
    ~CStateSwitch() override;

    // Reads the settings, registers the states and applies them once.
    CError* initChilds() override;

    void onRegisterUIParam(CUIParam* param) override;
    CError* onHandleUIParam(CUIParam* param, int32_t elementOffset, int32_t elementCount) override;

    CError* registerState(CObject* object);
    CError* buildExpression(const CString& text, CStateSwitchState& state);
    CError* ensureUIParam(const CString& name);
    bool evaluateExpression(const CStateSwitchState& state);
    CError* updateStates(bool force);
    CError* applyState(const CStateSwitchState& state);
    CError* applyStateTag(const CString& tag);

    const CStateSwitchState& getDefaultState() const noexcept { return defaultState; }
    const CPtrArray<CStateSwitchState>& getStates() const noexcept { return states; }
    const CString& getCurrentStateTag() const noexcept { return currentStateTag; }
    const CString& getDefaultBridgeName() const noexcept { return defaultBridgeName; }
    const CTreeMap<CString, CUIParam*>& getUIParams() const noexcept { return uiParams; }

private:
    CError* registerStateData(CObject* data);

    CString defaultBridgeName;
    CStateSwitchState defaultState;
    CString currentStateTag;
    CPtrArray<CStateSwitchState> states;
    CPtrArray<CTarget<CObject*>> targets;
    CTreeMap<CString, CUIParam*> uiParams; // not owned
};

} // namespace zel
