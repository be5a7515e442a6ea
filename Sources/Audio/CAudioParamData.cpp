/*
 * Keeps string and raw byte items under integer ids, so that a parameter value, which is a double,
 * can stand for one. The add and copy methods take the next id from lastId and store through put;
 * the getters look an id up, and idFromValue turns a value back into an id. The set owns its
 * items: assign and copyItem clone them, while swap exchanges whole contents. Nothing here locks,
 * so callers must keep concurrent access apart.
 */
#include "Audio/CAudioParamData.h"

#include <cmath>
#include <utility>

#include "Audio/CAudioParamDataItemRaw.h"
#include "Audio/CAudioParamDataItemString.h"
#include "Core/CByteArray.h"
#include "Core/CByteOrder.h"
#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/COutputStream.h"
#include "Core/CString.h"
#include "Other/MessageValues.h"

namespace zel {

namespace {

const CByteArray emptyBytes = CByteArray();

// Smallest stored item: id, type code and payload count.
constexpr int64_t kMinItemBytes = 12;

using msg::readU32;
using msg::writeU32;

} // namespace

CAudioParamData::CItemSlot::~CItemSlot()
{
    delete item;
}

CAudioParamData::~CAudioParamData() = default;

void CAudioParamData::put(int32_t id, CAudioParamDataItem* item)
{
    // An id already in use keeps its slot but its former item is deleted, so references that
    // getString or getRaw gave to that item end here.
    CItemSlot& slot = items.findOrInsert(id)->value;
    delete slot.item;
    slot.item = item;
}

int32_t CAudioParamData::addItem(CAudioParamDataItem* item)
{
    // Raised before use, so in an empty set the first id is 1, and 0 is left to mean no item.
    ++lastId;
    const int32_t id = static_cast<int32_t>(lastId);
    put(id, item);
    return id;
}

int32_t CAudioParamData::addString(const CString& text)
{
    return addItem(new CAudioParamDataItemString(text));
}

int32_t CAudioParamData::addRaw(const CByteArray& bytes)
{
    return addItem(new CAudioParamDataItemRaw(bytes));
}

int32_t CAudioParamData::addRaw()
{
    return addItem(new CAudioParamDataItemRaw());
}

int32_t CAudioParamData::addRaw(CByteArray&& bytes)
{
    CAudioParamDataItemRaw* item = new CAudioParamDataItemRaw();
    item->takeBytes(bytes);
    return addItem(item);
}

int32_t CAudioParamData::copyItem(int32_t id, const CAudioParamData& source)
{
    // The copy gets an id of this set, not the source's: item 5 copied into a set with lastId 2
    // becomes item 3.
    const CAudioParamDataItem* item = source.getItem(id);
    if (item == nullptr)
        return 0;
    return addItem(item->clone());
}

void CAudioParamData::removeItem(int32_t id)
{
    // lastId is not lowered, so the next added item does not take over the removed id.
    if (auto* node = items.find(id))
        items.remove(node);
}

const CAudioParamDataItem* CAudioParamData::getItem(int32_t id) const
{
    auto* node = items.find(id);
    return node != nullptr ? node->value.item : nullptr;
}

const CString& CAudioParamData::getString(int32_t id) const
{
    const CAudioParamDataItem* item = getItem(id);
    if (item == nullptr || item->getType() != CAudioParamDataItem::typeString)
        return CString::emptyString;
    return static_cast<const CAudioParamDataItemString*>(item)->getText();
}

const CByteArray& CAudioParamData::getRaw(int32_t id) const
{
    const CAudioParamDataItem* item = getItem(id);
    if (item == nullptr || item->getType() != CAudioParamDataItem::typeRaw)
        return emptyBytes;
    return static_cast<const CAudioParamDataItemRaw*>(item)->getBytes();
}

void CAudioParamData::assign(const CAudioParamData& other)
{
    if (this == &other)
        return;
    items.clear();
    // Ids are kept, so values that refer to them still fit. lastId is copied because it may exceed
    // the highest id left after a removal.
    lastId = other.lastId;
    for (auto& node : other.items)
        put(node.key, node.value.item->clone());
}

void CAudioParamData::swap(CAudioParamData& other) noexcept
{
    std::swap(lastId, other.lastId);
    std::swap(items, other.items);
}

void CAudioParamData::clear() noexcept
{
    items.clear();
    lastId = 0;
}

CError* CAudioParamData::save(COutputStream* stream) const
{
    if (CError* error = writeU32(stream, static_cast<uint32_t>(items.getCount())))
        return ZEL_PASS_ERROR(error);
    for (auto& node : items) {
        const CAudioParamDataItem* item = node.value.item;
        if (CError* error = writeU32(stream, static_cast<uint32_t>(node.key)))
            return ZEL_PASS_ERROR(error);
        if (CError* error = writeU32(stream, item->getType()))
            return ZEL_PASS_ERROR(error);
        if (CError* error = item->save(stream))
            return ZEL_PASS_ERROR(error);
    }
    return nullptr;
}

CError* CAudioParamData::load(CInputStream* stream)
{
    // Read into a set of its own and take it over only when all of it was read, so a damaged
    // set leaves the holder's items as they were.
    CAudioParamData loaded;
    uint32_t countWord = 0;
    if (CError* error = readU32(stream, countWord))
        return ZEL_PASS_ERROR(error);
    // A count with the top bit set reads as no items, as older readers did.
    const int32_t count = static_cast<int32_t>(countWord);
    // Rejects an impossible count before the loop: 3 items need at least 36 bytes. The product is
    // taken in 64 bits, since a large count times 12 would overflow int32_t.
    if (count > 0 && stream->exceedsBytesLeft(int64_t(count) * kMinItemBytes))
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CAudioParamData_load_InvalidCount Unsupported file or file read error.");
    for (int32_t n = count; n >= 1; --n) {
        uint32_t idWord = 0;
        uint32_t type = 0;
        if (CError* error = readU32(stream, idWord))
            return ZEL_PASS_ERROR(error);
        const int32_t id = static_cast<int32_t>(idWord);
        if (id <= 0 || id >= idLimit)
            return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                                 "@zelstr_CAudioParamData_load_InvalidId Unsupported file or file read error.");
        // Keeps later ids clear of loaded ones: after ids 7 and 2, lastId is 7 and addItem gives
        // 8.
        if (id > static_cast<int32_t>(loaded.lastId))
            loaded.lastId = static_cast<uint32_t>(id);
        if (CError* error = readU32(stream, type))
            return ZEL_PASS_ERROR(error);
        CAudioParamDataItem* item = nullptr;
        if (type == CAudioParamDataItem::typeRaw)
            item = new CAudioParamDataItemRaw();
        else if (type == CAudioParamDataItem::typeString)
            item = new CAudioParamDataItemString();
        else
            return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                                 "@zelstr_CAudioParamData_load_TypeError Unknown data type %1 encountered",
                                 CString::fromInt64(type));
        // Stored before its payload is read, so loaded frees the item if that read fails. A
        // repeated id replaces the earlier item.
        loaded.put(id, item);
        if (CError* error = item->load(stream))
            return ZEL_PASS_ERROR(error);
    }
    // The former items move into loaded and are freed with it. A count of 0 also gets here and
    // leaves the set empty.
    swap(loaded);
    return nullptr;
}

int32_t CAudioParamData::idFromValue(double value) noexcept
{
    // Rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3.
    const double r = value >= 0.0 ? std::floor(value + 0.5) : -std::floor(0.5 - value);
    // Written as a negated range test so that NaN, which fails both comparisons, also returns 0;
    // casting it or a value out of range would be undefined.
    if (!(r >= double(INT32_MIN) && r <= double(INT32_MAX)))
        return 0;
    return static_cast<int32_t>(r);
}

} // namespace zel
