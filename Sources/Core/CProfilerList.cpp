/*
 * Keeps a numbering of names in two maps, id to name and name to id, and carries it to and from a
 * text file. The order of calls is open, getId for each name, then save. With a wait of 0 or more
 * the opened file stays in listFile, so its lock covers that whole cycle; save hands the file to
 * its writer and releases the reader. New ids exist only in memory until save.
 */
#include "Core/CProfilerList.h"

#include <climits>

#include "Core/CError.h"
#include "Core/CFileReader.h"
#include "Core/CTextReader.h"
#include "Core/CTextWriter.h"

#ifndef ZEL_PROFILER_LIST_FOLDER
// getDefaultPath joins this to the file name by literal concatenation, so a build that defines its
// own folder has to give a string literal ending in a slash.
#define ZEL_PROFILER_LIST_FOLDER "/tmp/"
#endif

namespace zel {

namespace {

// Milliseconds between two attempts at the lock.
constexpr uint32_t kLockRetry = 10;

int32_t lockTimeoutMs(int32_t waitSeconds) noexcept
{
    if (waitSeconds < 0)
        return -1;
    // Multiplied in 64 bits because 3000000 seconds make 3000000000 ms, more than an int32_t
    // holds; such waits are cut to INT32_MAX.
    const int64_t ms = int64_t(waitSeconds) * 1000;
    return ms > INT32_MAX ? INT32_MAX : int32_t(ms);
}


} // namespace

CString CProfilerList::getDefaultPath()
{
    return CString(ZEL_PROFILER_LIST_FOLDER "profiler.lst");
}

CProfilerList::CProfilerList() : path(getDefaultPath()) {}

CProfilerList::CProfilerList(const CString& listPath) : path(listPath) {}

CProfilerList::~CProfilerList()
{
    if (CError* error = releaseFile()) {
        printErrors(error);
        releaseError(error);
    }
}

CError* CProfilerList::releaseFile()
{
    if (listFile == nullptr)
        return nullptr;
    // The pointer is cleared even if closing fails, so a second call does nothing and the
    // destructor cannot delete the reader twice.
    CError* error = listFile->close();
    delete listFile;
    listFile = nullptr;
    return error;
}

void CProfilerList::addRecord(const CString& idText, const CString& name)
{
    const int32_t id = idText.parseInt(0);
    // ids has to point at the key stored in the node, not at the name parameter, which open
    // empties and refills for the next line.
    auto* nameNode = names.findOrInsert(name);
    nameNode->value = id;
    ids.findOrInsert(id)->value = &nameNode->key;
    if (id > lastId)
        lastId = id;
}

// A failure after the file was opened closes it, so that no lock outlives a failed load.
CError* CProfilerList::open(int32_t wait)
{
    // ids goes first because its values point into names. With lastId back at -1, an empty file
    // gives its first new name the id 0.
    ids.clear();
    names.clear();
    lastId = -1;

    if (CError* error = releaseFile())
        return ZEL_PASS_ERROR(error);
    listFile = new CFileReader();
    // Read-write: the lock needs a writable descriptor, and save writes through this one.
    if (CError* error = listFile->open(path, true)) {
        releaseError(releaseFile());
        return ZEL_PASS_ERROR(error);
    }

    bool locked = false;
    if (CError* error = listFile->lock(&locked, lockTimeoutMs(wait), kLockRetry)) {
        releaseError(releaseFile());
        return ZEL_PASS_ERROR(error);
    }
    if (!locked) {
        if (CError* error = releaseFile())
            return ZEL_PASS_ERROR(error);
        return ZEL_ADD_ERROR(nullptr, CString::emptyString, "@zelstr_CProfilerList_open File was not locked.");
    }

    {
        CTextReader reader;
        if (CError* error = reader.open(*listFile, false, CTextReader::encodingUtf8)) {
            releaseError(releaseFile());
            return ZEL_PASS_ERROR(error);
        }
        reader.setNewlineMode(0);

        CString idText;
        CString name;
        int32_t field = 0;
        // Stays false on an empty line, which therefore adds no record. The end of the text takes
        // the same branch as a newline, so a last line without one still counts.
        bool any = false;
        for (;;) {
            const uint32_t c = reader.readRawChar();
            if (c == 0 || c == '\n') {
                if (any)
                    addRecord(idText, name);
                if (c == 0)
                    break;
                idText.assignCStr("");
                name.assignCStr("");
                field = 0;
                any = false;
                continue;
            }
            any = true;
            if (c == ';')
                ++field;
            else if (field == 0)
                idText.appendCodePoint(c);
            else if (field == 1)
                name.appendCodePoint(c);
        }
    }

    if (wait < 0) {
        if (CError* error = releaseFile())
            return ZEL_PASS_ERROR(error);
    }
    return nullptr;
}

int32_t CProfilerList::getId(const CString& name)
{
    bool isNew = false;
    auto* node = names.findOrInsert(name, &isNew);
    if (!isNew)
        return node->value;
    // Wraps instead of overflowing at the largest id.
    lastId = int32_t(uint32_t(lastId) + 1u);
    node->value = lastId;
    ids.findOrInsert(lastId)->value = &node->key;
    return lastId;
}

CError* CProfilerList::save()
{
    CTextWriter writer;
    if (listFile != nullptr) {
        CError* error = writer.open(*listFile);
        // The writer owns the descriptor now (or the hand-over failed); either way the reader
        // is done.
        CError* closeError = releaseFile();
        if (error != nullptr) {
            releaseError(closeError);
            return ZEL_PASS_ERROR(error);
        }
        if (closeError != nullptr)
            return ZEL_PASS_ERROR(closeError);
    } else if (CError* error = writer.open(path)) {
        return ZEL_PASS_ERROR(error);
    }

    for (const auto& entry : ids) {
        CString line = CString::fromInt(entry.key);
        line.appendChar(';');
        if (entry.value != nullptr)
            line.append(*entry.value);
        if (CError* error = writer.writeText(line, true))
            return ZEL_PASS_ERROR(error);
    }
    if (CError* error = writer.close(true))
        return ZEL_PASS_ERROR(error);
    return nullptr;
}

} // namespace zel
