/*
 * Declares the data item that carries one text, which can be copied through clone, moved through a
 * stream or replaced in place.
 */
#pragma once

#include "Audio/CAudioParamDataItem.h"
#include "Core/CString.h"

namespace zel {

// A text value; in a stream a counted UTF-8 string.
class CAudioParamDataItemString : public CAudioParamDataItem {
public:
    CAudioParamDataItemString() = default;
    explicit CAudioParamDataItemString(const CString& text) : text(text) {}
    ~CAudioParamDataItemString() override;

    CAudioParamDataItem* clone() const override;
    CError* save(COutputStream* stream) const override;
    CError* load(CInputStream* stream) override;
    uint32_t getType() const override { return typeString; }

    // The reference points into this item, so it must not outlive it, and setText changes what it
    // shows.
    const CString& getText() const noexcept { return text; }
    void setText(const CString& value) { text = value; }

private:
    CString text;
};

} // namespace zel
