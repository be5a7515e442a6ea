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

void saveAppDataString(CAppData* store, const CString& name, const CString& text, uint64_t sender)
{
    if (store == nullptr)
        return;
    CWriteSeqBuffer buffer;
    if (CError* e = buffer.writeString(text)) {
        releaseError(e);
        return;
    }
    if (buffer.getSize() - 4 > kMaxTextBytes)
        return;
    CByteArray bytes;
    buffer.copyTo(bytes);
    store->saveData(name, bytes, sender, kAppDataTextId);
}

} // namespace zel
