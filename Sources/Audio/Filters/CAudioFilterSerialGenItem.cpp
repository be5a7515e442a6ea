/*
 * Loads one chain step: finds the generator to run, then parses two number lists that the serial
 * generator applies to its parameter values by position.
 */
#include "Audio/Filters/CAudioFilterSerialGenItem.h"

#include "Audio/Filters/CAudioFilterGen.h"
#include "Core/CPtrArray.h"

namespace zel {

namespace {

// Empty parts are dropped, so an absent attribute gives an empty list.
void readFactors(const CString& text, CArray<double>& out)
{
    CPtrArray<CString> parts;
    text.split(parts, ',', true, true);
    for (const CString* part : parts) {
        bool ok = false;
        const double value = part->toDouble(&ok);
        // A part that is not a number still takes its place, so "2,x,3" gives 2, 1, 3 and later
        // factors keep their positions.
        out.add(ok ? value : 1.0);
    }
}

} // namespace

CError* CAudioFilterSerialGenItem::init()
{
    if (CError* e = CObject::init())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = findObjectByAttr<CAudioFilterGen>(gen, "fltgen", true))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    readFactors(getAttrString("adjust"), adjust);
    readFactors(getAttrString("adjust-pow"), adjustPow);
    return nullptr;
}

} // namespace zel
