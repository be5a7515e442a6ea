/*
 * Keeps single texts in an application data store, as the bytes the stream classes write and read.
 * Saving and loading use the same container id, and saving checks the length before it touches the
 * store.
 */
#include "Core/AppDataString.h"

#include "Core/CAppData.h"
#include "Core/CByteArray.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "Core/CWriteSeqBuffer.h"

namespace zel {

namespace {

// Longest counted string the stream readers accept, in bytes.
constexpr int32_t kMaxTextBytes = 61440;

} // namespace

CString loadAppDataString(CAppData* store, const CString& name, const CString& def)
{
    if (store == nullptr)
        return def;
    CByteArray bytes;
    store->loadData(name, bytes, kAppDataTextId, false);
    if (bytes.getSize() == 0)
        return def;
    CString text;
    CMemoryReader reader(bytes.getData(), bytes.getSize());
    if (CError* e = reader.readString(text)) {
        releaseError(e);
        return CString();
    }
    return text;
}

CError* saveAppDataString(CAppData* store, const CString& name, const CString& text, uint64_t sender)
{
    // A missing store is not an error: the caller gets null, as after a successful save.
    if (store == nullptr)
        return nullptr;
    CWriteSeqBuffer buffer;
    if (CError* e = buffer.writeString(text))
        return ZEL_ADD_ERROR(e, name, CString::emptyString);
    // The limit applies to the size less 4 bytes: 61440 still passes, 61441 is refused and the
    // stored item stays as it was.
    if (buffer.getSize() - 4 > kMaxTextBytes)
        return ZEL_ADD_ERROR(nullptr, name,
                             "@zelstr_saveAppDataString_TooLong A text of %1 bytes is too long to be stored.",
                             CString::fromInt64(buffer.getSize() - 4));
    CByteArray bytes;
    buffer.copyTo(bytes);
    if (CError* e = store->saveData(name, bytes, sender, kAppDataTextId))
        return ZEL_PASS_ERROR(e);
    return nullptr;
}

} // namespace zel
