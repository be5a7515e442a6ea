#pragma once

#include <cstdint>

#include "Core/CString.h"

namespace zel {

class CAttrValue;
class CError;
class CObject;

// Handler of one attribute of a class: called with the object and the stored value.
using CAttrHandler = CError* (*)(CObject* object, CAttrValue* value);

// A typed attribute value. It keeps the form it was stored in and caches every other form the
// first time it is read, so a value read many times is parsed or formatted once.
class CAttrValue {
public:
    enum Type : uint8_t {
        kTypeBool = 0,
        kTypeDouble = 1,
        kTypeInt = 2,
        kTypeText = 3,
        kTypePointer = 4,
        kTypeEmpty = 5,
    };

    // Form bits: which cached forms are valid.
    static constexpr uint8_t kHasBool = 0x01;
    static constexpr uint8_t kHasDouble = 0x02;
    static constexpr uint8_t kHasInt = 0x04;
    static constexpr uint8_t kHasText = 0x08;
    static constexpr uint8_t kHasPointer = 0x10;
    static constexpr uint8_t kFormMask = 0x1F;
    // Bookkeeping bits of the owning object; they survive every store.
    static constexpr uint8_t kQueued = 0x20;
    static constexpr uint8_t kHandlerKnown = 0x40;
    static constexpr uint8_t kBookkeepingMask = kQueued | kHandlerKnown;

    CAttrValue() noexcept = default;
    // A copy carries the stored and cached forms but none of the bookkeeping: it is in no
    // object's handler queue and has not looked up a handler.
    CAttrValue(const CAttrValue& other);
    CAttrValue& operator=(const CAttrValue& other);
    ~CAttrValue() = default;

    // Stores text, typed: canonical 32-bit decimal becomes int, "" empty, "true"/"false" bool,
    // anything else text.
    void setText(const CString& text);
    void setInt(int32_t value) noexcept
    {
        intValue = value;
        type = kTypeInt;
        flags = uint8_t((flags & kBookkeepingMask) | kHasInt);
    }
    void setDouble(double value) noexcept
    {
        doubleValue = value;
        type = kTypeDouble;
        flags = uint8_t((flags & kBookkeepingMask) | kHasDouble);
    }
    void setPtr(void* value) noexcept
    {
        pointerValue = value;
        type = kTypePointer;
        flags = uint8_t((flags & kBookkeepingMask) | kHasPointer);
    }
    void setBool(bool value) noexcept
    {
        boolValue = value ? 1 : 0;
        type = kTypeBool;
        flags = uint8_t((flags & kBookkeepingMask) | kHasBool);
    }
    void setEmpty() noexcept
    {
        type = kTypeEmpty;
        flags = uint8_t(flags & kBookkeepingMask);
    }

    // Takes the other's type and the forms it has computed; keeps this value's bookkeeping.
    void assignFrom(const CAttrValue& other);

    // Cached reads. On failure the default (false, 0.0, 0, the empty text) is returned, *ok is
    // false and nothing is cached, so the conversion is tried again at the next read.
    bool asBool(bool* ok = nullptr);
    double asDouble(bool* ok = nullptr);
    int32_t asInt(bool* ok = nullptr);
    // The reference lives until the value is stored again or destroyed.
    const CString& asText(bool* ok = nullptr);

    // The pointer form, or null when the value does not hold a pointer.
    void* getPtr() const noexcept { return (flags & kHasPointer) ? pointerValue : nullptr; }

    Type getType() const noexcept { return Type(type); }
    uint8_t getFlags() const noexcept { return flags; }
    bool isQueued() const noexcept { return (flags & kQueued) != 0; }
    bool isHandlerKnown() const noexcept { return (flags & kHandlerKnown) != 0; }

    // Converter of the conversion table: writes the wanted form at `out`, true on success.
    using Converter = bool (CAttrValue::*)(void* out);
    static const Converter valueConversionTable[6][6];

    // Owner bookkeeping (attribute setting): the next value of the owning object's queue of
    // pending handlers, and the handler found for the attribute (null: none).
    CAttrValue* pendingLink = nullptr;
    CAttrHandler handler = nullptr;

    void setQueued(bool on) noexcept { flags = uint8_t(on ? (flags | kQueued) : (flags & ~kQueued)); }
    void setHandlerKnown() noexcept { flags |= kHandlerKnown; }

private:
    bool boolToDouble(void* out);
    bool boolToInt(void* out);
    bool boolToText(void* out);
    bool doubleToBool(void* out);
    bool doubleToInt(void* out);
    bool doubleToText(void* out);
    bool intToBool(void* out);
    bool intToDouble(void* out);
    bool intToText(void* out);
    bool textToBool(void* out);
    bool textToDouble(void* out);
    bool textToInt(void* out);
    bool pointerFails(void* out);
    bool emptyToBool(void* out);
    bool emptyToDouble(void* out);
    bool emptyToInt(void* out);
    bool emptyToText(void* out);

    bool convert(int wanted, uint8_t bit, void* out);

    double doubleValue = 0.0;
    void* pointerValue = nullptr;
    int32_t intValue = 0;
    CString text;
    uint8_t boolValue = 0;
    uint8_t type = kTypeEmpty;
    uint8_t flags = 0;
};

} // namespace zel
