/*
 * Saves, loads and parses the information shared by the instances of an audio parameter. The
 * definition fills it through the parse methods, while an editor rebuilds it with load from what
 * save wrote, so the two must keep the same field order and widths. Both ways resolve converter
 * names through parseConverterNames, which needs the shared tree to be in place. Arrays that
 * belong together, such as state names and their short forms, are filled in step and matched by
 * index. Errors are returned as objects, and null means success.
 */
#include "Audio/CAudioParamInfo.h"

#include <cmath>
#include <cstring>

#include "Audio/CAudioPreset.h"
#include "Audio/CAudioPresetBank.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "Core/Application/CAppGlobals.h"
#include "Core/CAppData.h"
#include "Core/CByteArray.h"
#include "Core/CByteOrder.h"
#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/CMemoryReader.h"
#include "Core/CObject.h"
#include "Core/COutputStream.h"

namespace zel {

namespace {

// Short state names are at most this many characters.
constexpr int32_t kShortStateNameLength = 7;

// Fewest bytes of the saved form's repeated records: a value index (empty name, two f64), a
// state (two empty names), a switch pair (f64, empty name).
constexpr int64_t kValueIndexBytes = 4 + 8 + 8;
constexpr int64_t kStateBytes = 4 + 4;
constexpr int64_t kSwitchBytes = 8 + 4;

CError* writeU32Traced(COutputStream* stream, uint32_t value)
{
    uint8_t bytes[4];
    storeU32(bytes, value);
    if (CError* e = stream->write(bytes, 4))
        return ZEL_PASS_ERROR(e);
    return nullptr;
}

// The bit pattern is sent as two words, low word first: 1.0 is 0x3FF0000000000000 and goes out as
// 0, then 0x3FF00000. readF64 joins them in the same order.
CError* writeF64(COutputStream* stream, double value)
{
    uint64_t bits = 0;
    std::memcpy(&bits, &value, 8);
    uint8_t bytes[8];
    storeU32(bytes, uint32_t(bits));
    storeU32(bytes + 4, uint32_t(bits >> 32));
    if (CError* e = stream->write(bytes, 8))
        return ZEL_PASS_ERROR(e);
    return nullptr;
}

CError* writeText(COutputStream* stream, const CString& text)
{
    if (CError* e = stream->writeReadableString(text))
        return ZEL_PASS_ERROR(e);
    return nullptr;
}

CError* readU32Traced(CInputStream* stream, uint32_t& value)
{
    uint8_t bytes[4];
    if (CError* e = stream->read(bytes, 4))
        return ZEL_PASS_ERROR(e);
    value = loadU32(bytes);
    return nullptr;
}

// Any nonzero word becomes 1, so a flag field holds just 0 or 1 after a load.
CError* readFlag(CInputStream* stream, uint8_t& flag)
{
    uint32_t value = 0;
    if (CError* e = readU32Traced(stream, value))
        return ZEL_PASS_ERROR(e);
    flag = value != 0 ? 1 : 0;
    return nullptr;
}

CError* readF64(CInputStream* stream, double& value)
{
    uint8_t bytes[8];
    if (CError* e = stream->read(bytes, 8))
        return ZEL_PASS_ERROR(e);
    // Each half is widened to 64 bits before the shift, since shifting a 32-bit value by 32 is
    // undefined.
    const uint64_t bits = uint64_t(loadU32(bytes)) | uint64_t(loadU32(bytes + 4)) << 32;
    std::memcpy(&value, &bits, 8);
    return nullptr;
}

CError* readText(CInputStream* stream, CString& text)
{
    if (CError* e = stream->readString(text))
        return ZEL_PASS_ERROR(e);
    return nullptr;
}

// A count of records of at least recordBytes each: refused when it is negative as an i32 or
// when the stream has fewer bytes left than the records need.
bool isPlausibleCount(CInputStream* stream, uint32_t count, int64_t recordBytes)
{
    // The range test runs first, which keeps the product small enough for an i64. The record size
    // is a minimum, so passing does not promise that the records are complete; it stops a huge
    // count before the loop allocates for it. For example, 1000 states need at least 8000 bytes
    // left.
    return count <= uint32_t(INT32_MAX) && !stream->exceedsBytesLeft(int64_t(count) * recordBytes);
}

CError* invalidData()
{
    return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                         "@zelstr_CAudioParamInfo_load_InvalidData Unsupported file or file read error.");
}

// One state of a state-name preset: "name;short name".
void addStateFromPresetName(const CString& presetName, CPtrArray<CString>& names, CPtrArray<CString>& shortNames)
{
    const int32_t colon = presetName.find(":");
    // Text up to the colon is dropped: "A:Sine wave;Sine" gives the name "Sine wave" and the short
    // form "Sine". Without a second part the short form is cut from the name, so "Triangle" gives
    // "Triangl".
    const CString text = colon >= 0 ? presetName.mid(colon + 1) : presetName;
    CPtrArray<CString> parts;
    text.split(parts, ';', true, true);
    if (parts.isEmpty()) {
        // A preset without a usable name still adds an empty pair, so that state indices keep
        // matching preset positions.
        names.add(CString());
        shortNames.add(CString());
    } else if (parts.getCount() == 1) {
        const CString full = parts[0]->trimmed();
        names.add(full);
        shortNames.add(full.mid(0, kShortStateNameLength));
    } else {
        names.add(parts[0]->trimmed());
        shortNames.add(parts[1]->trimmed().mid(0, kShortStateNameLength));
    }
}

} // namespace

// Writes the version, the flags and names, the format, one record per value index, the states, the
// switch pairs and finally the default values. A change in this order needs the same change in
// load and, for old data to be told apart, a new version word.
CError* CAudioParamInfo::save(COutputStream* stream) const
{
    CError* e = nullptr;
    // Keeps the latest result in e and reports success. Chained with &&, the first failure skips
    // the remaining writes and leaves its error in e.
    auto step = [&](CError* result) {
        e = result;
        return e == nullptr;
    };
    if (!(step(writeU32Traced(stream, kSavedFormVersion)) && step(writeU32Traced(stream, global ? 1 : 0))
          && step(writeU32Traced(stream, storable ? 1 : 0)) && step(writeU32Traced(stream, persistent ? 1 : 0))
          && step(writeText(stream, visualName)) && step(writeText(stream, name))
          && step(writeText(stream, registryPath)) && step(writeU32Traced(stream, uint32_t(elementSize)))
          && step(writeU32Traced(stream, uint32_t(dataType))) && step(writeU32Traced(stream, singleGroup ? 1 : 0))
          && step(writeU32Traced(stream, singleElement ? 1 : 0))))
        return ZEL_PASS_ERROR(e);
    for (int32_t i = 0; i < elementSize; ++i) {
        // The record count is elementSize and is not written again, so exactly that many records
        // must follow. Where an array is shorter, an empty name or 0 fills the gap.
        const CString& converterName = i < converterNames.getCount() ? *converterNames[i] : CString::emptyString;
        const double lo = i < minValues.getCount() ? minValues[i] : 0.0;
        const double hi = i < maxValues.getCount() ? maxValues[i] : 0.0;
        if (!(step(writeText(stream, converterName)) && step(writeF64(stream, lo)) && step(writeF64(stream, hi))))
            return ZEL_PASS_ERROR(e);
    }
    if (!step(writeU32Traced(stream, uint32_t(stateNames.getCount()))))
        return ZEL_PASS_ERROR(e);
    for (int32_t i = 0; i < stateNames.getCount(); ++i) {
        // A state without a short form is written with an empty one, because load reads two texts
        // for every state.
        const CString& shortName = i < shortStateNames.getCount() ? *shortStateNames[i] : CString::emptyString;
        if (!(step(writeText(stream, *stateNames[i])) && step(writeText(stream, shortName))))
            return ZEL_PASS_ERROR(e);
    }
    if (!step(writeU32Traced(stream, uint32_t(switchValues.getCount()))))
        return ZEL_PASS_ERROR(e);
    for (int32_t i = 0; i < switchValues.getCount(); ++i) {
        const CString& word = i < switchNames.getCount() ? *switchNames[i] : CString::emptyString;
        if (!(step(writeF64(stream, switchValues[i])) && step(writeText(stream, word))))
            return ZEL_PASS_ERROR(e);
    }
    if (CError* saveError = defaultValues.save(stream, -1))
        return ZEL_PASS_ERROR(saveError);
    return nullptr;
}

// Reads the fields in save's order straight into the members. Each list is cleared just before it
// is refilled, so an object that was already filled can be loaded again.
CError* CAudioParamInfo::load(CInputStream* stream)
{
    uint32_t version = 0;
    if (CError* e = readU32Traced(stream, version))
        return ZEL_PASS_ERROR(e);
    if (version != kSavedFormVersion)
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CAudioParamInfo_load_VersionError Unsupported data set version %1.",
                             CString::fromInt64(int64_t(version)));

    // Size and type wait in locals until they are checked, so the members never take refused
    // values.
    uint32_t size = 0;
    uint32_t type = 0;
    CError* e = nullptr;
    auto step = [&](CError* result) {
        e = result;
        return e == nullptr;
    };
    if (!(step(readFlag(stream, global)) && step(readFlag(stream, storable)) && step(readFlag(stream, persistent))
          && step(readText(stream, visualName)) && step(readText(stream, name))
          && step(readText(stream, registryPath)) && step(readU32Traced(stream, size)) && step(readU32Traced(stream, type))
          && step(readFlag(stream, singleGroup)) && step(readFlag(stream, singleElement))))
        return ZEL_PASS_ERROR(e);
    // Only formats a definition could have made: every storage and converter relies on them.
    if (size < 1 || type > uint32_t(kDataRaw) || (type != uint32_t(kDataFloat) && size != 1)
        || !isPlausibleCount(stream, size, kValueIndexBytes))
        return invalidData();
    // The cast cannot overflow, since isPlausibleCount has refused sizes above INT32_MAX.
    elementSize = int32_t(size);
    dataType = int32_t(type);

    converterNames.clear();
    minValues.clear();
    maxValues.clear();
    for (int32_t i = 0; i < elementSize; ++i) {
        CString converterName;
        double lo = 0.0;
        double hi = 0.0;
        if (!(step(readText(stream, converterName)) && step(readF64(stream, lo)) && step(readF64(stream, hi))))
            return ZEL_PASS_ERROR(e);
        converterNames.add(converterName);
        minValues.add(lo);
        maxValues.add(hi);
    }
    // parseConverterNames appends, so pointers from an earlier load must go first; otherwise they
    // would keep the low indices and be used in place of the new ones.
    converters.clear();
    if (CError* resolveError = parseConverterNames())
        return ZEL_PASS_ERROR(resolveError);

    stateNames.clear();
    shortStateNames.clear();
    uint32_t count = 0;
    if (CError* countError = readU32Traced(stream, count))
        return ZEL_PASS_ERROR(countError);
    // A count of 0 passes and leaves both state lists empty.
    if (!isPlausibleCount(stream, count, kStateBytes))
        return invalidData();
    for (uint32_t i = 0; i < count; ++i) {
        CString full;
        CString shortName;
        if (!(step(readText(stream, full)) && step(readText(stream, shortName))))
            return ZEL_PASS_ERROR(e);
        stateNames.add(full);
        shortStateNames.add(shortName);
    }

    switchValues.clear();
    switchNames.clear();
    if (CError* countError = readU32Traced(stream, count))
        return ZEL_PASS_ERROR(countError);
    if (!isPlausibleCount(stream, count, kSwitchBytes))
        return invalidData();
    // Value and word are added only after both were read, so the two arrays stay equal in length
    // even when a read fails.
    for (uint32_t i = 0; i < count; ++i) {
        double value = 0.0;
        CString word;
        if (!(step(readF64(stream, value)) && step(readText(stream, word))))
            return ZEL_PASS_ERROR(e);
        switchValues.add(value);
        switchNames.add(word);
    }

    // The default values get the format just read before their own data is loaded.
    defaultValues.setFormat(elementSize, dataType, singleGroup != 0, singleElement != 0);
    if (CError* loadError = defaultValues.load(stream))
        return ZEL_PASS_ERROR(loadError);
    // Counts the values of group 0: 4 elements of size 2 give 8. Without groups the count is 0 and
    // a null pointer goes along, so group 0 is never asked for when it does not exist.
    const int32_t n = defaultValues.getGroupCount() > 0 ? defaultValues.getElementCount(0) * elementSize : 0;
    defaultValues.setElementDefaults(n > 0 ? defaultValues.getValues(0) : nullptr, n, &defaultValues.getItems());
    return nullptr;
}

CError* CAudioParamInfo::createFromStream(CAudioParamInfo*& info, CInputStream* stream)
{
    // An object that the caller passes in is reused and loaded in place.
    if (info == nullptr)
        info = new CAudioParamInfo;
    if (CError* e = info->load(stream)) {
        // This also deletes an object that came from the caller, so it must be heap-allocated and
        // no other pointer to it may be used after a failure.
        delete info;
        info = nullptr;
        return ZEL_PASS_ERROR(e);
    }
    return nullptr;
}

// Looks up each name in the shared tree and appends the converter found. The tree keeps ownership,
// so the pointers are valid only as long as its objects are. Converters resolved before a failing
// name stay in the array.
CError* CAudioParamInfo::parseConverterNames()
{
    CObject* shared = CObject::getSharedObject();
    for (const CString* path : converterNames) {
        CObject* found = shared != nullptr && !path->isEmpty() ? shared->findObject(*path) : nullptr;
        // A dynamic_cast of null gives null, so the one test below covers a missing tree, an empty
        // name, an unknown path and an object of another class.
        auto* converter = dynamic_cast<CAudioParamConverter*>(found);
        if (converter == nullptr)
            return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                                 "@zelstr_CAudioParamInfo_parseConverterNames_ConverterNotFound Audio parameter "
                                 "converter '%1' not found.",
                                 *path);
        converters.add(converter);
    }
    // Later code indexes the converters up to elementSize, so too few is an error, while surplus
    // ones are accepted.
    if (converters.getCount() < elementSize)
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CAudioParamInfo_parseConverterNames_NotEnoughConverters Not enough converters "
                             "defined %1 (should be %2).",
                             CString::fromInt(converters.getCount()), CString::fromInt(elementSize));
    return nullptr;
}

// Needs elementSize, dataType and, for float data, the resolved converters, because each text is
// turned into a raw value by the converter of its own index.
CError* CAudioParamInfo::parseMinMaxValues(const CString& minText, const CString& maxText)
{
    minValues.clear();
    maxValues.clear();
    // Both texts are ignored here, and every index gets the range 0 to 8388608.
    if (dataType == kDataString || dataType == kDataRaw) {
        for (int32_t i = 0; i < elementSize; ++i) {
            minValues.add(0.0);
            maxValues.add(kItemIdLimit);
        }
        return nullptr;
    }
    CPtrArray<CString> parts;
    minText.split(parts, ' ', true, true);
    // Surplus entries are ignored: with element size 2, "0 0 5" uses the first two.
    if (parts.getCount() < elementSize)
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CAudioParamInfo_parseMinMaxValues_NotEnoughMin Not enough minimum values defined "
                             "%1 (should be %2).",
                             CString::fromInt(parts.getCount()), CString::fromInt(elementSize));
    for (int32_t i = 0; i < elementSize; ++i)
        minValues.add(converters[i]->textToRawValue(*this, i, *parts[i], nullptr));
    maxText.split(parts, ' ', true, true);
    if (parts.getCount() < elementSize)
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CAudioParamInfo_parseMinMaxValues_NotEnoughMax Not enough maximum values defined "
                             "%1 (should be %2).",
                             CString::fromInt(parts.getCount()), CString::fromInt(elementSize));
    for (int32_t i = 0; i < elementSize; ++i) {
        maxValues.add(converters[i]->textToRawValue(*this, i, *parts[i], nullptr));
        // Equal limits would leave a range of width zero, so they are refused. The comparison is
        // exact and made on the converted values, not on the texts.
        if (maxValues[i] == minValues[i])
            return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                                 "@zelstr_CAudioParamInfo_parseMinMaxValues_Zero Zero default min-max values "
                                 "difference detected in element %1.",
                                 CString::fromInt(i));
    }
    return nullptr;
}

// For example, "Sawtooth|Saw;Off" gives the names "Sawtooth" and "Off" with the short forms "Saw"
// and "Off". Short forms are cut to 7 characters, given or derived.
CError* CAudioParamInfo::parseStateNames(const CString& text)
{
    // An empty text is no error and leaves the lists as they are.
    if (text.isEmpty())
        return nullptr;
    if (text.charAt(0) == '@')
        return parseStateNamesFromAppData(text);
    CPtrArray<CString> states;
    text.split(states, ';', true, true);
    stateNames.clear();
    shortStateNames.clear();
    for (const CString* state : states) {
        CPtrArray<CString> pieces;
        state->split(pieces, '|', true, true);
        if (pieces.isEmpty()) {
            // Only "|" characters: the text itself, without a short form.
            stateNames.add(*state);
            shortStateNames.add(CString());
        } else if (pieces.getCount() == 1) {
            const CString full = pieces[0]->trimmed();
            stateNames.add(full);
            shortStateNames.add(full.mid(0, kShortStateNameLength));
        } else {
            stateNames.add(pieces[0]->trimmed());
            shortStateNames.add(pieces[1]->trimmed().mid(0, kShortStateNameLength));
        }
    }
    return nullptr;
}

// Loads the named item, reads a bank count and then the first bank, and makes one state from the
// name of each of its presets, in bank order.
CError* CAudioParamInfo::parseStateNamesFromAppData(const CString& text)
{
    // "@/item" is in the store of all the maker's products, "@item" in the product's own.
    const bool shared = text.length() > 1 && text.charAt(1) == '/';
    // "@/waves" looks up "waves" in the global store, and "@waves" looks up "waves" in the local
    // one. The slash is skipped along with the "@".
    CAppData* store = shared ? CAppGlobals::getAppDataGlobal() : CAppGlobals::getAppDataLocal();
    CByteArray data;
    if (store != nullptr)
        store->loadData(text.mid(shared ? 2 : 1), data, CAudioPresetBank::listContainerId, false);
    // A missing store ends here too, because data then stays empty.
    if (data.getSize() == 0)
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CAudioParamInfo_parseStateNames_NoData No state names data available in '%1'.",
                             text);
    CMemoryReader reader(data.getData(), data.getSize());
    uint32_t bankCount = 0;
    if (CError* e = readU32Traced(&reader, bankCount))
        return ZEL_PASS_ERROR(e);
    // A list without banks counts as having no states, not as an error.
    if (bankCount == 0)
        return nullptr;
    CAudioPresetBank bank;
    // The bank is a local object, so the names are taken over before it goes out of scope. Banks
    // after the first are not read.
    if (CError* e = bank.read(&reader))
        return ZEL_PASS_ERROR(e);
    for (const CAudioPreset* preset : bank.getPresets())
        addStateFromPresetName(preset->getName(), stateNames, shortStateNames);
    return nullptr;
}

bool CAudioParamInfo::findSwitchValue(const CString& text, double& value) const
{
    // The text must equal the first switch word exactly. On a mismatch value is left untouched, so
    // the caller can go on to read the text in another way.
    if (switchValues.isEmpty() || switchNames.isEmpty() || !(text == *switchNames[0]))
        return false;
    value = switchValues[0];
    return true;
}

bool CAudioParamInfo::findSwitchName(CString& text, double value) const
{
    if (switchValues.isEmpty() || switchNames.isEmpty())
        return false;
    const double v = switchValues[0];
    const double difference = std::fabs(value - v);
    // The tolerance is 0.5 percent of the switch value, but at least 0.005: for 100, a value of
    // 99.6 matches and 99.4 does not, while for 0 the fixed 0.005 decides. The negated form also
    // turns away NaN, for which both comparisons are false.
    if (!(difference < 0.005 * v || difference < 0.005))
        return false;
    text = *switchNames[0];
    return true;
}

} // namespace zel
