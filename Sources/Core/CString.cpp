/*
 * Implements a string that holds its characters either as single bytes (code points up to 255) or
 * as 32-bit units, in an inline buffer or in a pool block. mWide tells the width, mData points at
 * the storage in use, and mCapacity has a meaning only while that is a block. setLength resizes
 * and writes the terminator, while widen and narrowInPlace change the width. Searching, comparing
 * and number parsing use templates so that both widths share one algorithm. A text whose byte size
 * would not fit an int32_t stops the process.
 */
#include "Core/CString.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>

#include "Core/CByteArray.h"
#include "Core/CMemPool.h"
#include "Core/CPtrArray.h"
#include "Core/Utf8Decode.h"

namespace zel {

// Constant initialisation makes it usable from the constructors of other globals, whatever order
// the source files are initialised in.
constinit const CString CString::emptyString{CString::EmptyTag{}};

namespace {

[[noreturn]] void stopTooLong()
{
    std::fputs("zel: text longer than 2 GiB, stopping\n", stderr);
    std::abort();
}

// Bytes for n characters and their terminator.
int32_t needBytes(int64_t n, bool wide)
{
    // Computed in 64 bits so that the check sees the true size. A wide text of 3 characters needs
    // 4 * 3 + 4 = 16 bytes, a narrow one 3 + 1 = 4.
    int64_t need = wide ? 4 * n + 4 : n + 1;
    if (need > INT32_MAX)
        stopTooLong();
    return int32_t(need);
}

int32_t checkedLength(int64_t n)
{
    if (n > INT32_MAX)
        stopTooLong();
    return int32_t(n);
}

int sign(int64_t d) { return d < 0 ? -1 : d > 0 ? 1 : 0; }

// Only these four characters count, so trimmed() keeps others such as the no-break space.
bool isBlank(uint32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Lexicographic by code point over the lengths. Without zero characters inside
// the text this orders exactly as strcmp / wcscmp would; with them it still
// gives a total order, which the tree maps keyed by strings depend on.
template <class A, class B>
int compareChars(const A* a, int32_t na, const B* b, int32_t nb)
{
    int32_t n = na < nb ? na : nb;
    for (int32_t i = 0; i < n; ++i) {
        uint32_t ca = a[i], cb = b[i];
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    // One text is a prefix of the other here, and the shorter sorts first: "ab" against "abc"
    // gives -1.
    return sign(int64_t(na) - nb);
}

template <class H, class N>
int32_t findChars(const H* hay, int32_t nh, const N* needle, int32_t nn, int32_t start)
{
    // The last start tried is nh - nn, which keeps hay[p + i] inside the text. With 5 characters
    // and a needle of 2, p stops at 3.
    for (int32_t p = start; p <= nh - nn; ++p) {
        int32_t i = 0;
        while (i < nn && uint32_t(hay[p + i]) == uint32_t(needle[i]))
            ++i;
        if (i == nn)
            return p;
    }
    return -1;
}

// --- UTF-8 readers: each returns the next code point, or false at the end of the text.

struct ZeroTerminatedUtf8 {
    const uint8_t* p;

    bool next(uint32_t& cp)
    {
        if (*p == 0)
            return false;
        // The terminator is never a continuation byte: a sequence cut short by it reads as
        // U+FFFD and the terminator then ends the text.
        p += decodeUtf8Char(p, INT64_MAX, cp);
        return true;
    }
};

struct CountedUtf8 {
    const uint8_t* p;
    const uint8_t* end;

    bool next(uint32_t& cp)
    {
        if (p >= end)
            return false;
        p += decodeUtf8Char(p, end - p, cp);
        return true;
    }
};

// --- Numbers

CString makeFromAscii(const char* chars, int32_t n)
{
    CString s;
    // The new string is narrow, so n characters take n bytes and the copy below fits exactly;
    // setLength has already placed the terminator.
    s.setLength(n, false);
    std::memcpy(s.narrowChars(), chars, size_t(n));
    return s;
}

CString formatInteger(bool negative, uint64_t magnitude, int32_t minDigits, int32_t radix)
{
    // An unusable radix falls back to decimal, which also rules out a division by zero below.
    if (radix < 2 || radix > 36)
        radix = 10;
    if (minDigits > 129)
        minDigits = 129;
    // 64 binary digits, or 129 places of padding, plus the sign.
    char buf[136];
    int32_t pos = int32_t(sizeof(buf));
    // Digits are produced from the last to the first, filling the buffer backwards. The loop body
    // runs at least once so that zero still gives the digit "0".
    do {
        uint32_t d = uint32_t(magnitude % uint32_t(radix));
        buf[--pos] = char(d < 10 ? '0' + d : 'A' + (d - 10));
        magnitude /= uint32_t(radix);
    } while (magnitude != 0);
    // The sign counts towards the requested width: -5 with minDigits 3 is padded to two digits and
    // becomes "-05", while 5 becomes "005".
    int32_t width = negative ? minDigits - 1 : minDigits;
    while (int32_t(sizeof(buf)) - pos < width)
        buf[--pos] = '0';
    if (negative)
        buf[--pos] = '-';
    return makeFromAscii(buf + pos, int32_t(sizeof(buf)) - pos);
}

template <class Ch> int digitValue(Ch c, bool hex)
{
    uint32_t u = c;
    if (u >= '0' && u <= '9')
        return int(u - '0');
    if (hex) {
        if (u >= 'a' && u <= 'f')
            return int(u - 'a' + 10);
        if (u >= 'A' && u <= 'F')
            return int(u - 'A' + 10);
    }
    return -1;
}

template <class Ch> int32_t parseIntChars(const Ch* s, int32_t n, int32_t defaultValue, bool* ok)
{
    int32_t i = 0;
    bool negative = false;
    // Only a minus is accepted here. A leading plus falls through to the digit loop and makes the
    // parse fail, unlike in parseDoubleChars.
    if (i < n && s[i] == Ch('-')) {
        negative = true;
        ++i;
    }
    bool hex = false;
    // The sign comes before the prefix, so "-0x10" reads as -16. A bare "0x" matches too, but
    // leaves no digits and fails at the check below.
    if (i + 1 < n && s[i] == Ch('0') && (s[i + 1] == Ch('x') || s[i + 1] == Ch('X'))) {
        hex = true;
        i += 2;
    } else if (i < n && (s[i] == Ch('#') || s[i] == Ch('$'))) {
        hex = true;
        ++i;
    } else if (i < n && s[i] == Ch('0')) {
        // A lone zero must be answered here, because skipping it would leave no digits and report
        // a failure. In "010" the zero is skipped and the result is 10.
        if (i + 1 == n) {
            if (ok)
                *ok = true;
            return 0;
        }
        ++i; // no octal: a leading zero is just skipped
    }
    if (i >= n) {
        if (ok)
            *ok = false;
        return defaultValue;
    }
    // Accumulates in 32 bits and wraps on overflow, as stored texts rely on
    // ("0xFFFFFFFF" reads as -1).
    uint32_t v = 0;
    const uint32_t radix = hex ? 16 : 10;
    for (; i < n; ++i) {
        int d = digitValue(s[i], hex);
        if (d < 0) {
            if (ok)
                *ok = false;
            return defaultValue;
        }
        v = v * radix + uint32_t(d);
    }
    // Negating the unsigned value avoids signed overflow: "-2147483648" accumulates 0x80000000,
    // which negates to itself and converts to the smallest int32_t.
    if (negative)
        v = 0u - v;
    if (ok)
        *ok = true;
    return int32_t(v);
}

// x * 10^e. Exponents beyond the range of one power of ten go in steps of
// 10^308, the odd part first, so that 0 * inf, inf / inf and an early rounding
// into the subnormal range are avoided.
double scaleByPowerOfTen(double x, int64_t e)
{
    if (x == 0.0 || e == 0)
        return x;
    const bool divide = e < 0;
    if (divide)
        e = -e;
    // Using e - 1 keeps the first power between 1 and 308. For e = 308 there are no extra steps;
    // for e = 309 there is one, and the first factor is 10^1.
    int64_t steps = (e - 1) / 308;
    // Dividing by an exact power of ten rounds better than multiplying by an
    // inexact negative one (2.5e-1 is exactly 0.25).
    const double first = std::pow(10.0, double(e - steps * 308));
    x = divide ? x / first : x * first;
    // Stops early once the value has become zero or infinite, since further steps cannot change
    // it. This also bounds the loop for the very large exponents that the parser lets through.
    for (; steps > 0 && x != 0.0 && std::isfinite(x); --steps)
        x = divide ? x / 1e308 : x * 1e308;
    return x;
}

template <class Ch> double parseDoubleChars(const Ch* s, int32_t n, bool* ok)
{
    // Beyond this many fraction digits further ones are checked but not
    // accumulated, so the fraction and its divisor stay finite.
    constexpr int32_t maxFractionDigits = 300;
    // The exponent saturates instead of wrapping; past this every result is 0 or inf.
    constexpr int64_t maxExponent = 999999999;

    // The value is built in three parts: integer digits, fraction digits and exponent. Each counts
    // its digits, because whether the text is valid depends on the last part begun having at least
    // one.
    int32_t i = 0;
    bool negative = false;
    if (i < n && (s[i] == Ch('-') || s[i] == Ch('+'))) {
        negative = s[i] == Ch('-');
        ++i;
    }

    double v = 0.0;
    int32_t intDigits = 0;
    for (int d; i < n && (d = digitValue(s[i], false)) >= 0; ++i, ++intDigits)
        v = v * 10.0 + d;

    bool inFraction = false;
    double f = 0.0;
    int32_t fracDigits = 0, fracUsed = 0;
    // A comma is accepted as the decimal separator as well, so "1,5" and "1.5" both give 1.5.
    if (i < n && (s[i] == Ch('.') || s[i] == Ch(','))) {
        inFraction = true;
        ++i;
        for (int d; i < n && (d = digitValue(s[i], false)) >= 0; ++i, ++fracDigits) {
            if (fracUsed < maxFractionDigits) {
                f = f * 10.0 + d;
                ++fracUsed;
            }
        }
    }

    bool inExponent = false;
    int64_t exponent = 0;
    int32_t expDigits = 0;
    // The part just before the "e" must have digits. In "1.e5" the fraction is empty, so the
    // exponent is not read, the scan stops at the "e" and the parse is reported as failed.
    int32_t partDigits = inFraction ? fracDigits : intDigits;
    if (i < n && (s[i] == Ch('e') || s[i] == Ch('E')) && partDigits > 0) {
        inExponent = true;
        ++i;
        bool expNegative = false;
        if (i < n && (s[i] == Ch('-') || s[i] == Ch('+'))) {
            expNegative = s[i] == Ch('-');
            ++i;
        }
        for (int d; i < n && (d = digitValue(s[i], false)) >= 0; ++i, ++expDigits) {
            if (exponent < maxExponent)
                exponent = exponent * 10 + d;
        }
        if (expNegative)
            exponent = -exponent;
    }

    const bool atEnd = i == n;
    // "5." and "1.5e" are reported as failed because their last part is empty, although the values
    // 5 and 1.5 are still returned. A caller that passes no ok pointer gets such partial results
    // without notice.
    const int32_t lastDigits = inExponent ? expDigits : inFraction ? fracDigits : intDigits;
    if (ok)
        *ok = atEnd && lastDigits > 0;

    // A fraction cut short by a stray character is dropped; an exponent cut
    // short still applies.
    if (inFraction && fracUsed > 0 && (atEnd || inExponent))
        v += scaleByPowerOfTen(f, -int64_t(fracUsed));
    // The exponent applies to the integer and fraction together: "1.5e2" is first joined to 1.5
    // and then scaled to 150. For "1.5x" the fraction has been dropped above, leaving 1.
    v = scaleByPowerOfTen(v, exponent);
    return negative ? -v : v;
}

} // namespace

// --- Construction and storage

CString::CString() noexcept : mData(mInline), mCapacity(0), mLength(0), mWide(0)
{
    mInline[0] = 0;
}

CString::CString(const char* text) : CString()
{
    // A null pointer skips this and leaves the empty string set up by the delegated constructor.
    if (text)
        initFrom(text, checkedLength(int64_t(std::strlen(text))), false);
}

CString::CString(const CString& other) : CString()
{
    initFrom(other.mData, other.mLength, other.mWide != 0);
}

CString::CString(CString&& other) noexcept : mData(mInline)
{
    takeFrom(other);
}

// Takes other's text (its pool block, or a copy of its inline bytes) and leaves it empty; this
// string's own storage must already be released.
void CString::takeFrom(CString& other) noexcept
{
    mData = mInline;
    mCapacity = other.mCapacity;
    mLength = other.mLength;
    mWide = other.mWide;
    // Inline text has to be copied, since mData must point into this object and not into the
    // source. A pool block simply changes owner, and the source is pointed back at its own buffer
    // so that its destructor does not free the block.
    if (other.mData == other.mInline) {
        std::memcpy(mInline, other.mInline, sizeof(mInline));
    } else {
        mData = other.mData;
        other.mData = other.mInline;
    }
    other.mLength = 0;
    other.mWide = 0;
    other.mInline[0] = 0;
}

CString& CString::operator=(CString&& other) noexcept
{
    // Without this test a self-move would free the block and then take over the freed pointer.
    if (this == &other)
        return *this;
    if (mData != mInline && mData != nullptr)
        freePoolBlock(mData);
    takeFrom(other);
    return *this;
}

CString::~CString()
{
    if (mData != mInline && mData != nullptr)
        freePoolBlock(mData);
}

// Fresh storage by the construction rule: inline when it fits, else a block of
// exactly the bytes needed.
void CString::initFrom(const void* chars, int32_t n, bool wide)
{
    // Does not release earlier storage, so it may run only on a string that owns no block, as in
    // the constructors and on the fresh result in mid().
    const int32_t need = needBytes(n, wide);
    mWide = wide ? 1 : 0;
    mLength = n;
    if (need > kInlineBytes)
        takeBlock(need);
    else
        mData = mInline;
    const size_t width = wide ? 4 : 1;
    std::memcpy(mData, chars, size_t(n) * width);
    if (wide)
        wideChars()[n] = 0;
    else
        mData[n] = 0;
}

void CString::takeBlock(int32_t need)
{
    // Overwrites mData without freeing it; a caller that already holds a block has to keep the old
    // pointer and release it, as assignWide does.
    mData = static_cast<uint8_t*>(allocBlock(size_t(need)));
    mCapacity = need;
}

void CString::setLength(int32_t n, bool keep)
{
    if (n < 0)
        n = 0;
    const bool wide = mWide != 0;
    // The byte size follows the current width, so a caller that wants another width must convert
    // before or after this call, not assume it happens here. Characters gained by growing are not
    // initialised, and without keep the old ones may be lost as well.
    const int32_t need = needBytes(n, wide);
    if (mData != mInline) {
        if (need > mCapacity) {
            // Growth margin: a quarter of the old block plus a little, so
            // repeated appends reallocate rarely.
            int64_t margin = wide ? ((mCapacity / 4) & ~int64_t(3)) + 32 : mCapacity / 4 + 8;
            // For example, a narrow string with a 100-byte block that needs 120 bytes gets 120 +
            // 25 + 8 = 153. A wide one gets 120 + 24 + 32 = 176, still a multiple of 4.
            int64_t grown = int64_t(need) + margin;
            int32_t capacity = grown > INT32_MAX ? INT32_MAX : int32_t(grown);
            if (keep) {
                mData = static_cast<uint8_t*>(reallocPoolBlock(mData, size_t(capacity)));
            } else {
                freePoolBlock(mData);
                mData = static_cast<uint8_t*>(allocBlock(size_t(capacity)));
            }
            mCapacity = capacity;
        }
    } else if (need > kInlineBytes) {
        // The first move out of the inline buffer takes exactly the bytes needed; the margin
        // applies only once a block has to grow. Shrinking never gives a block back.
        uint8_t* block = static_cast<uint8_t*>(allocBlock(size_t(need)));
        if (keep)
            std::memcpy(block, mInline, size_t(needBytes(mLength, wide)));
        mData = block;
        mCapacity = need;
    }
    mLength = n;
    if (wide)
        wideChars()[n] = 0;
    else
        mData[n] = 0;
}

void CString::widen(int32_t n)
{
    if (mWide)
        return;
    if (n < 0)
        n = 0;
    if (n > mLength)
        n = mLength;
    // Sized for the whole mLength although only the first n characters are converted. mLength
    // itself does not change, so with a smaller n the characters after the new terminator are
    // undefined until the caller writes them or calls setLength.
    const int32_t need = needBytes(mLength, true);
    if (mData == mInline) {
        // The characters go straight into the new block, so the inline bytes stay intact while
        // they are read.
        if (need > kInlineBytes) {
            uint32_t* block = static_cast<uint32_t*>(allocBlock(size_t(need)));
            for (int32_t i = 0; i < n; ++i)
                block[i] = mInline[i];
            mData = reinterpret_cast<uint8_t*>(block);
            mCapacity = need;
            mWide = 1;
            wideChars()[n] = 0;
            return;
        }
    } else if (mCapacity < need) {
        mData = static_cast<uint8_t*>(reallocPoolBlock(mData, size_t(need)));
        mCapacity = need;
    }
    // Last to first: character i moves to bytes 4i..4i+3, never over a byte
    // still to be read.
    uint32_t* w = wideChars();
    for (int32_t i = n - 1; i >= 0; --i)
        w[i] = mData[i];
    mWide = 1;
    w[n] = 0;
}

// Keeps the low byte of every character, terminator included; the storage stays.
void CString::narrowInPlace() noexcept
{
    if (!mWide)
        return;
    // Going upwards works in place: byte i lies in word i / 4, which has already been read when it
    // is overwritten. Characters above 255 lose their upper bits.
    const uint32_t* w = wideChars();
    for (int32_t i = 0; i <= mLength; ++i)
        mData[i] = uint8_t(w[i]);
    mWide = 0;
}

// --- Assignment

void CString::assign(const CString& other)
{
    if (this == &other)
        return;
    // The width has to match the source before setLength, which sizes the storage by mWide. If it
    // were changed afterwards, the copy could run past the block or leave characters of the wrong
    // size.
    if (mWide && !other.mWide)
        narrowInPlace();
    else if (!mWide && other.mWide)
        widen(mLength);
    setLength(other.mLength, false);
    std::memcpy(mData, other.mData, size_t(other.mLength) * (mWide ? 4 : 1));
}

void CString::assignCStr(const char* text)
{
    const int32_t n = text ? checkedLength(int64_t(std::strlen(text))) : 0;
    narrowInPlace();
    setLength(n, false);
    if (n > 0)
        std::memmove(mData, text, size_t(n));
}

CString CString::narrowed(const CString& text)
{
    CString out;
    out.assignNarrowed(text);
    return out;
}

void CString::assignNarrowed(const CString& other)
{
    if (this == &other) {
        narrowInPlace();
        return;
    }
    if (!other.mWide) {
        assign(other);
        return;
    }
    narrowInPlace();
    setLength(other.mLength, false);
    const uint32_t* src = other.wideChars();
    // Only the low byte survives, so U+0141 becomes 0x41, the letter "A". This suits texts whose
    // characters are known to be below 256.
    for (int32_t i = 0; i < other.mLength; ++i)
        mData[i] = uint8_t(src[i]);
}

void CString::assignWide(const uint32_t* text)
{
    int64_t count = 0;
    // The length is found by scanning for a 32-bit zero; a null pointer gives an empty wide
    // string.
    if (text)
        while (text[count] != 0)
            ++count;
    const int32_t n = checkedLength(count);
    const int32_t need = needBytes(n, true);
    uint8_t* oldBlock = nullptr;
    if (mData == mInline) {
        if (need > kInlineBytes)
            takeBlock(need);
    } else if (mCapacity < need) {
        // The old block is released only after the copy, so text may point into this very string.
        // For the same reason the copy is a memmove and the terminator is written after it.
        oldBlock = mData; // text might live in it
        takeBlock(need);
    }
    mWide = 1;
    mLength = n;
    if (n > 0)
        std::memmove(mData, text, size_t(n) * 4);
    wideChars()[n] = 0;
    if (oldBlock)
        freePoolBlock(oldBlock);
}

template <class Reader> void CString::decodeUtf8(Reader& reader)
{
    // Emptying the string first leaves narrowInPlace only the terminator to convert. The input
    // must not lie in this string's own storage, whose first byte is overwritten here.
    setLength(0, false);
    narrowInPlace();
    int32_t count = 0;
    uint32_t cp;
    // Decoding starts narrow and turns wide at the first code point above 255. A zero code point
    // ends the text even when the reader counts bytes and more would follow.
    while (reader.next(cp) && cp != 0) {
        // mLength serves as the room available while count tracks the characters written. Room is
        // added 32 characters at a time, and the final setLength cuts the length back to count.
        if (count == mLength)
            setLength(checkedLength(int64_t(mLength) + 32), true);
        if (mWide) {
            wideChars()[count++] = cp;
        } else if (cp > 255) {
            // Only the characters decoded so far are converted, since the rest of mLength has not
            // been written yet.
            widen(count);
            wideChars()[count++] = cp;
        } else {
            mData[count++] = uint8_t(cp);
        }
    }
    setLength(count, true);
}

void CString::assignUtf8(const char* bytes)
{
    static const uint8_t none = 0;
    // A null pointer is replaced by a lone terminator, so it reads as empty text.
    ZeroTerminatedUtf8 reader{bytes ? reinterpret_cast<const uint8_t*>(bytes) : &none};
    decodeUtf8(reader);
}

void CString::assignUtf8Bytes(const char* bytes, int32_t length)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes);
    // With a null pointer or a length of zero or less both ends coincide, and the reader reports
    // the end at once.
    CountedUtf8 reader{p, (p && length > 0) ? p + length : p};
    decodeUtf8(reader);
}

// --- Concatenation and editing

void CString::append(const CString& other)
{
    const int32_t oldLength = mLength;
    const int32_t addLength = other.mLength;
    // Wide text cannot be stored in single bytes, so this string is widened first. The opposite
    // case needs no conversion of the source: its bytes are spread into 32-bit units below.
    if (!mWide && other.mWide)
        widen(mLength);
    setLength(checkedLength(int64_t(oldLength) + addLength), true);
    // Read the source only after the growth: when appending to itself the
    // characters may just have moved.
    const uint8_t* src = other.mData;
    if (!mWide) {
        std::memcpy(mData + oldLength, src, size_t(addLength));
    } else if (other.mWide) {
        std::memcpy(wideChars() + oldLength, src, size_t(addLength) * 4);
    } else {
        uint32_t* w = wideChars() + oldLength;
        for (int32_t i = 0; i < addLength; ++i)
            w[i] = src[i];
    }
}

void CString::appendNarrowBytes(const char* bytes, int32_t n)
{
    const int32_t oldLength = mLength;
    setLength(checkedLength(int64_t(oldLength) + n), true);
    if (mWide) {
        uint32_t* w = wideChars() + oldLength;
        // The cast to uint8_t prevents sign extension: where char is signed, the byte 0xE9 would
        // otherwise become 0xFFFFFFE9 instead of 0xE9.
        for (int32_t i = 0; i < n; ++i)
            w[i] = uint8_t(bytes[i]);
    } else if (n > 0) {
        std::memcpy(mData + oldLength, bytes, size_t(n));
    }
}

void CString::appendChar(char c)
{
    // Text is mostly built one character at a time; when a narrow string has room for the
    // character and its terminator, skip the general resize.
    if (!mWide && mLength + 2 <= (mData == mInline ? kInlineBytes : mCapacity)) {
        mData[mLength] = uint8_t(c);
        mData[++mLength] = 0;
        return;
    }
    appendNarrowBytes(&c, 1);
}

void CString::appendCodePoint(uint32_t c)
{
    const int32_t n = length();
    // One character above 255 makes the whole string wide, and it stays so for later characters.
    // It must happen before setLength, which would otherwise reserve just one byte for the new
    // character.
    if (c > 255 && !isWide())
        widen(n);
    setLength(n + 1, true);
    if (isWide())
        wideChars()[n] = c;
    else
        narrowChars()[n] = static_cast<char>(c);
}

CString CString::concat(const CString& a, const char* b)
{
    CString result(a);
    if (b)
        result.appendNarrowBytes(b, checkedLength(int64_t(std::strlen(b))));
    return result;
}

CString CString::concat(const CString& a, const CString& b)
{
    CString result(a);
    result.append(b);
    return result;
}

CString CString::concatFromCStr(const char* a, const CString& b)
{
    CString result(a);
    result.append(b);
    return result;
}

bool CString::startsWith(const CString& prefix) const noexcept
{
    // An empty prefix gives false, not true, so callers cannot use it to mean "matches
    // everything".
    if (prefix.isEmpty() || length() < prefix.length())
        return false;
    for (int32_t i = 0; i < prefix.length(); ++i)
        if (charAt(i) != prefix.charAt(i))
            return false;
    return true;
}

CString CString::mid(int32_t start, int32_t count) const
{
    // A negative start is taken as 0 rather than reading before the text.
    if (start < 0)
        start = 0;
    // A count of -1 means the rest of the text; zero and other negative counts give an empty
    // string.
    if (start >= mLength || (count != -1 && count <= 0))
        return CString();
    int32_t rest = mLength - start;
    int32_t n = (count == -1 || count > rest) ? rest : count;
    CString result;
    const size_t width = mWide ? 4 : 1;
    // The piece keeps the width of its source, even when all its characters would fit in single
    // bytes.
    result.initFrom(mData + size_t(start) * width, n, mWide != 0);
    return result;
}

void CString::replace(int32_t pos, int32_t count, const CString& with)
{
    if (pos < 0)
        pos = 0;
    if (count < 0)
        count = 0;
    if (&with == this) {
        // The cut below would change the inserted text too.
        CString copy(with);
        replace(pos, count, copy);
        return;
    }
    // Added in 64 bits because a large count would overflow; a sum past the end just means that
    // there is no tail.
    int64_t tailStart = int64_t(pos) + count;
    // The tail is copied before the cut, since the inserted text will overwrite it. Replacing 2
    // characters at 1 in "abcd" with "X" saves "d", cuts to "a" and appends both, giving "aXd". A
    // pos beyond the end cuts nothing, so the text is appended.
    CString tail = tailStart < mLength ? mid(int32_t(tailStart), -1) : CString();
    if (mLength > pos)
        setLength(pos, true);
    append(with);
    append(tail);
}

void CString::splitAtColon(const CString& text, CString& before, CString& after)
{
    const CString source(text); // before or after may be text itself
    // Only the first colon splits: "a:b:c" gives "a" and "b:c". Without a colon, before is empty
    // and after receives the whole text.
    const int32_t colon = source.find(CString(":"), 0);
    before = colon < 0 ? CString() : source.mid(0, colon);
    after = colon < 0 ? source : source.mid(colon + 1);
}

void CString::replaceAll(const CString& what, const CString& with)
{
    // An empty search text leaves the string unchanged.
    if (what.mLength == 0)
        return;
    // Copies: either may be this string.
    const CString needle(what);
    const CString replacement(with);
    int32_t at = find(needle, 0);
    while (at >= 0) {
        replace(at, needle.mLength, replacement);
        // The search resumes behind the inserted text, so a replacement that contains the needle
        // is not replaced again and the loop ends. Replacing "a" with "aa" in "aba" gives "aabaa".
        at = find(needle, at + replacement.mLength);
    }
}

CString CString::trimmed() const
{
    int32_t first = 0;
    while (first < mLength && isBlank(charAt(first)))
        ++first;
    if (first == mLength)
        return CString();
    int32_t last = mLength - 1;
    // Needs no lower bound, because the character at first is known not to be blank and stops the
    // loop.
    while (isBlank(charAt(last)))
        --last;
    return mid(first, last - first + 1);
}

CString CString::toLower() const
{
    CString result(*this);
    // Wide text goes through towlower, which follows the C locale. Narrow text changes only below
    // 0x80, so a narrow U+00C9 stays as it is.
    if (mWide) {
        uint32_t* w = result.wideChars();
        for (int32_t i = 0; i < mLength; ++i)
            w[i] = uint32_t(std::towlower(wint_t(w[i])));
    } else {
        uint8_t* d = result.mData;
        for (int32_t i = 0; i < mLength; ++i)
            if (d[i] < 0x80)
                d[i] = uint8_t(std::tolower(d[i]));
    }
    return result;
}

void CString::split(CPtrArray<CString>& out, uint32_t separator, bool skipEmpty, bool clearFirst) const
{
    if (clearFirst)
        out.clear();
    int32_t pos = 0;
    for (;;) {
        int32_t i = pos;
        // A narrow string holds only code points below 256, so a larger
        // separator is simply never found.
        while (i < mLength && charAt(i) != separator)
            ++i;
        // The end of the text closes the last piece. With skipEmpty off, "a,,b" gives "a", "" and
        // "b", and "a," gives "a" and "". An empty string gives no pieces at all, because pos is
        // still 0.
        if (i == mLength) {
            if (pos < mLength)
                out.add(mid(pos, -1));
            else if (pos >= 1 && !skipEmpty)
                out.addNew();
            return;
        }
        if (i > pos)
            out.add(mid(pos, i - pos));
        else if (!skipEmpty)
            out.addNew();
        pos = i + 1;
    }
}

// --- Search and comparison

int32_t CString::find(const CString& needle, int32_t start) const
{
    if (start < 0)
        start = 0;
    const int32_t nn = needle.mLength;
    // Written as a subtraction so that it cannot overflow. An empty needle is never found.
    if (nn == 0 || start >= mLength || nn > mLength - start)
        return -1;
    if (!mWide && !needle.mWide) {
        const void* hit = memmem(mData + start, size_t(mLength - start), needle.mData, size_t(nn));
        // In narrow text one byte is one character, so the byte offset of the hit is already the
        // index.
        return hit ? int32_t(static_cast<const uint8_t*>(hit) - mData) : -1;
    }
    if (mWide && needle.mWide)
        return findChars(wideChars(), mLength, needle.wideChars(), nn, start);
    if (mWide)
        return findChars(wideChars(), mLength, needle.mData, nn, start);
    // A wide needle may still consist of characters below 256, so it has to be compared with
    // narrow text rather than ruled out by its width.
    return findChars(mData, mLength, needle.wideChars(), nn, start);
}

int32_t CString::compare(const CString& a, const CString& b)
{
    if (!a.mWide && !b.mWide) {
        const int32_t n = a.mLength < b.mLength ? a.mLength : b.mLength;
        // memcmp compares unsigned bytes, which for narrow text is code point order and so agrees
        // with compareChars for mixed widths. Strings with the same characters are equal whatever
        // their widths.
        int r = std::memcmp(a.mData, b.mData, size_t(n));
        return r != 0 ? sign(r) : sign(int64_t(a.mLength) - b.mLength);
    }
    if (a.mWide && b.mWide)
        return compareChars(a.wideChars(), a.mLength, b.wideChars(), b.mLength);
    if (a.mWide)
        return compareChars(a.wideChars(), a.mLength, b.mData, b.mLength);
    return compareChars(a.mData, a.mLength, b.wideChars(), b.mLength);
}

int32_t CString::compare(const CString& a, const char* b)
{
    // Null compares like an empty text. The bytes are taken as code points, not decoded as UTF-8.
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(b ? b : "");
    int32_t i = 0;
    for (; i < a.mLength && bytes[i] != 0; ++i) {
        uint32_t ca = a.charAt(i), cb = bytes[i];
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    // A string with an embedded zero also ends up here: the C text stops at that position, so the
    // string counts as the greater.
    if (i < a.mLength)
        return 1;
    return bytes[i] != 0 ? -1 : 0;
}

bool CString::differs(const char* text) const
{
    return compare(*this, text) != 0;
}

// --- Encoding

CByteArray CString::toUtf8() const
{
    // Measure first, then write into an array of exactly the encoded size.
    int64_t bytes = 0;
    if (mWide) {
        const uint32_t* w = wideChars();
        // Both passes stop at the first zero and leave out the same characters, surrogates and
        // values above 0x10FFFF. These conditions have to stay in step, or the second pass would
        // write past the array or leave part of it unfilled.
        for (int32_t i = 0; i < mLength && w[i] != 0; ++i) {
            uint32_t c = w[i];
            if (c < 0x80)
                bytes += 1;
            else if (c < 0x800)
                bytes += 2;
            else if (c < 0x10000)
                bytes += (c >= 0xD800 && c <= 0xDFFF) ? 0 : 3;
            else if (c <= 0x10FFFF)
                bytes += 4;
        }
    } else {
        // Narrow characters from 0x80 to 0xFF take two bytes: 0xE9 becomes 0xC3 0xA9.
        for (int32_t i = 0; i < mLength && mData[i] != 0; ++i)
            bytes += mData[i] < 0x80 ? 1 : 2;
    }
    // The extra byte holds the terminator, so the array's size is one more than the length of the
    // encoded text.
    const int32_t size = checkedLength(bytes + 1);

    CByteArray out;
    out.setSize(size);
    uint8_t* o = out.getData();
    if (mWide) {
        const uint32_t* w = wideChars();
        for (int32_t i = 0; i < mLength && w[i] != 0; ++i) {
            uint32_t c = w[i];
            if (c < 0x80) {
                *o++ = uint8_t(c);
            } else if (c < 0x800) {
                *o++ = uint8_t(0xC0 | (c >> 6));
                *o++ = uint8_t(0x80 | (c & 0x3F));
            } else if (c < 0x10000) {
                if (c >= 0xD800 && c <= 0xDFFF)
                    continue; // surrogates cannot be encoded
                *o++ = uint8_t(0xE0 | (c >> 12));
                *o++ = uint8_t(0x80 | ((c >> 6) & 0x3F));
                *o++ = uint8_t(0x80 | (c & 0x3F));
            } else if (c <= 0x10FFFF) {
                *o++ = uint8_t(0xF0 | (c >> 18));
                *o++ = uint8_t(0x80 | ((c >> 12) & 0x3F));
                *o++ = uint8_t(0x80 | ((c >> 6) & 0x3F));
                *o++ = uint8_t(0x80 | (c & 0x3F));
            }
        }
    } else {
        for (int32_t i = 0; i < mLength && mData[i] != 0; ++i) {
            uint8_t c = mData[i];
            if (c < 0x80) {
                *o++ = c;
            } else {
                *o++ = uint8_t(0xC0 | (c >> 6));
                *o++ = uint8_t(0x80 | (c & 0x3F));
            }
        }
    }
    *o = 0;
    return out;
}

// --- Numbers

CString CString::fromInt(int32_t value, int32_t minDigits, int32_t radix)
{
    return fromInt64(value, minDigits, radix);
}

CString CString::fromInt64(int64_t value, int32_t minDigits, int32_t radix)
{
    // 0 - u keeps the full magnitude of the most negative value.
    const uint64_t magnitude = value < 0 ? 0 - uint64_t(value) : uint64_t(value);
    return formatInteger(value < 0, magnitude, minDigits, radix);
}

CString CString::fromInt16(int16_t value, int32_t minDigits, int32_t radix)
{
    return fromInt64(value, minDigits, radix);
}

int32_t CString::parseInt(int32_t defaultValue, bool* ok) const
{
    return mWide ? parseIntChars(wideChars(), mLength, defaultValue, ok)
                 : parseIntChars(mData, mLength, defaultValue, ok);
}

double CString::toDouble(bool* ok) const
{
    return mWide ? parseDoubleChars(wideChars(), mLength, ok) : parseDoubleChars(mData, mLength, ok);
}

bool CString::toBool(bool defaultValue, bool* ok) const
{
    // The words match only in lower case. Other text is read as a number, so "True" gives the
    // default value.
    bool isFalse = (mLength == 1 && charAt(0) == '0') || !differs("false");
    bool isTrue = (mLength == 1 && charAt(0) == '1') || !differs("true");
    if (isFalse || isTrue) {
        if (ok)
            *ok = true;
        return isTrue;
    }
    bool read = false;
    double d = toDouble(&read);
    if (ok)
        *ok = read;
    if (!read)
        return defaultValue;
    // Acts like rounding to the nearest integer and testing for non-zero: "0.4" gives false, "0.5"
    // and "-1" give true.
    return d <= -0.5 || d >= 0.5;
}

CString formatFixedPoint(int64_t value, int32_t decimals)
{
    if (decimals <= 0)
        return CString::fromInt64(value);
    if (decimals > 132)
        decimals = 132;
    uint64_t magnitude = value < 0 ? 0 - uint64_t(value) : uint64_t(value);
    // 132 decimals, the point, up to 20 integer digits and the sign.
    char buf[160];
    int32_t pos = int32_t(sizeof(buf));
    // Exactly this many digits are written after the point, with zeros once the magnitude runs
    // out. For value -5 and 2 decimals this gives "05", then the point, one integer zero and the
    // sign: "-0.05". The value 12345 gives "123.45".
    for (int32_t i = 0; i < decimals; ++i) {
        buf[--pos] = char('0' + magnitude % 10);
        magnitude /= 10;
    }
    buf[--pos] = '.';
    do {
        buf[--pos] = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0)
        buf[--pos] = '-';
    return makeFromAscii(buf + pos, int32_t(sizeof(buf)) - pos);
}

} // namespace zel
