/*
 * Serves a named item as a positioned stream by handing each operation to one owned inner stream.
 * Opening chooses that stream: a memory reader over the embedded payload if the resource map has
 * the name, otherwise a file reader. The remaining calls depend on that choice, so open comes
 * first; without an inner stream they return an error, or null for the data pointer.
 */
#include "Core/CResourceReader.h"

#include <cerrno>

#include "Core/CError.h"
#include "Core/CFileReader.h"
#include "Core/CMemoryReaderStatic.h"
#include "Core/CResourceMap.h"
#include "Core/CString.h"

namespace zel {

CResourceReader::~CResourceReader()
{
    delete inner;
    inner = nullptr;
}

CError* CResourceReader::open(const CString& name)
{
    // The old stream goes before the lookup, so a failed open does not bring it back. Clearing the
    // pointer keeps the destructor from deleting it twice.
    delete inner;
    inner = nullptr;
    if (const CResourceEntry* entry = CResourceMap::find(name)) {
        // The reader gets the bytes after the 4-byte size prefix: a block holding size 10 gives
        // block + 4 and 10.
        inner = new CMemoryReaderStatic(entry->data(), static_cast<int32_t>(entry->size()));
        return nullptr;
    }
    CFileReader* file = new CFileReader();
    // Stored before the path check, so even a refused name leaves the file reader owned here and
    // isOpen() true.
    inner = file;
    // Only an absolute path may fall back to a file: a product resource name that is not
    // embedded must not pick up a file of that name from the working folder, and "*" would be
    // the standard input.
    if (name.isEmpty() || name.charAt(0) != '/')
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CFileReader_open_OpenError Unable to open file '%1' for reading (error %2).",
                             name, CString::fromInt(ENOENT));
    if (CError* error = file->open(name, false))
        return ZEL_PASS_ERROR(error);
    return nullptr;
}

// The caller passes its own __LINE__, so the error points at the refused operation rather than at
// this helper.
CError* CResourceReader::notOpened(int32_t line) const
{
    return addError(nullptr, ZEL_SOURCE_PATH, line, CString::emptyString,
                    "@zelstr_CResourceReader_NotOpen Input stream not specified.");
}

const uint8_t* CResourceReader::getDataPtr()
{
    return inner != nullptr ? inner->getDataPtr() : nullptr;
}

CError* CResourceReader::skip(int32_t count)
{
    if (inner == nullptr)
        return notOpened(__LINE__);
    if (CError* error = inner->skip(count))
        return ZEL_PASS_ERROR(error);
    return nullptr;
}

CError* CResourceReader::read(void* buffer, int32_t count)
{
    if (inner == nullptr)
        return notOpened(__LINE__);
    if (CError* error = inner->read(buffer, count))
        return ZEL_PASS_ERROR(error);
    return nullptr;
}

CError* CResourceReader::read(void* buffer, uint32_t* count)
{
    if (inner == nullptr)
        return notOpened(__LINE__);
    if (CError* error = inner->read(buffer, count))
        return ZEL_PASS_ERROR(error);
    return nullptr;
}

// Without an inner stream, *position is left unwritten.
CError* CResourceReader::getPosition(int64_t* position)
{
    if (inner == nullptr)
        return notOpened(__LINE__);
    if (CError* error = inner->getPosition(position))
        return ZEL_PASS_ERROR(error);
    return nullptr;
}

CError* CResourceReader::setPosition(int64_t position)
{
    if (inner == nullptr)
        return notOpened(__LINE__);
    if (CError* error = inner->setPosition(position))
        return ZEL_PASS_ERROR(error);
    return nullptr;
}

CError* CResourceReader::getSize(int64_t* size)
{
    if (inner == nullptr)
        return notOpened(__LINE__);
    if (CError* error = inner->getSize(size))
        return ZEL_PASS_ERROR(error);
    return nullptr;
}

} // namespace zel
