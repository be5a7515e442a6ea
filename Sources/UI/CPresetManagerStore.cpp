#include "UI/CPresetManagerStore.h"

#include <algorithm>
#include <mutex>

#include "Core/CAppData.h"
#include "Core/CByteArray.h"
#include "Core/CError.h"
#include "Platform/CMainLoop.h"
#include "UI/CPresetManager.h"
#include "UI/CTextView.h"
#include "UI/CUserBanks.h"

namespace zel {

namespace {

// Edits of the user banks that preset managers left behind as they closed are stored once the
// settings lock is free, whether a preset manager opens again or not: one timer for the process,
// which tries without waiting for the lock and goes once nothing waits. A closing window that
// could not even write its edits as a pending copy (the disk full) keeps them as a spare copy
// (CAppData::saveSpare), which the timer writes beside the banks once there is room: a plug-in's
// window closes when the host removes it, with no chance to ask the user, and the host's process
// may end right after. Where not even a spare copy can be written, the timer holds the edits in
// memory, for as long as the process lives, and writes them as a pending copy once there is room.
class CProcessStoreRetry {
public:
    static void start(bool global, const CString& item)
    {
        std::lock_guard<std::mutex> guard(lock);
        startLocked(global, item);
    }
    static void hold(bool global, const CString& item, const CByteArray& copy)
    {
        std::lock_guard<std::mutex> guard(lock);
        heldCopies().push_back(copy);
        startLocked(global, item);
    }
    // Whether the process holds edits of the item that no pending copy holds yet.
    static bool holds(const CString& item)
    {
        std::lock_guard<std::mutex> guard(lock);
        return itemName != nullptr && *itemName == item && !heldCopies().empty();
    }
    // Writes the held edits as pending copies where the store takes them now.
    static void writeHeld(CAppData& store, const CString& item)
    {
        std::lock_guard<std::mutex> guard(lock);
        if (itemName == nullptr || *itemName != item)
            return;
        std::vector<CByteArray>& copies = heldCopies();
        for (auto it = copies.begin(); it != copies.end();) {
            CError* e = store.savePending(item, *it, CUserBanks::pendingContainerId);
            if (e != nullptr) {
                // Still no room: they stay held, and the next look tries again.
                releaseError(e);
                ++it;
            } else {
                it = copies.erase(it);
            }
        }
    }

private:
    // Never destroyed: the timer may outlive the statics of the module's unload.
    static std::vector<CByteArray>& heldCopies()
    {
        static auto* copies = new std::vector<CByteArray>();
        return *copies;
    }
    static void startLocked(bool global, const CString& item)
    {
        if (itemName == nullptr)
            itemName = new CString();
        *itemName = item;
        isGlobal = global;
        CMainLoop* loop = CMainLoop::getMain();
        if (timer != 0 || loop == nullptr)
            return;
        // Not an instance's: it stays when the instance that started it goes.
        if (loop->addTimer(CPresetManager::kCheckIntervalNs, &CProcessStoreRetry::onTimer, nullptr, timer, nullptr) != 0)
            timer = 0;
    }
    static void onTimer(CMainLoop::TimerId, void*)
    {
        CUserBanks banks;
        {
            std::lock_guard<std::mutex> guard(lock);
            banks.setItem(isGlobal, *itemName);
        }
        CAppData* store = banks.getStore();
        bool spareWaits = false;
        if (store != nullptr) {
            writeHeld(*store, banks.getItemName());
            spareWaits = store->moveSpare(banks.getItemName(), CUserBanks::pendingContainerId);
        }
        if (banks.hasPendingCopies()) {
            CLockPatience once;
            once.limitNanoseconds = 0;
            // Stored as any window stores them; a stored item that does not read waits for a
            // window, which sets it aside and says so.
            CError* e = banks.load(true);
            if (e == nullptr)
                e = banks.save(0, &once);
            releaseError(e);
        }
        std::lock_guard<std::mutex> guard(lock);
        if (banks.hasPendingCopies() || !heldCopies().empty() || spareWaits)
            return;
        if (CMainLoop* loop = CMainLoop::getMain())
            loop->removeTimer(timer);
        timer = 0;
    }

    static inline std::mutex lock;
    static inline CMainLoop::TimerId timer = 0;
    static inline bool isGlobal = false;
    static inline CString* itemName = nullptr;
};

CString firstLine(const CError* error)
{
    return error != nullptr && error->getLineCount() > 0 ? error->getLine(0) : CString();
}

} // namespace

CPresetManagerStore::~CPresetManagerStore() = default;

void CPresetManagerStore::open()
{
    CUserBanks& banks = window.userBanks;
    if (banks.getItemName().isEmpty())
        return;
    if (CAppData* store = banks.getStore()) {
        CProcessStoreRetry::writeHeld(*store, banks.getItemName());
        // Spare copies that still wait for room are stored by the process once there is.
        if (store->moveSpare(banks.getItemName(), CUserBanks::pendingContainerId)) {
            tellSpareWait = true;
            CProcessStoreRetry::start(window.globalData, banks.getItemName());
        }
    }
    // What waits as the window opens is told at its first look, where it is on the screen: the
    // user has just turned to it.
    tellHeldByProcess = CProcessStoreRetry::holds(banks.getItemName());
    tellOthersWait = banks.hasPendingCopies();
    storeWaiting();
}

void CPresetManagerStore::look()
{
    CUserBanks& banks = window.userBanks;
    // Not while a new bank or preset is being named: its rename stores it.
    if (!window.isNaming()) {
        if (CAppData* store = banks.getItemName().isEmpty() ? nullptr : banks.getStore()) {
            CProcessStoreRetry::writeHeld(*store, banks.getItemName());
            store->moveSpare(banks.getItemName(), CUserBanks::pendingContainerId);
        }
        if (editsInWindow) {
            // Told when they failed; a try that fails again says nothing.
            CLockPatience once;
            once.limitNanoseconds = 0;
            if (CError* e = save(false, &once)) {
                releaseError(e);
            } else if (CError* r = window.refreshLists()) {
                printErrorsAndRelease(r);
            }
        }
        firstLook = false;
        storeWaiting();
    }
    if (CError* e = window.onSharedBanksCheck())
        printErrorsAndRelease(e);
    tellHeld();
}

void CPresetManagerStore::close()
{
    // A window closed while its new bank was named leaves what it held on the console.
    if (!heldFailure.isEmpty())
        held.insert(held.begin(), heldFailure);
    heldFailure = CString();
    for (const CString& text : held)
        printAndDrop(ZEL_ADD_ERROR(nullptr, window.getFullName(), text));
    held.clear();
    CUserBanks& banks = window.userBanks;
    if (banks.getItemName().isEmpty() || (!editsInWindow && waitingKeptCopy().isEmpty()))
        return;
    // The close waits a moment at most (CAppData::CClosingScope): the edits of this window and
    // the copies it kept are stored when the lock is free by then.
    CError* failed = save(false);
    if (failed == nullptr)
        return;
    if (editsInWindow) {
        // Not even a pending copy could be written (the reason is asked once more): the edits
        // are kept as a spare copy, which this process or the next preset manager of any
        // process writes beside the banks once there is room; where that cannot be written
        // either, the process holds them while it lives.
        CError* notKept = keepRefusedEdits();
        CByteArray copy;
        if (editsInWindow) {
            if (CError* e = window.userBanks.pendingCopy(copy)) {
                releaseError(notKept);
                printErrorsAndRelease(e);
                tellAtClose(ZEL_ADD_ERROR(failed, window.getFullName(),
                                          "@zelstr_CPresetManager_close_NotSaved The window closed with edits of the user banks that could not be stored."));
                return;
            }
            const CString why = firstLine(notKept);
            CString spare;
            CError* spareFailed = banks.getStore()->saveSpare(banks.getItemName(), copy, CUserBanks::pendingContainerId, &spare);
            if (spareFailed == nullptr) {
                CProcessStoreRetry::start(window.globalData, banks.getItemName());
                tellAtClose(ZEL_ADD_ERROR(nullptr, window.getFullName(),
                                          "@zelstr_CPresetManager_close_Spare %1 The edits could not be kept there either: %2 They were kept as '%3', and are stored as soon as there is room.",
                                          firstLine(failed), why, spare));
            } else {
                printErrorsAndRelease(spareFailed);
                CProcessStoreRetry::hold(window.globalData, banks.getItemName(), copy);
                tellAtClose(ZEL_ADD_ERROR(nullptr, window.getFullName(),
                                          "@zelstr_CPresetManager_close_Held %1 The edits could not be kept either: %2 %3",
                                          firstLine(failed), why, CString(kHeldByProcess)));
            }
            releaseError(notKept);
            releaseError(failed);
            return;
        }
    }
    releaseError(failed);
    const CString kept = waitingKeptCopy();
    if (kept.isEmpty())
        return;
    CProcessStoreRetry::start(window.globalData, banks.getItemName());
    tellAtClose(ZEL_ADD_ERROR(nullptr, window.getFullName(),
                              "@zelstr_CPresetManager_close_Kept The edits of the user banks wait for the settings lock another program holds; they were kept as '%1', and the next preset manager that can stores them.",
                              CString::concat(banks.getStore()->getPrimaryFolder(), kept)));
}

void CPresetManagerStore::tellAtClose(CError* told)
{
    // Told in the editor's window when only this window closes (no larger close is under way),
    // else on the console.
    const bool alone = CAppData::CClosingScope::depth() == 1;
    CView* top = alone ? window.getTopRootView() : nullptr;
    if (top == nullptr || top == &window || !top->showError(told, CString(), true))
        printErrorsAndRelease(told);
}

CError* CPresetManagerStore::save(bool showFailure, const CLockPatience* patience)
{
    CUserBanks& banks = window.userBanks;
    const int32_t selected = window.getSelectedBank();
    // Copies that wait tell that another program holds the lock: the next action is not kept
    // waiting for it, its edit waits with them.
    CLockPatience once;
    once.limitNanoseconds = 0;
    if (patience == nullptr && banks.hasPendingCopies())
        patience = &once;
    if (CError* e = banks.save(window.senderId(), patience)) {
        // What the store refused is kept beside the banks at once, whatever becomes of the window.
        releaseError(keepRefusedEdits());
        if (showFailure)
            tellFailure(e);
        return ZEL_ADD_ERROR(e, window.getFullName(), CString::emptyString);
    }
    editsInWindow = false;
    // Banks other windows stored meanwhile came in with the save.
    window.followSelectedBank(selected);
    if (CError* notice = banks.takeSetAsideNotice()) {
        if (showFailure)
            tell(notice);
        else
            held.push_back([&] {
                CString text;
                takeErrorText(notice, text, false);
                return text.trimmed();
            }());
    }
    return nullptr;
}

bool CPresetManagerStore::saveTellingLater()
{
    CError* failed = save(false);
    if (failed == nullptr)
        return true;
    heldFailure = failureText(failed);
    releaseError(failed);
    // No notice of the store follows a failed save: the lists show the edit now.
    if (CError* e = window.refreshLists())
        printErrorsAndRelease(e);
    return false;
}

void CPresetManagerStore::dropHeldFailure()
{
    heldFailure = CString();
}

CError* CPresetManagerStore::keepRefusedEdits()
{
    CUserBanks& banks = window.userBanks;
    editsInWindow = false;
    if (banks.getItemName().isEmpty() || !banks.hasUnsavedEdits())
        return nullptr;
    CString kept;
    if (CError* e = banks.keepPending(&kept)) {
        editsInWindow = true;
        return e;
    }
    keptCopies.push_back(kept);
    return nullptr;
}

CString CPresetManagerStore::waitingKeptCopy() const
{
    CAppData* store = window.userBanks.getStore();
    if (store == nullptr || keptCopies.empty())
        return CString();
    const std::vector<CString> waiting = store->pendingCopies(window.userBanks.getItemName());
    for (const CString& kept : keptCopies)
        if (std::find(waiting.begin(), waiting.end(), kept) != waiting.end())
            return kept;
    return CString();
}

bool CPresetManagerStore::othersWait() const
{
    CAppData* store = window.userBanks.getStore();
    if (store == nullptr)
        return false;
    for (const CString& copy : store->pendingCopies(window.userBanks.getItemName()))
        if (std::find(keptCopies.begin(), keptCopies.end(), copy) == keptCopies.end())
            return true;
    return false;
}

void CPresetManagerStore::storeWaiting()
{
    CUserBanks& banks = window.userBanks;
    if (banks.getItemName().isEmpty())
        return;
    if (!firstLook && tellHeldByProcess && CProcessStoreRetry::holds(banks.getItemName()))
        tell(CString::concatFromCStr("Edits of the user banks that a closed window could not keep wait for room in '",
                                     CString::concat(banks.getStore()->getPrimaryFolder(),
                                                     CString::concatFromCStr("'. ", kHeldByProcess))));
    if (!firstLook && tellSpareWait && banks.getStore()->hasSpare(banks.getItemName()))
        tell(ZEL_ADD_ERROR(nullptr, window.getFullName(),
                           "@zelstr_CPresetManager_spare_Waiting Edits of the user banks that a closed window could not keep in '%1' wait in '%2' for room there; they are stored as soon as there is.",
                           banks.getStore()->getPrimaryFolder(), banks.getStore()->getSpareFolder()));
    if (!firstLook) {
        tellHeldByProcess = false;
        tellSpareWait = false;
    }
    const bool pending = banks.hasPendingCopies();
    if (!pending && !banks.isStoredItemDamaged())
        return;
    CLockPatience once;
    once.limitNanoseconds = 0;
    if (CError* e = save(false, &once)) {
        releaseError(e);
        // Said once, as the window opens: the edits wait, and nothing needs doing. Copies that
        // come while it is open show in the lists.
        if (!firstLook && tellOthersWait && othersWait())
            tell(CString("Edits of the user banks made in another window wait for the settings lock another program "
                         "holds; they are stored once it is free."));
        if (!firstLook)
            tellOthersWait = false;
        return;
    }
    tellOthersWait = false;
    if (CError* e = window.refreshLists())
        printErrorsAndRelease(e);
}

CString CPresetManagerStore::failureText(const CError* error)
{
    // Kept is said only once the edits are written beside the banks; when that cannot be done
    // either, they stay in this window, which says so.
    CError* notKept = keepRefusedEdits();
    CString text = firstLine(error);
    if (!text.isEmpty()) {
        if (notKept == nullptr) {
            text = CString::concat(text, " The edits are kept, and stored as soon as that can be done.");
        } else {
            // The reason is said once when the copy failed as the store did.
            const CString why = firstLine(notKept);
            text = CString::concat(text, why.isEmpty() || why == firstLine(error)
                                             ? CString(" They could not be kept either.")
                                             : CString::concatFromCStr(" They could not be kept either: ", why));
            text = CString::concat(text, " The edits stay in this window until they can be stored.");
        }
    }
    releaseError(notKept);
    return text;
}

void CPresetManagerStore::tellFailure(const CError* error)
{
    const CString text = failureText(error);
    // No notice of the store follows a failed save, so the lists are refreshed here: they keep
    // the edits, which the next save that succeeds stores.
    if (CError* e = window.refreshLists())
        printErrorsAndRelease(e);
    if (!text.isEmpty())
        tell(text);
}

void CPresetManagerStore::tell(CError* notice)
{
    CString text;
    if (takeErrorText(notice, text, false))
        tell(text.trimmed());
}

void CPresetManagerStore::tell(const CString& text)
{
    held.push_back(text);
    tellHeld();
}

bool CPresetManagerStore::mayTell() const
{
    // Before its first look the window may not be on the screen yet.
    if (firstLook || window.isNaming())
        return false;
    // A message of the window still open: the next waits until it has closed.
    const CObject* open = window.localPopupWindow != nullptr ? window.findObject(*window.localPopupWindow) : nullptr;
    return open == nullptr;
}

void CPresetManagerStore::tellHeld()
{
    if ((heldFailure.isEmpty() && held.empty()) || !mayTell())
        return;
    CString text;
    if (!heldFailure.isEmpty()) {
        text = heldFailure;
        heldFailure = CString();
    } else {
        text = held.front();
        held.erase(held.begin());
    }
    window.showErrorPopup(text, CString(), true);
}

} // namespace zel
