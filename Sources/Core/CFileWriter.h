#pragma once

#include "Core/CCheckedObject.h"
#include "Core/CFileBase.h"
#include "Core/CPosOutputStream.h"

namespace zel {

// Output stream over a file.
class CFileWriter : public CCheckedObject, public CPosOutputStream, public CFileBase {
public:
    CFileWriter() noexcept = default;
    // Closes the file; an error is printed and dropped.
    ~CFileWriter() override;

    // Closes any open file, then opens name for writing, appending or
    // rewriting from empty; a missing file is created. "*" is the standard
    // output, "*e" the standard error.
    CError* open(const CString& fileName, bool append);

    // Closes any open file, then creates a new file named prefix followed by six
    // characters that make it unique, and opens it for writing; getName() tells the name.
    CError* openUnique(const CString& prefix);

    // Closes any open file, then writes through fd, a descriptor already open for writing (a
    // file made exclusively elsewhere), which the writer now owns; fileName names it in errors.
    CError* adopt(int32_t fd, const CString& fileName);

    CError* write(const void* data, int32_t count) override;

    // Forces the written data to the storage device.
    CError* flush();
};

} // namespace zel
