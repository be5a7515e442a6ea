/*
 * Collects small writes in one pooled block and passes them to a target stream in large pieces.
 * open must come first, because it sets the target and allocates the block that write and encode
 * fill. Both text overloads go through encode, which puts UTF-8 straight into the block. used is
 * set to 0 before the block is handed on, so bytes whose delivery fails are dropped and not sent
 * again by a later flush or the destructor.
 */
#include "Core/COutputBufStream.h"

#include <cstring>

#include "Core/CError.h"
#include "Core/CMemPool.h"
#include "Core/Utf8Encode.h"

namespace zel {

namespace {

CError* notOpenError(int line)
{
    return addError(nullptr, ZEL_SOURCE_PATH, line, CString::emptyString,
                    "@zelstr_COutputBufStream_write_NoStream Output stream not specified.");
}

} // namespace

COutputBufStream::~COutputBufStream()
{
    // The flush writes to the target, so a stream with waiting bytes must be destroyed before its
    // target is.
    if (CError* error = flush()) {
        printErrors(error);
        releaseError(error);
    }
    if (buffer != nullptr)
        freePoolBlock(buffer);
}

CError* COutputBufStream::open(COutputStream* newTarget)
{
    if (used > 0)
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_COutputBufStream_open_NoPriorFlushCall A previously opened stream was not flushed.");
    target = newTarget;
    if (capacity < bufferSize) {
        buffer = static_cast<uint8_t*>(reallocPoolBlock(buffer, bufferSize));
        capacity = bufferSize;
    }
    return nullptr;
}

CError* COutputBufStream::write(const void* data, int32_t count)
{
    if (target == nullptr)
        return notOpenError(__LINE__);
    if (count <= 0)
        return nullptr;
    const uint8_t* source = static_cast<const uint8_t*>(data);
    const int32_t room = capacity - used;
    if (count <= room) {
        std::memcpy(buffer + used, source, static_cast<size_t>(count));
        used += count;
        return nullptr;
    }
    // With 32000 bytes waiting, a write of 1000 copies 768 to fill the block, sends all 32768 and
    // keeps 232. A write of 40000 leaves a rest of 39232, which goes to the target directly.
    std::memcpy(buffer + used, source, static_cast<size_t>(room));
    used = 0;
    if (CError* error = target->write(buffer, capacity))
        return ZEL_PASS_ERROR(error);
    const int32_t rest = count - room;
    if (rest >= capacity) {
        if (CError* error = target->write(source + room, rest))
            return ZEL_PASS_ERROR(error);
    } else {
        std::memcpy(buffer, source + room, static_cast<size_t>(rest));
        used = rest;
    }
    return nullptr;
}

template <class Char, int32_t MaxBytes>
CError* COutputBufStream::encode(const Char* text, bool withNul)
{
    if (target == nullptr)
        return notOpenError(__LINE__);
    for (const Char* p = text; *p != 0; ++p) {
        // MaxBytes is the longest encoding of one Char, so a character is not split or written
        // past the end. For narrow text, 32767 used bytes force a hand-over even before an ASCII
        // character.
        if (capacity - used < MaxBytes) {
            const int32_t n = used;
            used = 0;
            if (CError* error = target->write(buffer, n))
                return ZEL_PASS_ERROR(error);
        }
        used += encodeUtf8Char(*p, buffer + used);
    }
    if (withNul) {
        // The last character may have filled the buffer to its end.
        if (used >= capacity) {
            const int32_t n = used;
            used = 0;
            if (CError* error = target->write(buffer, n))
                return ZEL_PASS_ERROR(error);
        }
        buffer[used++] = 0;
    }
    return nullptr;
}

CError* COutputBufStream::writeText(const char* text, bool withNul)
{
    return encode<uint8_t, 2>(reinterpret_cast<const uint8_t*>(text), withNul);
}

CError* COutputBufStream::writeText(const uint32_t* text, bool withNul)
{
    return encode<uint32_t, 4>(text, withNul);
}

CError* COutputBufStream::flush()
{
    // Waiting bytes imply a target: write and encode refuse to work without one, and open refuses
    // to change it while bytes wait.
    if (used <= 0)
        return nullptr;
    const int32_t n = used;
    used = 0;
    if (CError* error = target->write(buffer, n))
        return ZEL_PASS_ERROR(error);
    return nullptr;
}

} // namespace zel
