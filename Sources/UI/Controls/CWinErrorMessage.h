#pragma once

#include "UI/Controls/CWinDrag.h"

namespace zel {

// The draggable, modal window in which a view shows an error (tag "ui:win-error-message"); its
// "copy-to-clipboard" puts the error text ("title-message") on the system clipboard.
class CWinErrorMessage : public CWinDrag {
public:
    // ---- virtual operations of the error window, in schema order
    virtual CError* onCopyToClipboard();

    static void declareAttributes(CClassDescriptor* descriptor);
};

} // namespace zel
