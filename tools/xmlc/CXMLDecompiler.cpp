#include "xmlc/CXMLDecompiler.h"

#include <algorithm>
#include <set>
#include <vector>

#include "Core/CXMLFormat.h"
#include "xmlc/CXMLCompiler.h"

namespace zel {

namespace {

// One code point of UTF-8 at p (advanced past it); false for anything that is not well-formed
// UTF-8 (a stray or missing continuation byte, an overlong form, a surrogate, beyond U+10FFFF).
bool nextCodePoint(const unsigned char*& p, const unsigned char* end, uint32_t& c)
{
    // Needs p != end, which the loop conditions of both callers ensure. On failure p may stand
    // inside the bad sequence.
    const unsigned char b = *p++;
    int more = 0;
    uint32_t least = 0;
    if (b < 0x80) {
        c = b;
        return true;
    } else if (b >= 0xC2 && b <= 0xDF) {
        c = b & 0x1F;
        more = 1;
        least = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        c = b & 0x0F;
        more = 2;
        least = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        c = b & 0x07;
        more = 3;
        least = 0x10000;
    } else {
        // Continuation bytes without a lead, C0 and C1, which could begin nothing but overlong
        // forms, and leads that would pass U+10FFFF.
        return false;
    }
    for (int i = 0; i < more; ++i) {
        if (p == end || (*p & 0xC0) != 0x80)
            return false;
        // Each step appends six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
        c = (c << 6) | (*p++ & 0x3F);
    }
    // The lead byte alone does not rule out bad values: E0 80 80 decodes to 0, below the least
    // 0x800 for three bytes, and F4 90 80 80 to 0x110000.
    return c >= least && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
}

// XML 1.0's Char production.
bool isXmlChar(uint32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD)
           || (c >= 0x10000 && c <= 0x10FFFF);
}

// XML 1.0's NameStartChar and NameChar productions.
bool isNameStart(uint32_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || (c >= 0xC0 && c <= 0xD6)
           || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D)
           || (c >= 0x37F && c <= 0x1FFF) || c == 0x200C || c == 0x200D || (c >= 0x2070 && c <= 0x218F)
           || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF)
           || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool isNameChar(uint32_t c)
{
    return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == 0xB7
           || (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

bool isXmlName(const std::string& s)
{
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    bool first = true;
    while (p != end) {
        uint32_t c = 0;
        if (!nextCodePoint(p, end, c) || !(first ? isNameStart(c) : isNameChar(c)))
            return false;
        first = false;
    }
    // For an empty string first is still true, so it is refused as a name.
    return !first;
}

// The walk has no bounds checks of its own: element() and u16() rely on run() having passed the
// document through checkDocument() first.
class Reader {
public:
    Reader(const uint8_t* data, size_t size, std::string& text, std::string& error)
        : data(data), size(size), text(text), error(error)
    {
    }

    bool run()
    {
        const CXMLFormat::Check check = CXMLFormat::checkDocument(data, size);
        if (!check.ok())
            return fail(std::string(CXMLFormat::describe(check.fault)) + " at byte " + std::to_string(check.offset));
        const uint32_t count = CXMLFormat::readU32(data);
        const uint32_t poolSize = CXMLFormat::readU32(data + 4);
        const uint8_t* pool = data + CXMLFormat::kHeaderSize;
        // Offsets count from the pool's start, and a zero byte ends each string. The vector must
        // not change after this loop, because element() holds references into it across its
        // recursion.
        for (uint32_t i = 0; i < count; ++i)
            strings.emplace_back(reinterpret_cast<const char*>(pool + CXMLFormat::readU32(pool + size_t(i) * 4)));
        // The compiler interns the empty string before any other, so a different pool could not be
        // reproduced.
        if (count == 0 || !strings[0].empty())
            return fail("string 0 is not the empty string");
        const uint8_t* p = pool + poolSize;
        if (CXMLFormat::readU32(p) != 0)
            return fail("the document node's own tag is not the empty string");
        p += CXMLFormat::kOwnTagSize;
        text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
        // The document's tag is not in the bytes, so any valid name would compile back to the same
        // result.
        return element(p, "document", nullptr, nullptr, 0);
    }

private:
    bool fail(const std::string& message)
    {
        error = message;
        return false;
    }

    // Advances the caller's p, so calls must follow the order of the bytes; index pairs are read
    // in separate statements for that reason.
    uint16_t u16(const uint8_t*& p)
    {
        const uint16_t v = CXMLFormat::readU16(p);
        p += 2;
        return v;
    }

    bool attribute(const std::string& name, const std::string& value)
    {
        if (!isXmlName(name))
            return fail("attribute name \"" + name + "\" is no XML name");
        text += ' ';
        text += name;
        text += "=\"";
        const auto* begin = reinterpret_cast<const unsigned char*>(value.data());
        const auto* end = begin + value.size();
        for (const unsigned char* p = begin; p != end;) {
            // Marks the character's first byte, for the offset in the error and for copying its
            // bytes unchanged.
            const unsigned char* start = p;
            uint32_t c = 0;
            if (!nextCodePoint(p, end, c))
                return fail("attribute \"" + name + "\" is not valid UTF-8 (byte " + std::to_string(start - begin) + ")");
            switch (c) {
            case '&': text += "&amp;"; break;
            case '<': text += "&lt;"; break;
            case '>': text += "&gt;"; break;
            case '"': text += "&quot;"; break;
            // Written as references: the parser would turn the characters themselves into blanks.
            case '\t': text += "&#9;"; break;
            case '\n': text += "&#10;"; break;
            case '\r': text += "&#13;"; break;
            default:
                if (!isXmlChar(c))
                    return fail("attribute \"" + name + "\" holds a character XML does not allow");
                text.append(reinterpret_cast<const char*>(start), size_t(p - start));
            }
        }
        text += '"';
        return true;
    }

    // The element of the plain node at p (advanced past it). name and base are written first
    // when given; reserved are the attribute names the text form uses for them.
    bool element(const uint8_t*& p, const std::string& tag, const std::string* name, const std::string* base,
                 int depth)
    {
        // The compiler ignores blanks and line breaks between elements, so the indentation does
        // not affect the bytes.
        const std::string indent(size_t(depth) * 2, ' ');
        if (!isXmlName(tag))
            return fail("tag \"" + tag + "\" is no XML name");
        text += indent + "<" + tag;
        // An empty name is left out, because the compiler stores the empty string for a missing
        // one.
        if (name != nullptr && !name->empty() && !attribute("name", *name))
            return false;
        if (base != nullptr && !attribute("class", *base))
            return false;
        if (*p++ != CXMLFormat::kPlainNode)
            return fail("unexpected deferred node");
        const uint32_t attrCount = u16(p);
        std::set<std::string> seen;
        for (uint32_t i = 0; i < attrCount; ++i) {
            const std::string& key = strings[u16(p)];
            const std::string& value = strings[u16(p)];
            // The compiler would take such an attribute for the child's name or the template's
            // class, or refuse it on the document element. Outside templates "class" is an
            // ordinary attribute.
            if (key == "name" || (base != nullptr && key == "class"))
                return fail("<" + tag + "> has an attribute \"" + key + "\", which the text form reserves");
            // XML allows an attribute once per element, so the parser would refuse the text.
            if (!seen.insert(key).second)
                return fail("<" + tag + "> has the attribute \"" + key + "\" twice");
            if (!attribute(key, value))
                return false;
        }
        const uint32_t childCount = u16(p);
        if (childCount == 0) {
            text += "/>\n";
            return true;
        }
        text += ">\n";
        for (uint32_t i = 0; i < childCount; ++i) {
            const std::string& childTag = strings[u16(p)];
            const std::string& childName = strings[u16(p)];
            // Looks at the kind byte without passing it, since element() consumes it for a plain
            // child. For a deferred child the kind, class index, length and own tag are passed
            // here, which leaves p at the body's plain node.
            if (*p != CXMLFormat::kPlainNode) {
                if (*p != CXMLFormat::kDeferredNode || childTag != CXMLFormat::kTemplateTag)
                    return fail("a deferred node other than a template");
                ++p;
                const uint16_t baseIndex = u16(p);
                p += 4; // the body's length, checked above
                // The class is stored twice, before the length and as the body's own tag, while
                // the text has a single "class" for both; differing values would be lost.
                if (CXMLFormat::readU32(p) != baseIndex)
                    return fail("a template body's own tag is not its class");
                p += CXMLFormat::kOwnTagSize;
                if (childName.empty() || strings[baseIndex].empty())
                    return fail("a template without a name or a class");
                if (!element(p, childTag, &childName, &strings[baseIndex], depth + 1))
                    return false;
            } else {
                // Written as text, this element would compile to a deferred node instead.
                if (childTag == CXMLFormat::kTemplateTag)
                    return fail("a plain node tagged \"template\"");
                if (!element(p, childTag, &childName, nullptr, depth + 1))
                    return false;
            }
        }
        text += indent + "</" + tag + ">\n";
        return true;
    }

    const uint8_t* data;
    size_t size;
    std::string& text;
    std::string& error;
    std::vector<std::string> strings;
};

} // namespace

bool CXMLDecompiler::decompile(const uint8_t* data, size_t size, std::string& text, std::string& error)
{
    text.clear();
    error.clear();
    Reader reader(data, size, text, error);
    if (!reader.run()) {
        text.clear();
        return false;
    }
    // The checks above follow XML's rules; the compiler's parser is the final word. What it
    // would refuse, or compile into other bytes (a string pool in another order, strings no
    // node uses), is something the text form cannot express.
    std::vector<uint8_t> again;
    std::string compileError;
    // The sizes are compared before the contents because std::equal reads as many bytes from data
    // as again holds.
    const bool same = CXMLCompiler::compile(text, "dump", again, compileError)
                      && again.size() == size && std::equal(again.begin(), again.end(), data);
    if (!same) {
        text.clear();
        // An empty compileError means that the text compiled but the bytes differ.
        error = compileError.empty() ? "the text form cannot express this document: compiling it again gives other bytes"
                                     : "the text form cannot express this document: " + compileError;
        return false;
    }
    return true;
}

} // namespace zel
