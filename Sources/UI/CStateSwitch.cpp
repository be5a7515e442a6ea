/*
 * Chooses states by comparing UI parameter values with integers, then sets attributes on other
 * objects or replaces targets with objects of another tag. initChilds parses the state-data
 * entries: each one with a condition becomes a state, while those without merge into defaultState.
 * Later parameter changes lead to updateStates, which tests every state against uiParams and
 * applies those that hold, or the default when none does. The order in initChilds matters:
 * defaultBridgeName must be set before conditions are parsed, and states must be registered before
 * the first update.
 */
#include "UI/CStateSwitch.h"

#include <cstdio>
#include <string>

#include "Core/CByteArray.h"
#include "Core/CConsole.h"
#include "Core/CError.h"
#include "Core/TextHelpers.h"
#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"
#include "UI/UIValueRules.h"

namespace zel {

namespace {

// These attributes steer or name the state-data entry itself, so they can't double as values to
// set on a target.
bool isReservedName(const CString& name)
{
    return name == "full-name" || name == "if" || name == "state-attrs" || name == "state-tag"
           || name == "state-target";
}

} // namespace

CStateSwitch::CStateSwitch() = default;

CStateSwitch::~CStateSwitch() = default;

CError* CStateSwitch::initChilds()
{
    if (CError* e = CObject::initChilds())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    CPtrArray<CString> paths;
    // These are the objects applyStateTag replaces; attributes go to the paths in state-target
    // instead.
    getAttrString("target").split(paths, ' ', true, true);
    for (const CString* path : paths) {
        CTarget<CObject*>* target = targets.addNew();
        target->init(this, *path, CString::emptyString, nullptr, CString::emptyString);
        target->setRequired(true);
    }
    defaultBridgeName = getAttrString("bridge");
    // An explicit bridge wins. The fallback is the key onRegisterUIParam uses for a parameter
    // without a bridge, so conditions and parameter meet in uiParams.
    if (defaultBridgeName.isEmpty() && getAttrBool("is-simple-value"))
        defaultBridgeName = CString(kSimpleValueKey);
    if (CError* e = registerState(this))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = updateStates(true))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

void CStateSwitch::onRegisterUIParam(CUIParam* param)
{
    CParamBridge* bridge = param->getBridge();
    // evaluateExpression looks parameters up by the name written in the condition, so that name
    // must equal this key. A second parameter with the same key replaces the first.
    const CString key = bridge != nullptr ? bridge->getFullName() : CString(kSimpleValueKey);
    uiParams.findOrInsert(key)->value = param;
}

CError* CStateSwitch::onHandleUIParam(CUIParam*, int32_t, int32_t)
{
    // Which parameter changed doesn't matter: every state is tested again with the current values.
    if (CError* e = updateStates(false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// --- registration ---------------------------------------------------------------------------

CError* CStateSwitch::registerState(CObject* object)
{
    // The whole subtree is walked, so entries may sit at any depth. The order of this walk is also
    // the order in which states are applied later.
    if (object->tag == "ui:state-data")
        if (CError* e = registerStateData(object))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    // By index: children added meanwhile (UI parameters the expressions create) are visited too.
    for (int32_t i = 0; i < object->children.getCount(); ++i)
        if (CError* e = registerState(object->children[i]))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CStateSwitch::registerStateData(CObject* data)
{
    const CString condition = data->getAttrString("if");
    const CString tag = data->getAttrString("state-tag");
    const CString stateTarget = data->getAttrString("state-target");
    CPtrArray<CString> names;
    data->getAttrString("state-attrs").split(names, ' ', false, true);
    if (names.isEmpty() && tag.isEmpty())
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CStateSwitch_registerState_NoStateAttrs Both state-attrs and state-tag are "
                             "empty in %1",
                             data->getFullName());
    // Values are gathered before a state is added, so a reserved name fails without leaving a
    // half-filled state behind.
    CAttrMap values;
    for (const CString* name : names) {
        if (isReservedName(*name))
            return ZEL_ADD_ERROR(nullptr, getFullName(),
                                 "@zelstr_CStateSwitch_registerState_ReservedStateName Reserved attribute name "
                                 "specified in state-attrs in %1",
                                 data->getFullName());
        values.setText(*name, data->getAttrString(*name));
    }

    // Entries without a condition share defaultState. Each entry with one gets a state of its own,
    // even when two conditions are the same.
    CStateSwitchState* state = &defaultState;
    if (!condition.isEmpty()) {
        state = states.addNew();
        if (CError* e = buildExpression(condition, *state))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    // An empty tag doesn't wipe one set by an earlier default entry; of several tags, the last
    // stays.
    if (!tag.isEmpty())
        state->tag = tag;
    // Default entries for the same state-target are merged, and for a repeated attribute the later
    // value wins.
    CAttrMap& target = state->targetAttributes.findOrInsert(stateTarget)->value;
    for (const auto& node : values)
        target.findOrInsert(node.key) = node.value;
    return nullptr;
}

// Groups are split at '|' and their conditions at '&', so one group whose conditions all hold is
// enough. 'a=1 2&b!=3|c=0' reads: a is 1 or 2 and b is not 3, or else c is 0.
CError* CStateSwitch::buildExpression(const CString& text, CStateSwitchState& state)
{
    CPtrArray<CString> groupTexts;
    text.split(groupTexts, '|', true, true);
    if (groupTexts.isEmpty())
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CStateSwitch_buildExpression_CondGroupsEmpty Condition group list cannot be "
                             "empty: '%1'",
                             text);
    for (const CString* groupText : groupTexts) {
        CPtrArray<CStateCondition>* group = state.groups.addNew();
        CPtrArray<CString> conditionTexts;
        groupText->split(conditionTexts, '&', true, true);
        if (conditionTexts.isEmpty())
            return ZEL_ADD_ERROR(nullptr, getFullName(),
                                 "@zelstr_CStateSwitch_buildExpression_CondsEmpty Condition list cannot be empty: "
                                 "'%1'",
                                 *groupText);
        for (const CString* conditionText : conditionTexts) {
            CStateCondition* condition = group->addNew();
            CPtrArray<CString> parts;
            conditionText->split(parts, '=', true, true);
            CString name;
            CString valueList;
            if (parts.getCount() == 2) {
                name = parts[0]->trimmed();
                valueList = parts[1]->trimmed();
            } else if (parts.getCount() == 1) {
                // Without '=' the text is a list of values for the default bridge: '!1 2' holds
                // when its value is neither 1 nor 2.
                if (defaultBridgeName.isEmpty())
                    return ZEL_ADD_ERROR(nullptr, getFullName(),
                                         "@zelstr_CStateSwitch_buildExpression_NoDefBridge Default bridge name is "
                                         "not set.");
                name = defaultBridgeName;
                valueList = parts[0]->trimmed();
            } else {
                return ZEL_ADD_ERROR(nullptr, getFullName(),
                                     "@zelstr_CStateSwitch_buildExpression_BadSyntax Invalid 'if' attribute syntax.");
            }
            // Splitting 'a!=1' at '=' leaves 'a!' as the name; the mark must come off or no bridge
            // of that name would be found.
            if (!name.isEmpty() && name.charAt(name.length() - 1) == '!') {
                condition->negate = true;
                name = name.mid(0, name.length() - 1).trimmed();
            }
            // 'a[2]' reads element 2 of a. An opening bracket without a closing one stays part of
            // the name.
            const int32_t open = name.find(CString("["), 0);
            if (open >= 0) {
                const int32_t close = name.find(CString("]"), open + 1);
                if (close >= 0) {
                    condition->element = name.mid(open + 1, close - open - 1).parseInt(0);
                    name = name.mid(0, open).trimmed();
                }
            }
            // 'a=!1 2' means the same as 'a!=1 2'. Both marks together still negate once, since
            // each only sets the flag.
            if (!valueList.isEmpty() && valueList.charAt(0) == '!') {
                condition->negate = true;
                valueList = valueList.mid(1).trimmed();
            }
            condition->name = name;
            CPtrArray<CString> valueTexts;
            valueList.split(valueTexts, ' ', true, true);
            if (valueTexts.isEmpty())
                return ZEL_ADD_ERROR(nullptr, getFullName(),
                                     "@zelstr_CStateSwitch_buildExpression_ValuesEmpty Value list cannot be empty: "
                                     "'%1'",
                                     *conditionText);
            for (const CString* valueText : valueTexts) {
                // negate belongs to the whole condition, so a single value can't carry a mark of
                // its own.
                if (valueText->charAt(0) == '!')
                    return ZEL_ADD_ERROR(nullptr, getFullName(),
                                         "@zelstr_CStateSwitch_buildExpression_NotNotAllowed The '!' sign is only "
                                         "allowed before the list of values: '%1'",
                                         valueList);
                bool ok = false;
                const int32_t value = valueText->parseInt(0, &ok);
                if (!ok)
                    return ZEL_ADD_ERROR(nullptr, getFullName(),
                                         "@zelstr_CStateSwitch_buildExpression_InvalidValue Invalid integer value "
                                         "'%1'",
                                         *valueText);
                condition->values.add(value);
            }
            if (CError* e = ensureUIParam(name))
                return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        }
    }
    return nullptr;
}

// Makes a parameter child for a bridge that has none yet, so a name used in several conditions
// shares one. The map is not filled here but in onRegisterUIParam.
CError* CStateSwitch::ensureUIParam(const CString& name)
{
    if (uiParams.contains(name))
        return nullptr;
    CParamBridge* bridge = nullptr;
    if (CError* e = findObjectChecked(bridge, name))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    CAttrMap attrs;
    attrs.setText(CString("bridge"), bridge->getFullName());
    attrs.setText(CString("element"), CString("{*/^ element}"));
    attrs.setText(CString("group-selector"), getAttrString("group-selector"));
    CUIParam* param = nullptr;
    if (CError* e = createChild(param, CString("ui:ui-param"), CString("ui-param-dynamic"), false, nullptr, &attrs))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// --- evaluation and application -------------------------------------------------------------

bool CStateSwitch::evaluateExpression(const CStateSwitchState& state)
{
    // The first group that holds ends the search; a state without groups never holds.
    for (const CPtrArray<CStateCondition>* group : state.groups) {
        bool holds = true;
        for (const CStateCondition* condition : *group) {
            const auto* node = uiParams.find(condition->name);
            if (node == nullptr) {
                std::string line = "No UIParam for " + utf8Of(condition->name);
                if (!getFullName().isEmpty())
                    line += " // " + utf8Of(getFullName());
                consolePrint(line.c_str(), true);
                // A condition without a parameter is reported and passed over, so it can't break
                // its group; a group with only such conditions holds.
                continue;
            }
            const int32_t value = roundToInt32(node->value->getPlainValues(condition->element, -1)[0]);
            bool found = false;
            for (int32_t v : condition->values)
                found = found || v == value;
            // Fails a plain condition without a match and a negated one with a match. For '!1 2'
            // and value 2, found and negate are both true, so the group fails.
            if (found == condition->negate) {
                holds = false;
                break;
            }
        }
        if (holds)
            return true;
    }
    return false;
}

CError* CStateSwitch::updateStates(bool force)
{
    // Changes that come before kStateLoaded are passed over; initChilds forces its own update, so
    // the first state is still applied.
    if (!force && initState < kStateLoaded)
        return nullptr;
    // Collected before anything is applied, so that what one state changes can't alter which
    // others hold in this pass.
    CArray<CStateSwitchState*> holding;
    for (CStateSwitchState* state : states)
        if (evaluateExpression(*state))
            holding.add(state);
    // The default is a fallback, not a base: it is not applied under a state that holds, and an
    // attribute once set stays until another state or the default sets it again.
    if (holding.isEmpty()) {
        if (CError* e = applyState(defaultState))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        return nullptr;
    }
    // States are applied in the order they were registered, so where two set the same attribute,
    // the later one wins.
    for (CStateSwitchState* state : holding)
        if (CError* e = applyState(*state))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CStateSwitch::applyState(const CStateSwitchState& state)
{
    // The tag comes first so that the attributes reach the newly made objects, not those about to
    // be destroyed.
    if (!state.tag.isEmpty())
        if (CError* e = applyStateTag(state.tag))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    for (const auto& entry : state.targetAttributes) {
        CPtrArray<CString> paths;
        entry.key.split(paths, ' ', true, true);
        for (const CString* path : paths) {
            CObject* target = nullptr;
            if (CError* e = findObjectChecked(target, *path))
                return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
            // setAttrs works on a copy, which keeps the state's own values intact for the next
            // time it holds.
            CAttrMap attrs(entry.value);
            if (CError* e = target->setAttrs(&attrs, true))
                return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        }
    }
    return nullptr;
}

CError* CStateSwitch::applyStateTag(const CString& tag)
{
    // The same tag again leaves the targets alone; rebuilding them would lose whatever they hold
    // by now.
    if (tag == currentStateTag)
        return nullptr;
    for (CTarget<CObject*>* target : targets) {
        // A target without an object is skipped (the reference prints its report naming it):
        // the others are still replaced and the tag is set, so the next update does not try
        // to rebuild them all again.
        CObject* object = target->resolve();
        if (object == nullptr)
            continue;
        // Replacing the switch's own object or an ancestor would destroy the switch while it
        // runs: such a target is skipped like a missing one.
        if (isAtOrInsidePath(object->getFullName())) {
            consolePrint(("State switch target contains the switch: " + utf8Of(object->getFullName()) + " // "
                          + utf8Of(getFullName()))
                             .c_str(),
                         true);
            continue;
        }
        // Parent and name must be read before destroy, as the replacement is made from them.
        CObject* owner = object->parent;
        const CString name = object->getShortName();
        object->destroy();
        if (owner == nullptr)
            continue;
        CObject* made = nullptr;
        // The new object takes the old one's name, so that paths leading to it, such as a
        // state-target, still find it.
        if (CError* e = owner->createChild(made, tag, name, true))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        target->init(this, made->getFullName(), CString::emptyString, nullptr, CString::emptyString);
        target->setRequired(true);
    }
    // Set only after the loop: when createChild fails, the old tag stays and the next update tries
    // again.
    currentStateTag = tag;
    return nullptr;
}

} // namespace zel
