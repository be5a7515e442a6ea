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
#include "Platform/CSafeWrite.h"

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
    // Written beside the target and renamed over it, so a failed write never loses the old file
    // and only a regular file (or none) is replaced; the temporary name is new for every save, so
    // that two saves of one file (two threads, two instances in one host) never write into, or
    // rename, each other's temporary file.
    const CByteArray native = CSystem::toNativePath(path);
    CSafeWrite::Plan plan = CSafeWrite::plan(reinterpret_cast<const char*>(native.getData()), false);
    auto refused = [&](int reason) {
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CFileWriter_open_OpenError Unable to open file '%1' for %2 (error %3).", path,
                             "rewriting",
                             reason == CSafeWrite::kNotRegular || reason == EISDIR
                                 ? CString(CSafeWrite::reasonOf(reason).c_str())
                                 : CString::fromInt(reason));
    };
    if (plan.kind != CSafeWrite::Kind::replace)
        return refused(plan.error);
    const int fd = CSafeWrite::createTemporary(plan);
    if (fd < 0)
        return refused(errno);
    CString temp;
    temp.assignUtf8Bytes(plan.temporary.data(), int32_t(plan.temporary.size()));
    CError* error = nullptr;
    {
        // Declared in this order so that the buffered stream, which may still flush into the
        // writer when it goes, is destroyed first.
        CFileWriter writer;
        COutputBufStream buffered;
        if ((error = writer.adopt(fd, temp)) != nullptr) {
            error = ZEL_PASS_ERROR(error);
        } else {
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
    if (error != nullptr) {
        CSafeWrite::discard(plan);
        return error;
    }
    if (const int reason = CSafeWrite::replace(plan); reason != 0)
        return refused(reason);
    return nullptr;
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
