#include "Audio/CAudioPreset.h"

#include <utility>

#include "Audio/CAudioParamStorage.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "Core/CByteOrder.h"
#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/CMemoryReader.h"
#include "Core/COutputStream.h"
#include "Core/CResourceReader.h"

namespace zel {

namespace {

// Smallest stored entry: the key's byte count and the block's.
constexpr int64_t kMinEntryBytes = 8;

} // namespace

CAudioPreset::~CAudioPreset() = default;

CError* CAudioPreset::write(COutputStream* stream) const
{
    if (CError* error = stream->writeReadableString(name))
        return ZEL_PASS_ERROR(error);
    uint8_t count[4];
    storeU32(count, static_cast<uint32_t>(entries.getCount()));
    if (CError* error = stream->write(count, 4))
        return ZEL_PASS_ERROR(error);
    for (auto& entry : entries) {
        if (CError* error = stream->writeReadableString(entry.key))
            return ZEL_PASS_ERROR(error);
        if (CError* error = stream->writeByteArray(entry.value))
            return ZEL_PASS_ERROR(error);
    }
    return nullptr;
}

CError* CAudioPreset::read(CInputStream* stream)
{
    // Read aside and taken over only when complete, so a damaged stream leaves the preset
    // as it was.
    CAudioPreset loaded;
    if (CError* error = stream->readString(loaded.name))
        return ZEL_PASS_ERROR(error);
    uint8_t countBytes[4];
    if (CError* error = stream->read(countBytes, 4))
        return ZEL_PASS_ERROR(error);
    // A count with the top bit set reads as no entries, as older readers did.
    const int32_t count = static_cast<int32_t>(loadU32(countBytes));
    if (count > 0 && stream->exceedsBytesLeft(int64_t(count) * kMinEntryBytes))
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CAudioPreset_read_InvalidCount Unsupported file or file read error.");
    CString key;
    for (int32_t i = 0; i < count; ++i) {
        if (CError* error = stream->readString(key))
            return ZEL_PASS_ERROR(error);
        // A repeated key keeps the later block.
        if (CError* error = stream->readByteArray(*loaded.findOrInsertEntry(key)))
            return ZEL_PASS_ERROR(error);
    }
    swapContent(loaded);
    return nullptr;
}

CError* CAudioPreset::loadFile(const CString& fileName)
{
    CResourceReader reader;
    if (CError* error = reader.open(fileName))
        return ZEL_PASS_ERROR(error);
    CByteArray payload;
    if (CError* error = reader.readCompressedFile(payload, containerId, maxFileBytes))
        return ZEL_PASS_ERROR(error);
    CAudioPreset loaded;
    CMemoryReader memory(payload.getData(), payload.getSize());
    if (CError* error = loaded.read(&memory))
        return ZEL_PASS_ERROR(error);
    if (memory.knownBytesLeft() != 0)
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CAudioPreset_loadFile_TrailingData Unsupported file or file read error.");
    swapContent(loaded);
    return nullptr;
}

CByteArray* CAudioPreset::findOrInsertEntry(const CString& key)
{
    return &entries.findOrInsert(key)->value;
}

const CByteArray* CAudioPreset::findEntry(const CString& key) const
{
    auto* node = entries.find(key);
    return node != nullptr ? &node->value : nullptr;
}

void CAudioPreset::copyEntries(const Entries& other)
{
    if (&other == &entries)
        return;
    Entries copy;
    for (auto& entry : other)
        copy.findOrInsert(entry.key)->value = entry.value;
    entries = std::move(copy);
}

void CAudioPreset::swapContent(CAudioPreset& other) noexcept
{
    std::swap(name, other.name);
    std::swap(entries, other.entries);
}

bool CAudioPreset::testEntryValues(const CByteArray& entry, int32_t mode)
{
    CMemoryReader reader(entry.getData(), entry.getSize());
    CString savedName;
    CError* e = reader.readString(savedName);
    int64_t start = 0;
    uint8_t header[12];
    if (e == nullptr)
        e = reader.getPosition(&start);
    if (e == nullptr)
        e = reader.read(header, 12);
    // The data set names its own format (after its version word); the storage takes it so
    // that the load accepts it.
    CAudioParamStorage storage;
    if (e == nullptr) {
        const int32_t size = int32_t(loadU32(header + 4));
        const int32_t type = int32_t(loadU32(header + 8));
        if (size < 1 || size > 64 || type < 0 || type > 2)
            return false;
        storage.setFormat(size, type, false, false);
        e = reader.setPosition(start);
    }
    if (e == nullptr)
        e = storage.load(&reader);
    if (e != nullptr) {
        releaseError(e);
        return false;
    }
    if (!storage.isFormatValid() || storage.getGroupCount() < 1 || storage.getElementCount(0) < 1)
        return false;
    const double* v = storage.getValues(0);
    const int32_t n = storage.getElementCount(0);
    for (int32_t i = 0; i < n; ++i) {
        const int64_t r = CAudioParamConverter::round64(v[i]);
        if (mode == 1 ? r != i : r != 0)
            return true;
    }
    return false;
}

bool CAudioPreset::checkIOParams(const Entries& entries, bool midSideAllowed, bool sidechainAllowed)
{
    auto test = [&entries](const char* key, int32_t mode) {
        const auto* node = entries.find(CString(key));
        return node != nullptr && testEntryValues(node->value, mode);
    };
    const bool midSide = test("ms-pairs", 0);
    const bool sidechain = test("sidechain", 1) || test("sidechain-mute", 2);
    return (!midSide || midSideAllowed) && (!sidechain || sidechainAllowed);
}

} // namespace zel
