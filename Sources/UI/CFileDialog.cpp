/*
 * Shows the desktop's file chooser without blocking and turns its answer into an event for the
 * object that asked. open completes the request, registers a record of it under a new id and posts
 * handleEvent, which starts the chooser with a callback that carries just that id. The callback
 * leads to onChosen, which brings the paths into one list, may start the chooser again for a save
 * name, and otherwise hands the list to deliverResult, which sends the event and schedules
 * closePanel. The steps read copies of the record taken under the state's mutex and write changes
 * back under it, so an id whose record is gone is ignored.
 */
#include "UI/CFileDialog.h"

#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "UI/CView.h"
#include "UI/CWindowRenderer.h"
#include "Core/Application/CAppGlobals.h"
#include "Core/CAppData.h"
#include "Core/CByteArray.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "Core/CObject.h"
#include "Core/CObjectContext.h"
#include "Core/CSystem.h"
#include "Core/CWriteSeqBuffer.h"
#include "Platform/CFileChooser.h"
#include "Platform/CMainLoop.h"

namespace zel {

namespace {

std::string toUtf8(const CString& text)
{
    CByteArray bytes = text.toUtf8();
    // The byte array counts a terminating byte at its end; the minus one keeps it out of the
    // std::string.
    return std::string(reinterpret_cast<const char*>(bytes.getData()), size_t(bytes.getSize() - 1));
}

CString fromUtf8(const std::string& text)
{
    CString s;
    s.assignUtf8Bytes(text.data(), int32_t(text.size()));
    return s;
}

// Searches backwards. Callers build on the -1 for "not found": adding 1 gives 0, so a path without
// a slash is taken whole as the file name and its folder comes out empty.
int32_t findLastChar(const CString& text, uint32_t c)
{
    for (int32_t i = text.length() - 1; i >= 0; --i)
        if (text.charAt(i) == c)
            return i;
    return -1;
}

// The store and item name of a remembered-folder item: "/name" in the maker-wide store.
CAppData* defpathStore(const CString& item, CString& name)
{
    // With "/presets" the item "presets" of the global store is used; with "presets" the item of
    // the same name in the local store.
    if (!item.isEmpty() && item.charAt(0) == '/') {
        name = item.mid(1);
        return CAppGlobals::getAppDataGlobal();
    }
    name = item;
    return CAppGlobals::getAppDataLocal();
}

// The remembered folder, or an error when the item holds something that is no folder.
CError* readDefpath(const CString& item, CString& folder)
{
    CString name;
    CAppData* store = defpathStore(item, name);
    // Without a store nothing is remembered: no error is returned and folder stays as the caller
    // had it.
    if (store == nullptr)
        return nullptr;
    CByteArray bytes;
    store->loadData(name, bytes, CFileDialog::defpathContainerId, true);
    if (bytes.getSize() == 0)
        return nullptr;
    CMemoryReader reader(bytes.getData(), bytes.getSize());
    // Read into a local first, so that a failed read leaves the caller's folder unchanged.
    CString read;
    if (CError* e = reader.readString(read))
        return ZEL_PASS_ERROR(e);
    folder = read;
    return nullptr;
}

// Failures are printed and not returned, so trouble with remembering a folder cannot hold up the
// answer to the owner.
void writeDefpath(const CString& item, const CString& folder)
{
    CString name;
    CAppData* store = defpathStore(item, name);
    if (store == nullptr)
        return;
    CWriteSeqBuffer buffer;
    if (CError* e = buffer.writeString(folder)) {
        // The item is still saved with what was written.
        e = ZEL_PASS_ERROR(e);
        printErrors(e);
        releaseError(e);
    }
    CByteArray bytes;
    buffer.copyTo(bytes);
    printAndDrop(store->saveData(name, bytes, 0, CFileDialog::defpathContainerId));
}

// True for a folder of that name as well. A path that stat cannot reach for whatever reason, such
// as missing permission, counts as not existing.
bool fileExists(const CString& path)
{
    struct stat info {};
    return ::stat(toUtf8(path).c_str(), &info) == 0;
}

void schedule(std::function<void()> call)
{
    // Without a main loop the call is dropped, which is why open checks for a loop before it
    // registers anything.
    if (CMainLoop* loop = CMainLoop::getMain())
        loop->post(std::move(call), CMainLoop::Purpose::view);
}

void scheduleClose(uint32_t id)
{
    // Posted, so the record outlives the code that is still handling the answer and goes in a
    // later turn of the loop.
    schedule([id] { CFileDialog::closePanel(CFileDialog::getSharedState(), id); });
}

// The window of the requesting view, when it is one.
CWindowRenderer* windowOf(CObject* owner)
{
    // A null owner is fine here: dynamic_cast of a null pointer gives null.
    auto* view = dynamic_cast<CView*>(owner);
    return view != nullptr ? CWindowRenderer::ofView(view) : nullptr;
}

} // namespace

// The copy constructor runs through this operator too, so a field added to the struct must be
// added here or copies silently lose it.
CFileDialogParams& CFileDialogParams::operator=(const CFileDialogParams& other)
{
    // Needed for more than speed: on self-assignment the clear below would wipe the very filters
    // that are to be copied.
    if (this == &other)
        return *this;
    mode = other.mode;
    startFolder = other.startFolder;
    defaultName = other.defaultName;
    defaultExtension = other.defaultExtension;
    filters.clear();
    for (const auto& node : other.filters)
        filters.findOrInsert(node.key)->value = node.value;
    multipleSelection = other.multipleSelection;
    eventName = other.eventName;
    eventParams = other.eventParams;
    defpathItem = other.defpathItem;
    return *this;
}

void CFileDialog::setAnswered(CFileDialogSharedState& state, uint32_t id, bool answered)
{
    std::lock_guard<std::recursive_mutex> guard(state.mutex);
    if (auto* node = state.dialogs.find(id))
        node->value.isAnswered = answered;
}

CFileDialogSharedState& CFileDialog::getSharedState()
{
    // Constructed at the first call; C++ makes that safe even when two threads arrive together.
    static CFileDialogSharedState state;
    return state;
}

int32_t CFileDialog::getOpenCount(CFileDialogSharedState& state)
{
    std::lock_guard<std::recursive_mutex> guard(state.mutex);
    return state.dialogs.getCount();
}

CFileDialogRecord CFileDialog::getRecord(CFileDialogSharedState& state, uint32_t id)
{
    std::lock_guard<std::recursive_mutex> guard(state.mutex);
    if (auto* node = state.dialogs.find(id))
        return node->value;
    return CFileDialogRecord();
}

CString CFileDialog::sanitizeName(const CString& name)
{
    CString result(name);
    // Each character gives one blank, so "a/b?.txt" becomes "a b .txt" and the length stays the
    // same.
    for (const char* c : {"|", "\\", "/", "*", "\"", ">", "<", "?"})
        result.replaceAll(CString(c), CString(" "));
    // The desktop's chooser answers with one line a path.
    for (int32_t i = 0; i < result.length(); ++i) {
        const uint32_t c = result.charAt(i);
        if (c < 0x20 || c == 0x7f)
            result.replace(i, 1, CString(" "));
    }
    return result;
}

// The record is completed in a local and registered late, so the error return below leaves no
// half-made dialog behind.
CError* CFileDialog::open(CObject* owner, const CFileDialogParams& request, uint32_t* id)
{
    CFileDialogRecord record;
    record.isRegistered = true;
    record.request = request;
    CFileDialogParams& r = record.request;
    if (r.mode == 1)
        r.defaultName = sanitizeName(r.defaultName);
    // The map is ordered by key, so with filters "preset" and "bank" the default extension becomes
    // "bank".
    if (r.defaultExtension.isEmpty() && !r.filters.isEmpty())
        r.defaultExtension = r.filters.begin()->key;
    // The order is the priority: the request's own item first, then the folder of the last answer.
    // The first one holding a non-empty folder wins, and an item that fails to read falls through
    // to the next.
    for (const CString& item : {r.defpathItem, CString(lastFolderItem)}) {
        if (item.isEmpty())
            continue;
        CString folder;
        if (CError* e = readDefpath(item, folder)) {
            // A damaged item must not lock the user out of the dialog for good: the next answer
            // overwrites it.
            e = ZEL_ADD_ERROR(e, owner != nullptr ? owner->getFullName() : CString::emptyString, CString::emptyString);
            printErrors(e);
            releaseError(e);
        } else if (!folder.isEmpty()) {
            r.startFolder = folder;
            break;
        }
    }
    // Runs after the remembered folders, so it also makes a relative folder from a store absolute.
    // The default "." becomes the current folder.
    if (r.startFolder.isEmpty() || r.startFolder == CString("."))
        r.startFolder = CSystem::getCurrentFolder();
    else if (r.startFolder.charAt(0) != '/')
        r.startFolder = CSystem::getFullPath(CString::concat(r.startFolder, "/"));
    // The owner is kept as a name and a context serial, not as a pointer, because it may be
    // destroyed while the chooser is open. The answer looks it up again.
    if (owner != nullptr) {
        record.owner = owner->getFullName();
        record.ownerContext = owner->getContextSerial();
    }
    // The chooser belongs to the editor's top-level window (the host's window that holds it).
    CWindowRenderer* window = windowOf(owner);
    CWindowRenderer* top = window != nullptr ? window->getTopWindow() : nullptr;
    if (top != nullptr && top->getPlatformWindow() != nullptr)
        record.parentWindow = top->getPlatformWindow()->getDialogParentId();
    if (CMainLoop::getMain() == nullptr)
        return ZEL_ADD_ERROR(nullptr, record.owner, "@zelstr_CFileDialog_open_NoMainLoop No main loop to show the file dialog on.");

    CFileDialogSharedState& state = getSharedState();
    uint32_t newId = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(state.mutex);
        newId = state.nextId++;
        state.dialogs.findOrInsert(newId)->value = record;
    }
    // Written before the chooser is posted, so the caller can know the id before an answer for it
    // arrives.
    if (id != nullptr)
        *id = newId;
    // A popup that asked steps behind the chooser while it runs.
    if (window != nullptr)
        window->stayBehindWhile([newId] {
            CFileDialogSharedState& shared = getSharedState();
            std::lock_guard<std::recursive_mutex> guard(shared.mutex);
            const auto* node = shared.dialogs.find(newId);
            // Turns false once the chooser has answered or the record is removed, so the window is
            // not kept behind by a dialog that no longer exists.
            return node != nullptr && !node->value.isAnswered;
        });
    schedule([newId] {
        CError* e = handleEvent(getSharedState(), newId);
        if (e != nullptr) {
            printErrors(e);
            releaseError(e);
        }
    });
    return nullptr;
}

// Reached from the call posted by open and again from askAgainForExisting, which has changed the
// record's proposed name by then. It must therefore read the record afresh each time.
CError* CFileDialog::handleEvent(CFileDialogSharedState& state, uint32_t id)
{
    const CFileDialogRecord record = getRecord(state, id);
    if (!record.isRegistered)
        return nullptr;
    const CFileDialogParams& r = record.request;
    // Checked before the cast below, which would otherwise make an enum value out of any number.
    if (r.mode > 2)
        return ZEL_ADD_ERROR(nullptr, record.owner, "@zelstr_CFileDialog_handleEvent_InvalidMode Invalid file dialog mode.");

    CFileChooserRequest request;
    request.mode = CFileChooserRequest::Mode(r.mode);
    request.startFolder = toUtf8(r.startFolder);
    if (r.mode == 1)
        request.proposedName = toUtf8(r.defaultName);
    // Filters apply to files, so a folder request goes out without them.
    if (r.mode != 2)
        for (const auto& node : r.filters)
            request.filters.emplace_back(toUtf8(node.key), toUtf8(node.value));
    request.multiple = r.mode == 0 && r.multipleSelection;
    request.parentWindow = record.parentWindow;

    // The callback captures the id alone and looks the record up when it runs, so it holds no
    // reference into the map.
    const bool started = CFileChooser::get().start(request, [id](std::vector<std::string> chosen) {
        CPtrArray<CString> paths;
        for (const std::string& path : chosen)
            *paths.addNew() = fromUtf8(path);
        onChosen(id, paths);
    });
    if (!started)
        deliverMissingChooser(state, id);
    return nullptr;
}

bool CFileDialog::tellIfChooserMissing(CView* owner, const CAttrMap* answer)
{
    // A null answer counts as "not missing". When the mark is set the result is true even without
    // an owner, where no popup can be shown.
    if (answer == nullptr || answer->getInt(CString("is-chooser-missing")) == 0)
        return false;
    if (owner != nullptr)
        owner->showErrorPopup(CString("Files cannot be chosen: neither zenity nor kdialog is installed. Install one "
                                      "of them (the package zenity, for example) to load and save presets, banks and colours."),
                              CString("File dialog"), true);
    return true;
}

void CFileDialog::deliverMissingChooser(CFileDialogSharedState& state, uint32_t id)
{
    const CFileDialogRecord record = getRecord(state, id);
    if (!record.isRegistered)
        return;
    // Comes before the event, so the condition that keeps the asking window behind has already
    // ended when the owner reacts, for example with an error popup.
    setAnswered(state, id, true);
    CAttrMap answer(record.request.eventParams);
    answer.setInt("is-chooser-missing", 1);
    CError* e = nullptr;
    // The lock spans both the lookup and the send, so the context found is used while the map is
    // still locked. If the context is gone, e stays null and the dialog just closes.
    CObjectContext::lockContextMap();
    if (CObjectContext* context = CObjectContext::findContext(record.ownerContext))
        e = context->sendEvent(record.owner, record.request.eventName, &answer, true);
    CObjectContext::unlockContextMap();
    if (e != nullptr) {
        e = ZEL_ADD_ERROR(e, record.owner, CString::emptyString);
        printErrors(e);
        releaseError(e);
    }
    scheduleClose(id);
}

// Gives deliverResult one of three lists: empty when nothing was chosen, one full path, or a
// folder followed by names. With multiple selection "/a/x.p" and "/a/y.p" become "/a", "x.p",
// "y.p"; a single file there still gives two entries.
void CFileDialog::onChosen(uint32_t id, const CPtrArray<CString>& chosen)
{
    CFileDialogSharedState& state = getSharedState();
    const CFileDialogRecord record = getRecord(state, id);
    if (!record.isRegistered)
        return;
    setAnswered(state, id, true);
    CPtrArray<CString> list;
    if (!chosen.isEmpty()) {
        if (record.request.mode == 0 && record.request.multipleSelection) {
            // The folder of the first path, then every file name.
            const CString& first = *chosen[0];
            const int32_t slash = findLastChar(first, '/');
            *list.addNew() = slash >= 0 ? first.mid(0, slash) : CString();
            for (const CString* path : chosen) {
                const int32_t at = findLastChar(*path, '/');
                *list.addNew() = at >= 0 ? path->mid(at + 1) : *path;
            }
        } else {
            *list.addNew() = *chosen[0];
        }
    }
    // When a new chooser was started the record must stay registered, so this returns without
    // delivering or closing.
    if (record.request.mode == 1 && list.getCount() == 1 && askAgainForExisting(state, id, *list[0]))
        return;
    deliverResult(state, id, list);
}

bool CFileDialog::askAgainForExisting(CFileDialogSharedState& state, uint32_t id, const CString& chosen)
{
    const CFileDialogRecord record = getRecord(state, id);
    const CString& extension = record.request.defaultExtension;
    const int32_t slash = findLastChar(chosen, '/');
    const CString name = chosen.mid(slash + 1);
    // Any dot in the name counts as an extension, the same test deliverResult uses, so both agree
    // on when one gets appended. A second answer of "lead.bank" thus passes straight through.
    if (extension.isEmpty() || name.isEmpty() || findLastChar(name, '.') >= 0)
        return false;
    // For "/home/a/lead" and extension "bank" this is "lead.bank", and the file looked for is
    // "/home/a/lead.bank".
    const CString completed = CString::concat(CString::concat(name, "."), extension);
    const CString folder = chosen.mid(0, slash + 1);
    if (!fileExists(CString::concat(folder, completed)))
        return false;
    // The chooser asked about overwriting "name" only; the file that would be replaced is
    // "name.ext", so the user is asked again with that name.
    {
        // The record above is a copy, so the new proposal has to be written into the map's own
        // node, which may have been removed in the meantime.
        std::lock_guard<std::recursive_mutex> guard(state.mutex);
        auto* node = state.dialogs.find(id);
        if (node == nullptr)
            return false;
        node->value.request.defaultName = sanitizeName(completed);
        if (!folder.isEmpty())
            node->value.request.startFolder = folder;
        node->value.isAnswered = false;
    }
    // Called after the block has released the mutex, since the mutex must not be held while a
    // chooser runs.
    if (CError* e = handleEvent(state, id)) {
        printErrors(e);
        releaseError(e);
    }
    return true;
}

void CFileDialog::deliverResult(CFileDialogSharedState& state, uint32_t id, const CPtrArray<CString>& paths)
{
    const CFileDialogRecord record = getRecord(state, id);
    if (!record.isRegistered)
        return;
    const CFileDialogParams& r = record.request;
    // An empty list sends no event, so the owner hears nothing; the dialog is still closed at the
    // end.
    if (!paths.isEmpty() && !paths[0]->isEmpty()) {
        CAttrMap answer(r.eventParams);
        CString path;
        CPtrArray<CString> names;
        if (paths.getCount() == 1) {
            if (r.mode == 2) {
                path = *paths[0];
                // A folder answer has no file name. The empty entry keeps names[0] valid below,
                // and the extension step skips it.
                names.addNew();
            } else {
                const int32_t slash = findLastChar(*paths[0], '/');
                // The slash stays with the folder: "/home/a/lead" gives path "/home/a/" and name
                // "lead", so path and name can simply be joined.
                path = paths[0]->mid(0, slash + 1);
                *names.addNew() = paths[0]->mid(slash + 1);
            }
        } else {
            // onChosen cut the slash off the folder; it is put back so that path has the same form
            // as for a single file.
            path = CString::concat(*paths[0], "/");
            for (int32_t i = 1; i < paths.getCount(); ++i)
                if (!paths[i]->isEmpty())
                    *names.addNew() = *paths[i];
        }
        if (!r.defaultExtension.isEmpty()) {
            for (CString* name : names) {
                if (!name->isEmpty() && findLastChar(*name, '.') < 0)
                    *name = CString::concat(CString::concat(*name, "."), r.defaultExtension);
            }
        }
        // Several files are sent under the keys "0", "1" and so on with their number in "count", a
        // single one under "filename". A multiple-selection request gets the numbered form even
        // for one file, so its owner has one form to read.
        if (paths.getCount() > 1 || r.multipleSelection) {
            for (int32_t i = 0; i < names.getCount(); ++i)
                answer.setText(CString::fromInt(i), *names[i]);
            answer.setInt("count", names.getCount());
        } else {
            answer.setText("filename", *names[0]);
        }
        answer.setText("path", path);
        // A save's folder is kept once the file is written there (rememberSavedFile).
        if (r.mode != 1) {
            if (!r.defpathItem.isEmpty())
                writeDefpath(r.defpathItem, path);
            writeDefpath(CString(lastFolderItem), path);
        }

        CError* e = nullptr;
        CObjectContext::lockContextMap();
        if (CObjectContext* context = CObjectContext::findContext(record.ownerContext))
            e = context->sendEvent(record.owner, r.eventName, &answer, true);
        CObjectContext::unlockContextMap();
        if (e != nullptr) {
            e = ZEL_ADD_ERROR(e, record.owner, CString::emptyString);
            printErrors(e);
            releaseError(e);
        }
    }
    scheduleClose(id);
}

void CFileDialog::rememberSavedFile(const CString& defpathItem, const CString& filePath)
{
    // "/a/b.x" gives "/a/". A path without a slash gives an empty folder, and the stores are left
    // as they are.
    const CString folder = filePath.mid(0, findLastChar(filePath, '/') + 1);
    if (folder.isEmpty())
        return;
    if (!defpathItem.isEmpty())
        writeDefpath(defpathItem, folder);
    writeDefpath(CString(lastFolderItem), folder);
}

void CFileDialog::closePanel(CFileDialogSharedState& state, uint32_t id)
{
    std::lock_guard<std::recursive_mutex> guard(state.mutex);
    // From here on getRecord returns the empty record for this id, so a late chooser answer does
    // nothing.
    state.dialogs.removeKey(id);
}

} // namespace zel
