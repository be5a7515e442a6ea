#pragma once

#include "Audio/CAudioInterfaceClient.h"
#include "Core/CTarget.h"
#include "UI/CView.h"

namespace zel {

class CValueList;

// The undo history view (tag "ui:history"): the interface client's copy of the audio side's
// undo history in the value list ".history-list", the buttons ".button-undo" and
// ".button-redo" disabled at the ends, and "set-undo-history-pos" sent to move. It sends and
// forgets: the buttons follow the history that comes back.
class CHistory : public CView {
public:
    CHistory();
    ~CHistory() override;

    CError* initChilds() override;
    CError* onPopupResult(CAttrMap* params) override;

    // ---- virtual operations, in slot order
    virtual CError* onHistoryChange();
    virtual CError* onRedoClicked();
    virtual CError* onUndoClicked();

    static void declareAttributes(CClassDescriptor* descriptor);

    CError* updateButtons();

    // The typed references as bound, for the class's contract to be checked.
    const CTarget<CAudioInterfaceClient*>& getInterfaceClientReference() const noexcept { return interfaceClient; }

private:
    CObject* undoButton = nullptr;
    CObject* selectButton = nullptr;
    CObject* redoButton = nullptr;
    CValueList* historyList = nullptr;
    CTarget<CAudioInterfaceClient*> interfaceClient;
};

} // namespace zel
