#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CCheckedObject.h"
#include "Core/CPtrArray.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"

namespace zel {

class CAudioInterfaceClient;
class CUIParam;

// Makes the writes of one gesture to several UI parameters one undo entry. The set always holds
// an open, empty entry on the audio side; every member's bridge adopts its id, so each of their
// "change-param" messages carries it. commit names the entry after the members whose bridges
// sent something and submits it (or removes it when none did) and opens the next one.
//
// The owner drives each member with beginChange(..., keep entry) and endChange(do not submit).
// An embedded member of its owner, not an object of the tree. Main thread only.
class CUIParamMultiChange : public CCheckedObject {
public:
    CUIParamMultiChange() noexcept = default;
    CUIParamMultiChange(const CUIParamMultiChange&) = delete;
    CUIParamMultiChange& operator=(const CUIParamMultiChange&) = delete;
    ~CUIParamMultiChange();

    // Stores the client and opens the first entry. Called once by the owner's init.
    void setClient(CAudioInterfaceClient* newClient);
    void addParam(CUIParam* param);
    void commit(const CString& name);
    // As commit with an empty name; the next entry is opened mergeable (merge key -1), so the
    // audio side merges consecutive commits of this set into one history step.
    void commitMergeable();

    int32_t getUndoId() const noexcept { return undoId; }
    int32_t getMemberCount() const noexcept { return members.getCount(); }

    // The entry's name from the map of group name to parameter names, in the map's order.
    static CString composeName(const CString& given, const CTreeMap<CString, CPtrArray<CString>>& names,
                               bool allSingleGroup);

private:
    void finish(const CString& name, bool nextMergeable);

    CArray<CUIParam*> members; // not owned
    CAudioInterfaceClient* client = nullptr;
    CTreeMap<CString, CPtrArray<CString>> names;
    bool allSingleGroup = true;
    int32_t undoId = -1;
};

} // namespace zel
