#pragma once

#include <cstdint>

#include "Core/CObject.h"
#include "Core/CString.h"

namespace zel {

class CColor;
class CDynamicColorData;
class CDynamicPalette;

// One named entry of the editor's palette, described by settings (tone, brightness, contrast,
// opacity, up to three gradient tones, a hover brightness) rather than by a value. Its record,
// owned by the palette, holds the built colours. An alias ("is-copy-parent-color") only lends
// its name to the parent colour.
class CDynamicColor : public CObject {
public:
    static constexpr uint32_t noTone = 0xFFFFFFFFu;
    // Editable flags, in the order of the letters b, c, e, o, t.
    enum EditFlag : uint32_t {
        kEditBrightness = 1,
        kEditContrast = 2,
        kEditE = 4,
        kEditOpacity = 8,
        kEditTone = 16,
    };

    CError* init() override;
    virtual CError* attrColorChanged(CAttrValue* value);
    virtual CError* attrHoverBrightnessChanged(CAttrValue* value);

    static void declareAttributes(CClassDescriptor* descriptor);

    // Rebuilds the record from the current attributes when something differs; tells the palette.
    CError* update();
    CColor* getColorAt(double position) const;
    CColor* getHoverColorAt(double position) const;

    // Six hexadecimal digits and nothing else ("3f3e2b"); anything else, the empty text included,
    // gives noTone.
    static uint32_t parseHexColor(const CString& text);
    // The flags of "editable-features"; false for a character other than b, c, e, o, t, + and -.
    static bool parseEditableFeatures(const CString& text, uint32_t& flags);
    // name + "_Hover", or name + "Hover" when the name already holds a "_".
    static CString hoverNameOf(const CString& name);
    // Gradient index of a position: (count - 1) * position rounded half away from zero, 0 when
    // outside the gradient.
    static int32_t gradientIndexAt(int32_t count, double position) noexcept;

    const CString& getName() const noexcept { return name; }
    const CString& getHoverName() const noexcept { return hoverName; }
    const CString& getCopyDefaultFrom() const noexcept { return copyDefaultFrom; }
    CDynamicColorData* getColorData() const noexcept { return colorData; }
    bool isCopyOfParent() const noexcept { return copyOfParent; }
    uint32_t getEditFlags() const noexcept { return editFlags; }
    // At least one of b, c, o, t: the colour's settings travel in the palette data.
    bool isEditable() const noexcept
    {
        return (editFlags & (kEditBrightness | kEditContrast | kEditOpacity | kEditTone)) != 0;
    }
    bool isActive() const noexcept { return active; }
    void setActive(bool value) noexcept { active = value; }
    bool isSwitchedOn() const noexcept { return switchedOn; }
    bool isInParamData() const noexcept { return inParamData; }
    void setInParamData(bool value) noexcept { inParamData = value; }
    double getEditableBrightnessMin() const noexcept { return editableBrightnessMin; }
    double getEditableBrightnessMax() const noexcept { return editableBrightnessMax; }
    double getInitialBrightness() const noexcept { return initialBrightness; }
    double getInitialContrast() const noexcept { return initialContrast; }
    double getInitialOpacity() const noexcept { return initialOpacity; }
    uint32_t getInitialTone() const noexcept { return initialTone; }

private:
    // The first ancestor-or-self that is no alias.
    const CDynamicColor* source() const noexcept;

    CDynamicColorData* colorData = nullptr; // owned by the palette; null for an alias
    CString name;
    CString hoverName;
    CString copyDefaultFrom;
    double editableBrightnessMin = 0.0;
    double editableBrightnessMax = 0.0;
    CDynamicPalette* palette = nullptr;
    bool active = false;
    bool copyOfParent = false;
    uint32_t editFlags = 0;
    bool switchedOn = false;
    bool inParamData = false;
    double initialBrightness = 0.0;
    double initialContrast = 0.0;
    double initialOpacity = 0.0;
    uint32_t initialTone = noTone;
    uint32_t initialTone2 = noTone;
    uint32_t initialTone3 = noTone;
};

} // namespace zel
