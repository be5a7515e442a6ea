/*
 * Turns a compiled XML resource into attributes and children of an existing object. Embedded bytes
 * are checked whole and used where they lie; otherwise the pool is read from the stream into a
 * block the document owns and the nodes into a temporary array, each checked before use. Both ways
 * end with a node range and a document of decoded strings, which CXMLNodeReader then walks. The
 * document is reference counted, because template records made during the walk need its strings
 * after the loader lets go.
 */
#include "Core/CXMLData.h"

#include <cstdio>

#include "Core/CByteArray.h"
#include "Core/CConsole.h"
#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/CMemPool.h"
#include "Core/CObject.h"
#include "Core/CPosStream.h"
#include "Core/CResourceReader.h"
#include "Core/CXMLFormat.h"
#include "Core/CXMLNodeReader.h"
#include "Platform/CMonotonicClock.h"

namespace zel {

namespace {

// The time base of the load lines' second figure: taken while the library's globals are built.
const uint64_t loadTimeBase = CMonotonicClock::nanoseconds();

// Check offsets count from the start of the checked data, so base turns them into resource
// offsets: nodes starting at byte 108 with a fault at 4 are reported as byte 112. Embedded data is
// checked from its first byte and passes 0.
CError* malformed(const CString& context, const CString& name, CXMLFormat::Check check, size_t base, int32_t line)
{
    return addError(nullptr, ZEL_SOURCE_PATH, line, context,
                    "@zelstr_CXMLData_loadXMLData_Malformed Malformed compiled XML document '%1': %2 at byte %3.",
                    name, CXMLFormat::describe(check.fault), CString::fromInt64(int64_t(base + check.offset)));
}

} // namespace

CXMLData::~CXMLData()
{
    freeBytes();
}

// The count starts at 1 for the creator. The destructor is private, so outside code ends a
// document through this call and must not touch the pointer afterwards.
void CXMLData::release() noexcept
{
    if (--references == 0)
        delete this;
}

void CXMLData::freeBytes() noexcept
{
    if (bytes != nullptr && external == 0)
        freePoolBlock(const_cast<uint8_t*>(bytes));
    bytes = nullptr;
}

uint8_t* CXMLData::takeBytes(uint32_t size)
{
    // Must come before external is cleared below: freeBytes reads the flag, and embedded bytes
    // would otherwise go to the pool allocator.
    freeBytes();
    auto* block = static_cast<uint8_t*>(allocBlock(size == 0 ? 1 : size));
    bytes = block;
    external = 0;
    return block;
}

// Offsets are used without a bounds check, so bytes must have passed checkPool with this
// stringCount. They count from the pool start, table included: with two strings the table takes 8
// bytes and the smallest valid offset is 8.
void CXMLData::decodeStrings()
{
    strings.resize(int32_t(stringCount));
    for (uint32_t i = 0; i < stringCount; ++i) {
        const int32_t offset = int32_t(CXMLFormat::readU32(bytes + size_t(i) * 4));
        strings[int32_t(i)]->assignUtf8(reinterpret_cast<const char*>(bytes + offset));
    }
}

// Leaves the stream just after the pool, where loadXMLData goes on with the nodes. On failure
// stringCount is not set, and a block already taken stays with the document until its release.
CError* readXMLStringPool(CXMLData* document, CInputStream& stream)
{
    uint8_t field[4];
    if (CError* e = stream.read(field, 4))
        return ZEL_PASS_ERROR(e);
    const uint32_t count = CXMLFormat::readU32(field);
    if (CError* e = stream.read(field, 4))
        return ZEL_PASS_ERROR(e);
    const uint32_t size = CXMLFormat::readU32(field);

    // A pool size beyond what the stream holds is refused before its block is taken.
    int64_t left = -1;
    if (auto* positioned = dynamic_cast<CPosStream*>(&stream)) {
        int64_t position = 0;
        int64_t total = 0;
        CError* e = positioned->getPosition(&position);
        if (e == nullptr)
            e = positioned->getSize(&total);
        // Without a known position and size, left stays -1 and only the kMaxSize limit applies. An
        // error from asking is dropped, since the answer only serves this early test.
        if (e == nullptr)
            left = total - position;
        else
            releaseError(e);
    }
    const bool beyondEnd = left >= 0 && int64_t(size) > left;
    if (beyondEnd || size > CXMLFormat::kMaxSize) {
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CXMLData_readXMLStringPool_Malformed Malformed string pool: %1.",
                             CXMLFormat::describe(beyondEnd ? CXMLFormat::Fault::truncated
                                                            : CXMLFormat::Fault::tooLarge));
    }

    uint8_t* pool = document->takeBytes(size);
    if (CError* e = stream.read(pool, int32_t(size)))
        return ZEL_PASS_ERROR(e);
    const CXMLFormat::Check check = CXMLFormat::checkPool(pool, size, count);
    if (!check.ok()) {
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CXMLData_readXMLStringPool_Malformed Malformed string pool: %1.",
                             CXMLFormat::describe(check.fault));
    }
    document->stringCount = count;
    document->decodeStrings();
    return nullptr;
}

CError* loadXMLData(CObject* object, const CString& name, bool init)
{
    const uint64_t start = CMonotonicClock::nanoseconds();
    // A copy: the document node may set the object's own attributes.
    const CString context = object->getFullName();

    CResourceReader reader;
    if (CError* e = reader.open(name))
        return ZEL_ADD_ERROR(e, context, CString::emptyString);

    CXMLData* document = new CXMLData;
    // Gone when this function returns, so inPlace stays false on the stream path and the node
    // reader copies template bodies.
    CByteArray nodeBytes;
    const uint8_t* node = nullptr;
    const uint8_t* end = nullptr;
    bool inPlace = false;
    CError* error = nullptr;

    if (const uint8_t* data = reader.getDataPtr()) {
        // Embedded: read in place; nothing of the resource is copied.
        int32_t size = 0;
        if (CError* e = reader.getSizeInt(&size)) {
            error = ZEL_ADD_ERROR(e, context, CString::emptyString);
        } else if (const CXMLFormat::Check check = CXMLFormat::checkDocument(data, size_t(size)); !check.ok()) {
            error = malformed(context, name, check, 0, __LINE__);
        } else {
            // checkDocument has proved that the header and pool lie inside the data; a poolSize of
            // 20 puts the tagged node at byte 28.
            const uint32_t poolSize = CXMLFormat::readU32(data + 4);
            document->stringCount = CXMLFormat::readU32(data);
            document->bytes = data + CXMLFormat::kHeaderSize;
            document->external = 1;
            document->dataEnd = data + size;
            document->decodeStrings();
            node = data + CXMLFormat::kHeaderSize + poolSize;
            end = data + size;
            inPlace = true;
        }
    } else {
        int32_t position = 0;
        int32_t size = 0;
        if (CError* e = readXMLStringPool(document, reader)) {
            error = ZEL_ADD_ERROR(e, context, CString::emptyString);
        } else if (CError* e = reader.getPositionInt(&position)) {
            error = ZEL_ADD_ERROR(e, context, CString::emptyString);
        } else if (CError* e = reader.getSizeInt(&size)) {
            error = ZEL_ADD_ERROR(e, context, CString::emptyString);
        } else {
            // A position at or past the end gives length 0, which the check below refuses as
            // truncated because even the tag index is missing.
            const int32_t length = size > position ? size - position : 0;
            nodeBytes.setSize(length);
            if (CError* e = reader.read(nodeBytes.getData(), length)) {
                error = ZEL_ADD_ERROR(e, context, CString::emptyString);
            } else {
                node = nodeBytes.getData();
                end = node + length;
                const CXMLFormat::Check check =
                    CXMLFormat::checkTaggedNode(node, node, end, document->stringCount, 0, false);
                if (!check.ok())
                    error = malformed(context, name, check, size_t(position), __LINE__);
            }
        }
    }

    if (error == nullptr) {
        // Template bodies are read through this table, so it is installed before the walk can
        // create a record.
        CXMLNodeReader::installBodyReader();
        const uint8_t* cursor = node;
        if (CError* e = CXMLNodeReader::readXMLNode(object, cursor, end, document, inPlace, init, true, false, false))
            error = ZEL_ADD_ERROR(e, context, CString::emptyString);
    }

    if (error == nullptr) {
        const uint64_t now = CMonotonicClock::nanoseconds();
        const CString narrowName = CString::narrowed(name);
        char line[1024];
        std::snprintf(line, sizeof line, "loadXMLData \"%s\" init time: %.4f s @ %.4f s", narrowName.narrowChars(),
                      double(now - start) * 1e-9, double(now - loadTimeBase) * 1e-9);
        const CString& fullName = object->getFullName();
        if (fullName.isEmpty()) {
            consolePrint(line, true);
        } else {
            const CString narrowFull = CString::narrowed(fullName);
            char longLine[1280];
            // A full line of 1023 characters and the separator leave 252 for the object's name;
            // snprintf cuts off the rest.
            std::snprintf(longLine, sizeof longLine, "%s // %s", line, narrowFull.narrowChars());
            consolePrint(longLine, true);
        }
    }

    // Reached on failure too. Without template records this frees the document; with them it lives
    // until the last reference is released.
    document->release();
    return error;
}

} // namespace zel
