#pragma once

#include <cstdint>

namespace zel {

class CByteArray;
template <class T> class CPtrArray;

// The framework's text type. Holds code points, not encoded text: narrow (one
// byte per character, code points 0 to 255) until a code point above 255
// arrives, then wide (one 32-bit word per character). Short text lives in the
// object itself; longer text in a pool block. The character data is always
// followed by a zero character of the same width.
class CString {
public:
    // A process-wide empty string, usable before any dynamic initialiser runs.
    static const CString emptyString;

    CString() noexcept;
    CString(const char* text);
    CString(const CString& other);
    CString(CString&& other) noexcept;
    ~CString();

    CString& operator=(const CString& other)
    {
        assign(other);
        return *this;
    }
    CString& operator=(CString&& other) noexcept;
    CString& operator=(const char* text)
    {
        assignCStr(text);
        return *this;
    }

    // Storage.
    void setLength(int32_t n, bool keep);
    void widen(int32_t n);

    // Assignment.
    void assign(const CString& other);
    void assignCStr(const char* text);
    void assignNarrowed(const CString& other);
    // A copy in the one-byte form (wide characters keep their low byte), for "%s" fields.
    static CString narrowed(const CString& text);
    static bool isAsciiLetter(uint32_t c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
    void assignWide(const uint32_t* text);
    // Zero-terminated UTF-8; decoding stops at the first zero byte.
    void assignUtf8(const char* bytes);
    // Exactly `length` bytes of UTF-8; a decoded zero character ends the text.
    void assignUtf8Bytes(const char* bytes, int32_t length);

    // Concatenation and editing.
    void append(const CString& other);
    void appendChar(char c);
    // Appends one code point, widening the storage first when it is above 255.
    void appendCodePoint(uint32_t c);
    static CString concat(const CString& a, const char* b);
    static CString concat(const CString& a, const CString& b);
    static CString concatFromCStr(const char* a, const CString& b);
    // count -1 means to the end of the string.
    CString mid(int32_t start, int32_t count = -1) const;
    void replace(int32_t pos, int32_t count, const CString& with);
    // Replaces every occurrence of what, left to right; the search goes on after each inserted
    // text, never inside it. Nothing happens for an empty what.
    void replaceAll(const CString& what, const CString& with);
    CString trimmed() const;
    CString toLower() const;
    void split(CPtrArray<CString>& out, uint32_t separator, bool skipEmpty, bool clearFirst) const;
    // Cuts text at its first ":"; without one, before is empty and after the whole text.
    static void splitAtColon(const CString& text, CString& before, CString& after);

    // Search and comparison. Only the sign of a comparison is meaningful; the
    // order is by code point whatever the widths, so a narrow and a wide string
    // with the same characters are equal.
    int32_t find(const CString& needle, int32_t start = 0) const;
    static int32_t compare(const CString& a, const CString& b);
    // The C string's bytes are taken as code points 0 to 255.
    static int32_t compare(const CString& a, const char* b);
    bool differs(const char* text) const;
    // Whether the text begins with a prefix that is not empty.
    bool startsWith(const CString& prefix) const noexcept;

    // Encoding: the UTF-8 form, its terminating zero byte counted in the size.
    CByteArray toUtf8() const;

    // Numbers. minDigits counts the minus sign; digits above 9 are upper case.
    static CString fromInt(int32_t value, int32_t minDigits = 0, int32_t radix = 10);
    static CString fromInt64(int64_t value, int32_t minDigits = 0, int32_t radix = 10);
    static CString fromInt16(int16_t value, int32_t minDigits = 0, int32_t radix = 10);
    int32_t parseInt(int32_t defaultValue, bool* ok = nullptr) const;
    double toDouble(bool* ok = nullptr) const;
    bool toBool(bool defaultValue, bool* ok = nullptr) const;

    // Access.
    int32_t length() const noexcept { return mLength; }
    bool isEmpty() const noexcept { return mLength == 0; }
    bool isWide() const noexcept { return mWide != 0; }
    // True while the characters live in the object itself rather than a pool block.
    bool isInline() const noexcept { return mData == mInline; }
    // Bytes of the pool block; meaningless while inline.
    int32_t capacity() const noexcept { return mCapacity; }
    // Valid only for a narrow string: the characters as bytes, zero-terminated.
    const char* narrowChars() const noexcept { return reinterpret_cast<const char*>(mData); }
    char* narrowChars() noexcept { return reinterpret_cast<char*>(mData); }
    // Valid only for a wide string.
    const uint32_t* wideChars() const noexcept { return reinterpret_cast<const uint32_t*>(mData); }
    uint32_t* wideChars() noexcept { return reinterpret_cast<uint32_t*>(mData); }
    uint32_t charAt(int32_t i) const noexcept
    {
        return mWide ? wideChars()[i] : mData[i];
    }

    bool operator==(const CString& other) const { return compare(*this, other) == 0; }
    bool operator==(const char* text) const { return !differs(text); }
    bool operator<(const CString& other) const { return compare(*this, other) < 0; }

private:
    struct EmptyTag {};
    // Constant-initialises emptyString, so it exists before any dynamic initialiser.
    constexpr explicit CString(EmptyTag) noexcept
        : mData(mInline), mCapacity(0), mLength(0), mInline{}, mWide(0)
    {
    }

    static constexpr int32_t kInlineBytes = 27;

    void initFrom(const void* chars, int32_t n, bool wide);
    void narrowInPlace() noexcept;
    void takeBlock(int32_t need);
    void takeFrom(CString& other) noexcept;
    void appendNarrowBytes(const char* bytes, int32_t n);
    template <class Reader> void decodeUtf8(Reader& reader);

    // Field order and sizes are part of the record's layout: 48 bytes in all.
    uint8_t* mData;       // the inline buffer or a pool block
    int32_t mCapacity;    // bytes of the pool block
    int32_t mLength;      // characters, terminator not counted
    alignas(4) uint8_t mInline[kInlineBytes];
    uint8_t mWide;        // 0 narrow, 1 wide
};

// value / 10^decimals with exactly `decimals` digits after the point and at
// least one before it ((1234, 2) gives "12.34", (5, 3) gives "0.005").
CString formatFixedPoint(int64_t value, int32_t decimals);

} // namespace zel
