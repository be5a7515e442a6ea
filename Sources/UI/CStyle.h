#pragma once

#include "Core/CObject.h"
#include "Core/CTarget.h"

namespace zel {

class CDynamicColor;
class CDynamicPalette;
class CWindowSharedData;

// The editor's look switches turned into drawing attributes ("ui.style", tag "ui:style"): the
// three switch colours of the palette and the user's shadows, spotlight and textures settings
// give fourteen attributes on the style itself, which views take through references such as
// "{*/ui.style frame-spread}". After every recomputation each open window is repainted.
//
// Main thread only.
class CStyle : public CObject {
public:
    // Binds the references: the palette (required, its "dynamic-palette-updated" mapped to
    // "palette-updated"), the three switch colours (optional) and the window data (required).
    CError* init() override;

    // Every handler recomputes; "ui-flat-panels" only triggers, flatness is the palette's.
    virtual CError* setUIFlatPanels(CAttrValue* value);
    virtual CError* setUIShadows(CAttrValue* value);
    virtual CError* setUISpotlight(CAttrValue* value);
    virtual CError* setUITextures(CAttrValue* value);
    virtual CError* onPaletteUpdated();

    // Sets the fourteen outputs from the six inputs, then repaints the windows. The first
    // failing set ends it, leaving the earlier outputs set.
    CError* apply();

    static void declareAttributes(CClassDescriptor* descriptor);

    // Released last declared first by their destructors.
    CTarget<CDynamicColor*> flatPanels;
    CTarget<CDynamicColor*> largerPanelBorder;
    CTarget<CDynamicColor*> meterInnerBorder;
    CTarget<CDynamicPalette*> palette;
    CTarget<CWindowSharedData*> windowData;

private:
    // The switch's on-flag, or fallback when the colour is missing.
    static bool switchOf(CTarget<CDynamicColor*>& color, bool fallback);
    // Invalidates the root view of every window named in the window data's list.
    void repaintWindows();
};

} // namespace zel
