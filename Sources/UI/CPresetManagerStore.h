#pragma once

#include <cstdint>
#include <vector>

#include "Core/CString.h"

namespace zel {

class CError;
class CPresetManager;
struct CLockPatience;

// The store road of a preset manager window: its stores of the user banks, what becomes of an
// edit the settings lock or the disk refused (a pending copy beside the banks, which the next
// store of any window stores; edits that stay in the window; at the window's close, edits held by
// the process until they can be written), the pending copies other windows left, and every
// message about them. Part of CPresetManager, which holds one and hands it its events.
//
// It is the one place that decides what the window may do while edits wait:
// - A store never leaves the user unable to go on: while copies wait, a store does not wait for
//   the lock; the window answers every click and key beside them.
// - A message opens only while the user is not naming a bank or preset in the window, and only
//   one at a time: the others wait their turn, told once the one open has closed. A message
//   opened then would take the keys typed for the name, or take the name box away.
// - The window opens no message of its own accord about edits it did not make: the copies other
//   windows left before it opened are told once, at its first look (the user has just turned to
//   it); copies that come while it is open show in its lists only. A message opened while the
//   user works in another window would take that window's name box away.
// - Each message says what happened in this window's own terms: its own edits that wait, edits
//   of another window (open or closed: no window knows), edits it could not keep.
// Main thread only.
class CPresetManagerStore {
public:
    explicit CPresetManagerStore(CPresetManager& window) noexcept : window(window) {}
    ~CPresetManagerStore();
    CPresetManagerStore(const CPresetManagerStore&) = delete;
    CPresetManagerStore& operator=(const CPresetManagerStore&) = delete;

    // The window opened: edits closed windows kept are stored now (or by the timer once the lock
    // is free); what waits is told at the window's first look.
    void open();
    // A look of the window's check timer: the window's own edits that no store took and the
    // pending copies are stored when the lock is free (never waiting for it), the banks read again
    // when another window changed them, and one held message told.
    void look();
    // The window closes: its edits are stored when the lock is free by then (a moment at most),
    // kept as a pending copy when not, as a spare copy when even that cannot be written (the
    // settings folder's disk full), and held by the process when neither can; the user is told
    // which.
    void close();

    // Stores the banks; every window (this one included) reloads after the notice. A store that
    // fails is returned, and with showFailure told to the user. What it could not store is kept
    // beside the banks at once, as a pending copy; when the copy cannot be written either, the
    // edits stay in the window, and each look tries again. A notice the store gives (stored
    // banks set aside) is told, held when showFailure is false.
    CError* save(bool showFailure, const CLockPatience* patience = nullptr);
    // A store whose failure is told once no name box or question is open: after an edit the
    // user names or answers next. False when the store failed.
    bool saveTellingLater();
    // A store that failed: the lists show the banks as stored again and the user is told why,
    // and whether the edits are kept; the error stays the caller's.
    void tellFailure(const CError* error);
    // A rename stores again and tells its own failure: one held from the store of the item
    // being named goes.
    void dropHeldFailure();

    // The message that the window could not keep its edits and that the process holds them.
    static constexpr const char* kHeldByProcess =
        "They are held by this plug-in and written as soon as there is room; they are lost if the host "
        "ends before that.";

private:
    // Writes the edits a refused store held back to a pending copy, so that what the user is
    // told is kept is kept whatever becomes of the window; the error of that write when it fails
    // too (the edits stay in the window, for the next store).
    CError* keepRefusedEdits();
    // A pending copy this window kept that still waits; empty when none does.
    CString waitingKeptCopy() const;
    // Whether copies other windows kept wait.
    bool othersWait() const;
    // Stores the pending copies (and the banks whole again where a damaged identity was read),
    // without waiting for the lock; at the first look the wait of others' copies is told.
    void storeWaiting();
    // The message texts: told now when the window may, else held for the next look.
    void tell(const CString& text);
    void tell(CError* notice);
    // Tells the first held message when the window may.
    void tellHeld();
    // Whether a message may open now: the window had its first look (it is on the screen), no
    // name box is open or about to open, no message of the window is open.
    bool mayTell() const;
    // The text of a failed store, with what became of the edits.
    CString failureText(const CError* error);
    // Said where the window closes: in the editor's window when the preset manager closes alone,
    // else on the console.
    void tellAtClose(CError* told);

    CPresetManager& window;
    // Messages waiting their turn, oldest first.
    std::vector<CString> held;
    // The failed store of a bank or preset just added, told when its name box closes; a rename
    // drops it.
    CString heldFailure;
    // The pending copies this window kept its refused edits in.
    std::vector<CString> keptCopies;
    // The first look after the window opened is still to come.
    bool firstLook = true;
    // Found as the window opened, told at its first look: pending copies of other windows, edits
    // the process holds for a window that could not keep them, and spare copies still waiting
    // for room in the settings folder.
    bool tellOthersWait = false;
    bool tellHeldByProcess = false;
    bool tellSpareWait = false;
    // The window holds edits that no store took and no pending copy holds (the last refused
    // store could not write one either).
    bool editsInWindow = false;
};

} // namespace zel
