#pragma once

#include <string>

#include "Core/CObject.h"

namespace zel {

// "ui:url-opener": opens its "url" in the user's browser (event "open-url") through xdg-open,
// the address as the program's one argument and never through a shell. Only http, https and
// mailto addresses are opened; blanks become "%20" and control characters are percent-encoded.
class CURLOpener : public CObject {
public:
    // Always succeeds: what the browser makes of it is not this object's to know.
    virtual CError* openURL();

    static void declareAttributes(CClassDescriptor* descriptor);

    // The argument for xdg-open, or empty when the address is not to be opened.
    static std::string prepareURL(const CString& url);
};

} // namespace zel
