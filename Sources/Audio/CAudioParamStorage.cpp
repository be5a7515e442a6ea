/*
 * Holds the values of a parameter as groups of elements, each element being elementSize doubles,
 * and moves them in and out as update records, data sets and default-value text. Text and raw
 * elements keep the id of an entry in items as their double, so copying such an element between
 * storages means copying the item and taking its new id. The format has to be set, by setFormat,
 * an all-groups record or default text, before records for single groups are accepted. Group
 * count, element counts and value arrays describe the same groups and are changed together.
 * Readers check sizes before they allocate and change their target last.
 */
#include "Audio/CAudioParamStorage.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "Audio/CAudioParamDataItem.h"
#include "Audio/CAudioParamDataItemRaw.h"
#include "Audio/CAudioParamDataItemString.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioParamUpdate.h"
#include "Audio/CAudioParamUpdateBuffer.h"
#include "Audio/CAudioWrapperSetup.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "Core/CByteArray.h"
#include "Core/CByteOrder.h"
#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/COutputStream.h"
#include "Core/CString.h"
#include "Core/CWriteSeqBuffer.h"
#include "Other/MessageValues.h"

namespace zel {

namespace {

// Values are written as the host holds them.
static_assert(std::endian::native == std::endian::little, "stored f64 values are little-endian");

// Largest value array in bytes that any group or record may reach: sizes stay below 2^31.
constexpr int64_t kMaxValueBytes = int64_t(1) << 31;

using msg::readU32;
using msg::writeU32;

CError* readI32(CInputStream* stream, int32_t& value)
{
    // The word is reinterpreted as signed, so 0xFFFFFFFF arrives as -1; callers therefore test
    // counts for being negative. The value means something only when no error is returned.
    uint32_t word = 0;
    CError* error = readU32(stream, word);
    value = static_cast<int32_t>(word);
    return error;
}

// Bytes that count values of one element size take, counted at least one value an element
// so that an element count is never free.
int64_t valueBytes(int64_t elements, int32_t elementSize)
{
    // Three elements of size 2 give 3 * 2 * 8 = 48 bytes, and three of size 0 still give 24. The
    // product is formed in 64 bits so that it can be compared with the limit before anything is
    // narrowed.
    return elements * std::max(elementSize, 1) * int64_t(sizeof(double));
}

// The caller passes its own __LINE__, so that the shared message still tells which check failed.
CError* invalidData(int32_t line)
{
    return addError(nullptr, ZEL_SOURCE_PATH, line, CString::emptyString,
                    "@zelstr_CAudioParamStorage_InvalidData Unsupported file or file read error.");
}

void setArrayCount(CArray<double>& array, int32_t count)
{
    // Capacity is raised through growCapacity before the count is set. Each caller writes the
    // added slots itself, so nothing may rely on what they hold after this call.
    if (array.getCapacity() < count)
        array.setCapacity(growCapacity(array.getCapacity(), count));
    array.setCount(count);
}

// Reads n f64 values into values. From a stream that cannot tell its length the array grows as
// the values arrive, so that a damaged count costs memory only as far as the bytes exist.
CError* readValues(CInputStream* stream, CArray<double>& values, int32_t n)
{
    constexpr int32_t kFirstStep = 1 << 16;
    const bool grow = stream->knownBytesLeft() < 0;
    int32_t done = 0;
    while (done < n) {
        // With an unknown stream length and n = 200000 the steps are 65536, 65536 and 68928: each
        // step at most doubles what has already arrived. With a known length everything is read in
        // one step, since the caller has compared the size with the bytes left.
        const int32_t step = grow ? std::min(n - done, std::max(done, kFirstStep)) : n - done;
        setArrayCount(values, done + step);
        // The byte count fits int32_t because load keeps a group's values below kMaxValueBytes
        // before it calls here.
        if (CError* error = stream->read(values.data() + done, step * int32_t(sizeof(double))))
            return error;
        done += step;
    }
    return nullptr;
}

} // namespace

static_assert(CAudioParamStorage::kMaxGroupCount == CAudioWrapperSetup::kMaxGroupCount,
              "a parameter has at most one group per channel group");

int32_t CAudioParamStorage::maxGroupCount(bool oneGroup) noexcept
{
    // load and isStorable both take their group limit from here, so data sets and records are held
    // to the same number.
    return oneGroup ? 1 : kMaxGroupCount;
}

bool CAudioParamStorage::isStorable(const CAudioParamUpdate& record) noexcept
{
    // The all-groups number lies outside the normal range and is let through first; other groups
    // must be from 0 up to the limit that the record's own singleGroup flag gives.
    if (record.group != CAudioParamUpdate::allGroups
        && (record.group < 0 || record.group >= maxGroupCount(record.singleGroup)))
        return false;
    // Only float values can be non-finite in a way that matters here, so item records and records
    // with nothing to scan pass. True does not promise that the record gets stored: storeUpdate
    // still drops one that has a count but no values.
    if (record.dataType != dataFloat || record.values == nullptr || record.elementCount <= 0
        || record.elementSize <= 0)
        return true;
    // The product is taken in 64 bits, as the record's two counts have not been limited at this
    // point.
    const int64_t n = int64_t(record.elementCount) * record.elementSize;
    for (int64_t i = 0; i < n; ++i)
        if (!std::isfinite(record.values[i]))
            return false;
    return true;
}

CAudioParamStorage::~CAudioParamStorage() = default;

// --- update records ------------------------------------------------------------------

CError* CAudioParamStorage::writeUpdate(const CAudioParamUpdate& record, COutputStream* stream)
{
    // Eight words in the order in which readUpdate takes them back: group, first element, element
    // count, truncate, element size, data type, single group, single element. A change to this
    // layout has to be made in both methods.
    uint8_t header[32];
    storeU32(header, static_cast<uint32_t>(record.group));
    storeU32(header + 4, static_cast<uint32_t>(record.firstElement));
    storeU32(header + 8, static_cast<uint32_t>(record.elementCount));
    storeU32(header + 12, record.truncate ? 1 : 0);
    storeU32(header + 16, static_cast<uint32_t>(record.elementSize));
    storeU32(header + 20, static_cast<uint32_t>(record.dataType));
    storeU32(header + 24, record.singleGroup ? 1 : 0);
    storeU32(header + 28, record.singleElement ? 1 : 0);
    const int32_t count = std::max(record.elementCount, 0);
    // What readUpdate refuses is not written: elements without values, or values that are not there.
    if (count > 0 && (record.elementSize < 1 || record.values == nullptr))
        return invalidData(__LINE__);
    if (CError* error = stream->write(header, 32))
        return ZEL_PASS_ERROR(error);
    if (record.dataType == dataFloat) {
        const int64_t bytes = valueBytes(count, record.elementSize);
        // Staying below the limit is what makes the narrowing of bytes to int32_t in the write
        // lossless.
        if (bytes >= kMaxValueBytes)
            return invalidData(__LINE__);
        if (bytes > 0)
            if (CError* error = stream->write(record.values, static_cast<int32_t>(bytes)))
                return ZEL_PASS_ERROR(error);
        return nullptr;
    }
    // The items travel renumbered 1, 2, ... in element order, whatever ids the writer uses.
    CAudioParamStorage fresh;
    // A temporary storage with one value an element does the renumbering: source ids 7 and 3 go
    // out as 1 and 2. An id that the source does not know, or a record without items, yields an
    // empty item, so each id written names an item that follows.
    fresh.setFormat(1, record.dataType, false, false);
    static const CAudioParamData noItems;
    const CAudioParamData& source = record.items != nullptr ? *record.items : noItems;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t id = fresh.copyItemFrom(CAudioParamData::idFromValue(record.values[i]), source);
        if (CError* error = writeU32(stream, static_cast<uint32_t>(id)))
            return ZEL_PASS_ERROR(error);
    }
    // The items come after the ids here, whereas save puts them first; readUpdate depends on this
    // order.
    if (CError* error = fresh.items.save(stream))
        return ZEL_PASS_ERROR(error);
    return nullptr;
}

CError* CAudioParamStorage::readUpdate(CAudioParamUpdateBuffer& buffer, CInputStream* stream,
                                       CAudioParamUpdate& record, const void* sender)
{
    uint32_t words[8];
    for (uint32_t& word : words)
        if (CError* error = readU32(stream, word))
            return ZEL_PASS_ERROR(error);
    // The fields are collected in a local record, and the caller's record and buffer are touched
    // only at the end, so a failed read leaves both as they were.
    CAudioParamUpdate read;
    read.group = static_cast<int32_t>(words[0]);
    read.firstElement = static_cast<int32_t>(words[1]);
    read.elementCount = static_cast<int32_t>(words[2]);
    read.truncate = words[3] != 0;
    read.sender = sender;
    read.elementSize = static_cast<int32_t>(words[4]);
    read.dataType = static_cast<int32_t>(words[5]);
    read.singleGroup = words[6] != 0;
    read.singleElement = words[7] != 0;

    // Everything that sizes memory here or in storeUpdate is checked before it is used: the
    // group below the all-groups number, counts not negative, their values within the bytes
    // left, and the group the record reaches below 2^31 bytes.
    const bool itemType = read.dataType == dataString || read.dataType == dataRaw;
    if (read.dataType != dataFloat && !itemType)
        return invalidData(__LINE__);
    // Elements have at least one value each: a record of elements of size 0 has nothing to
    // carry them.
    if (read.group < 0 || read.group > CAudioParamUpdate::allGroups || read.firstElement < 0
        || read.elementCount < 0 || read.elementSize < 0 || (itemType && read.elementSize != 1)
        || (read.elementSize == 0 && read.elementCount > 0))
        return invalidData(__LINE__);
    // Widened to 64 bits because the sum with firstElement and the product with the element size
    // could overflow int32_t before the reach has been checked.
    const int64_t count = read.elementCount;
    if ((int64_t(read.firstElement) + count) * std::max(read.elementSize, 1) > kMaxRecordReach)
        return invalidData(__LINE__);
    // An item element takes four bytes in the stream, its id, but a double of eight bytes in
    // memory. What has to fit the bytes left is the stream size.
    const int64_t streamBytes = itemType ? count * 4 : valueBytes(count, read.elementSize);
    if (stream->exceedsBytesLeft(streamBytes))
        return invalidData(__LINE__);

    // The reach check above also covers this product, so it is formed in int32_t without overflow.
    const int32_t valueCount = read.elementSize * read.elementCount;
    CArray<double> values;
    setArrayCount(values, valueCount);
    CAudioParamData items;
    if (!itemType) {
        if (valueCount > 0)
            if (CError* error = stream->read(values.data(), valueCount * int32_t(sizeof(double))))
                return ZEL_PASS_ERROR(error);
    } else {
        CArray<uint32_t> ids;
        ids.setCapacity(read.elementCount);
        ids.setCount(read.elementCount);
        if (read.elementCount > 0)
            if (CError* error = stream->read(ids.data(), read.elementCount * 4))
                return ZEL_PASS_ERROR(error);
        if (CError* error = items.load(stream))
            return ZEL_PASS_ERROR(error);
        // The ids were read before the items, so they can be checked only now. An id without an
        // item is refused here, since later code would quietly turn it into an empty item.
        for (int32_t i = 0; i < read.elementCount; ++i) {
            const int32_t id = static_cast<int32_t>(loadU32(reinterpret_cast<const uint8_t*>(&ids[i])));
            if (items.getItem(id) == nullptr)
                return invalidData(__LINE__);
            values[i] = double(id);
        }
    }
    // From here nothing can fail. The record's pointers lead into the buffer, so the record is
    // usable only while the buffer lives and is not filled again.
    buffer.items.swap(items);
    buffer.values = static_cast<CArray<double>&&>(values);
    read.values = valueCount > 0 ? buffer.values.data() : nullptr;
    read.items = &buffer.items;
    record = read;
    return nullptr;
}

// --- format and groups -------------------------------------------------------------

void CAudioParamStorage::setFormat(int32_t size, int32_t type, bool oneGroup, bool oneElement)
{
    // The groups go first, while elementSize and dataType still describe the old values:
    // deleteItems uses both to find the item ids. Assigning the new format earlier would make it
    // read the old arrays wrongly.
    setGroupCount(0);
    items.clear();
    elementDefaults.clear();
    elementSize = size;
    dataType = type;
    singleGroup = oneGroup ? 1 : 0;
    singleElement = oneElement ? 1 : 0;
    formatValid = 1;
}

// The format stays valid, so records of the same format are still accepted afterwards. As the
// defaults are gone too, gaps are then filled with zeros or empty items.
void CAudioParamStorage::clear()
{
    setGroupCount(0);
    items.clear();
    elementDefaults.clear();
}

// The storage keeps its two flags as numbers and the record has them as bool, hence the
// comparisons with 0. All four properties have to agree, as storeUpdate copies values without
// converting them.
bool CAudioParamStorage::hasFormatOf(const CAudioParamUpdate& record) const noexcept
{
    return record.elementSize == elementSize && record.dataType == dataType
        && record.singleGroup == (singleGroup != 0) && record.singleElement == (singleElement != 0);
}

void CAudioParamStorage::prefetchGroup(int32_t group, int32_t level) const noexcept
{
    // The levels are meant to be called in rising order with other work in between: each one reads
    // only what the level before has requested, first the object, then the group arrays, then the
    // array object, and last its values. Calling a high level at once would wait for memory
    // itself.
    if (level == 0) {
        // The fields up to the group arrays span two lines.
        __builtin_prefetch(this);
        __builtin_prefetch(reinterpret_cast<const char*>(this) + 64);
        return;
    }
    // The later levels index the group arrays, so a storage without format or a group that does
    // not exist is left alone.
    if (formatValid == 0 || group < 0 || group >= groupCount)
        return;
    if (level == 1) {
        __builtin_prefetch(groupValues.begin() + group);
        __builtin_prefetch(groupElementCounts.begin() + group);
    } else if (level == 2) {
        __builtin_prefetch(groupValues[group]);
    } else {
        __builtin_prefetch(groupValues[group]->data());
    }
}

// Tells whether storing the record would leave the group's contents as they are. An all-groups
// record is answered with false because storing it also resets the format and the defaults; an
// empty record is answered with false as well.
bool CAudioParamStorage::holdsUpdate(const CAudioParamUpdate& record) const noexcept
{
    const int32_t group = record.group;
    if (group == CAudioParamUpdate::allGroups || formatValid == 0 || !hasFormatOf(record) || group < 0 ||
        group >= groupCount || record.firstElement < 0 || record.elementCount <= 0 || record.values == nullptr)
        return false;
    const int32_t count = groupElementCounts[group];
    const int64_t end = int64_t(record.firstElement) + record.elementCount;
    // With 5 elements held, a truncating record of 3 elements from index 2 ends at 5 and may
    // match. One of 2 elements ends at 4 and would cut the group, so it counts as a change.
    if (end > count || (record.truncate && end != count))
        return false;
    const double* held = groupValues[group]->data() + int64_t(record.firstElement) * elementSize;
    // The comparison is by bits: 0.0 and -0.0 count as different, and a NaN equals a NaN of the
    // same bits. A false difference only costs a store.
    if (!isItemStorage())
        return std::memcmp(held, record.values, size_t(record.elementCount) * size_t(elementSize) * sizeof(double)) ==
               0;
    if (record.items == nullptr)
        return false;
    for (int32_t i = 0; i < record.elementCount; ++i) {
        // Ids are private to each item table, so equal texts can have different ids here and in
        // the record. The items' contents are compared instead.
        const CAudioParamDataItem* a = items.getItem(CAudioParamData::idFromValue(held[i]));
        const CAudioParamDataItem* b = record.items->getItem(CAudioParamData::idFromValue(record.values[i]));
        if (a == nullptr || b == nullptr || a->getType() != b->getType())
            return false;
        if (a->getType() == CAudioParamDataItem::typeString) {
            if (!(static_cast<const CAudioParamDataItemString*>(a)->getText() ==
                  static_cast<const CAudioParamDataItemString*>(b)->getText()))
                return false;
        } else if (a->getType() == CAudioParamDataItem::typeRaw) {
            const CByteArray& x = static_cast<const CAudioParamDataItemRaw*>(a)->getBytes();
            const CByteArray& y = static_cast<const CAudioParamDataItemRaw*>(b)->getBytes();
            if (x.getSize() != y.getSize() ||
                (x.getSize() > 0 && std::memcmp(x.getData(), y.getData(), size_t(x.getSize())) != 0))
                return false;
        } else {
            return false;
        }
    }
    return true;
}

int32_t CAudioParamStorage::getElementCount(int32_t group) const noexcept
{
    // A group that does not exist counts as empty; parseDefValuesWith relies on this when it asks
    // for group 0.
    return group >= 0 && group < groupCount ? groupElementCounts[group] : 0;
}

const double* CAudioParamStorage::getValues(int32_t group) const noexcept
{
    // An empty group gives null just like a missing one. The pointer is into the group's own
    // array, so it must not be kept across a call that resizes or replaces the group.
    if (group < 0 || group >= groupCount || groupValues[group]->isEmpty())
        return nullptr;
    return groupValues[group]->data();
}

// Meaningful only for text and raw storage, where the first value of an element is its id. Neither
// index is checked, so callers pass elements that exist.
int32_t CAudioParamStorage::elementId(int32_t group, int32_t element) const noexcept
{
    return CAudioParamData::idFromValue((*groupValues[group])[element * elementSize]);
}

int32_t CAudioParamStorage::addEmptyItem()
{
    return dataType == dataRaw ? items.addRaw() : items.addString(CString::emptyString);
}

int32_t CAudioParamStorage::copyItemFrom(int32_t id, const CAudioParamData& source)
{
    // copyItem answers 0 when there is nothing to copy, and an empty item takes its place.
    // Elements therefore get an id of this storage even when the source id is unknown.
    const int32_t copied = items.copyItem(id, source);
    return copied != 0 ? copied : addEmptyItem();
}

// Covers the elements from "from" up to but not including "to", which must not exceed the element
// count. The ids are read from the values, so this has to run before those values are overwritten
// or cut off.
void CAudioParamStorage::deleteItems(int32_t group, int32_t from, int32_t to)
{
    if (!isItemStorage())
        return;
    for (int32_t e = from; e < to; ++e)
        items.removeItem(elementId(group, e));
}

// Changes sizes only. When shrinking, the caller has to remove the items of the dropped elements
// beforehand; when growing, it has to fill the new elements afterwards.
void CAudioParamStorage::resizeGroup(int32_t group, int32_t count)
{
    setArrayCount(*groupValues[group], count * elementSize);
    groupElementCounts[group] = count;
}

void CAudioParamStorage::fillWithDefaults(int32_t group, int32_t from, int32_t to)
{
    double* values = groupValues[group]->data();
    // elementDefaults holds plain doubles, so 6 of them with an element size of 2 are the defaults
    // of 3 elements. A size of 0 means no defaults and avoids the division.
    const int32_t defaultCount = elementSize > 0 ? elementDefaults.getCount() / elementSize : 0;
    for (int32_t e = from; e < to; ++e) {
        double* element = values + int64_t(e) * elementSize;
        if (defaultCount == 0) {
            // Without defaults a float element is zero and an item element gets an empty item.
            std::fill(element, element + elementSize, 0.0);
            // The id must name a real item, because a zero left here would not be one that the
            // item table handed out.
            if (isItemStorage())
                element[0] = addEmptyItem();
            continue;
        }
        // An element with a default of its own takes it, and the ones beyond take the first: with
        // 2 default elements, element 1 uses slice 1 and element 5 uses slice 0. Item storages
        // copy the item for each element, so that removing one element later does not take the
        // item from another.
        const double* slice = elementDefaults.data() + int64_t(e < defaultCount ? e : 0) * elementSize;
        if (isItemStorage())
            element[0] = copyItemFrom(CAudioParamData::idFromValue(slice[0]), items);
        else
            std::copy(slice, slice + elementSize, element);
    }
}

// Makes the groups and their memory ahead of time, so that copyFloatValues can work without
// allocating. The second argument counts doubles, not elements: room for 100 holds 50 elements of
// size 2.
void CAudioParamStorage::reserveCopyRoom(int32_t groups, int32_t values)
{
    setGroupCount(groups);
    for (int32_t g = 0; g < groups; ++g)
        if (groupValues[g]->getCapacity() < values)
            groupValues[g]->setCapacity(values);
    if (elementDefaults.getCapacity() < values)
        elementDefaults.setCapacity(values);
    // The arrays stay made but the storage reports no groups until copyFloatValues fills them.
    groupCount = 0;
}

bool CAudioParamStorage::copyFloatValues(const CAudioParamStorage& source) noexcept
{
    // The groups stay made (groupValues) however many the copy holds: a storage that drops
    // groups gives their memory back.
    formatValid = 0;
    // The storage is marked as empty and without format before any check, so a refused copy leaves
    // no mix of old and new values that could be read as valid.
    groupCount = 0;
    // Text and raw sources are refused because only the doubles are copied, and their ids would
    // name items that this storage does not have.
    if (!source.isFormatValid() || source.isItemStorage() || source.groupCount > groupValues.getCount() ||
        source.elementDefaults.getCount() > elementDefaults.getCapacity())
        return false;
    // The capacity of all groups is checked before the first one is written, as setCount below
    // must stay within the memory reserved.
    for (int32_t g = 0; g < source.groupCount; ++g)
        if (source.groupValues[g]->getCount() > groupValues[g]->getCapacity())
            return false;
    elementSize = source.elementSize;
    dataType = source.dataType;
    singleGroup = source.singleGroup;
    singleElement = source.singleElement;
    for (int32_t g = 0; g < source.groupCount; ++g) {
        const CArray<double>& from = *source.groupValues[g];
        groupValues[g]->setCount(from.getCount());
        std::copy(from.data(), from.data() + from.getCount(), groupValues[g]->data());
        groupElementCounts[g] = source.groupElementCounts[g];
    }
    elementDefaults.setCount(source.elementDefaults.getCount());
    std::copy(source.elementDefaults.data(), source.elementDefaults.data() + source.elementDefaults.getCount(),
              elementDefaults.data());
    // Group count and format flag are set last, after the values that they declare present.
    groupCount = source.groupCount;
    formatValid = 1;
    return true;
}

int32_t CAudioParamStorage::setGroupCount(int32_t count)
{
    // A negative count is treated as 0, which removes all groups.
    if (count < 0)
        count = 0;
    if (count == groupCount)
        return groupCount;
    if (count < groupCount) {
        // The items are removed while the value arrays still exist, since the ids are found in
        // them; after the resize they would stay in the table with nothing naming them.
        for (int32_t g = groupCount - 1; g >= count; --g)
            deleteItems(g, 0, groupElementCounts[g]);
        groupValues.resize(count);
        groupElementCounts.setCount(count);
    } else {
        groupValues.resize(count);
        if (groupElementCounts.getCapacity() < count)
            groupElementCounts.setCapacity(growCapacity(groupElementCounts.getCapacity(), count));
        // New groups start with no elements; defaults are filled in only when storeUpdate writes
        // beyond the end of a group.
        for (int32_t g = groupCount; g < count; ++g)
            groupElementCounts.add(0);
    }
    groupCount = count;
    return groupCount;
}

void CAudioParamStorage::setElementDefaults(const double* values, int32_t count,
                                            const CAudioParamData* sourceItems)
{
    // The old defaults' items are left in place: after parseDefValues they are group 0's.
    elementDefaults.clear();
    // count is the number of doubles, elements times element size. A count of 0 or missing values
    // leaves the storage without defaults.
    if (count <= 0 || values == nullptr)
        return;
    setArrayCount(elementDefaults, count);
    static const CAudioParamData noItems;
    for (int32_t i = 0; i < count; ++i) {
        // The items are copied, so the defaults have ids of their own in this storage and do not
        // depend on the record that brought them.
        if (isItemStorage())
            elementDefaults[i] = copyItemFrom(CAudioParamData::idFromValue(values[i]),
                                              sourceItems != nullptr ? *sourceItems : noItems);
        else
            elementDefaults[i] = values[i];
    }
}

void CAudioParamStorage::storeUpdate(const CAudioParamUpdate& record)
{
    // Records made in code are held to what readUpdate enforces for records from outside.
    if (record.firstElement < 0 || record.elementCount < 0
        || (record.elementCount > 0 && record.values == nullptr)
        || valueBytes(int64_t(record.firstElement) + record.elementCount, record.elementSize) >= kMaxValueBytes)
        return;
    int32_t group = record.group;
    // An all-groups record starts the storage afresh: it sets the format, drops all groups, turns
    // its values into the element defaults and then stores the same values in group 0.
    if (group == CAudioParamUpdate::allGroups) {
        setFormat(record.elementSize, record.dataType, record.singleGroup, record.singleElement);
        setElementDefaults(record.values, record.elementSize * record.elementCount, record.items);
        group = 0;
    } else if (formatValid == 0 || !hasFormatOf(record) || group < 0 || group > CAudioParamUpdate::allGroups) {
        // A record of another format, or one that arrives before any format is set, is dropped
        // without a report.
        return;
    }
    // Groups in between are made empty: with 2 groups, a record for group 4 makes 5, and groups 2
    // and 3 have no elements.
    if (group >= groupCount)
        setGroupCount(group + 1);

    const int32_t first = record.firstElement;
    int32_t count = groupElementCounts[group];
    // A gap is closed with defaults first: with 2 elements held and a record starting at 5,
    // elements 2, 3 and 4 are filled. From here on first is at most count, which the deletion
    // below needs.
    if (first > count) {
        resizeGroup(group, first);
        fillWithDefaults(group, count, first);
        count = first;
    }
    const int32_t end = first + record.elementCount;
    // With 6 elements held, a record of 2 elements from index 2 replaces the items of elements 2
    // and 3. With truncate it removes those of 2 to 5, and the group then ends at 4 elements. This
    // must precede the resize, which may cut off the ids.
    deleteItems(group, first, record.truncate ? count : std::min(end, count));
    if (end > count || record.truncate)
        resizeGroup(group, end);

    // The pointer is taken after the last resize, as growing may move the array.
    double* values = groupValues[group]->data();
    if (!isItemStorage()) {
        if (record.elementCount > 0)
            std::memcpy(values + int64_t(first) * elementSize, record.values,
                        size_t(record.elementCount) * size_t(elementSize) * sizeof(double));
        return;
    }
    static const CAudioParamData noItems;
    const CAudioParamData& source = record.items != nullptr ? *record.items : noItems;
    for (int32_t i = 0; i < record.elementCount; ++i)
        values[first + i] = copyItemFrom(CAudioParamData::idFromValue(record.values[i]), source);
}

// --- data sets ---------------------------------------------------------------------

CError* CAudioParamStorage::save(COutputStream* stream, int32_t group) const
{
    // -1 stands for all groups. The check is needed because the group indexes the arrays below.
    if (group < -1 || group >= groupCount)
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CAudioParamStorage_save_InvalidGroup Unsupported file or file read error.");
    // A single group is written as a data set of one group, so loading it puts it into group 0
    // whatever its number was here.
    const int32_t first = group < 0 ? 0 : group;
    const int32_t end = group < 0 ? groupCount : group + 1;
    uint8_t header[16];
    // Four words that load reads in this order: version, element size, data type, number of
    // groups.
    storeU32(header, dataSetVersion);
    storeU32(header + 4, static_cast<uint32_t>(elementSize));
    storeU32(header + 8, static_cast<uint32_t>(dataType));
    storeU32(header + 12, static_cast<uint32_t>(end - first));
    if (CError* error = stream->write(header, 16))
        return ZEL_PASS_ERROR(error);

    if (!isItemStorage()) {
        for (int32_t g = first; g < end; ++g) {
            const int32_t count = groupElementCounts[g];
            if (CError* error = writeU32(stream, static_cast<uint32_t>(count)))
                return ZEL_PASS_ERROR(error);
            if (count > 0 && elementSize > 0)
                if (CError* error = stream->write(groupValues[g]->data(), count * elementSize * int32_t(sizeof(double))))
                    return ZEL_PASS_ERROR(error);
        }
        return nullptr;
    }
    // The saved items are numbered from 1 in element order, group after group, and come
    // before the counts and ids that name them.
    CAudioParamStorage fresh;
    // Copying through a temporary storage gives the dense numbering and leaves out items that no
    // saved element names, such as those that only the defaults use.
    fresh.setFormat(1, dataType, false, false);
    // The ids are known only once the items are copied, yet the items have to be written first, so
    // counts and ids wait in this buffer.
    CWriteSeqBuffer ids;
    for (int32_t g = first; g < end; ++g) {
        const int32_t count = groupElementCounts[g];
        uint8_t word[4];
        storeU32(word, static_cast<uint32_t>(count));
        ids.write(word, 4);
        for (int32_t e = 0; e < count; ++e) {
            storeU32(word, static_cast<uint32_t>(fresh.copyItemFrom(elementId(g, e), items)));
            ids.write(word, 4);
        }
    }
    if (CError* error = fresh.items.save(stream))
        return ZEL_PASS_ERROR(error);
    if (CError* error = ids.writeTo(stream))
        return ZEL_PASS_ERROR(error);
    return nullptr;
}

int32_t CAudioParamStorage::replaceNonFinite(double* values, int32_t elements) const noexcept
{
    // Counts single values, not elements; load adds the results up for its caller.
    int32_t replaced = 0;
    const int32_t defaultCount = elementSize > 0 ? elementDefaults.getCount() / elementSize : 0;
    for (int32_t e = 0; e < elements; ++e) {
        double* element = values + int64_t(e) * elementSize;
        for (int32_t v = 0; v < elementSize; ++v) {
            if (std::isfinite(element[v]))
                continue;
            double d = 0.0;
            // The default for the same place in the element is used: with size 2 and defaults 1
            // and 2, a bad second value in element 3 becomes 2, because elements without a default
            // of their own take the first.
            if (defaultCount > 0)
                d = elementDefaults[(e < defaultCount ? e : 0) * elementSize + v];
            // A default can itself be non-finite, and then 0 is used, so the value is finite in
            // each case.
            element[v] = std::isfinite(d) ? d : 0.0;
            ++replaced;
        }
    }
    return replaced;
}

CError* CAudioParamStorage::load(CInputStream* stream, int32_t* replaced)
{
    uint32_t version = 0;
    if (CError* error = readU32(stream, version))
        return ZEL_PASS_ERROR(error);
    if (version != dataSetVersion)
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CAudioParamStorage_load_VersionError Unsupported data set version %1.",
                             CString::fromInt64(version));
    int32_t size = 0;
    int32_t type = 0;
    if (CError* error = readI32(stream, size))
        return ZEL_PASS_ERROR(error);
    if (CError* error = readI32(stream, type))
        return ZEL_PASS_ERROR(error);
    // The stream does not set the format. The storage must already have the same element size and
    // type, otherwise the values could not be laid out as its users expect.
    if (size != elementSize || type != dataType)
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CAudioParamStorage_load_FormatError Unsupported storage format (esize=%1, dtype=%2; should be: esize=%3, dtype=%4).",
                             CString::fromInt(size), CString::fromInt(type), CString::fromInt(elementSize),
                             CString::fromInt(dataType));
    int32_t groups = 0;
    if (CError* error = readI32(stream, groups))
        return ZEL_PASS_ERROR(error);
    // A parameter has one group, or one per channel group; every group takes at least its
    // four-byte count.
    if (groups < 0 || groups > maxGroupCount(singleGroup != 0) || stream->exceedsBytesLeft(int64_t(groups) * 4))
        return invalidData(__LINE__);

    // Everything is read into the side before the storage changes, so a failed load leaves
    // the values as they were.
    CAudioParamData readItems;
    if (isItemStorage())
        if (CError* error = readItems.load(stream))
            return ZEL_PASS_ERROR(error);
    CPtrArray<CArray<double>> newValues;
    CArray<int32_t> newCounts;
    newValues.resize(groups);
    newCounts.setCapacity(groups);
    int32_t nonFinite = 0;
    int64_t itemElements = 0;
    for (int32_t g = 0; g < groups; ++g) {
        int32_t count = 0;
        if (CError* error = readI32(stream, count))
            return ZEL_PASS_ERROR(error);
        // Here the bytes are those in the stream, four for an item id, while the check below also
        // limits the memory that the elements will take as doubles.
        const int64_t bytes = isItemStorage() ? int64_t(count) * 4 : valueBytes(count, elementSize);
        // Each text or raw element has an item of its own, as save writes them: elements that
        // share items would make many heap items of a few bytes.
        itemElements += count;
        if (count < 0 || valueBytes(count, elementSize) >= kMaxValueBytes || stream->exceedsBytesLeft(bytes)
            || (isItemStorage() && itemElements > readItems.getCount()))
            return invalidData(__LINE__);
        newCounts.add(count);
        CArray<double>& values = *newValues[g];
        if (!isItemStorage()) {
            // The product fits int32_t because the byte size of the group was found to be below
            // kMaxValueBytes.
            if (CError* error = readValues(stream, values, count * elementSize))
                return ZEL_PASS_ERROR(error);
            nonFinite += replaceNonFinite(values.data(), count);
            continue;
        }
        // The values are added one at a time, and each id has to name an item that was read. These
        // are still ids of readItems and are exchanged for ids of this storage further down.
        for (int32_t e = 0; e < count; ++e) {
            int32_t id = 0;
            if (CError* error = readI32(stream, id))
                return ZEL_PASS_ERROR(error);
            if (readItems.getItem(id) == nullptr)
                return invalidData(__LINE__);
            values.add(double(id));
            // Only the first value of an item element carries the id; the rest are zero so that
            // the array keeps elementSize values an element.
            for (int32_t v = 1; v < elementSize; ++v)
                values.add(0.0);
        }
    }
    // Set only when the whole stream has been read, so after an error the caller's number is
    // unchanged.
    if (replaced != nullptr)
        *replaced = nonFinite;

    // The new elements take new ids that continue this storage's numbering; the element
    // defaults keep their items.
    setGroupCount(0);
    if (isItemStorage())
        for (int32_t g = 0; g < groups; ++g)
            for (int32_t e = 0; e < newCounts[g]; ++e) {
                // The slot first holds an id of readItems and then the id of the copy in items.
                // This has to happen before readItems goes out of scope at the end of load.
                double& slot = (*newValues[g])[e * elementSize];
                slot = copyItemFrom(CAudioParamData::idFromValue(slot), readItems);
            }
    groupValues = static_cast<CPtrArray<CArray<double>>&&>(newValues);
    groupElementCounts = static_cast<CArray<int32_t>&&>(newCounts);
    // The count is assigned directly, as the arrays moved in already hold these groups;
    // setGroupCount would try to make them again.
    groupCount = groups;
    return nullptr;
}

// --- limits and defaults -----------------------------------------------------------

namespace {

// The converter of the value index reads the token; an index without converter has no values.
bool convertToken(void* context, const CString& token, int32_t valueIndex, double* value)
{
    // The context must be the CAudioParamInfo that the two wrappers below pass in; nothing checks
    // the type.
    const CAudioParamInfo& info = *static_cast<const CAudioParamInfo*>(context);
    if (valueIndex < 0 || valueIndex >= info.converters.getCount() || info.converters[valueIndex] == nullptr)
        return false;
    // Starts as false, so a converter that does not report success counts as having failed.
    bool ok = false;
    *value = info.converters[valueIndex]->textToValue(info, valueIndex, token, &ok);
    return ok;
}

} // namespace

void CAudioParamStorage::clampValues(const CAudioParamInfo& info)
{
    // A bound applies only where both a minimum and a maximum exist, hence the smaller of the two
    // counts.
    clampValuesBetween(info.minValues.data(), info.maxValues.data(),
                       std::min(info.minValues.getCount(), info.maxValues.getCount()));
}

void CAudioParamStorage::clampValues(double* values, int32_t elements, int32_t size, const CAudioParamInfo& info) noexcept
{
    const int32_t count = std::min(info.minValues.getCount(), info.maxValues.getCount());
    const int64_t n = int64_t(elements) * size;
    for (int64_t i = 0; i < n; ++i) {
        // The place within the element chooses the bound: with size 2, value 5 is the second value
        // of element 2 and uses bound 1. A size of 0 makes n zero, so the remainder is never taken
        // by zero.
        const int32_t v = int32_t(i % size);
        if (v >= count)
            continue;
        // The bounds may come in either order: a minimum of 10 and a maximum of 0 still limit the
        // value to the range from 0 to 10.
        const double low = std::min(info.minValues[v], info.maxValues[v]);
        const double high = std::max(info.minValues[v], info.maxValues[v]);
        if (values[i] < low)
            values[i] = low;
        else if (values[i] > high)
            values[i] = high;
    }
}

CError* CAudioParamStorage::parseDefValues(const CString& text, const CAudioParamInfo& info)
{
    // The cast only fits the info into the untyped context; convertToken turns it back into a
    // const reference and does not change it.
    if (CError* error = parseDefValuesWith(text, info.elementSize, info.dataType, info.singleGroup != 0,
                                           info.singleElement != 0, convertToken,
                                           const_cast<CAudioParamInfo*>(&info)))
        return ZEL_PASS_ERROR(error);
    return nullptr;
}

bool CAudioParamStorage::parseDefValue(const CString& token, int32_t group, int32_t element,
                                       int32_t valueIndex, const CAudioParamInfo& info)
{
    // Same conversion as parseDefValues, for one token whose place the caller gives.
    return parseDefValue(token, group, element, valueIndex, convertToken, const_cast<CAudioParamInfo*>(&info));
}

void CAudioParamStorage::clampValuesBetween(const double* bounds1, const double* bounds2, int32_t count)
{
    for (int32_t g = 0; g < groupCount; ++g) {
        double* values = groupValues[g]->data();
        const int32_t n = groupValues[g]->getCount();
        for (int32_t i = 0; i < n; ++i) {
            // Groups hold whole elements one after the other, so the remainder gives the value's
            // place in its element. Values past the given bounds are left as they are; both arrays
            // must hold count entries.
            const int32_t v = elementSize > 0 ? i % elementSize : 0;
            if (v >= count)
                continue;
            const double low = std::min(bounds1[v], bounds2[v]);
            const double high = std::max(bounds1[v], bounds2[v]);
            // Comparisons with NaN are false, so a NaN value stays.
            if (values[i] < low)
                values[i] = low;
            else if (values[i] > high)
                values[i] = high;
        }
    }
}

CError* CAudioParamStorage::parseDefValuesWith(const CString& text, int32_t size, int32_t type,
                                               bool oneGroup, bool oneElement, CValueParser parse,
                                               void* context)
{
    // Former contents and defaults are dropped at once. After a parsing error the storage
    // therefore has the new format, the groups read so far and no element defaults.
    setFormat(size, type, oneGroup, oneElement);
    int32_t group = 0;
    int32_t element = 0;
    int32_t valueIndex = 0;
    int32_t start = 0;
    const int32_t length = text.length();
    // The loop runs one step past the text and sees a ';' there, which closes the last token. With
    // size 2, "1 2,3 4;5 6" gives group 0 the elements {1, 2} and {3, 4}, and group 1 the element
    // {5, 6}. An empty text still yields one empty token.
    for (int32_t i = 0; i <= length; ++i) {
        const uint32_t c = i < length ? text.charAt(i) : uint32_t(';');
        // A blank separates values only when elements have several; with size 1 it belongs to the
        // token. Each blank moves to the next value, so a second one in a row produces an empty
        // token.
        const bool blank = c == ' ' && elementSize >= 2;
        if (c != ';' && c != ',' && !blank)
            continue;
        if (!parseDefValue(text.mid(start, i - start), group, element, valueIndex, parse, context))
            return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                                 "@zelstr_CAudioParamStorage_parseDefValues_Error Default values parsing error.");
        // A ',' or ';' may only follow the last value of an element: with size 2, "1,2 3" fails at
        // position 1 because the first element has just one value.
        if (!blank && valueIndex != elementSize - 1)
            return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                                 "@zelstr_CAudioParamStorage_parseDefValues_NoElements Not enough default elements at pos %1.",
                                 CString::fromInt(i));
        if (blank) {
            ++valueIndex;
        } else if (c == ',') {
            ++element;
            valueIndex = 0;
        } else {
            ++group;
            element = 0;
            valueIndex = 0;
        }
        start = i + 1;
    }
    // The element defaults name the very items of group 0.
    elementDefaults.clear();
    // Group 0 may have no elements, and then the defaults stay empty.
    const int32_t n = getElementCount(0) * elementSize;
    if (n > 0) {
        setArrayCount(elementDefaults, n);
        std::copy(groupValues[0]->data(), groupValues[0]->data() + n, elementDefaults.data());
    }
    return nullptr;
}

bool CAudioParamStorage::parseDefValue(const CString& token, int32_t group, int32_t element,
                                       int32_t valueIndex, CValueParser parse, void* context)
{
    // This also refuses surplus values, such as a third one in an element of size 2.
    if (valueIndex < 0 || valueIndex >= elementSize)
        return false;
    // The scan only ever moves to the next group or element.
    if (group > groupCount || (group < groupCount && element > groupElementCounts[group])
        || (group == groupCount && element > 0))
        return false;
    // The value is obtained before any group or element is made, so a token that cannot be
    // converted, or gives a non-finite number, leaves the storage unchanged.
    double value = 0.0;
    if (dataType == dataString) {
        value = items.addString(token);
    } else if (dataType == dataRaw) {
        // The token's text is not used for raw data; each token stands for a raw item made without
        // content.
        value = items.addRaw();
    } else if (parse == nullptr || !parse(context, token, valueIndex, &value) || !std::isfinite(value)) {
        return false;
    }
    if (group == groupCount)
        setGroupCount(groupCount + 1);
    const int32_t count = groupElementCounts[group];
    // The first value of an element appends it with zeros, and later calls fill in the rest: for
    // "1 2" the element is {1, 0} after the first call and {1, 2} after the second.
    if (element == count) {
        resizeGroup(group, count + 1);
        double* added = groupValues[group]->data() + int64_t(count) * elementSize;
        std::fill(added, added + elementSize, 0.0);
    }
    (*groupValues[group])[element * elementSize + valueIndex] = value;
    return true;
}

} // namespace zel
