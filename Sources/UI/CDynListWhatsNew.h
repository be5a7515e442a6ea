#pragma once

#include "UI/CDynListObject.h"

namespace zel {

// The rows of the version history window (tag "ui:dynlist-whats-new"), from the version objects
// "whatsnew..." of the shared tree: per version a bold header and one marker row per line, the
// versions apart by separator rows. Every list id gives the same rows, fixed for the process's
// life; nothing is cached and nothing is ever announced.
class CDynListWhatsNew : public CDynListObject {
public:
    void getItemTitles(int32_t listId, CPtrArray<CString>& titles) override;
};

} // namespace zel
