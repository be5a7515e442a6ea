#include "Core/CDataSet.h"

#include <cerrno>

#include "Core/CByteArray.h"
#include "Core/CError.h"
#include "Core/CFileWriter.h"
#include "Core/CMemoryReader.h"
#include "Core/COutputBufStream.h"
#include "Core/CResourceReader.h"
#include "Core/CString.h"
#include "Core/CSystem.h"
#include "Core/CWriteSeqBuffer.h"

namespace zel {

CDataSet::~CDataSet() = default;

CError* CDataSet::loadResource(const CString& name)
{
    CResourceReader reader;
    if (CError* error = reader.open(name))
        return ZEL_PASS_ERROR(error);
    if (CError* error = read(&reader))
        return ZEL_PASS_ERROR(error);
    return nullptr;
}

CError* CDataSet::loadData(const CByteArray& data)
{
    CMemoryReader reader(data.getData(), data.getSize());
    if (CError* error = read(&reader))
        return ZEL_PASS_ERROR(error);
    return nullptr;
}

CError* CDataSet::saveFile(const CString& path)
{
    // Written beside the target and renamed over it, so a failed write never loses the old file;
    // the temporary name is new for every save, so that two saves of one file (two threads, two
    // instances in one host) never write into, or rename, each other's temporary file.
    CString temp;
    CError* error = nullptr;
    {
        // Declared in this order so that the buffered stream, which may still flush into the
        // writer when it goes, is destroyed first.
        CFileWriter writer;
        COutputBufStream buffered;
        if ((error = writer.openUnique(CString::concat(path, ".tmp-"))) != nullptr) {
            error = ZEL_PASS_ERROR(error);
        } else {
            temp = writer.getName();
            if ((error = buffered.open(&writer)) != nullptr)
                error = ZEL_PASS_ERROR(error);
            else if ((error = write(&buffered)) != nullptr)
                error = ZEL_PASS_ERROR(error);
            else if ((error = buffered.flush()) != nullptr)
                error = ZEL_PASS_ERROR(error);
            else if ((error = writer.flush()) != nullptr)
                error = ZEL_PASS_ERROR(error);
            else if ((error = writer.close()) != nullptr)
                error = ZEL_PASS_ERROR(error);
        }
    }
    if (error == nullptr && !CSystem::renameFile(temp, path))
        error = ZEL_ADD_ERROR(nullptr, CString::emptyString,
                              "@zelstr_CFileWriter_open_OpenError Unable to open file '%1' for %2 (error %3).",
                              path, "rewriting", CString::fromInt(errno));
    if (error != nullptr && !temp.isEmpty())
        CSystem::deleteFile(temp);
    return error;
}

CError* CDataSet::saveData(CByteArray& data)
{
    CWriteSeqBuffer* buffer = new CWriteSeqBuffer();
    CError* error = write(buffer);
    if (error != nullptr)
        error = ZEL_PASS_ERROR(error);
    else
        buffer->copyTo(data);
    delete buffer;
    return error;
}

} // namespace zel
