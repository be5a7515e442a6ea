/*
 * Turns the attributes of a parameter definition into its shared information. The order matters:
 * the format comes first, then the converters, then the limits that those converters read from
 * text, then states and switch words, and the default values last. The first error ends the run
 * and leaves later fields unfilled.
 */
#include "Audio/CAudioParamDef.h"

namespace zel {

CError* CAudioParamDef::init()
{
    if (CError* e = CObject::init())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);

    info.elementSize = getAttrInt("element-size");
    if (info.elementSize < 1)
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CAudioParamDef_init_InvalidElementSize Invalid element size %1 specified.",
                             getAttrString("element-size"));
    // Any other type word, a misspelt one included, falls through to float.
    const CString& type = getAttrString("data-type");
    info.dataType = type == "string" ? CAudioParamInfo::kDataString
                    : type == "raw"  ? CAudioParamInfo::kDataRaw
                                     : CAudioParamInfo::kDataFloat;
    // Text and raw values are item ids, one per element.
    if (info.dataType != CAudioParamInfo::kDataFloat && info.elementSize >= 2)
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CAudioParamDef_init_ElementSizeStr Invalid element size %1 for non-float data "
                             "specified.",
                             CString::fromInt(info.elementSize));

    info.singleGroup = getAttrBool("is-single-group") ? 1 : 0;
    info.singleElement = getAttrBool("is-single-element") ? 1 : 0;
    info.persistent = getAttrBool("is-persistent") ? 1 : 0;
    // Persistent wins over storable, and either one forces global: with only is-storable set, the
    // flags end as storable 1, persistent 0, global 1.
    info.storable = !info.persistent && getAttrBool("is-storable") ? 1 : 0;
    info.global = info.persistent || info.storable || getAttrBool("is-global") ? 1 : 0;

    info.visualName = getAttrString("visual-name");
    info.name = getFullName();
    info.registryPath = getAttrString("param-registry");

    info.converterNames.clear();
    info.converterNames.add(getAttrString("converter"));
    // The first converter attribute has no number, so element size 3 reads "converter",
    // "converter2" and "converter3".
    for (int32_t k = 2; k <= info.elementSize; ++k)
        info.converterNames.add(getAttrString(CString::concat("converter", CString::fromInt(k))));
    if (CError* e = info.parseConverterNames())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = info.parseMinMaxValues(getAttrString("min-values"), getAttrString("max-values")))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = info.parseStateNames(getAttrString("state-names")))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);

    const CString& switchValues = getAttrString("switch-values");
    if (!switchValues.isEmpty()) {
        CPtrArray<CString> parts;
        switchValues.split(parts, ',', true, true);
        for (const CString* part : parts) {
            bool ok = false;
            const double value = part->toDouble(&ok);
            if (!ok) {
                // One unreadable number drops the whole list without an error: "0,x,1" leaves no
                // switch values, and the switch names are then not read either.
                info.switchValues.clear();
                break;
            }
            info.switchValues.add(value);
        }
        if (!info.switchValues.isEmpty()) {
            getAttrString("switch-names").split(info.switchNames, ',', true, true);
            // Missing words are filled with empty texts, so that each switch value has a name at
            // the same index.
            while (info.switchNames.getCount() < info.switchValues.getCount())
                info.switchNames.add(CString());
        }
    }

    // This call is handed the whole information, so it stays behind the steps that fill the
    // format, converters and limits.
    if (CError* e = info.defaultValues.parseDefValues(getAttrString("def-values"), info))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

} // namespace zel
