#pragma once

#include <cstdint>

#include "Core/CTreeMap.h"

namespace zel {

class CAudioParamDataItem;
class CByteArray;
class CError;
class CInputStream;
class COutputStream;
class CString;

// The data items of one holder of values (stored values, an update record, an undo group).
// String and raw value slots hold the ids of these items as f64. Ids count up from 1 and are
// never handed out twice until load or assign reset the count.
class CAudioParamData {
public:
    // Ids at or above this are refused when read, so that last id + 1 always fits an i32.
    static constexpr int32_t idLimit = INT32_MAX;

    CAudioParamData() noexcept = default;
    CAudioParamData(const CAudioParamData&) = delete;
    CAudioParamData& operator=(const CAudioParamData&) = delete;
    ~CAudioParamData();

    int32_t addString(const CString& text);
    int32_t addRaw(const CByteArray& bytes);
    int32_t addRaw();
    // Takes over the array's pool block; the array is left empty.
    int32_t addRaw(CByteArray&& bytes);
    // Stores a clone of the source's item under a new id and returns that id; an id that the
    // source does not hold adds nothing and returns 0.
    int32_t copyItem(int32_t id, const CAudioParamData& source);
    void removeItem(int32_t id);

    // The text of a string item, else a shared empty text.
    const CString& getString(int32_t id) const;
    // The bytes of a raw item, else a shared empty array.
    const CByteArray& getRaw(int32_t id) const;
    // The item under the id, or null.
    const CAudioParamDataItem* getItem(int32_t id) const;

    // Becomes a copy of other: the same items under the same ids, the same last id.
    void assign(const CAudioParamData& other);
    // Exchanges contents with other.
    void swap(CAudioParamData& other) noexcept;
    // Deletes every item; the ids restart at 1.
    void clear() noexcept;

    // The data item set: u32 item count, then per item in ascending id order u32 id, u32 type,
    // the payload.
    CError* save(COutputStream* stream) const;
    // Replaces every item by those of a data item set. A failed load changes nothing.
    CError* load(CInputStream* stream);

    int32_t getCount() const noexcept { return items.getCount(); }
    uint32_t getLastId() const noexcept { return lastId; }

    // A value slot back to its id: rounded half away from zero; values outside the i32 range
    // and NaN give 0, which names no item.
    static int32_t idFromValue(double value) noexcept;

private:
    // Owns the item of one map entry.
    struct CItemSlot {
        CItemSlot() noexcept = default;
        CItemSlot(const CItemSlot&) = delete;
        CItemSlot& operator=(const CItemSlot&) = delete;
        ~CItemSlot();
        CAudioParamDataItem* item = nullptr;
    };

    // Stores item under id, deleting what sat there.
    void put(int32_t id, CAudioParamDataItem* item);
    int32_t addItem(CAudioParamDataItem* item);

    uint32_t lastId = 0;
    CTreeMap<int32_t, CItemSlot> items;
};

} // namespace zel
