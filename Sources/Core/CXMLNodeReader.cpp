/*
 * Builds an object's attributes and children from one compiled node, calling itself for each
 * child. A plain node is applied at once, with the object's lifecycle calls placed between its
 * parts; a deferred node is stored as a template record. The functions in the body reader table
 * walk a stored body through the same readXMLNode, one for the attributes and one for the
 * children. Every level advances the caller's cursor by reference, so a parent continues where its
 * child's bytes ended.
 */
#include "Core/CXMLNodeReader.h"

#include <cstring>

#include "Core/CError.h"
#include "Core/CObject.h"
#include "Core/CString.h"
#include "Core/CTemplateRecord.h"
#include "Core/CXMLData.h"
#include "Core/CXMLFormat.h"

// Passes a callee's error on with this line's location and the object's full name.
#define ZEL_PASS_ON(e) ZEL_ADD_ERROR((e), object->getFullName(), ::zel::CString::emptyString)

namespace zel {

namespace {

// Bounded reads over one node's bytes. The loader checked the document before any node is
// read, so a failure here means bytes changed under a kept template body.
struct Cursor {
    const uint8_t*& p;
    const uint8_t* end;
    const CXMLData* document;
    // Stays set after the first failure; later reads then return 0 or the empty string and do not
    // move, so a caller can read several fields and test once.
    bool failed = false;

    bool has(size_t n)
    {
        // Compares lengths instead of forming p + n, which could point past the end.
        if (!failed && size_t(end - p) >= n)
            return true;
        failed = true;
        return false;
    }
    uint8_t u8()
    {
        return has(1) ? *p++ : 0;
    }
    uint16_t u16()
    {
        if (!has(2))
            return 0;
        const uint16_t v = CXMLFormat::readU16(p);
        p += 2;
        return v;
    }
    uint32_t u32()
    {
        if (!has(4))
            return 0;
        const uint32_t v = CXMLFormat::readU32(p);
        p += 4;
        return v;
    }
    void skip(size_t n)
    {
        if (has(n))
            p += n;
    }
    const CString& string()
    {
        const uint16_t index = u16();
        if (failed || index >= document->stringCount) {
            failed = true;
            return CString::emptyString;
        }
        return document->getString(index);
    }
};

CError* malformedNode(const CString& context, int32_t line)
{
    return addError(nullptr, ZEL_SOURCE_PATH, line, context,
                    "@zelstr_CXMLNodeReader_readXMLNode_Malformed Malformed compiled XML node.");
}

// Where a template record's body ends: the embedded bytes for an in-place body, else its copy.
const uint8_t* bodyEnd(const CTemplateRecord& record)
{
    // This bounds the walk by the whole resource, not by the body; the counts in the node decide
    // where it stops.
    if (record.inPlace)
        return record.document != nullptr ? record.document->dataEnd : nullptr;
    return record.bodyCopy.getData() + record.bodyCopy.getSize();
}

CError* applyTemplateAttributes(CObject* object, const CTemplateRecord& record)
{
    // A local copy, so record.body keeps pointing at the start and the body can be read again.
    const uint8_t* cursor = record.body;
    const uint8_t* end = bodyEnd(record);
    if (cursor == nullptr || end == nullptr || record.document == nullptr)
        return malformedNode(object->getFullName(), __LINE__);
    return CXMLNodeReader::readXMLNode(object, cursor, end, record.document, record.inPlace != 0, false, true, false,
                                       true);
}

CError* createTemplateChildren(CObject* object, const CTemplateRecord& record)
{
    const uint8_t* cursor = record.body;
    const uint8_t* end = bodyEnd(record);
    if (cursor == nullptr || end == nullptr || record.document == nullptr)
        return malformedNode(object->getFullName(), __LINE__);
    // The object itself gets no lifecycle calls here, but readXMLNode still reads each child with
    // runLifecycle set.
    return CXMLNodeReader::readXMLNode(object, cursor, end, record.document, record.inPlace != 0, false, true, true,
                                       false);
}

void releaseDocument(CXMLData* document)
{
    document->release();
}

const CTemplateBodyReader xmlBodyReader = {&applyTemplateAttributes, &createTemplateChildren, &releaseDocument};

} // namespace

void CXMLNodeReader::installBodyReader() noexcept
{
    CTemplateRecord::setBodyReader(&xmlBodyReader);
}

CError* CXMLNodeReader::readXMLNode(CObject* object, const uint8_t*& cursor, const uint8_t* end, CXMLData* document,
                                    bool inPlace, bool runLifecycle, bool skipOwnTag, bool skipAttributes,
                                    bool skipChildren)
{
    Cursor in{cursor, end, document};
    if (skipOwnTag)
        in.skip(CXMLFormat::kOwnTagSize);
    const uint8_t flag = in.u8();
    if (in.failed)
        return malformedNode(object->getFullName(), __LINE__);

    if (flag != CXMLFormat::kPlainNode) {
        const CString& baseTag = in.string();
        const uint32_t length = in.u32();
        if (in.failed || length > CXMLFormat::kMaxSize || !in.has(length))
            return malformedNode(object->getFullName(), __LINE__);
        auto* record = new CTemplateRecord;
        delete object->templateRecord;
        // The object holds one record at a time, and has the new one before a call below can
        // return early.
        object->templateRecord = record;
        record->document = document;
        // One reference per record keeps the strings, and dataEnd for an in-place body, available
        // after the loader releases its own.
        document->addReference();
        record->baseTag = baseTag;
        if (inPlace) {
            record->inPlace = 1;
            record->body = cursor;
        } else {
            // The node bytes of a file go when the load ends; the body lives as long as the record.
            record->inPlace = 0;
            record->bodyCopy.setSize(int32_t(length));
            if (length > 0)
                std::memcpy(record->bodyCopy.getData(), cursor, length);
            record->body = record->bodyCopy.getData();
        }
        cursor += length;
        if (CError* e = object->initAttrs())
            return ZEL_PASS_ON(e);
        if (CError* e = object->initChilds())
            return ZEL_PASS_ON(e);
        object->initState = CObject::kStateLoaded;
        return nullptr;
    }

    const uint32_t attrCount = in.u16();
    if (skipAttributes) {
        // Each pair is two u16 indices, so 3 attributes skip 12 bytes to reach the child count.
        in.skip(size_t(attrCount) * 4);
    } else {
        for (uint32_t i = 0; i < attrCount && !in.failed; ++i) {
            const CString& name = in.string();
            const CString& value = in.string();
            if (in.failed)
                break;
            // An attribute written as "false" makes no setAttr call, so the object keeps whatever
            // value it had.
            if (value.isEmpty() || value == CXMLFormat::kSkippedValue)
                continue;
            if (CError* e = object->setAttr(name, value, false))
                return ZEL_PASS_ON(e);
        }
    }
    if (in.failed)
        return malformedNode(object->getFullName(), __LINE__);

    // init runs with the node's attributes already set, and both calls come before the children of
    // this node are added.
    if (runLifecycle) {
        if (CError* e = object->init())
            return ZEL_PASS_ON(e);
        if (CError* e = object->initAttrs())
            return ZEL_PASS_ON(e);
    }

    if (!skipChildren) {
        // A failed read gives 0, so the loop is skipped and the test after it reports the error.
        const uint32_t childCount = in.u16();
        for (uint32_t i = 0; i < childCount; ++i) {
            const CString& tag = in.string();
            const CString& name = in.string();
            if (in.failed)
                return malformedNode(object->getFullName(), __LINE__);
            CObject* child = nullptr;
            if (CError* e = object->addChild(child, tag, name, false))
                return ZEL_PASS_ON(e);
            if (child == nullptr)
                return malformedNode(object->getFullName(), __LINE__);
            // The child runs its lifecycle whatever this object's own flag says, and is finished
            // before the object's initChilds below.
            if (CError* e = readXMLNode(child, cursor, end, document, inPlace, true, false, false, false)) {
                e = ZEL_PASS_ON(e);
                // Only the failing child is destroyed here; siblings finished before it are left
                // in place.
                child->destroy();
                return e;
            }
            // A later template child with the same short name replaces the earlier one in the map.
            if (child->templateRecord != nullptr)
                object->templates.findOrInsert(child->getShortName())->value = child;
        }
        if (in.failed)
            return malformedNode(object->getFullName(), __LINE__);
    }

    if (runLifecycle) {
        if (CError* e = object->initChilds())
            return ZEL_PASS_ON(e);
        object->initState = CObject::kStateLoaded;
    }
    return nullptr;
}

} // namespace zel

#undef ZEL_PASS_ON
