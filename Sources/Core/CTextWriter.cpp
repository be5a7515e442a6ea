/*
 * Sends narrow or wide strings to a file through a buffer. Text goes from writeString into
 * bufStream, which passes it on to fileWriter, so an open must succeed before anything is written.
 * Each step hands its error up at once and skips the steps after it.
 */
#include "Core/CTextWriter.h"

#include "Core/CError.h"

namespace zel {

CTextWriter::CTextWriter() : lineEnd("\n") {}

CTextWriter::~CTextWriter()
{
    // A destructor cannot return an error; a caller that needs to know of one calls close first.
    if (CError* error = bufStream.flush()) {
        printErrors(error);
        releaseError(error);
    }
}

CError* CTextWriter::open(const CString& fileName)
{
    // Bytes still buffered belong to the previous file and must leave before fileWriter changes
    // over.
    if (CError* error = bufStream.flush())
        return ZEL_PASS_ERROR(error);
    if (CError* error = fileWriter.open(fileName, false))
        return ZEL_PASS_ERROR(error);
    if (CError* error = bufStream.open(&fileWriter))
        return ZEL_PASS_ERROR(error);
    return nullptr;
}

CError* CTextWriter::open(CFileBase& file)
{
    if (CError* error = bufStream.flush())
        return ZEL_PASS_ERROR(error);
    if (CError* error = fileWriter.inherit(file))
        return ZEL_PASS_ERROR(error);
    if (CError* error = bufStream.open(&fileWriter))
        return ZEL_PASS_ERROR(error);
    return nullptr;
}

CError* CTextWriter::writeString(const CString& text)
{
    if (text.isWide())
        return bufStream.writeText(text.wideChars(), false);
    return bufStream.writeText(text.narrowChars(), false);
}

CError* CTextWriter::writeText(const CString& text, bool withLineEnd)
{
    if (CError* error = writeString(text))
        return ZEL_PASS_ERROR(error);
    if (withLineEnd) {
        if (CError* error = writeString(lineEnd))
            return ZEL_PASS_ERROR(error);
    }
    return nullptr;
}

CError* CTextWriter::flush()
{
    if (CError* error = bufStream.flush())
        return ZEL_PASS_ERROR(error);
    return nullptr;
}

CError* CTextWriter::close(bool truncate)
{
    if (CError* error = bufStream.flush())
        return ZEL_PASS_ERROR(error);
    if (truncate) {
        // Comes after the flush, so that buffered bytes are in the file before its end is set, and
        // before close.
        if (CError* error = fileWriter.truncate())
            return ZEL_PASS_ERROR(error);
    }
    if (CError* error = fileWriter.close())
        return ZEL_PASS_ERROR(error);
    return nullptr;
}

} // namespace zel
