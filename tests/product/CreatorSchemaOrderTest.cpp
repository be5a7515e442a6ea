/*
 * Compares what each creator tag's descriptor declares with a schema written out by hand. Both
 * sides become lists of strings whose prefix tells attributes, plain events and events with
 * parameters apart, so one vector comparison covers names, kinds, order and repeats. Expected
 * lists are concatenated from base schemas, base first; actual ones come from running a tag's
 * declareAttributes on an empty descriptor and reading its declaration order. Names set aside for
 * a tag are removed from both sides before comparing. A second test looks up the plain-object tags
 * and checks their handler tables directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "Core/CClassDescriptor.h"
#include "product/CCreatorTables.h"

namespace zel {
namespace {

// A schema as the sequence of its declarations: "a:" an attribute, "e:" an event called with
// the object alone, "p:" an event that takes parameters.
using Schema = std::vector<std::string>;

// Takes the left side by value and appends to that copy, so shared bases such as kViewChain are
// never changed. Order and repeated names are kept, which matters because the comparison looks at
// both. A chain of + runs left to right, so the base has to stand first.
Schema operator+(Schema a, const Schema& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Attributes have no parameter marker: a " (p)" written here would stay in the name and match no
// declaration.
Schema attrs(std::initializer_list<const char*> names)
{
    Schema s;
    for (const char* n : names)
        s.push_back(std::string("a:") + n);
    return s;
}

// Events; a name ending in " (p)" takes parameters.
Schema events(std::initializer_list<const char*> names)
{
    Schema s;
    for (std::string n : names) {
        // The suffix is four characters long, and the size test demands at least one character of
        // name before it. "focus (p)" has nine characters, so the first five are kept and the
        // entry becomes "p:focus"; "timer" becomes "e:timer".
        const bool params = n.size() > 4 && n.compare(n.size() - 4, 4, " (p)") == 0;
        s.push_back((params ? "p:" : "e:") + (params ? n.substr(0, n.size() - 4) : n));
    }
    return s;
}

// Every object's schema starts with the parent's release event.
const Schema kObject = events({"release-child-bridged (p)"});

// The view chain: placement, state, control events, view; each class's attributes before its
// events.
const Schema kViewChain =
    kObject
    + attrs({"alignment-h",   "alignment-v",   "compact-width",     "compact-height", "draw-opacity",
             "inline-alignment-h", "inline-alignment-v", "inner-border", "is-disabled", "is-hidden",
             "is-inline-vertical", "is-new-inline-row", "is-visible", "max-width", "max-height", "min-ratio-x",
             "min-ratio-y",   "min-width",     "min-height",        "offset-x",       "offset-y",
             "opacity",       "opaque-border", "outer-border",      "placement",      "ratio-x",
             "ratio-y",       "scroller-width", "scroller-height",  "spread",         "width",
             "height"})
    + events({"set-state (p)", "timer", "unset-state (p)"}) + attrs({"is-click-through"})
    + events({"blur", "focus (p)", "key-press (p)", "key-release (p)", "mouse-cancel", "mouse-cancel-r",
              "mouse-enter", "mouse-enter-top", "mouse-exit", "mouse-exit-top", "mouse-top-exit",
              "mouse-move (p)", "mouse-press (p)", "mouse-press-r (p)", "mouse-release (p)",
              "mouse-release-r (p)", "mouse-wheel (p)", "mouse-xbutton-press (p)", "mouse-xbutton-release (p)"})
    + attrs({"color", "debug-area", "image-set", "image-set-range", "is-gradient-animated"})
    + events({"close-window", "drop-files (p)", "dynamic-palette-updated", "gradient-timer", "minimize-window",
              "pre-close-window (p)", "popup-closed", "popup-created (p)", "popup-result (p)", "popup-toggle (p)",
              "request-view-area-updates"});

// The schemas that other tags start from.
const Schema kFrame = kViewChain + events({"caption-changed"});
// These constants are built at start-up in the order they are written, so a base must stay above
// whatever extends it. Moving kFrame below this line would read it before it was constructed.
const Schema kButton =
    kFrame
    + attrs({"image-set-index", "is-active", "is-item-list-empty", "is-temp-pushed", "selected-item", "title",
             "ui-style-shadow-hidden"})
    + events({"item-list-updated", "popup-toggle-check-press (p)", "popup-toggle-check-release",
              "shared-attr-toggle"});
// Extends the view chain rather than kFrame, so "caption-changed" is not expected of selectors.
const Schema kSelector =
    kViewChain + attrs({"active-button"})
    + events({"button-released (p)", "button-enter (p)", "button-exit (p)", "button-cancelled-r (p)",
              "button-pressed-r (p)", "button-released-r (p)", "button-xbutton (p)", "rebuild-buttons"});
// Also starts from the view chain. A tag built on it, such as "ui:last-check-date", appends its
// own names after these events, so attributes and events may alternate from one class to the next.
const Schema kTextView =
    kViewChain
    + attrs({"font-name", "is-paragraph-hoverable", "is-paragraph-selectable", "is-text-wrapped",
             "line-height-modifier", "max-text-height", "paragraph-hover-color", "paragraph-select-color",
             "paragraph-select-text-color", "paragraph-spacing", "text-alignment", "text-alignment-v", "text-color",
             "text-color1", "text-color2", "title"})
    + events({"auto-click (p)", "copy", "cursor-timer", "editbox-text-changed (p)", "editbox-timer", "paste",
              "text-source-update", "virtual-keyboard-press (p)"});
// Starts from the object schema, not the view chain, so value lists are expected to declare no
// placement or mouse names.
const Schema kValueList = kObject + attrs({"max-capacity"}) + events({"update-values"});

// Every "ui:" tag and the four plain-object tags, with the schema its descriptor declares.
const std::map<std::string, Schema>& expectedSchemas()
{
    // Built on the first call and then shared. A row lists only what the tag adds to its base, in
    // declaration order, so changing a base constant changes the expectation of every row built on
    // it. Adding or removing a row also changes the total that the first test checks at its end.
    // The map sorts by tag, so the order of rows here has no effect, unlike the order of names
    // within one.
    static const std::map<std::string, Schema> schemas = {
        {"core:object", kObject},
        {"ui:button-ab", kButton + events({"copy-button-ready"})},
        {"ui:button-base", kButton},
        {"ui:caption", kViewChain + attrs({"font-name", "text-alignment", "text-alignment-v", "text-color", "title"})},
        {"ui:color-fill", kViewChain},
        {"ui:color-picker",
         kViewChain
             + events({"brightness-update", "color-index-update", "color-readout-changed", "contrast-update",
                       "enabled-update", "opacity-update", "palette-updated-from-param", "update-timer"})},
        {"ui:color-swatch", kObject},
        {"ui:control-array",
         kViewChain + attrs({"element", "selected-object"})
             + events({"object-title-list-update", "object-value-list-update", "set-object-value-by-string (p)",
                       "toggle-default-value (p)"})},
        {"ui:dynamic-color",
         kObject + attrs({"brightness", "contrast", "hover-brightness", "opacity", "tone", "tone2", "tone3"})},
        {"ui:dynamic-palette", kObject},
        {"ui:dynlist-presets", kObject + events({"activate-preset (p)", "shared-banks-update", "hold-rows", "release-rows"})},
        {"ui:dynlist-value-list", kObject + events({"values-changed"})},
        {"ui:dynlist-whats-new", kObject},
        {"ui:frame-base", kFrame},
        {"ui:global-settings",
         kObject
             + attrs({"drag-precision", "frames-per-second", "is-curve-drag-adds-points", "is-eq-auto-click",
                      "is-mouse-wheel-on-lists", "mouse-wheel-precision", "radial-knob-mode", "shift-key-precision",
                      "show-knob-labels", "show-preset-selector", "show-virtual-keyboard", "tablet-mode"})},
        {"ui:gradient-base", kViewChain},
        {"ui:history", kViewChain + events({"history-change", "redo-clicked", "undo-clicked"})},
        {"ui:instance-preset-selector", kViewChain + events({"next-preset", "prev-preset", "text-changed"})},
        {"ui:interval-timer", kObject + attrs({"interval"}) + events({"update-timer"})},
        {"ui:knob",
         kViewChain + attrs({"element"})
             + events({"adjust-value (p)", "knob-label-values-change", "readout-enter", "readout-exit",
                       "window-render"})},
        {"ui:knob-labels", kViewChain + events({"scale-values-change"})},
        {"ui:last-check-date", kTextView + events({"check"})},
        {"ui:level-meter-listener",
         kObject + events({"audio-channels-list-update", "group-per-channel-list-update", "update-timer"})},
        {"ui:level-meter-simple",
         kViewChain + attrs({"accept-single-band"}) + events({"freeze (p)", "group-change"})},
        {"ui:min-max", kObject + attrs({"min", "max", "scale-power"})},
        {"ui:mouse-move-notifier", kViewChain},
        // "offset-y" is every view's; the display declares it again for a handler of its own.
        {"ui:multichange-display", kFrame + attrs({"element", "offset-y"})},
        {"ui:multichange-display-item", kViewChain},
        {"ui:param-bridge", kObject + attrs({"param"}) + events({"reset (p)"})},
        {"ui:param-data", kObject},
        {"ui:param-group-controller",
         kObject + events({"copy-group-from (p)", "group-change (p)", "reset-group"})},
        {"ui:param-group-selector", kObject + attrs({"group-index"}) + events({"update-group-count"})},
        {"ui:picture", kViewChain},
        {"ui:plugin-control", kObject + events({"on-ab", "on-copy", "on-reset", "default-preset-update"})},
        {"ui:preset-manager",
         kFrame
             + events({"bank-add (p)", "bank-can-rename", "bank-delete", "bank-load", "bank-rename", "bank-save",
                       "bank-sort", "perform-bank-load (p)", "perform-bank-save (p)", "perform-preset-load (p)",
                       "perform-preset-save (p)", "preset-activate", "preset-add (p)", "preset-can-rename",
                       "preset-delete", "preset-load", "preset-rename (p)", "preset-replace", "preset-save",
                       "preset-set-default", "preset-update", "shared-banks-update"})},
        {"ui:quick-preset-selector",
         kButton + attrs({"forced-title", "forced-title-filter"})
             + events({"load-preset", "perform-load-preset (p)", "perform-save-preset (p)", "save-preset",
                       "shared-banks-update"})},
        {"ui:readout", kTextView + attrs({"element"})},
        {"ui:readout-alt",
         kViewChain + attrs({"element", "font-name", "text-alignment", "text-alignment-v", "text-color", "title"})
             + events({"cursor-timer", "copy", "paste", "virtual-keyboard-press (p)"})},
        {"ui:scroller-bar",
         kViewChain + attrs({"scroll-step-size"})
             + events({"change-ratio-by (p)", "scroll-start (p)", "scroll-stop", "scroll-timer",
                       "scrolled-view-changed", "switch-snapshot", "update-scroller"})},
        {"ui:selector-fps", kSelector + attrs({"value"})},
        {"ui:selector-scale", kViewChain + attrs({"scale", "scale2", "scale-usesr"}) + events({"select-scale (p)"})},
        {"ui:selector-shared-attr", kSelector + attrs({"value"})},
        {"ui:shadow", kFrame},
        {"ui:simple-slider", kViewChain + attrs({"ui-style-shadow-hidden"})},
        {"ui:spotlight-base", kViewChain},
        {"ui:state-data", kObject},
        {"ui:state-switch", kObject},
        {"ui:status-line-controller", kFrame},
        {"ui:style",
         kObject + attrs({"ui-flat-panels", "ui-shadows", "ui-spotlight", "ui-textures"}) + events({"palette-updated"})},
        {"ui:textview", kTextView},
        {"ui:textview-p", kObject},
        {"ui:ui-event-bridge", kObject},
        {"ui:ui-param",
         kObject + attrs({"bridge", "element", "shared-attribute-value"})
             + events({"group-change (p)", "param-change (p)"})},
        {"ui:ui-param-controller",
         kViewChain + attrs({"update-fps"})
             + events({"advance-scale (p)", "advance-shift (p)", "finish-scale", "finish-shift", "scale (p)",
                       "start-scale (p)", "start-shift (p)", "update-timer"})},
        {"ui:update-timer", kObject + attrs({"fps", "interval"})},
        {"ui:update-timer-group", kObject + events({"system-timer-tick"})},
        {"ui:url-opener", kObject + events({"open-url"})},
        {"ui:value-list",
         kValueList + attrs({"routing-label-show-all-groups", "value-count"}) + events({"group-change (p)"})},
        {"ui:value-list-manual", kValueList},
        {"ui:view", kViewChain},
        {"ui:view-color-slot", kObject},
        {"ui:view-command", kObject},
        {"ui:view-state", kObject},
        {"ui:viz-exchange", kObject + attrs({"fps"}) + events({"on-timer"})},
        {"ui:win-error-message", kFrame + events({"copy-to-clipboard"})},
        {"ui:window-closer", kObject + events({"confirm-close-window (p)", "deny-close-window (p)"})},
        {"ui:window-drag", kFrame},
        {"ui:window-opener", kObject + events({"update-timer"})},
        {"ui:window-renderer",
         kObject + attrs({"is-retina-mode", "x", "y"})
             + events({"activate-window", "auto-click-timer", "change-key-focus (p)", "close-app", "close-window",
                       "constrain-window", "content-ready", "deactivate-timer", "deactivate-window",
                       "drop-files (p)", "focus-lost", "key-press (p)", "key-release (p)", "minimize-window",
                       "mouse-button (p)", "mouse-exit", "mouse-move (p)", "mouse-wheel (p)", "mouse-xbutton (p)",
                       "move-mouse-cursor (p)", "paint (p)", "perform-close-window", "popup-changed (p)",
                       "popup-close", "popup-position-timer", "render-timer", "reset-auto-click",
                       "update-actual-pos-timer", "update-pixel-size", "update-window-bounds (p)",
                       "update-window-origin", "update-window-scale (p)", "wrap-around-mouse-cursor"})},
        {"ui:window-shared-data", kObject},
    };
    return schemas;
}

// Declarations left out of the comparison, with the reason each still differs from its row.
const std::map<std::string, std::vector<std::string>>& setAside()
{
    // Entries must carry the kind prefix, because they are compared with whole schema strings:
    // "fps" alone would remove nothing. An entry hides its name from both sides, so a declaration
    // listed here is no longer checked at all.
    static const std::map<std::string, std::vector<std::string>> names = {
        // The window passes the user's frame rate (clamped) to its timers through a handler of
        // its own; its row has no "fps".
        {"ui:window-renderer", {"a:fps"}},
    };
    return names;
}

// Drops the names set aside for this tag and keeps the rest in order. For "ui:window-renderer", a
// list of "a:x", "a:fps", "a:y" becomes "a:x", "a:y". Every occurrence of a listed name goes, not
// just the first.
Schema without(Schema s, const std::string& tag)
{
    const auto aside = setAside().find(tag);
    // Tags without an entry are compared in full.
    if (aside == setAside().end())
        return s;
    Schema kept;
    for (const std::string& n : s)
        if (std::find(aside->second.begin(), aside->second.end(), n) == aside->second.end())
            kept.push_back(n);
    return kept;
}

// Turns a descriptor's record of declarations into the same prefixed strings that attrs() and
// events() produce, so that the two sides can be compared directly.
Schema declared(const CClassDescriptor& d)
{
    Schema s;
    for (const CDeclaredName& n : d.declarationOrder) {
        // Any kind other than Attribute and Event falls through to "p:", so a new kind added to
        // the enumeration would show up here as an event with parameters.
        const char* kind = n.kind == CDeclaredName::Attribute ? "a:" : n.kind == CDeclaredName::Event ? "e:" : "p:";
        s.push_back(kind + std::string(n.name));
    }
    return s;
}

// Where two schemas part, for a readable failure.
std::string firstDifference(const Schema& got, const Schema& want)
{
    // Stops at the first mismatch or at the end of the shorter list. For "a:x", "e:t" against
    // "a:x", "p:t", "e:u" it stops at 1, and the message shows "e:t" on one side and "p:t", "e:u"
    // on the other.
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i])
        ++i;
    auto tail = [i](const Schema& s) {
        std::string out;
        // Shows at most six names from the point of difference, since a view's schema runs to
        // dozens. When one schema is merely the beginning of the other, its tail is empty and the
        // other's shows what is extra.
        for (size_t k = i; k < s.size() && k < i + 6; ++k)
            out += s[k] + " ";
        return out;
    };
    return "from declaration " + std::to_string(i) + ": declared [" + tail(got) + "], expected [" + tail(want) + "]";
}

// Each "ui:" tag's descriptor declares exactly its base schema's names and then its own, in
// order, each event with or without parameters as its row says; the four plain-object tags
// answer only "release-child-bridged". Rows still without a class are listed, not failed.
TEST(CreatorSchemas, EachTagDeclaresItsBaseSchemaThenItsOwnNamesInOrder)
{
    // Each tag with an expected schema adds to exactly one of these two counters; tags skipped for
    // having none add to neither. The check after the loop relies on that.
    size_t checked = 0;
    size_t pending = 0;
    std::string toCome;
    for (size_t i = 0; i < CCreatorTables::kTagCount; ++i) {
        const CCreatorTag& entry = CCreatorTables::get().getTag(i);
        const std::string tag = entry.row.tag;
        const auto expected = expectedSchemas().find(tag);
        // rfind with position 0 can match only at the very start, so this is a prefix test and
        // "core:object" does not pass it.
        if (tag.rfind("ui:", 0) == 0) {
            // Has to be an assertion that ends the test, because expected is dereferenced further
            // down.
            ASSERT_NE(expected, expectedSchemas().end()) << tag << " has no expected schema here";
        }
        // Reached without a row only by tags outside "ui:", which are passed over. "core:object"
        // has a row and is compared like the others.
        if (expected == expectedSchemas().end())
            continue;
        // Tested before declareAttributes is used, so an unfilled entry's function is never
        // called.
        if (!entry.filled) {
            toCome += (toCome.empty() ? "" : ", ") + tag;
            ++pending;
            continue;
        }
        SCOPED_TRACE(tag);
        // A new descriptor for each tag, because declarations add to what it already holds and a
        // reused one would carry over the previous tag's names.
        CClassDescriptor d;
        entry.row.declareAttributes(&d);
        const Schema got = without(declared(d), tag);
        // The same names leave the expected side too, so a name set aside can't cause a failure
        // whether or not the row lists it.
        const Schema want = without(expected->second, tag);
        // The comparison includes repeats: "ui:multichange-display" must record "offset-y" twice,
        // once from the view chain and once for itself. The explanatory text is only built when
        // the comparison fails.
        EXPECT_EQ(got, want) << firstDifference(got, want);
        ++checked;
    }
    std::printf("%zu schemas checked; still to come: %s\n", checked, toCome.empty() ? "none" : toCome.c_str());
    // The loop walks the creator tables, so an expected tag absent from them would otherwise go
    // unnoticed. With such a tag the sum falls one short of the map's size; a tag present twice in
    // the tables would be counted twice and push it over.
    EXPECT_EQ(checked + pending, expectedSchemas().size()) << "every expected tag is in the tables";
}

// Looks at the descriptor's attribute and event tables, where the order test reads only the
// declaration record. A name that was recorded but got no usable handler would therefore show up
// here.
TEST(CreatorSchemas, PlainObjectTagsAnswerOnlyTheReleaseEvent)
{
    for (const char* tag : {"core:object", "ui:param-data", "ui:state-data", "ui:textview-p"}) {
        SCOPED_TRACE(tag);
        // Stays null when no row carries the tag, which the assertion after the loop turns into a
        // failure before entry is used.
        const CCreatorTag* entry = nullptr;
        for (size_t i = 0; i < CCreatorTables::kTagCount; ++i)
            if (std::string(CCreatorTables::get().getTag(i).row.tag) == tag)
                entry = &CCreatorTables::get().getTag(i);
        ASSERT_NE(entry, nullptr);
        // Stricter than the order test, which merely lists unfilled entries: these tags must have
        // a class.
        ASSERT_TRUE(entry->filled);
        CClassDescriptor d;
        entry->row.declareAttributes(&d);
        EXPECT_TRUE(d.attrHandlers.isEmpty());
        // Exactly one event in total, so finding the release event below also proves there is no
        // other.
        ASSERT_EQ(d.events.getCount(), 1);
        const CEventEntry* release = d.findEvent(CString("release-child-bridged"));
        ASSERT_NE(release, nullptr);
        // The flag and the handler are checked separately: the event must be marked as taking
        // parameters and must also have the parameter form of its handler set.
        EXPECT_EQ(release->takesParams, 1);
        EXPECT_NE(release->handlerParams, nullptr);
    }
}

} // namespace
} // namespace zel
