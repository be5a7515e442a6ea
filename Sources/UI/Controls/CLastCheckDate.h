#pragma once

#include <ctime>

#include "Core/CTarget.h"
#include "UI/CTextView.h"
#include "UI/CURLOpener.h"

namespace zel {

// The version-check link's text (tag "ui:last-check-date"): "check" asks its URL opener child
// (".url-opener") to open the maker's version-check page and records today's date in the
// application data item "last-check-date" as "Mar 5, 2024"; the text is the view's "title" as
// written at initChilds with each "%date%" replaced by the stored date, empty while none is
// stored. Without the maker's web address ("app-vendor-url" of "shared::project") there is no
// page to open: nothing is posted and no date recorded.
class CLastCheckDate : public CTextView {
public:
    CLastCheckDate();
    ~CLastCheckDate() override;

    CError* initChilds() override;
    virtual CError* onCheck();

    static void declareAttributes(CClassDescriptor* descriptor);

    CError* updateTitle();
    const CString& getStoredDate() const noexcept { return storedDate; }

    // The date as the check stores it, from the C library's calendar text of the local time
    // (in the "C" locale, whatever the host set); empty when that text is not as expected.
    static CString formatCheckDate(std::time_t when);
    // The clock of the checks; null restores the system's. For tests.
    static void setClock(std::time_t (*now)()) noexcept;

    static constexpr const char* storeItem = "last-check-date";

private:
    CString storedDate;
    CString titleTemplate;
    CTarget<CURLOpener*> urlOpener;
};

} // namespace zel
