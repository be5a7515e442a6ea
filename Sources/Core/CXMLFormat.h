#pragma once

#include <cstddef>
#include <cstdint>

#include "Core/CByteOrder.h"

namespace zel {

// The compiled XML document: the layout shared by the loader and by the build tool that
// writes it, and the one structural check both apply. Self-contained (no framework types), so
// the tool can use it without the framework. All numbers little-endian, offsets in bytes.
//
//   document   u32 N (strings), u32 S (pool bytes), pool[S], tagged node, nothing after it
//   pool       i32 offset[N] from the pool start, then the strings: UTF-8, each zero-terminated
//   tagged     u32 own tag index, then a node
//   node       plain: u8 0, u16 A, A pairs (u16 name, u16 value), u16 C,
//                     C records (u16 tag, u16 name, node)
//              deferred: u8 flag (not 0), u16 base tag, u32 L, L body bytes: a tagged plain node
//
// String 0 is the empty string; tags, names and values are u16 indices into the pool.
class CXMLFormat {
public:
    static constexpr uint32_t kHeaderSize = 8;        // N and S
    static constexpr uint32_t kOwnTagSize = 4;        // the u32 before a document node or a body
    static constexpr uint8_t kPlainNode = 0;
    static constexpr uint8_t kDeferredNode = 1;       // the flag the tool writes
    static constexpr uint32_t kMaxStrings = 0x10000;  // indices are u16
    static constexpr uint32_t kMaxCount = 0xFFFF;     // attributes or children of one node
    static constexpr uint32_t kMaxSize = 0x7FFFFFFF;  // pool, body and document sizes
    // Levels of elements below the document node (a template's body counts at the level of
    // its template element). Loading recurses once per level, so the stack bounds it.
    static constexpr uint32_t kMaxDepth = 256;

    // Element tag whose content the loader keeps as a run-time template, and the attribute
    // value that is never applied (besides the empty value).
    static constexpr const char* kTemplateTag = "template";
    static constexpr const char* kSkippedValue = "false";

    enum class Fault : uint8_t {
        none,
        truncated,          // a field or a body runs past the end of its data
        tooLarge,           // a size at or above 2^31
        stringCount,        // more strings than u16 indices reach, or than the pool's table holds
        stringOffset,       // a string starts outside the pool's text area
        unterminatedString, // no zero byte between a string's start and the pool's end
        stringIndex,        // an index at or above N
        bodyLength,         // a template body's length disagrees with its content
        bodyNotPlain,       // a template body is itself deferred
        tooDeep,            // elements nested more than kMaxDepth levels
        trailingBytes,      // bytes after the document node
    };

    struct Check {
        Fault fault = Fault::none;
        size_t offset = 0; // of the offending field, from the start of the checked data
        bool ok() const noexcept { return fault == Fault::none; }
    };

    static const char* describe(Fault fault) noexcept
    {
        switch (fault) {
        case Fault::none: return "no fault";
        case Fault::truncated: return "data ends inside a field";
        case Fault::tooLarge: return "size above 2 GB";
        case Fault::stringCount: return "string count does not fit the pool";
        case Fault::stringOffset: return "string offset outside the pool";
        case Fault::unterminatedString: return "string not terminated inside the pool";
        case Fault::stringIndex: return "string index out of range";
        case Fault::bodyLength: return "template body length does not match its content";
        case Fault::bodyNotPlain: return "template body is not a plain node";
        case Fault::tooDeep: return "elements nested too deeply";
        case Fault::trailingBytes: return "bytes after the document node";
        }
        return "unknown fault";
    }

    static uint16_t readU16(const uint8_t* p) noexcept { return loadU16(p); }
    static uint32_t readU32(const uint8_t* p) noexcept { return loadU32(p); }
    static void writeU16(uint8_t* p, uint16_t v) noexcept { storeU16(p, v); }
    static void writeU32(uint8_t* p, uint32_t v) noexcept { storeU32(p, v); }

    // The pool of size bytes with count offsets: the table fits, every string starts in the
    // text area after the table and ends with a zero byte inside the pool.
    static Check checkPool(const uint8_t* pool, size_t size, uint32_t count) noexcept
    {
        if (size > kMaxSize)
            return {Fault::tooLarge, 0};
        if (count > kMaxStrings || uint64_t(count) * 4 > size)
            return {Fault::stringCount, 0};
        const size_t textStart = size_t(count) * 4;
        // A string is terminated when a zero byte follows its start, so one look for the
        // pool's last zero byte serves every string.
        size_t lastZero = size;
        for (size_t i = size; i > textStart; --i) {
            if (pool[i - 1] == 0) {
                lastZero = i - 1;
                break;
            }
        }
        for (uint32_t i = 0; i < count; ++i) {
            const int32_t offset = int32_t(readU32(pool + size_t(i) * 4));
            if (offset < 0 || size_t(offset) < textStart || size_t(offset) >= size)
                return {Fault::stringOffset, size_t(i) * 4};
            if (lastZero == size || size_t(offset) > lastZero)
                return {Fault::unterminatedString, size_t(i) * 4};
        }
        return {};
    }

    // A u32 own tag index and a node that end exactly at end, with count strings; depth is
    // the level of the node's element. Offsets are reported from base.
    static Check checkTaggedNode(const uint8_t* base, const uint8_t* begin, const uint8_t* end, uint32_t count,
                                 uint32_t depth, bool plainOnly) noexcept
    {
        Walker w{base, end, count, {}};
        const uint8_t* p = w.taggedNode(begin, depth, plainOnly);
        if (p != nullptr && p != end)
            return {Fault::trailingBytes, size_t(p - base)};
        return w.check;
    }

    // A whole document of size bytes.
    static Check checkDocument(const uint8_t* data, size_t size) noexcept
    {
        if (size > kMaxSize)
            return {Fault::tooLarge, 0};
        if (size < kHeaderSize)
            return {Fault::truncated, 0};
        const uint32_t count = readU32(data);
        const uint32_t poolSize = readU32(data + 4);
        if (poolSize > size - kHeaderSize)
            return {Fault::truncated, 4};
        Check pool = checkPool(data + kHeaderSize, poolSize, count);
        if (!pool.ok()) {
            pool.offset += kHeaderSize;
            return pool;
        }
        return checkTaggedNode(data, data + kHeaderSize + poolSize, data + size, count, 0, false);
    }

private:
    struct Walker {
        const uint8_t* base;
        const uint8_t* end;
        uint32_t count;
        Check check;

        const uint8_t* fail(Fault fault, const uint8_t* at) noexcept
        {
            check = {fault, size_t(at - base)};
            return nullptr;
        }

        bool has(const uint8_t* p, size_t n) const noexcept { return size_t(end - p) >= n; }

        bool index(const uint8_t* p, uint32_t value) noexcept
        {
            if (value < count)
                return true;
            fail(Fault::stringIndex, p);
            return false;
        }

        const uint8_t* taggedNode(const uint8_t* p, uint32_t depth, bool plainOnly) noexcept
        {
            if (!has(p, kOwnTagSize))
                return fail(Fault::truncated, p);
            if (!index(p, readU32(p)))
                return nullptr;
            p += kOwnTagSize;
            if (plainOnly && has(p, 1) && *p != kPlainNode)
                return fail(Fault::bodyNotPlain, p);
            return node(p, depth);
        }

        // The end of the node at p, or null with check set.
        const uint8_t* node(const uint8_t* p, uint32_t depth) noexcept
        {
            if (depth > kMaxDepth)
                return fail(Fault::tooDeep, p);
            if (!has(p, 1))
                return fail(Fault::truncated, p);
            if (*p++ != kPlainNode) {
                if (!has(p, 6))
                    return fail(Fault::truncated, p);
                if (!index(p, readU16(p)))
                    return nullptr;
                const uint32_t length = readU32(p + 2);
                p += 6;
                if (length > kMaxSize)
                    return fail(Fault::tooLarge, p - 4);
                if (!has(p, length))
                    return fail(Fault::truncated, p - 4);
                const uint8_t* bodyEnd = p + length;
                const uint8_t* outerEnd = end;
                end = bodyEnd;
                const uint8_t* q = taggedNode(p, depth, true);
                end = outerEnd;
                if (q == nullptr) {
                    // Content that runs past a body's length is the length's fault.
                    if (check.fault == Fault::truncated)
                        check = {Fault::bodyLength, size_t(p - 4 - base)};
                    return nullptr;
                }
                if (q != bodyEnd)
                    return fail(Fault::bodyLength, p - 4);
                return bodyEnd;
            }
            if (!has(p, 2))
                return fail(Fault::truncated, p);
            const uint32_t attrCount = readU16(p);
            p += 2;
            if (!has(p, size_t(attrCount) * 4))
                return fail(Fault::truncated, p - 2);
            for (uint32_t i = 0; i < attrCount; ++i, p += 4)
                if (!index(p, readU16(p)) || !index(p + 2, readU16(p + 2)))
                    return nullptr;
            if (!has(p, 2))
                return fail(Fault::truncated, p);
            const uint32_t childCount = readU16(p);
            p += 2;
            for (uint32_t i = 0; i < childCount; ++i) {
                if (!has(p, 4))
                    return fail(Fault::truncated, p);
                if (!index(p, readU16(p)) || !index(p + 2, readU16(p + 2)))
                    return nullptr;
                p = node(p + 4, depth + 1);
                if (p == nullptr)
                    return nullptr;
            }
            return p;
        }
    };
};

} // namespace zel
