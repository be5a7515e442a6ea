#pragma once

#include "Audio/CAudioParamDataItem.h"
#include "Core/CByteArray.h"

namespace zel {

// A byte-buffer value; in a stream a u32 byte count and the bytes.
class CAudioParamDataItemRaw : public CAudioParamDataItem {
public:
    CAudioParamDataItemRaw() = default;
    explicit CAudioParamDataItemRaw(const CByteArray& bytes) : bytes(bytes) {}
    ~CAudioParamDataItemRaw() override;

    CAudioParamDataItem* clone() const override;
    CError* save(COutputStream* stream) const override;
    CError* load(CInputStream* stream) override;
    uint32_t getType() const override { return typeRaw; }

    const CByteArray& getBytes() const noexcept { return bytes; }
    // Takes over the other array's pool block (inline contents are copied); the other is left
    // empty.
    void takeBytes(CByteArray& other) noexcept { bytes = static_cast<CByteArray&&>(other); }

private:
    CByteArray bytes;
};

} // namespace zel
