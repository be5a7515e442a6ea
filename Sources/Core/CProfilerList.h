#pragma once

#include <cstdint>

#include "Core/CString.h"
#include "Core/CTreeMap.h"

namespace zel {

class CError;
class CFileReader;

// A persistent numbering of names kept in a list file: UTF-8 text, one record a line, the id
// in decimal, ";" and the name, in ascending id order. Two processes that open the list with
// a wait serialise on the file's lock, which is held from open until save.
class CProfilerList {
public:
    // The list file in the build output folder.
    static CString getDefaultPath();

    CProfilerList();
    explicit CProfilerList(const CString& listPath);
    // Closes the list file (releasing its lock) if save did not take it over.
    ~CProfilerList();
    CProfilerList(const CProfilerList&) = delete;
    CProfilerList& operator=(const CProfilerList&) = delete;

    // Loads the list. wait is in seconds: 0 one attempt at the lock, negative no limit. With a
    // wait of 0 or more the file stays open and locked for save; with a negative one it is
    // closed after loading and save opens it anew.
    CError* open(int32_t wait);
    // The name's id; a new name gets the largest id plus one.
    int32_t getId(const CString& name);
    // Writes the whole list back, replacing the file's content.
    CError* save();

    int32_t getLastId() const noexcept { return lastId; }
    const CTreeMap<int32_t, const CString*>& getIds() const noexcept { return ids; }
    const CTreeMap<CString, int32_t>& getNames() const noexcept { return names; }
    bool isFileHeld() const noexcept { return listFile != nullptr; }
    const CString& getPath() const noexcept { return path; }

private:
    void addRecord(const CString& idText, const CString& name);
    // Closes and deletes the list file; the first error of closing is returned.
    CError* releaseFile();

    int32_t lastId = -1;
    CFileReader* listFile = nullptr; // owned; open and locked between open and save
    // Values point at keys of names, whose nodes never move and are never removed.
    CTreeMap<int32_t, const CString*> ids;
    CTreeMap<CString, int32_t> names;
    CString path;
};

} // namespace zel
