#include "Audio/CAudioPreset.h"

#include <atomic>
#include <chrono>
#include <random>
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
constexpr int32_t kIdentityBytes = 16;

uint64_t mix64(uint64_t x) noexcept
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

CError* writeEntry(COutputStream* stream, const CString& key, const uint8_t* data, int32_t size)
{
    if (CError* error = stream->writeReadableString(key))
        return ZEL_PASS_ERROR(error);
    uint8_t sizeBytes[4];
    storeU32(sizeBytes, static_cast<uint32_t>(size));
    if (CError* error = stream->write(sizeBytes, 4))
        return ZEL_PASS_ERROR(error);
    return stream->write(data, size);
}

// Takes the identity entry of that key out of the entries (none when there is no such entry);
// an entry that holds no identity is an error.
CError* takeIdentity(CAudioPreset::Entries& entries, const char* key, CAudioItemIdentity& out)
{
    out = CAudioItemIdentity{};
    const CString k(key);
    auto* node = entries.find(k);
    if (node == nullptr)
        return nullptr;
    const CByteArray& value = node->value;
    if (value.getSize() == kIdentityBytes)
        out = CAudioItemIdentity::load(value.getData());
    if (value.getSize() != kIdentityBytes || out.isNone())
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CAudioPreset_read_BadIdentity The stored identity '%1' is damaged (%2 bytes, 16 expected, not all zero).",
                             k, CString::fromInt(value.getSize()));
    entries.removeKey(k);
    return nullptr;
}

} // namespace

CString CAudioItemIdentity::toText() const
{
    static const char digits[] = "0123456789abcdef";
    char text[33];
    for (int i = 0; i < 16; ++i)
        text[i] = digits[(high >> (60 - 4 * i)) & 15];
    for (int i = 0; i < 16; ++i)
        text[16 + i] = digits[(low >> (60 - 4 * i)) & 15];
    text[32] = 0;
    return CString(text);
}

bool CAudioItemIdentity::fromText(const CString& text, CAudioItemIdentity& id)
{
    CAudioItemIdentity read;
    id = CAudioItemIdentity{};
    if (text.length() != 32)
        return false;
    for (int32_t i = 0; i < 32; ++i) {
        const uint32_t c = text.charAt(i);
        const int digit = c >= '0' && c <= '9' ? int(c - '0') : c >= 'a' && c <= 'f' ? int(c - 'a' + 10) : -1;
        if (digit < 0)
            return false;
        uint64_t& half = i < 16 ? read.high : read.low;
        half = half << 4 | uint64_t(digit);
    }
    id = read;
    return !id.isNone();
}

CAudioItemIdentity CAudioItemIdentity::random()
{
    CAudioItemIdentity id;
    try {
        std::random_device source;
        id.high = uint64_t(source()) << 32 | source();
        id.low = uint64_t(source()) << 32 | source();
    } catch (...) {
        // No random source: the time and a process-wide count, mixed, still differ per item.
        static std::atomic<uint64_t> counter{0};
        const uint64_t now = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
        id.high = mix64(now ^ uint64_t(reinterpret_cast<uintptr_t>(&counter)));
        id.low = mix64(id.high ^ counter.fetch_add(1));
    }
    if (id.isNone())
        id.low = 1;
    return id;
}

CAudioItemIdentity CAudioItemIdentity::derived(const uint8_t* bytes, int64_t size, uint64_t first, uint64_t second)
{
    // Two FNV-1a runs from different bases, each finished with the numbers.
    uint64_t a = 0xCBF29CE484222325ull, b = 0x84222325CBF29CE4ull;
    for (int64_t i = 0; i < size; ++i) {
        a = (a ^ bytes[i]) * 0x100000001B3ull;
        b = (b ^ bytes[i]) * 0x100000001B3ull;
    }
    CAudioItemIdentity id;
    id.high = mix64(a ^ mix64(first) ^ mix64(second + 1));
    id.low = mix64(b ^ mix64(second) ^ mix64(first + 2));
    if (id.isNone())
        id.low = 1;
    return id;
}

void CAudioItemIdentity::store(uint8_t* out) const noexcept
{
    for (int i = 0; i < 8; ++i) {
        out[i] = uint8_t(high >> (56 - 8 * i));
        out[8 + i] = uint8_t(low >> (56 - 8 * i));
    }
}

CAudioItemIdentity CAudioItemIdentity::load(const uint8_t* in) noexcept
{
    CAudioItemIdentity id;
    for (int i = 0; i < 8; ++i) {
        id.high = id.high << 8 | in[i];
        id.low = id.low << 8 | in[8 + i];
    }
    return id;
}

CAudioPreset::~CAudioPreset() = default;

CError* CAudioPreset::write(COutputStream* stream, const Identity* bank) const
{
    // The identities go among the entries in key order, as entries of their own.
    struct Extra {
        const char* key;
        const Identity* id;
    };
    Extra extras[2] = {{kBankIdentityEntry, bank}, {kIdentityEntry, &identity}};
    int32_t extraCount = 0;
    for (Extra& e : extras)
        if (e.id != nullptr && !e.id->isNone())
            extras[extraCount++] = e;
    if (CError* error = stream->writeReadableString(name))
        return ZEL_PASS_ERROR(error);
    int32_t count = entries.getCount() + extraCount;
    for (int32_t i = 0; i < extraCount; ++i)
        if (entries.find(CString(extras[i].key)) != nullptr)
            --count;
    uint8_t countBytes[4];
    storeU32(countBytes, static_cast<uint32_t>(count));
    if (CError* error = stream->write(countBytes, 4))
        return ZEL_PASS_ERROR(error);
    int32_t next = 0;
    auto writeExtra = [&]() -> CError* {
        uint8_t bytes[kIdentityBytes];
        extras[next].id->store(bytes);
        const CString key(extras[next].key);
        ++next;
        return writeEntry(stream, key, bytes, kIdentityBytes);
    };
    for (auto& entry : entries) {
        // An entry of an identity's key in memory is a stale copy: the identity is written.
        bool stale = false;
        for (int32_t i = 0; i < extraCount; ++i)
            stale = stale || CString::compare(CString(extras[i].key), entry.key) == 0;
        if (stale)
            continue;
        while (next < extraCount && CString::compare(CString(extras[next].key), entry.key) < 0)
            if (CError* error = writeExtra())
                return ZEL_PASS_ERROR(error);
        if (CError* error = stream->writeReadableString(entry.key))
            return ZEL_PASS_ERROR(error);
        if (CError* error = stream->writeByteArray(entry.value))
            return ZEL_PASS_ERROR(error);
    }
    while (next < extraCount)
        if (CError* error = writeExtra())
            return ZEL_PASS_ERROR(error);
    return nullptr;
}

CError* CAudioPreset::read(CInputStream* stream, Identity* bank, bool* damagedIdentity)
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
    Identity bankIdentity;
    for (auto [key, id] : {std::pair{kIdentityEntry, &loaded.identity}, std::pair{kBankIdentityEntry, &bankIdentity}}) {
        CError* error = takeIdentity(loaded.entries, key, *id);
        if (error == nullptr)
            continue;
        if (damagedIdentity == nullptr)
            return ZEL_ADD_ERROR(error, loaded.name, CString::emptyString);
        // The damaged entry goes: the item is itself without it, and gets an identity anew.
        releaseError(error);
        loaded.entries.removeKey(CString(key));
        *id = Identity{};
        *damagedIdentity = true;
    }
    swapContent(loaded);
    if (bank != nullptr)
        *bank = bankIdentity;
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
    std::swap(identity, other.identity);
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
