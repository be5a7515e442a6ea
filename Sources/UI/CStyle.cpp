/*
 * Derives drawing attributes from three palette switches and three boolean settings. init binds
 * the references and maps the palette's update event to palette-updated. The attribute handlers
 * and onPaletteUpdated all end in apply, which recomputes the whole set instead of tracking what
 * changed. Errors are wrapped with the object's full name at each level and passed up.
 */
#include "UI/CStyle.h"

#include "UI/CDynamicColor.h"
#include "UI/CDynamicPalette.h"
#include "UI/CWindowSharedData.h"

namespace zel {

// Ties the four setting names and the palette event to their handlers, after the base class has
// declared its own.
void CStyle::declareAttributes(CClassDescriptor* descriptor)
{
    CObject::declareAttributes(descriptor);
    static const CSchemaEntry schema[] = {
        ZEL_ATTR(CStyle, "ui-flat-panels", setUIFlatPanels),
        ZEL_ATTR(CStyle, "ui-shadows", setUIShadows),
        ZEL_ATTR(CStyle, "ui-spotlight", setUISpotlight),
        ZEL_ATTR(CStyle, "ui-textures", setUITextures),
        ZEL_EVENT(CStyle, "palette-updated", onPaletteUpdated),
    };
    descriptor->declare(schema);
}

// The base class comes first; if it fails, none of the references is bound.
CError* CStyle::init()
{
    if (CError* e = CObject::init())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    palette.init(this, CString("ui.palette"), CString::emptyString, nullptr, CString::emptyString);
    palette.setRequired(true);
    // Only the palette is listened to here. The three switch colours have no listen call, so their
    // changes reach apply through the palette's event.
    palette.listen(CString("dynamic-palette-updated"), CString("palette-updated"));
    // The switch colours are not marked required: apply has a fallback for each, flat on and both
    // borders off.
    flatPanels.init(this, CString("ui.palette.FlatPanels"), CString::emptyString, nullptr, CString::emptyString);
    largerPanelBorder.init(this, CString("ui.palette.LargerPanelBorder"), CString::emptyString, nullptr,
                           CString::emptyString);
    meterInnerBorder.init(this, CString("ui.palette.MeterInnerBorder"), CString::emptyString, nullptr,
                          CString::emptyString);
    windowData.init(this, CString("ui.window-shared-data"), CString::emptyString, nullptr, CString::emptyString);
    windowData.setRequired(true);
    return nullptr;
}

// The value is ignored, and apply does not read this attribute either; flatness comes from the
// FlatPanels colour.
CError* CStyle::setUIFlatPanels(CAttrValue*)
{
    if (CError* e = apply())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// The argument goes unused because apply reads the setting back by name, as it does for spotlight
// and textures.
CError* CStyle::setUIShadows(CAttrValue*)
{
    if (CError* e = apply())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CStyle::setUISpotlight(CAttrValue*)
{
    if (CError* e = apply())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CStyle::setUITextures(CAttrValue*)
{
    if (CError* e = apply())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// Needed because the switch colours are read only inside apply: without it a new palette would
// leave the old outputs in place.
CError* CStyle::onPaletteUpdated()
{
    if (CError* e = apply())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// Resolves the reference on each call, so a colour that appears or goes away is noticed at the
// next apply.
bool CStyle::switchOf(CTarget<CDynamicColor*>& color, bool fallback)
{
    const CDynamicColor* c = color.resolve();
    return c != nullptr ? c->isSwitchedOn() : fallback;
}

CError* CStyle::apply()
{
    // All six inputs are read before the first set, so the outputs come from one consistent
    // reading.
    const bool flat = switchOf(flatPanels, true);
    const bool largerBorder = switchOf(largerPanelBorder, false);
    const bool meterBorder = switchOf(meterInnerBorder, false);
    const bool shadows = getAttrBool("ui-shadows");
    const bool spotlight = getAttrBool("ui-spotlight");
    const bool textures = getAttrBool("ui-textures");

    struct TextOutput {
        const char* name;
        const char* text;
    };
    // The larger border switch picks the first three texts together and the meter switch the last
    // three; each group must stay matched.
    const TextOutput texts[] = {
        {"frame-spread", largerBorder ? "0.25" : "1"},
        {"title-frame-caption-border", largerBorder ? "B4 R0.5" : "B5.5"},
        {"title-frame-overlay-spread", largerBorder ? "-1.75" : "-1"},
        {"meter-inner-border", meterBorder ? "1" : "0"},
        {"meter-inner-border-spread", meterBorder ? "3" : "2"},
        {"meter-inner-border-spread2", meterBorder ? "5" : "4"},
    };
    for (const TextOutput& t : texts) {
        if (CError* e = setAttr(CString(t.name), CString(t.text), true))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }

    struct IntOutput {
        const char* name;
        int32_t value;
    };
    // These attributes say hidden, so the settings are inverted: shadows on gives is-shadow-hidden
    // 0.
    const IntOutput ints[] = {
        {"is-global-light-hidden", spotlight ? 0 : 1},
        {"is-shadow-hidden", shadows ? 0 : 1},
    };
    for (const IntOutput& i : ints) {
        if (CError* e = setAttrInt(CString(i.name), i.value, true))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }

    struct DoubleOutput {
        const char* name;
        double value;
    };
    // Flat wins over spotlight for the gradient: flat gives 0, otherwise 0.66 with spotlight and 1
    // without. With textures off, the overlay texture still shows at 0.33 unless panels are flat.
    const DoubleOutput doubles[] = {
        {"overlay-gradient-opacity", flat ? 0.0 : (spotlight ? 0.66 : 1.0)},
        {"scroller-shadow-opacity", shadows ? 0.33 : 0.0},
        {"overlay-texture-opacity", textures ? (flat ? 0.75 : 1.0) : (flat ? 0.0 : 0.33)},
        {"overlay-texture-opacity-bg", textures ? 1.0 : 0.0},
    };
    for (const DoubleOutput& d : doubles) {
        if (CError* e = setAttrDouble(CString(d.name), d.value, true))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }

    // Textures alone decide the gradient colour, while flat panels also switch the panel colour to
    // the plain one.
    const TextOutput colors[] = {
        {"panel-color", textures || flat ? "Panel" : "RealisticPanel"},
        {"panel-gradient-color", textures ? "PanelGradient" : "RealisticPanelGradient"},
    };
    for (const TextOutput& t : colors) {
        if (CError* e = setAttr(CString(t.name), CString(t.text), true))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }

    // Reached only when all fourteen sets have succeeded.
    repaintWindows();
    return nullptr;
}

void CStyle::repaintWindows()
{
    // A missing window data object is reported by the reference; nothing is repainted then.
    if (windowData.getChecked() == nullptr)
        return;
    // The window list and the root views that repaint belong to the windows, which are not part
    // of the library yet: there is nothing open to repaint.
}

} // namespace zel
