/*
 * Fills a fixed table from controller number to parameter out of a stored byte item, laid out as a
 * little-endian count followed by a number and a path string per entry. initChilds attaches to the
 * store and then runs load; load and getEntry take the same mutex, so a lookup never meets a
 * half-built table.
 */
#include "Audio/CAudioCCTable.h"

#include <cstdio>
#include <mutex>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamStorage.h"
#include "Core/Application/CAppGlobals.h"
#include "Core/CAppData.h"
#include "Core/CByteArray.h"
#include "Core/CConsole.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "Core/CString.h"

namespace zel {

namespace {

const CString& itemName()
{
    static const CString name("ccmap");
    return name;
}

int32_t littleEndianI32(const uint8_t* b)
{
    // Shifting gives the same result on any byte order: 2C 01 00 00 reads as 300. The unsigned
    // casts keep the top byte out of a signed int's sign bit.
    return int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
}

} // namespace

CAudioCCTable::CAudioCCTable() : CAppDataListener<CObject>(this) {}

CAudioCCTable::~CAudioCCTable()
{
    setNotifier(nullptr, 0);
    tableMutex.destroy();
}

CError* CAudioCCTable::initChilds()
{
    if (CError* e = CObject::initChilds())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CAppData* store = CAppGlobals::getAppDataLocal())
        setNotifier(store, CAppData::keyOf(itemName()));
    CError* e = load();
    if (e != nullptr) {
        // The error ends here, so it is released here; only a failure of the base class reaches
        // the caller.
        printErrors(e);
        releaseError(e);
    }
    return nullptr;
}

void CAudioCCTable::deinit()
{
    setNotifier(nullptr, 0);
    CObject::deinit();
}

void CAudioCCTable::onUpdate(const void*) {}

CAudioParam* CAudioCCTable::getEntry(int32_t controller)
{
    if (controller < 0 || controller >= kEntryCount)
        return nullptr;
    std::lock_guard<CRecursiveMutex> guard(tableMutex);
    return table[controller];
}

CError* CAudioCCTable::load()
{
    std::lock_guard<CRecursiveMutex> guard(tableMutex);
    // Cleared ahead of the early returns, so an empty item or a failed read leaves no entry from a
    // former load.
    for (CAudioParam*& entry : table)
        entry = nullptr;

    // A missing or unreadable item leaves the bytes empty, which simply means no map.
    CByteArray bytes;
    if (CAppData* store = CAppGlobals::getAppDataLocal())
        store->loadData(itemName(), bytes, CAudioParamStorage::rawItemId, false);
    if (bytes.getSize() <= 0)
        return nullptr;

    CMemoryReader reader(bytes.getData(), bytes.getSize());
    uint8_t word[4];
    if (CError* e = reader.read(word, 4))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    const int32_t count = littleEndianI32(word);
    // A count of zero or below reads no entries; when a controller is listed twice, the later
    // entry replaces the earlier one.
    for (int32_t i = 0; i < count; ++i) {
        if (CError* e = reader.read(word, 4))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        const int32_t controller = littleEndianI32(word);
        CString path;
        // Read before the range check, so that skipping an entry still leaves the reader at the
        // next one.
        if (CError* e = reader.readString(path))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        // The table has 128 entries; a number beyond them must not write past it.
        if (controller < 0 || controller >= kEntryCount) {
            char line[96];
            std::snprintf(line, sizeof(line), "MIDI controller map: controller number %d is outside 0...127, skipped.",
                          int(controller));
            consolePrint(line, true);
            continue;
        }
        // Parameter values are not objects of the tree, so today this finds none; the lookup
        // stays so that a path naming one would map it.
        table[controller] = dynamic_cast<CAudioParam*>(findObject(path));
    }
    return nullptr;
}

} // namespace zel
