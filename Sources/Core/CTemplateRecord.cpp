/*
 * Holds the single shared pointer to the loader's functions, stored with release and loaded with
 * acquire order, and calls through it to drop a record's document reference when the record is
 * destroyed.
 */
#include "Core/CTemplateRecord.h"

#include <atomic>

namespace zel {

namespace {
std::atomic<const CTemplateBodyReader*> bodyReader{nullptr};
}

CTemplateRecord::~CTemplateRecord()
{
    const CTemplateBodyReader* reader = getBodyReader();
    if (document != nullptr && reader != nullptr && reader->releaseDocument != nullptr)
        reader->releaseDocument(document);
}

void CTemplateRecord::setBodyReader(const CTemplateBodyReader* reader) noexcept
{
    bodyReader.store(reader, std::memory_order_release);
}

const CTemplateBodyReader* CTemplateRecord::getBodyReader() noexcept
{
    return bodyReader.load(std::memory_order_acquire);
}

} // namespace zel
