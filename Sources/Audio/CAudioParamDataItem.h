#pragma once

#include <cstdint>

#include "Core/CCheckedObject.h"

namespace zel {

class CError;
class CInputStream;
class COutputStream;

// One payload that a string or raw parameter value names by id: the value slot holds the id,
// the item lives in the item set of the same holder (CAudioParamData).
class CAudioParamDataItem : public CCheckedObject {
public:
    static constexpr uint32_t typeString = 1;
    static constexpr uint32_t typeRaw = 2;

    CAudioParamDataItem() = default;
    CAudioParamDataItem(const CAudioParamDataItem&) = delete;
    CAudioParamDataItem& operator=(const CAudioParamDataItem&) = delete;
    virtual ~CAudioParamDataItem();

    // A new item of the same class with a copy of the payload.
    virtual CAudioParamDataItem* clone() const = 0;
    virtual CError* save(COutputStream* stream) const = 0;
    // Replaces the payload; on failure the payload is left empty.
    virtual CError* load(CInputStream* stream) = 0;
    virtual uint32_t getType() const = 0;
};

} // namespace zel
