#pragma once

#include <cstdint>
#include <mutex>

#include "Core/CAttrMap.h"
#include "Core/CPtrArray.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"

namespace zel {

class CView;

class CError;
class CObject;

// A request for a file dialog.
struct CFileDialogParams {
    // 0 open a file, 1 save a file, 2 choose a folder.
    uint32_t mode = 0;
    // Replaced by the remembered folder when there is one.
    CString startFolder = ".";
    // The proposed file name (save mode); empty for none.
    CString defaultName;
    // Appended to chosen names without extension; the smallest filter extension when empty.
    CString defaultExtension;
    // Extension (without the dot) to description, ordered by extension.
    CTreeMap<CString, CString> filters;
    // Several files at once (mode 0).
    bool multipleSelection = false;
    // The event of the owner that carries the answer, and parameters copied into it.
    CString eventName;
    CAttrMap eventParams;
    // The application data item that keeps the folder of the last answer; "/name" is an item of
    // the maker-wide store, any other name one of the product's store; empty for none.
    CString defpathItem;

    CFileDialogParams() = default;
    CFileDialogParams(const CFileDialogParams& other) { *this = other; }
    CFileDialogParams& operator=(const CFileDialogParams& other);
};

// One registered dialog.
struct CFileDialogRecord {
    // False only in the empty record, the answer for ids that are not registered.
    bool isRegistered = false;
    CFileDialogParams request;
    // The requesting object's full name and the serial of its tree's context.
    CString owner;
    uint32_t ownerContext = 0;
    // The window the chooser is made transient for (the host's top-level window holding the
    // editor); 0 for none.
    uint64_t parentWindow = 0;
    // The chooser has answered (or none could be shown); false again while it asks again.
    bool isAnswered = false;
};

// The process-wide state of the file dialogs.
class CFileDialogSharedState {
public:
    CFileDialogSharedState() = default;
    CFileDialogSharedState(const CFileDialogSharedState&) = delete;
    CFileDialogSharedState& operator=(const CFileDialogSharedState&) = delete;

private:
    friend class CFileDialog;

    // Guards everything below; never held while a chooser runs or an answer is sent.
    std::recursive_mutex mutex;
    // Ids are never reused while the process lives.
    uint32_t nextId = 1;
    CTreeMap<uint32_t, CFileDialogRecord> dialogs;
};

// Asks the user for a file to open, a file name to save to or a folder, without blocking: the
// desktop's chooser (CFileChooser) starts one main-loop turn after the request, and its answer
// comes back later as the named event of the requesting object, always posted. A request
// whose owner's tree has gone by then answers nothing.
class CFileDialog {
public:
    static constexpr uint32_t defpathContainerId = 0x74616461; // 'adat'
    // The product's item that keeps the folder of the last answer of any dialog.
    static constexpr const char* lastFolderItem = "defpath-last";

    // Registers the request for owner and schedules its chooser. id (optional) receives the
    // dialog's id. The chooser starts in the request's remembered folder, else in the folder
    // of the last answer of any dialog, else in the current folder, always as an absolute path
    // (a chooser given a relative one opens on a list of its own instead, zenity's "Recent").
    // An unreadable remembered folder is printed and the dialog opens anyway.
    static CError* open(CObject* owner, const CFileDialogParams& request, uint32_t* id = nullptr);

    // Starts the chooser of a registered dialog (the scheduled "open" call); an unregistered
    // id does nothing. Fails with "Invalid file dialog mode." for a mode above 2 (the dialog
    // then stays registered).
    static CError* handleEvent(CFileDialogSharedState& state, uint32_t id);
    // Builds and sends the answer from the chosen paths (nothing for an empty list or an
    // empty first entry), keeps the remembered folder (a save's: see rememberSavedFile) and
    // schedules the close.
    static void deliverResult(CFileDialogSharedState& state, uint32_t id, const CPtrArray<CString>& paths);
    // The answer when no chooser can be shown on this desktop: the answer event without a path,
    // with "is-chooser-missing" 1, so that the owner can tell the user; then the close.
    static void deliverMissingChooser(CFileDialogSharedState& state, uint32_t id);
    // Whether an answer says that no chooser could be shown; if so, tells the user in the
    // error window of the view that asked (files are chosen through the desktop's dialog
    // program; without one nothing can be loaded or saved, and the user learns why).
    static bool tellIfChooserMissing(CView* owner, const CAttrMap* answer);
    // The folder of a file a save dialog's answer named, once its owner has written the file:
    // remembered under defpathItem (when given) and as the folder of the last answer, as an
    // open dialog's is at its answer. A folder that refused the file is not where the next
    // dialog opens.
    static void rememberSavedFile(const CString& defpathItem, const CString& filePath);
    // Forgets a dialog (the scheduled "close" call).
    static void closePanel(CFileDialogSharedState& state, uint32_t id);
    // A copy of the record, or of the empty record for an id that is not registered.
    static CFileDialogRecord getRecord(CFileDialogSharedState& state, uint32_t id);

    static CFileDialogSharedState& getSharedState();
    // Dialogs registered and not yet closed.
    static int32_t getOpenCount(CFileDialogSharedState& state);

    // A proposed save name as the choosers take it: "|", "\", "/", "*", '"', ">", "<", "?"
    // and control characters become blanks.
    static CString sanitizeName(const CString& name);

private:
    static void setAnswered(CFileDialogSharedState& state, uint32_t id, bool answered);
    // The chooser's answer, on the main thread.
    static void onChosen(uint32_t id, const CPtrArray<CString>& paths);
    // Save mode: an answer without extension whose "name.ext" exists is asked again with that
    // name proposed; true when a new chooser was started for it.
    static bool askAgainForExisting(CFileDialogSharedState& state, uint32_t id, const CString& chosen);
};

} // namespace zel
