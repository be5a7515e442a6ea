/*
 * Turns a colour object's attributes into a gradient held in colour data from the palette, and
 * hands out colours from it by position. init checks the attributes, gets the data and registers
 * the names; update passes the current attributes to the data and tells the palette after a
 * rebuild. Attribute changes reach update only while active is set, which init leaves off. An
 * object that copies its parent has no data of its own, so lookups go through source.
 */
#include "UI/CDynamicColor.h"

#include <cmath>

#include "Core/CError.h"
#include "UI/CDynamicColorData.h"
#include "UI/CDynamicPalette.h"

namespace zel {

void CDynamicColor::declareAttributes(CClassDescriptor* descriptor)
{
    CObject::declareAttributes(descriptor);
    static const CSchemaEntry schema[] = {
        ZEL_ATTR(CDynamicColor, "brightness", attrColorChanged),
        ZEL_ATTR(CDynamicColor, "contrast", attrColorChanged),
        ZEL_ATTR(CDynamicColor, "hover-brightness", attrHoverBrightnessChanged),
        ZEL_ATTR(CDynamicColor, "opacity", attrColorChanged),
        ZEL_ATTR(CDynamicColor, "tone", attrColorChanged),
        ZEL_ATTR(CDynamicColor, "tone2", attrColorChanged),
        ZEL_ATTR(CDynamicColor, "tone3", attrColorChanged),
    };
    descriptor->declare(schema);
}

uint32_t CDynamicColor::parseHexColor(const CString& text)
{
    // The integer parser reads "$" as a hexadecimal prefix; a prefix of the text's own then
    // fails as a second one would.
    const CString prefixed = CString::concatFromCStr("$", text);
    // "FF8000" is parsed as "$FF8000" and gives 0xFF8000. Text that does not parse gives the
    // fallback -1, which becomes 0xFFFFFFFF.
    return static_cast<uint32_t>(prefixed.parseInt(-1));
}

bool CDynamicColor::parseEditableFeatures(const CString& text, uint32_t& flags)
{
    flags = 0;
    bool on = true;
    const CByteArray utf8 = text.toUtf8();
    for (int32_t i = 0; i + 1 < utf8.getSize(); ++i) {
        uint32_t flag = 0;
        switch (utf8.getData()[i]) {
        // A sign holds until the next one, and the text starts as if after a plus: "bc-b+o" sets
        // brightness and contrast, takes brightness away again and adds opacity.
        case '+': on = true; continue;
        case '-': on = false; continue;
        case 'b': flag = kEditBrightness; break;
        case 'c': flag = kEditContrast; break;
        case 'e': flag = kEditE; break;
        case 'o': flag = kEditOpacity; break;
        case 't': flag = kEditTone; break;
        // An unknown character ends the parse, with flags holding what was read up to it; init
        // treats this as an error.
        default: return false;
        }
        flags = on ? (flags | flag) : (flags & ~flag);
    }
    return true;
}

CString CDynamicColor::hoverNameOf(const CString& name)
{
    // "Blue" becomes "Blue_Hover", while "Blue_Dark", which has an underscore already, becomes
    // "Blue_DarkHover".
    return CString::concat(name, name.find(CString("_")) < 0 ? "_Hover" : "Hover");
}

int32_t CDynamicColor::gradientIndexAt(int32_t count, double position) noexcept
{
    const double x = static_cast<double>(count - 1) * position;
    // Written as a negated test so that NaN also ends here. The range must be checked before the
    // cast below, which is undefined for values that do not fit.
    if (!(std::fabs(x) < 2147483647.0))
        return 0;
    // Halves round away from zero: 4 colours at position 0.5 give 1.5, so index 2.
    const double r = x < 0.0 ? -std::floor(-x + 0.5) : std::floor(x + 0.5);
    const int32_t index = static_cast<int32_t>(r);
    // A position outside the gradient gives the first colour, not the nearer end: 5 colours at 1.5
    // give 6, so index 0.
    return index < 0 || index >= count ? 0 : index;
}

CError* CDynamicColor::init()
{
    if (CError* e = CObject::init())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = findObjectByAttr(palette, CString("palette"), true))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (palette == nullptr)
        return ZEL_ADD_ERROR(nullptr, getFullName(), "@zelstr_CDynamicColor_init_NoPalette Palette not found.");

    copyDefaultFrom = getAttrString("copy-default-from");
    active = false;
    copyOfParent = getAttrBool("is-copy-parent-color");
    // This check is what permits the static_cast of parent further down.
    if (copyOfParent && dynamic_cast<CDynamicColor*>(parent) == nullptr)
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CDynamicColor_init_NoParentColor Parent dynamic color not found.");

    initialBrightness = getAttrDouble("brightness");
    initialContrast = getAttrDouble("contrast");
    initialOpacity = getAttrDouble("opacity");
    initialTone = parseHexColor(getAttrString("tone"));
    initialTone2 = parseHexColor(getAttrString("tone2"));
    initialTone3 = parseHexColor(getAttrString("tone3"));
    if (!parseEditableFeatures(getAttrString("editable-features"), editFlags))
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CDynamicColor_init_BadEditableFeatures Invalid characters in "
                             "editable-features attribute.");
    editableBrightnessMin = getAttrDouble("editable-brightness-min");
    editableBrightnessMax = getAttrDouble("editable-brightness-max");

    name = getShortName();
    hoverName = hoverNameOf(name);

    CDynamicColor* target = this;
    if (copyOfParent) {
        target = static_cast<CDynamicColor*>(parent);
    } else {
        const int32_t gradientSize = getAttrInt("gradient-size");
        // At least one colour is needed, as an empty gradient has no index for getColorAt to
        // return.
        if (gradientSize < 1)
            return ZEL_ADD_ERROR(nullptr, getFullName(),
                                 "@zelstr_CDynamicColor_init_BadGradientSize Gradient size not defined.");
        // A second colour under a name already taken would replace the record the first one
        // still draws from.
        if (CError* e = palette->checkNameFree(this, name))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        colorData = palette->getColorData(name, gradientSize, getAttrBool("is-hoverable"));
    }
    // A copying colour registers its parent under its own two names; if that parent is a copy too,
    // source climbs on from there.
    palette->registerColor(target, name, hoverName);
    return nullptr;
}

CError* CDynamicColor::update()
{
    // Set before the early return, so that copies, which push no values, keep it up to date as
    // well.
    switchedOn = getAttrDouble("brightness") > 0.0;
    if (copyOfParent || colorData == nullptr)
        return nullptr;
    const bool rebuilt = colorData->setValues(
        parseHexColor(getAttrString("tone")), parseHexColor(getAttrString("tone2")),
        parseHexColor(getAttrString("tone3")), getAttrDouble("brightness"), getAttrDouble("contrast"),
        getAttrDouble("opacity"), getAttrDouble("hover-brightness"));
    if (rebuilt && palette != nullptr)
        if (CError* e = palette->onColorChanged())
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CDynamicColor::attrColorChanged(CAttrValue*)
{
    if (!active)
        return nullptr;
    if (CError* e = update())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CDynamicColor::attrHoverBrightnessChanged(CAttrValue* value)
{
    // For a colour that is not hoverable a new hover brightness alone causes no update.
    if (!active || !getAttrBool("is-hoverable"))
        return nullptr;
    return attrColorChanged(value);
}

const CDynamicColor* CDynamicColor::source() const noexcept
{
    const CDynamicColor* color = this;
    // Climbs through copies of copies to the first colour that is not one. If a parent is no
    // dynamic colour, the climb stops at the last one found, whose data may be null; both lookups
    // check for that.
    while (color->copyOfParent) {
        const CDynamicColor* up = dynamic_cast<const CDynamicColor*>(color->parent);
        if (up == nullptr)
            break;
        color = up;
    }
    return color;
}

CColor* CDynamicColor::getColorAt(double position) const
{
    const CDynamicColorData* data = source()->colorData;
    // Null means there is no colour to give yet, so callers must be ready for it.
    if (data == nullptr || data->getGradientCount() == 0)
        return nullptr;
    return data->getGradientColor(gradientIndexAt(data->getGradientCount(), position));
}

CColor* CDynamicColor::getHoverColorAt(double position) const
{
    const CDynamicColorData* data = source()->colorData;
    // There is one hover colour for the whole gradient, so position matters only in the fallback
    // to the normal colour.
    if (data != nullptr && data->getHoverColor() != nullptr)
        return data->getHoverColor();
    return getColorAt(position);
}

} // namespace zel
