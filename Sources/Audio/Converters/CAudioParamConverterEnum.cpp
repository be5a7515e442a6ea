/*
 * Converts between whole state numbers and names, using two sets of name lists: the converter's
 * own, filled by the attribute handlers, and the parameter's. Text goes through parseState, which
 * tries a number and then findStateByName; the clamped and the raw reading share this path and
 * differ in the base they count from. valueToText goes the other way, using the distance from the
 * lower bound as the list index. The own full and short lists must stay the same length and order,
 * since one index serves both.
 */
#include "Audio/Converters/CAudioParamConverterEnum.h"

#include "Audio/CAudioParamInfo.h"

namespace zel {

namespace {

// Short names are at most this many characters.
constexpr int32_t kShortEnumNameLength = 7;

// Returns the index of the first match, or -1. Only the names are lowered here, so the text must
// already be lower case. A maxLength above 0 cuts the text and not the names, so a long typed word
// can still meet a stored short name: with 7, "triangle" is compared as "triangl".
int32_t indexOfLowered(const CPtrArray<CString>& names, const CString& text, int32_t maxLength)
{
    for (int32_t i = 0; i < names.getCount(); ++i) {
        const CString lowered = names[i]->toLower();
        const CString& candidate = maxLength > 0 ? text.mid(0, maxLength) : text;
        if (lowered == candidate)
            return i;
    }
    return -1;
}

} // namespace

void CAudioParamConverterEnum::declareAttributes(CClassDescriptor* descriptor)
{
    CObject::declareAttributes(descriptor);
    static const CSchemaEntry schema[] = {
        ZEL_ATTR(CAudioParamConverterEnum, "is-boolean", attrIsBoolean),
        ZEL_ATTR(CAudioParamConverterEnum, "state-names", attrStateNames),
    };
    descriptor->declare(schema);
}

CError* CAudioParamConverterEnum::attrIsBoolean(CAttrValue* value)
{
    bool ok = false;
    const bool on = value->asBool(&ok);
    // A value that does not read as a boolean switches the flag off instead of raising an error.
    boolean = ok && on ? 1 : 0;
    return nullptr;
}

// Entries are separated by ';' and a '|' divides the full name from the short one.
// "Sine|Sin;Triangle" gives the full names "Sine" and "Triangle" and the short names "Sin" and
// "Triangl".
CError* CAudioParamConverterEnum::attrStateNames(CAttrValue* value)
{
    bool ok = false;
    const CString text = value->asText(&ok);
    CPtrArray<CString> parts;
    if (ok)
        text.split(parts, ';', true, true);
    // Clearing happens even when the value is not text, so a failed read leaves no own names
    // behind.
    stateNames.clear();
    shortStateNames.clear();
    for (const CString* part : parts) {
        CPtrArray<CString> pieces;
        part->split(pieces, '|', true, true);
        // Both branches add one entry to each list, which keeps the indexes aligned. Pieces after
        // the second are ignored.
        if (pieces.getCount() >= 2) {
            stateNames.add(*pieces[0]);
            shortStateNames.add(pieces[1]->mid(0, kShortEnumNameLength));
        } else {
            stateNames.add(*part);
            shortStateNames.add(part->mid(0, kShortEnumNameLength));
        }
    }
    return nullptr;
}

// Leaves state untouched when nothing matches, so the caller's starting value survives.
bool CAudioParamConverterEnum::findStateByName(const CAudioParamInfo& info, const CString& text, int64_t base,
                                               int64_t& state) const
{
    const CString t = text.trimmed().toLower();
    // The boolean words set 0 or 1 directly, without adding base.
    if (boolean) {
        if (t == "false" || t == "0") {
            state = 0;
            return true;
        }
        if (t == "true" || t == "1") {
            state = 1;
            return true;
        }
    }
    // Full names are tried before short ones, and own names before the parameter's at each length,
    // so a cut name cannot hide a full match. With base 2, a match at index 1 gives state 3.
    int32_t i = indexOfLowered(stateNames, t, 0);
    if (i < 0)
        i = indexOfLowered(info.stateNames, t, 0);
    if (i < 0)
        i = indexOfLowered(shortStateNames, t, kShortEnumNameLength);
    if (i < 0)
        i = indexOfLowered(info.shortStateNames, t, kShortEnumNameLength);
    if (i < 0)
        return false;
    state = base + i;
    return true;
}

bool CAudioParamConverterEnum::parseState(const CAudioParamInfo& info, const CString& text, int64_t base,
                                          int64_t& state) const
{
    bool ok = false;
    // The number is tried first, so a state whose name is itself a number cannot be reached by
    // that name from here.
    const int32_t number = text.parseInt(0, &ok);
    if (ok) {
        // Digits are the state number itself, not an offset from the lower bound.
        state = number;
        return true;
    }
    return findStateByName(info, text, base, state);
}

double CAudioParamConverterEnum::textToValue(const CAudioParamInfo& info, int32_t index, const CString& text,
                                             bool* ok) const
{
    // Names are counted from a whole state, hence the rounding of the bound; rejected text falls
    // back to the same state.
    const int64_t base = round64(lowerBound(info, index));
    int64_t state = base;
    const bool accepted = parseState(info, text, base, state);
    if (ok != nullptr)
        *ok = accepted;
    return clampToRange(info, index, double(accepted ? state : base));
}

double CAudioParamConverterEnum::textToRawValue(const CAudioParamInfo& info, int32_t, const CString& text,
                                                bool* ok) const
{
    int64_t state = 0;
    // Names count from 0 here, and nothing is clamped. With bounds 1 to 4, the first name gives 1
    // in textToValue but 0 here.
    const bool accepted = parseState(info, text, 0, state);
    if (ok != nullptr)
        *ok = accepted;
    return accepted ? double(state) : 0.0;
}

void CAudioParamConverterEnum::valueToText(CString& out, const CAudioParamInfo& info, int32_t index, CAudioParamData*,
                                           int32_t form, double value) const
{
    form = normaliseForm(form);
    const int32_t r = round32(value);
    const int32_t ownCount = stateNames.getCount();
    const int32_t infoCount = info.stateNames.getCount();
    if (ownCount == 0 && infoCount == 0) {
        out = CString::fromInt(r);
        return;
    }
    // 64 bits: a saturated r minus a negative bound must not wrap.
    const int64_t k = int64_t(r) - int64_t(round32(lowerBound(info, index)));
    const CPtrArray<CString>* names = nullptr;
    const CPtrArray<CString>* shortNames = nullptr;
    int64_t at = k;
    // k indexes either list without a shift, so the parameter's names show only past the end of
    // the own ones. With 2 own names and 4 from the parameter, k = 2 prints the parameter's third
    // name.
    if (k >= 0 && k < ownCount) {
        names = &stateNames;
        shortNames = &shortStateNames;
    } else if (k >= 0 && k < infoCount) {
        names = &info.stateNames;
        shortNames = &info.shortStateNames;
    }
    // A state below the lower bound or past both lists gets a placeholder, so no list is indexed
    // out of range.
    if (names == nullptr) {
        out = form == kFormCompact ? "Rsv" : "Reserve";
        return;
    }
    const bool useShort = form == kFormCompact || form == kFormHost;
    // The parameter's short list may have fewer entries than its full list; the full name then
    // stands in.
    const CString* name = useShort && at < shortNames->getCount() ? (*shortNames)[int32_t(at)] : (*names)[int32_t(at)];
    out = form == kFormCompact ? name->mid(0, 3) : *name;
}

} // namespace zel
