/*
 * Stores, loads, copies and sorts a bank of presets. The bank writes its name and preset count
 * itself and leaves the rest to each preset, which also carries the bank's identity; reading takes
 * the same steps in the same order. Loading unpacks a container into memory and runs the stream
 * reader on a temporary bank. Both ways in fill temporaries first and exchange contents only after
 * the last check that can return an error.
 */
#include "Audio/CAudioPresetBank.h"

#include <algorithm>
#include <utility>

#include "Core/CArray.h"
#include "Core/CByteOrder.h"
#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/CMemoryReader.h"
#include "Core/COutputStream.h"
#include "Core/CResourceReader.h"

namespace zel {

namespace {

// Smallest stored preset: the name's byte count and the entry count.
constexpr int64_t kMinPresetBytes = 8;

// Only A to Z are lowered: other characters, whatever their width, compare as they are.
CString lowerAscii(const CString& text)
{
    CString lowered(text);
    const int32_t n = lowered.length();
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t c = lowered.charAt(i);
        if (c >= 'A' && c <= 'Z') {
            // A to Z and their lower-case forms fit either character width, so the text is changed
            // in place and keeps its length: 'A' (65) becomes 'a' (97).
            if (lowered.isWide())
                lowered.wideChars()[i] = c + ('a' - 'A');
            else
                lowered.narrowChars()[i] = char(c + ('a' - 'A'));
        }
    }
    return lowered;
}

} // namespace

CAudioPresetBank::~CAudioPresetBank() = default;

CError* CAudioPresetBank::write(COutputStream* stream) const
{
    if (CError* error = stream->writeReadableString(name))
        return ZEL_PASS_ERROR(error);
    uint8_t count[4];
    storeU32(count, static_cast<uint32_t>(presets.getCount()));
    if (CError* error = stream->write(count, 4))
        return ZEL_PASS_ERROR(error);
    // The loop must write exactly as many presets as the count above announced, since the reader
    // has no other end mark.
    for (const CAudioPreset* preset : presets)
        if (CError* error = preset->write(stream, &identity))
            return ZEL_PASS_ERROR(error);
    return nullptr;
}

CError* CAudioPresetBank::read(CInputStream* stream, bool* damagedIdentity)
{
    CString readName;
    if (CError* error = stream->readString(readName))
        return ZEL_PASS_ERROR(error);
    uint8_t countBytes[4];
    if (CError* error = stream->read(countBytes, 4))
        return ZEL_PASS_ERROR(error);
    const int32_t count = static_cast<int32_t>(loadU32(countBytes));
    // A stored count of 2^31 or more turns negative in the cast and is refused. The product is
    // taken in 64 bits because a large count times 8 would overflow 32. A count of 1000 needs 8000
    // bytes left, so a false count is stopped before the loop creates presets for it.
    if (count < 0 || stream->exceedsBytesLeft(int64_t(count) * kMinPresetBytes))
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CAudioPresetBank_read_InvalidCount Unsupported file or file read error.");
    // Every preset is read aside first, so a damaged stream leaves the bank as it was.
    CPtrArray<CAudioPreset> loaded;
    CAudioItemIdentity readIdentity;
    for (int32_t i = 0; i < count; ++i) {
        CAudioItemIdentity held;
        if (CError* error = loaded.addNew()->read(stream, &held, damagedIdentity))
            return ZEL_PASS_ERROR(error);
        // The first identity found wins; a differing one in a later preset is ignored without an
        // error.
        if (readIdentity.isNone())
            readIdentity = held;
    }
    name = std::move(readName);
    identity = readIdentity;
    // Sizing comes before the swaps so that each index exists. With five presets here and three
    // read, the last two are deleted and the first three objects take the new contents; their old
    // contents go away with the temporaries.
    setPresetCount(count);
    for (int32_t i = 0; i < count; ++i)
        presets[i]->swapContent(*loaded[i]);
    return nullptr;
}

CError* CAudioPresetBank::loadFile(const CString& fileName)
{
    CResourceReader reader;
    if (CError* error = reader.open(fileName))
        return ZEL_PASS_ERROR(error);
    CByteArray payload;
    if (CError* error = reader.readCompressedFile(payload, containerId, maxFileBytes))
        return ZEL_PASS_ERROR(error);
    // Read aside: the file must hold one bank and nothing after it before this bank changes.
    CAudioPresetBank loaded;
    CMemoryReader memory(payload.getData(), payload.getSize());
    // No damage flag is passed, so a damaged identity fails the whole load here instead of being
    // dropped.
    if (CError* error = loaded.read(&memory))
        return ZEL_PASS_ERROR(error);
    if (memory.knownBytesLeft() != 0)
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CAudioPresetBank_loadFile_TrailingData Unsupported file or file read error.");
    name = std::move(loaded.name);
    identity = loaded.identity;
    setPresetCount(loaded.getPresetCount());
    for (int32_t i = 0; i < loaded.getPresetCount(); ++i)
        presets[i]->swapContent(*loaded.presets[i]);
    return nullptr;
}

CAudioPreset* CAudioPresetBank::addPreset()
{
    return presets.addNew();
}

CAudioPreset* CAudioPresetBank::addPresetCopy(const CAudioPreset& preset)
{
    CAudioPreset* copy = presets.addNew();
    copy->setName(preset.getName());
    copy->copyEntries(preset.getEntries());
    // Set separately because copying entries does not carry the identity.
    copy->setIdentity(preset.getIdentity());
    return copy;
}

void CAudioPresetBank::assign(const CPtrArray<CAudioPreset>& other)
{
    // Given this bank's own list, the clear below would delete the presets before they were
    // copied.
    if (&other == &presets)
        return;
    presets.clear();
    for (const CAudioPreset* preset : other)
        addPresetCopy(*preset);
}

void CAudioPresetBank::setPresetCount(int32_t count)
{
    presets.resize(count < 0 ? 0 : count);
}

void CAudioPresetBank::sortPresets(CAudioPresetBank& target) const
{
    struct Key {
        CString lowered;
        const CAudioPreset* preset;
    };
    // Lowered names are made once per preset, not at each comparison. The keys point at this
    // bank's presets, which must stay in place until the copies are made.
    CPtrArray<Key> keys;
    for (const CAudioPreset* preset : presets)
        keys.addNew(Key{lowerAscii(preset->getName()), preset});
    CArray<Key*> order;
    for (Key* key : keys)
        order.add(key);
    // Names equal after lowering, such as "Pad" and "PAD", have no guaranteed order between them,
    // as std::sort is not stable.
    std::sort(order.begin(), order.end(),
              [](const Key* a, const Key* b) { return CString::compare(a->lowered, b->lowered) < 0; });
    CPtrArray<CAudioPreset> sorted;
    for (const Key* key : order) {
        CAudioPreset* copy = sorted.addNew();
        copy->setName(key->preset->getName());
        copy->copyEntries(key->preset->getEntries());
        copy->setIdentity(key->preset->getIdentity());
    }
    // Built aside, so sorting a bank into itself is safe too.
    if (&target != this) {
        target.name = name;
        target.identity = identity;
    }
    target.presets = std::move(sorted);
}

} // namespace zel
