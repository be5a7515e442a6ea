#include "xmlc/CXMLDecompiler.h"

#include <set>
#include <vector>

#include "Core/CXMLFormat.h"

namespace zel {

namespace {

bool isNameStart(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
}

bool isNameChar(unsigned char c)
{
    return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// Close enough to XML's Name production for what the compiler's parser gives back.
bool isXmlName(const std::string& s)
{
    if (s.empty() || !isNameStart(static_cast<unsigned char>(s[0])))
        return false;
    for (char c : s)
        if (!isNameChar(static_cast<unsigned char>(c)))
            return false;
    return true;
}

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
        for (uint32_t i = 0; i < count; ++i)
            strings.emplace_back(reinterpret_cast<const char*>(pool + CXMLFormat::readU32(pool + size_t(i) * 4)));
        if (count == 0 || !strings[0].empty())
            return fail("string 0 is not the empty string");
        const uint8_t* p = pool + poolSize;
        if (CXMLFormat::readU32(p) != 0)
            return fail("the document node's own tag is not the empty string");
        p += CXMLFormat::kOwnTagSize;
        text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
        return element(p, "document", nullptr, nullptr, 0);
    }

private:
    bool fail(const std::string& message)
    {
        error = message;
        return false;
    }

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
        for (unsigned char c : value) {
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
                if (c < 0x20)
                    return fail("attribute \"" + name + "\" holds a control character");
                text += char(c);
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
        const std::string indent(size_t(depth) * 2, ' ');
        if (!isXmlName(tag))
            return fail("tag \"" + tag + "\" is no XML name");
        text += indent + "<" + tag;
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
            if (key == "name" || (base != nullptr && key == "class"))
                return fail("<" + tag + "> has an attribute \"" + key + "\", which the text form reserves");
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
            if (*p != CXMLFormat::kPlainNode) {
                if (*p != CXMLFormat::kDeferredNode || childTag != CXMLFormat::kTemplateTag)
                    return fail("a deferred node other than a template");
                ++p;
                const uint16_t baseIndex = u16(p);
                p += 4; // the body's length, checked above
                if (CXMLFormat::readU32(p) != baseIndex)
                    return fail("a template body's own tag is not its class");
                p += CXMLFormat::kOwnTagSize;
                if (childName.empty() || strings[baseIndex].empty())
                    return fail("a template without a name or a class");
                if (!element(p, childTag, &childName, &strings[baseIndex], depth + 1))
                    return false;
            } else {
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
    return true;
}

} // namespace zel
