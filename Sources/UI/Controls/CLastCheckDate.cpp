/*
 * Asks a child opener to open a page, keeps the day of that request in application data and shows
 * it in the view's text. initChilds() takes the text template and loads the stored date; onCheck()
 * posts the request and replaces the date. Both finish in updateTitle(), which renders the
 * template with the current date. The clock is shared by all instances and can be replaced through
 * setClock().
 */
#include "UI/Controls/CLastCheckDate.h"

#include <atomic>
#include <locale.h>
#include <time.h>

#include "Core/AppDataString.h"
#include "Core/Application/CAppGlobals.h"
#include "Core/CAttrMap.h"
#include "Core/CError.h"

namespace zel {

namespace {

std::atomic<std::time_t (*)()> checkClock{nullptr};

std::time_t now()
{
    // Loaded once, so the null test and the call use the same pointer even if setClock() runs in
    // between.
    std::time_t (*clock)() = checkClock.load(std::memory_order_acquire);
    return clock != nullptr ? clock() : std::time(nullptr);
}

} // namespace

CLastCheckDate::CLastCheckDate() = default;

CLastCheckDate::~CLastCheckDate()
{
    urlOpener.reset();
}

void CLastCheckDate::setClock(std::time_t (*clock)()) noexcept
{
    checkClock.store(clock, std::memory_order_release);
}

void CLastCheckDate::declareAttributes(CClassDescriptor* d)
{
    CTextView::declareAttributes(d);
    static const CSchemaEntry schema[] = {
        ZEL_EVENT(CLastCheckDate, "check", onCheck),
    };
    d->declare(schema);
}

CError* CLastCheckDate::initChilds()
{
    if (CError* e = CTextView::initChilds())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    urlOpener.init(this, CString(".url-opener"), CString::emptyString, this, CString::emptyString);
    urlOpener.setRequired(true);
    // Has to be read before updateTitle(), which overwrites this attribute with the rendered text
    // and so loses the markers.
    titleTemplate = getAttrString("title");
    storedDate = loadAppDataString(CAppGlobals::getAppDataLocal(), CString(storeItem), CString::emptyString);
    if (CError* e = updateTitle())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CLastCheckDate::updateTitle()
{
    CString text;
    if (!storedDate.isEmpty()) {
        text = titleTemplate;
        // In "Last check: %date%" the marker is found at 12; after inserting the 11 characters of
        // "Mar 5, 2024" the search goes on at 23.
        const CString marker("%date%");
        // Searching on after each inserted date: a date holding the marker is not expanded.
        for (int32_t at = text.find(marker, 0); at >= 0; at = text.find(marker, at + storedDate.length()))
            text.replace(at, marker.length(), storedDate);
    }
    if (CError* e = setAttr(CString("title"), text, true))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// Cuts the calendar text at its spaces and joins month, day and year again. A failing step returns
// the empty string, which onCheck() takes as no date to record.
CString CLastCheckDate::formatCheckDate(std::time_t when)
{
    struct tm local = {};
    if (localtime_r(&when, &local) == nullptr)
        return CString::emptyString;
    // The calendar form "Tue Mar  5 14:03:09 2024\n", in the "C" locale whatever the host set.
    locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    if (c == static_cast<locale_t>(0))
        return CString::emptyString;
    char buffer[64];
    const size_t n = strftime_l(buffer, sizeof buffer, "%a %b %e %H:%M:%S %Y\n", &local, c);
    // Freed before the result is tested, so no return below leaks the locale.
    freelocale(c);
    if (n == 0)
        return CString::emptyString;
    CPtrArray<CString> parts;
    // %e pads a one-digit day with a space, so two spaces can follow the month; the count of five
    // holds only with the empty piece between them dropped.
    CString(buffer).split(parts, ' ', true, true);
    if (parts.getCount() != 5)
        return CString::emptyString;
    bool ok = false;
    const int32_t day = parts[2]->parseInt(0, &ok);
    if (!ok)
        return CString::emptyString;
    CString date = *parts[1];
    date.append(CString(" "));
    date.append(CString::fromInt(day));
    date.append(CString(", "));
    // The year is the last piece and still carries the newline.
    date.append(parts[4]->trimmed());
    return date;
}

CError* CLastCheckDate::onCheck()
{
    // Held back until the title is updated, so a failed save does not stop the new date from
    // showing.
    CError* saveFailure = nullptr;
    // Without the maker's address the opener's URL has no site: nothing to open, and no check
    // to record.
    CObject* project = findObject(CString("shared::project"));
    const CString vendorUrl = project != nullptr ? project->getAttrString("app-vendor-url") : CString::emptyString;
    if (!vendorUrl.isEmpty()) {
        if (CURLOpener* opener = urlOpener.getChecked()) {
            CAttrMap params;
            // The date below records the request; no result from the opener is consulted.
            opener->postListenerEvent(getFullName(), CString("open-url"), &params);
            const CString date = formatCheckDate(now());
            // If formatting fails, the earlier date stays both in memory and in storage.
            if (!date.isEmpty()) {
                storedDate = date;
                saveFailure = saveAppDataString(CAppGlobals::getAppDataLocal(), CString(storeItem), storedDate,
                                                static_cast<uint64_t>(reinterpret_cast<uintptr_t>(this)));
            }
        }
    }
    if (CError* e = updateTitle()) {
        // One error can be returned, and the title's wins, so the held one must be released here.
        releaseError(saveFailure);
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    // The date shows what was checked even when it could not be kept for the next session.
    if (saveFailure != nullptr)
        return ZEL_ADD_ERROR(saveFailure, getFullName(), CString::emptyString);
    return nullptr;
}

} // namespace zel
