/*
 * Keeps a generated row of buttons and one index, activeIndex, in step. initChilds resolves the
 * title list, builds the buttons and then applies "active-button"; later changes of the list run
 * onRebuildButtons, which replaces the whole row. A click travels from a button's command through
 * "button-released" to the virtual setActiveButton with notify true. The other callers here pass
 * false, so a subclass can tell a user's choice from a programmatic change.
 */
#include "UI/Controls/CSelector.h"

#include "UI/CValueList.h"
#include "UI/Controls/CButton.h"

namespace zel {

namespace {

struct CButtonCommand {
    const char* name;
    const char* onEvent;
    const char* runEvent;
    const char* forward;
};

// Each runEvent has to match an event declared in declareAttributes, because buildButtons aims
// these commands at the selector itself.
constexpr CButtonCommand kCommands[] = {
    {"cmd-release", "mouse-release", "button-released", nullptr},
    {"cmd-cancel", "mouse-cancel-r", "button-cancelled-r", nullptr},
    {"cmd-press-r", "mouse-press-r", "button-pressed-r", nullptr},
    {"cmd-release-r", "mouse-release-r", "button-released-r", nullptr},
    {"cmd-enter", "mouse-enter", "button-enter", nullptr},
    {"cmd-exit", "mouse-exit", "button-exit", nullptr},
    {"cmd-xbutton", "mouse-xbutton-release", "button-xbutton", "xbutton"},
};

} // namespace

CSelector::~CSelector()
{
    titleList.reset();
}

void CSelector::declareAttributes(CClassDescriptor* d)
{
    CView::declareAttributes(d);
    static const CSchemaEntry schema[] = {
        ZEL_ATTR(CSelector, "active-button", attrActiveButton),
        ZEL_EVENT_PARAMS(CSelector, "button-released", onButtonReleased),
        ZEL_EVENT_PARAMS(CSelector, "button-enter", onButtonEnter),
        ZEL_EVENT_PARAMS(CSelector, "button-exit", onButtonExit),
        ZEL_EVENT_PARAMS(CSelector, "button-cancelled-r", onButtonCancelledR),
        ZEL_EVENT_PARAMS(CSelector, "button-pressed-r", onButtonPressedR),
        ZEL_EVENT_PARAMS(CSelector, "button-released-r", onButtonReleasedR),
        ZEL_EVENT_PARAMS(CSelector, "button-xbutton", onButtonXbutton),
        ZEL_EVENT(CSelector, "rebuild-buttons", onRebuildButtons),
    };
    d->declare(schema);
}

CError* CSelector::initChilds()
{
    if (CError* e = CView::initChilds())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    // Read before buildButtons, which cuts the titles with it: with an empty separator the whole
    // title would serve as both key and shown text.
    separator = getAttrString("separator-char");
    titleList.init(this, CString::emptyString, CString::emptyString, this, CString("button-title-list"));
    titleList.listen(CString("values-changed"), CString("rebuild-buttons"));
    if (CError* e = buildButtons())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    // activeIndex is still -2 here, so the buttons were all created inactive, and even an
    // "active-button" of -1 gets past the early return in setActiveButton.
    if (CError* e = setActiveButton(getAttrInt("active-button"), false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Titles

int32_t CSelector::lastSeparatorIn(const CString& text) const
{
    if (separator.isEmpty())
        return -1;
    int32_t last = -1;
    // The search resumes one character after each hit: with separator ";" the text "a;b;12" gives
    // 1, then 3, and 3 is returned.
    for (int32_t at = text.find(separator, 0); at >= 0; at = text.find(separator, at + 1))
        last = at;
    return last;
}

CString CSelector::keyOf(const CString& title) const
{
    const int32_t at = lastSeparatorIn(title);
    return at >= 0 ? title.mid(at + separator.length()) : title;
}

CString CSelector::shownTextOf(const CString& title) const
{
    const int32_t at = lastSeparatorIn(title);
    return at >= 0 ? title.mid(0, at) : title;
}

// ---------------------------------------------------------------------------------------------
// Active button

CError* CSelector::refreshActiveButton()
{
    if (CError* e = setActiveButton(activeIndex, false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// Writes "is-active" to every button, 1 at index and 0 elsewhere. An index without a button, such
// as -1 or 5 among three, turns them all off and leaves activeIndex at -1. Overrides compare
// activeIndex before and after this call to learn whether the choice changed.
CError* CSelector::setActiveButton(int32_t index, bool /*notify*/)
{
    // Repeating the current index writes no attributes; to force the loop, activeIndex has to be
    // changed first, as verifyActiveTitle does.
    if (index == activeIndex)
        return nullptr;
    activeIndex = -1;
    for (int32_t i = 0; i < buttons.getCount(); ++i) {
        if (i == index)
            activeIndex = i;
        if (CError* e = buttons[i]->setAttrInt(CString("is-active"), i == index ? 1 : 0, true))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    return nullptr;
}

CError* CSelector::attrActiveButton(CAttrValue* value)
{
    // A null value counts as 0 and so selects the first button.
    const int32_t index = value != nullptr ? value->asInt() : 0;
    if (CError* e = setActiveButton(index, false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CSelector::onButtonReleased(CAttrMap* params)
{
    // buildButtons attaches this index to each button through its "run-event-params" child.
    // Without params the index is -1, which deactivates the whole row.
    const int32_t index = params != nullptr ? params->getText(CString("index")).parseInt(-1) : -1;
    if (CError* e = setActiveButton(index, true))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// The buttons' other commands need a handler to land on; they change nothing here.
CError* CSelector::onButtonEnter(CAttrMap*) { return nullptr; }
CError* CSelector::onButtonExit(CAttrMap*) { return nullptr; }
CError* CSelector::onButtonCancelledR(CAttrMap*) { return nullptr; }
CError* CSelector::onButtonPressedR(CAttrMap*) { return nullptr; }
CError* CSelector::onButtonReleasedR(CAttrMap*) { return nullptr; }
CError* CSelector::onButtonXbutton(CAttrMap*) { return nullptr; }

CError* CSelector::onRebuildButtons()
{
    if (CError* e = buildButtons())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// Runs once the new buttons exist. With separator ";", "Large;12" turning into "Big;12" at the
// active index keeps the key "12" and the choice, while "Large;14" changes the key and moves the
// choice to button 0. An empty previousTitle, as on the first build, leaves nothing to compare.
CError* CSelector::verifyActiveTitle(const CString& previousTitle)
{
    if (activeIndex < 0 || previousTitle.isEmpty())
        return nullptr;
    // No button left at the old index: its key is gone, which counts as a change.
    if (activeIndex < buttons.getCount()) {
        const CString before = keyOf(previousTitle);
        const CString now = keyOf(buttons[activeIndex]->getAttrString("real-title"));
        if (before == now)
            return nullptr;
    }
    // No button has index -2, so setActiveButton(0) runs its loop even if 0 was the active index.
    // With no buttons left it ends at -1.
    activeIndex = -2;
    if (CError* e = setActiveButton(0, false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Building

CError* CSelector::buildButtons()
{
    CString previousTitle;
    for (int32_t i = 0; i < buttons.getCount(); ++i) {
        CButton* old = buttons[i];
        // Has to be read before the array is cleared; verifyActiveTitle compares it with the new
        // button at the same index.
        if (i == activeIndex)
            previousTitle = old->getAttrString("real-title");
        // Hidden at once, since the old button outlives this call and would otherwise show beside
        // its replacement.
        if (CError* e = old->setAttrInt(CString("is-hidden"), 1, true))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        // Destroyed after the current event: a button may be the one whose command runs now.
        old->releaseBridged();
    }
    buttons.clear();

    int32_t count = getAttrInt("button-count");
    CPtrArray<CString> titles;
    if (CValueList* list = titleList.resolve()) {
        for (const CString* title : list->getValues())
            titles.add(*title);
        // A resolved list overrides "button-count" even when it is empty, which gives no buttons.
        count = titles.getCount();
    }

    CAttrMap shared;
    const CString& innerBorder = getAttrString("button-inner-border");
    if (!innerBorder.isEmpty())
        shared.setText(CString("inner-border"), innerBorder);
    shared.setInt(CString("is-right-click-allowed"), getAttrBool("is-right-click-allowed") ? 1 : 0);
    shared.setText(CString("placement"), CString("left"));
    shared.setText(CString("width"), getAttrString("button-width"));
    for (const char* from : {"button-height", "button-color"}) {
        const CString& value = getAttrString(from);
        // Skips the seven characters of "button-", so "button-height" sets "height"; a name added
        // to this list needs the same prefix.
        if (!value.isEmpty())
            shared.setText(CString(from + 7), value);
    }

    const CString buttonTag = getAttrString("button-tag");
    const CString holderTag = getAttrString("run-event-params-tag");
    const CString paramTag = getAttrString("param-data-tag");
    const CString commandTag = getAttrString("view-command-tag");
    // The array grows by one at the end of each pass, so its count is also the next index. A zero
    // or negative count builds nothing.
    while (buttons.getCount() < count) {
        const int32_t i = buttons.getCount();
        CAttrMap attrs(shared);
        attrs.setInt(CString("is-active"), i == activeIndex ? 1 : 0);
        if (i < titles.getCount()) {
            // "real-title" keeps the key for verifyActiveTitle; "title" gets only the shown part.
            attrs.setText(CString("real-title"), *titles[i]);
            attrs.setText(CString("title"), shownTextOf(*titles[i]));
        } else {
            attrs.setText(CString("real-title"), CString("?"));
            attrs.setText(CString("title"), CString("?"));
        }
        CButton* button = nullptr;
        if (CError* e = createChild(button, buttonTag, CString::concat(CString("button"), CString::fromInt(i)), true,
                                    nullptr, &attrs))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        // The holder's child carries "index" = i, and all commands of this button name the holder
        // as their parameters. That is how onButtonReleased learns which button was clicked.
        CObject* holder = nullptr;
        if (CError* e = button->createChild(holder, holderTag, CString("run-event-params"), true))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        CAttrMap paramAttrs;
        paramAttrs.setText(CString("attr"), CString("index"));
        paramAttrs.setInt(CString("value"), i);
        CObject* param = nullptr;
        if (CError* e = holder->createChild(param, paramTag, CString("param"), true, nullptr, &paramAttrs))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        for (const CButtonCommand& command : kCommands) {
            CAttrMap commandAttrs;
            commandAttrs.setText(CString("on-event"), CString(command.onEvent));
            commandAttrs.setText(CString("run-event"), CString(command.runEvent));
            commandAttrs.setText(CString("run-event-target"), getFullName());
            commandAttrs.setText(CString("run-event-params"), holder->getFullName());
            if (command.forward != nullptr)
                commandAttrs.setText(CString("run-event-forward-params"), CString(command.forward));
            CObject* made = nullptr;
            if (CError* e = button->createChild(made, commandTag, CString(command.name), true, nullptr, &commandAttrs))
                return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        }
        buttons.add(button);
    }

    if (CError* e = updateAreaTree())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = refreshActiveButton())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = verifyActiveTitle(previousTitle))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

} // namespace zel
