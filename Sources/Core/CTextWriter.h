#pragma once

#include "Core/CFileWriter.h"
#include "Core/COutputBufStream.h"
#include "Core/CString.h"

namespace zel {

class CError;
class CFileBase;

// Writes text line by line, as UTF-8, into a file through a buffered stream.
class CTextWriter {
public:
    CTextWriter();
    // Flushes; an error is printed and dropped.
    ~CTextWriter();
    CTextWriter(const CTextWriter&) = delete;
    CTextWriter& operator=(const CTextWriter&) = delete;

    // Opens the named file, emptied.
    CError* open(const CString& fileName);
    // Takes over an open, writable file (its descriptor and lock) and writes from its start.
    CError* open(CFileBase& file);

    // The text without a terminating zero, then the line end when lineEnd is set.
    CError* writeText(const CString& text, bool lineEnd);
    CError* flush();
    // Flushes; with truncate cuts the file at the end of what was written; closes it.
    CError* close(bool truncate);

private:
    CError* writeString(const CString& text);

    CString lineEnd;
    CFileWriter fileWriter;
    COutputBufStream bufStream;
};

} // namespace zel
