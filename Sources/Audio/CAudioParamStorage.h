#pragma once

#include <cstdint>

#include "Audio/CAudioParamData.h"
#include "Core/CArray.h"
#include "Core/CPtrArray.h"

namespace zel {

class CAudioParamInfo;
class CError;
class CInputStream;
class COutputStream;
class CString;
struct CAudioParamUpdate;
struct CAudioParamUpdateBuffer;

// The values of one parameter: groups of elements of elementSize f64 values each. String and
// raw storages keep one value per element, the id of that element's own item in `items`.
// No lock of its own: the owner serialises every access.
class CAudioParamStorage {
public:
    static constexpr int32_t dataFloat = 0;
    static constexpr int32_t dataString = 1;
    static constexpr int32_t dataRaw = 2;
    // Item id of raw data items ("adat", little-endian).
    static constexpr uint32_t rawItemId = uint32_t('a') | uint32_t('d') << 8 | uint32_t('a') << 16 | uint32_t('t') << 24;
    static constexpr bool isItemType(int32_t type) noexcept { return type == dataString || type == dataRaw; }
    // Version word of the storage data set.
    static constexpr uint32_t dataSetVersion = 1;
    // Values a record read from outside may reach with its first element and count (4 MB). A
    // gap before the first element is filled from the defaults, not from the stream, so the
    // bytes left cannot bound it; no parameter comes near this many values.
    static constexpr int64_t kMaxRecordReach = int64_t(1) << 19;
    // Groups a parameter of several groups can have: one per channel group of the product.
    static constexpr int32_t kMaxGroupCount = 8;

    // Converts one def-values token for value index valueIndex; false when the text is not a
    // value.
    using CValueParser = bool (*)(void* context, const CString& token, int32_t valueIndex, double* value);

    CAudioParamStorage() noexcept = default;
    CAudioParamStorage(const CAudioParamStorage&) = delete;
    CAudioParamStorage& operator=(const CAudioParamStorage&) = delete;
    ~CAudioParamStorage();

    // The serialised update record (the payload of the value messages).
    static CError* writeUpdate(const CAudioParamUpdate& record, COutputStream* stream);
    // Fills record, pointing into buffer. A failed read leaves buffer and record unchanged.
    static CError* readUpdate(CAudioParamUpdateBuffer& buffer, CInputStream* stream,
                              CAudioParamUpdate& record, const void* sender);

    // Empties the storage (the item ids restart at 1) and gives it the format.
    void setFormat(int32_t elementSize, int32_t dataType, bool singleGroup, bool singleElement);
    // Empties groups, items and element defaults; the format stays.
    void clear();
    // A copy of count values; for string and raw storages each value's item is copied from
    // sourceItems.
    void setElementDefaults(const double* values, int32_t count, const CAudioParamData* sourceItems);
    // Merges a record; a record of another format (or any record before a format was given,
    // unless it is for all groups) changes nothing.
    void storeUpdate(const CAudioParamUpdate& record);
    // Grows by empty groups or drops groups from the last; returns the new count.
    int32_t setGroupCount(int32_t count);
    // Room for a copy (copyFloatValues) of a storage of up to `groups` groups of up to
    // `values` float values each, and as many element defaults, made beforehand so that the
    // copy takes no memory; the storage holds no group until a copy.
    void reserveCopyRoom(int32_t groups, int32_t values);
    // The format, groups, values and element defaults of a float storage, copied into the room
    // reserveCopyRoom made, on any thread; false, with the format marked invalid, for a storage
    // of items or one the room does not hold.
    bool copyFloatValues(const CAudioParamStorage& source) noexcept;

    // The storage data set of every group (group -1) or of one group.
    CError* save(COutputStream* stream, int32_t group) const;
    // Reads a storage data set of this storage's format. A failed load changes nothing. A data
    // set of more groups than the format can have is refused; a non-finite value is replaced by
    // its element default (0 without one) and counted in *replaced when it is given.
    CError* load(CInputStream* stream, int32_t* replaced = nullptr);

    // 1 for a single-group format, else kMaxGroupCount.
    static int32_t maxGroupCount(bool singleGroup) noexcept;
    // False for a record no parameter stores (CAudioParam drops it before anything hears of it):
    // a group beyond what its format can have, or a non-finite float value. A saved data set of
    // a parameter therefore always loads again.
    static bool isStorable(const CAudioParamUpdate& record) noexcept;

    // Clamps every value into the limits of its value index in the information.
    void clampValues(const CAudioParamInfo& info);
    // The same for elements of elementSize values each, outside any storage.
    static void clampValues(double* values, int32_t elements, int32_t elementSize, const CAudioParamInfo& info) noexcept;
    // Parses a def-values text ("1,2;3": groups at ';', elements at ',', values at a blank
    // when an element has two or more) into the storage, in the information's format; float
    // tokens are read by the converter of their value index.
    CError* parseDefValues(const CString& text, const CAudioParamInfo& info);
    // Parses one token into group, element and value index; false when it is not a value or
    // the position does not follow the ones parsed before.
    bool parseDefValue(const CString& token, int32_t group, int32_t element, int32_t valueIndex,
                       const CAudioParamInfo& info);

    // Clamps every value at value index v between bounds1[v] and bounds2[v], whichever order
    // they come in; indexes at or beyond count, and NaN values, stay as they are.
    void clampValuesBetween(const double* bounds1, const double* bounds2, int32_t count);
    // Parses a def-values text into the storage with the given format, converting float tokens
    // with parse.
    CError* parseDefValuesWith(const CString& text, int32_t elementSize, int32_t dataType,
                               bool singleGroup, bool singleElement, CValueParser parse, void* context);

    int32_t getElementSize() const noexcept { return elementSize; }
    int32_t getDataType() const noexcept { return dataType; }
    bool isSingleGroup() const noexcept { return singleGroup != 0; }
    bool isSingleElement() const noexcept { return singleElement != 0; }
    bool isFormatValid() const noexcept { return formatValid != 0; }
    int32_t getGroupCount() const noexcept { return groupCount; }
    // 0 for a group that does not exist.
    int32_t getElementCount(int32_t group) const noexcept;
    // The group's elementSize x element count values, or null when it has none.
    const double* getValues(int32_t group) const noexcept;
    const CAudioParamData& getItems() const noexcept { return items; }
    const CArray<double>& getElementDefaults() const noexcept { return elementDefaults; }
    // True when the record's format is this storage's.
    bool hasFormatOf(const CAudioParamUpdate& record) const noexcept;
    // True when storing the record would leave every value (and item) as it is: a record of the
    // same format within the group's elements (ending at its end where it cuts it) whose values,
    // or the texts and bytes of whose items, are the ones held. Records that set the format are
    // never held.
    bool holdsUpdate(const CAudioParamUpdate& record) const noexcept;
    // Asks the processor for the memory holdsUpdate and storeUpdate read of a group, one level
    // of pointers at a time: `level` 0 to kPrefetchLevels - 1, each once the one before was
    // asked for. Reads nothing itself beyond what the level before brought, and changes nothing.
    static constexpr int32_t kPrefetchLevels = 4;
    void prefetchGroup(int32_t group, int32_t level) const noexcept;

private:
    bool isItemStorage() const noexcept { return dataType == dataString || dataType == dataRaw; }
    // The item id of the element, as stored.
    int32_t elementId(int32_t group, int32_t element) const noexcept;
    // Copies an item from source under a new id; an id the source lacks gives an empty item
    // of this storage's type, so every element still owns an item.
    int32_t copyItemFrom(int32_t id, const CAudioParamData& source);
    int32_t addEmptyItem();
    void deleteItems(int32_t group, int32_t from, int32_t to);
    // Sets the element count; added elements are left for the caller to fill.
    void resizeGroup(int32_t group, int32_t count);
    void fillWithDefaults(int32_t group, int32_t from, int32_t to);
    bool parseDefValue(const CString& token, int32_t group, int32_t element, int32_t valueIndex,
                       CValueParser parse, void* context);
    // Replaces each non-finite value of elements by its element default; returns how many.
    int32_t replaceNonFinite(double* values, int32_t elements) const noexcept;

    int32_t elementSize = 1;
    int32_t dataType = dataFloat;
    uint8_t singleGroup = 0;
    uint8_t singleElement = 0;
    CAudioParamData items;
    CPtrArray<CArray<double>> groupValues;
    CArray<int32_t> groupElementCounts;
    int32_t groupCount = 0;
    uint8_t formatValid = 0;
    CArray<double> elementDefaults;
};

} // namespace zel
