#pragma once

#include "Core/CCheckedObject.h"
#include "Core/CFileBase.h"
#include "Core/CPosInputStream.h"

namespace zel {

// Input stream over a file.
class CFileReader : public CCheckedObject, public CPosInputStream, public CFileBase {
public:
    CFileReader() noexcept = default;
    // Closes the file; an error is printed and dropped.
    ~CFileReader() override;

    // Closes any open file, then opens name for reading; with writable for
    // reading and writing, creating a missing file. "*" is the standard input.
    CError* open(const CString& fileName, bool writable);

    // Moves by count bytes, backwards for a negative count.
    CError* skip(int32_t count) override;
    CError* read(void* buffer, int32_t count) override;
    CError* read(void* buffer, uint32_t* count) override;
};

} // namespace zel
