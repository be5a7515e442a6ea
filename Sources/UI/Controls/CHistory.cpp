/*
 * Shows the undo history held by the interface client and sends requests to move within it.
 * initChilds finds the child controls and binds the client, whose "undo-history-changed" event
 * arrives as onHistoryChange. That refills the list and then sets the buttons from it. The click
 * and popup handlers change nothing in the view; they only send a position.
 */
#include "UI/Controls/CHistory.h"

#include "Core/CAttrMap.h"
#include "Core/CError.h"
#include "UI/CValueList.h"

namespace zel {

CHistory::CHistory() = default;

CHistory::~CHistory()
{
    interfaceClient.reset();
}

void CHistory::declareAttributes(CClassDescriptor* d)
{
    CView::declareAttributes(d);
    static const CSchemaEntry schema[] = {
        ZEL_EVENT(CHistory, "history-change", onHistoryChange),
        ZEL_EVENT(CHistory, "redo-clicked", onRedoClicked),
        ZEL_EVENT(CHistory, "undo-clicked", onUndoClicked),
    };
    d->declare(schema);
}

CError* CHistory::initChilds()
{
    if (CError* e = CView::initChilds())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = findObjectChecked(redoButton, CString(".button-redo")))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = findObjectChecked(undoButton, CString(".button-undo")))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = findObjectChecked(historyList, CString(".history-list")))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    // The select button is looked up only with this attribute on; otherwise it stays null, and
    // onHistoryChange leaves it out.
    if (getAttrBool("is-log-enabled"))
        if (CError* e = findObjectChecked(selectButton, CString(".button-select")))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    interfaceClient.init(this, CString::emptyString, CString("history-change"), this, CString("interface-client"));
    interfaceClient.setRequired(true);
    interfaceClient.listen(CString("undo-history-changed"), CString("history-change"));
    return nullptr;
}

CError* CHistory::onHistoryChange()
{
    CAudioInterfaceClient* client = interfaceClient.resolve();
    if (client == nullptr || historyList == nullptr)
        return nullptr;
    // The list has to be filled before updateButtons runs, because that takes the number of
    // entries from the list and not from the client.
    if (CError* e = historyList->setValues(client->getUndoNames()))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (selectButton != nullptr)
        if (CError* e = selectButton->setAttrInt(CString("selected-item"), int32_t(client->getUndoPosition()), true))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = updateButtons())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CHistory::updateButtons()
{
    CAudioInterfaceClient* client = interfaceClient.resolve();
    if (client == nullptr || historyList == nullptr || undoButton == nullptr || redoButton == nullptr)
        return nullptr;
    const int32_t n = historyList->getValueCount();
    const int32_t p = int32_t(client->getUndoPosition());
    // A position of -1, or an empty list, disables both buttons. With three entries, position 2
    // disables redo, position 0 disables undo and position 1 leaves both enabled; a single entry
    // at position 0 disables both.
    const bool none = n == 0 || p == -1;
    if (CError* e = redoButton->setAttrInt(CString("is-disabled"), none || p == n - 1 ? 1 : 0, true))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = undoButton->setAttrInt(CString("is-disabled"), none || p == 0 ? 1 : 0, true))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CHistory::onUndoClicked()
{
    // The step is taken from the client's position, not from a row of the list. The list and
    // buttons stay as they are until the next "history-change".
    if (CAudioInterfaceClient* client = interfaceClient.getChecked())
        client->sendSetUndoHistoryPos(client->getUndoPosition() - 1);
    return nullptr;
}

CError* CHistory::onRedoClicked()
{
    if (CAudioInterfaceClient* client = interfaceClient.getChecked())
        client->sendSetUndoHistoryPos(client->getUndoPosition() + 1);
    return nullptr;
}

CError* CHistory::onPopupResult(CAttrMap* params)
{
    // The popup hands over the chosen entry as text: "4" sends position 4. Missing parameters or
    // text that is no number send position 0, the first entry.
    int32_t index = 0;
    if (params != nullptr) {
        bool ok = false;
        index = params->getText(CString("index")).parseInt(0, &ok);
        if (!ok)
            index = 0;
    }
    if (CAudioInterfaceClient* client = interfaceClient.getChecked())
        client->sendSetUndoHistoryPos(uint32_t(index));
    return nullptr;
}

} // namespace zel
