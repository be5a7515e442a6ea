#include "UI/Controls/CWinErrorMessage.h"

#include "Core/CSystem.h"

namespace zel {

void CWinErrorMessage::declareAttributes(CClassDescriptor* d)
{
    CFrame::declareAttributes(d);
    static const CSchemaEntry schema[] = {
        ZEL_EVENT(CWinErrorMessage, "copy-to-clipboard", onCopyToClipboard),
    };
    d->declare(schema);
}

CError* CWinErrorMessage::onCopyToClipboard()
{
    // A clipboard that cannot be written is left as it was; there is nothing to report.
    setClipboardText(getAttrString("title-message"));
    return nullptr;
}

} // namespace zel
