/*
 * Turns XML text into the compiled byte form in two passes with an element tree between them.
 * Parser drives expat, whose callbacks build the tree and refuse text content and too deep
 * nesting. Writer then walks the finished tree, collecting node bytes and a string pool side by
 * side; it joins them at the end, because the pool comes first in the output but is complete only
 * after the last node. compile() runs both, which report through one shared error string, and puts
 * the result through the format's own check before handing it out.
 */
#include "xmlc/CXMLCompiler.h"

#include <cstring>
#include <memory>
#include <unordered_map>
#include <utility>

#include <expat.h>

#include "Core/CXMLFormat.h"

namespace zel {

namespace {

constexpr const char* kNameAttribute = "name";
constexpr const char* kClassAttribute = "class";

// A parent owns its children through unique_ptr, so an Element keeps its address while the vector
// around it grows; Parser::open relies on that. The line is kept because Writer reports errors
// after expat is gone.
struct Element {
    std::string tag;
    long line = 0;
    std::vector<std::pair<std::string, std::string>> attrs; // document order
    std::vector<std::unique_ptr<Element>> children;
};

class Parser {
public:
    Parser(const std::string& fileName, std::string& error) : fileName(fileName), error(error) {}

    std::unique_ptr<Element> parse(const std::string& text)
    {
        // The encoding given here overrides one named in the document's XML declaration.
        XML_Parser parser = XML_ParserCreate("UTF-8");
        if (parser == nullptr) {
            error = fileName + ": cannot create the XML parser";
            return nullptr;
        }
        this->parser = parser;
        XML_SetUserData(parser, this);
        XML_SetElementHandler(parser, &Parser::onStart, &Parser::onEnd);
        XML_SetCharacterDataHandler(parser, &Parser::onText);
        // Parsed in slices: XML_Parse takes an int length.
        const char* p = text.data();
        size_t left = text.size();
        bool ok = true;
        // The test comes last so that empty text still reaches expat once, with the final flag
        // set, and is reported as an error. A text of 2^30 + 5 bytes goes in as 2^30 bytes with
        // the flag off, then 5 with it on.
        do {
            const int slice = int(left < (1u << 30) ? left : (1u << 30));
            left -= size_t(slice);
            if (XML_Parse(parser, p, slice, left == 0) != XML_STATUS_OK) {
                ok = false;
                break;
            }
            p += slice;
        } while (left > 0);
        // A callback that stopped the parse has already set error, and expat would then report a
        // mere abort. The line number must be read before the parser is freed.
        if (!ok && error.empty())
            fail(long(XML_GetCurrentLineNumber(parser)), XML_ErrorString(XML_GetErrorCode(parser)));
        XML_ParserFree(parser);
        if (!ok)
            return nullptr;
        return std::move(root);
    }

private:
    // Keeps the first message: expat may still deliver an event after a stop, and a later
    // complaint must not hide the cause.
    void fail(long line, const std::string& message)
    {
        if (error.empty())
            error = fileName + ":" + std::to_string(line) + ": " + message;
    }

    long line() const { return long(XML_GetCurrentLineNumber(parser)); }

    void stop(const std::string& message)
    {
        fail(line(), message);
        XML_StopParser(parser, XML_FALSE);
    }

    static void XMLCALL onStart(void* data, const XML_Char* tag, const XML_Char** attrs)
    {
        auto* self = static_cast<Parser*>(data);
        // The document element arrives with open empty, so the deepest element accepted has
        // kMaxDepth ancestors. This also bounds the recursion in Writer and in the tree's
        // destruction.
        if (self->open.size() > CXMLFormat::kMaxDepth) {
            self->stop("elements nested more than " + std::to_string(CXMLFormat::kMaxDepth) + " levels deep");
            return;
        }
        auto element = std::make_unique<Element>();
        element->tag = tag;
        element->line = self->line();
        for (const XML_Char** a = attrs; *a != nullptr; a += 2)
            element->attrs.emplace_back(a[0], a[1]);
        Element* raw = element.get();
        if (self->open.empty())
            self->root = std::move(element);
        else
            self->open.back()->children.push_back(std::move(element));
        self->open.push_back(raw);
    }

    static void XMLCALL onEnd(void* data, const XML_Char*)
    {
        auto* self = static_cast<Parser*>(data);
        if (!self->open.empty())
            self->open.pop_back();
    }

    // Expat may deliver one run of text in several pieces, so each byte is judged by itself.
    // Indentation between elements passes.
    static void XMLCALL onText(void* data, const XML_Char* text, int length)
    {
        auto* self = static_cast<Parser*>(data);
        for (int i = 0; i < length; ++i) {
            const char c = text[i];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
                self->stop("text content is not allowed; values go into attributes");
                return;
            }
        }
    }

    const std::string& fileName;
    std::string& error;
    XML_Parser parser = nullptr;
    std::unique_ptr<Element> root;
    std::vector<Element*> open;
};

class Writer {
public:
    Writer(const std::string& fileName, std::string& error) : fileName(fileName), error(error) {}

    bool write(const Element& root, std::vector<uint8_t>& out)
    {
        uint16_t empty = 0;
        if (!intern("", root.line, empty))
            return false;
        for (const auto& [name, value] : root.attrs) {
            (void)value;
            if (name == kNameAttribute)
                return fail(root.line, "the document element has no name; remove its attribute \"name\"");
        }
        putU32(uint32_t(empty));
        // Called directly, so a document element tagged "template" is still written as a plain
        // node.
        if (!writePlainNode(root, {}))
            return false;

        // Each string takes a four-byte offset, its bytes and a zero: "" and "a" give 8 + 1 + 2 =
        // 11. Summed in 64 bits so that the limit is tested before anything is narrowed to 32.
        uint64_t poolSize = uint64_t(strings.size()) * 4;
        for (const std::string& s : strings)
            poolSize += s.size() + 1;
        const uint64_t total = CXMLFormat::kHeaderSize + poolSize + nodes.size();
        if (poolSize > CXMLFormat::kMaxSize || total > CXMLFormat::kMaxSize)
            return fail(root.line, "the compiled document would exceed 2 GB");

        out.assign(size_t(total), 0);
        uint8_t* p = out.data();
        CXMLFormat::writeU32(p, uint32_t(strings.size()));
        CXMLFormat::writeU32(p + 4, uint32_t(poolSize));
        uint8_t* pool = p + CXMLFormat::kHeaderSize;
        // Offsets count from the start of the pool, table included: for "" and "a" they are 8 and
        // 9.
        size_t offset = strings.size() * 4;
        for (size_t i = 0; i < strings.size(); ++i) {
            CXMLFormat::writeU32(pool + i * 4, uint32_t(offset));
            std::memcpy(pool + offset, strings[i].data(), strings[i].size());
            offset += strings[i].size() + 1; // the zero byte is already there
        }
        if (!nodes.empty())
            std::memcpy(pool + poolSize, nodes.data(), nodes.size());
        return true;
    }

private:
    bool fail(long line, const std::string& message)
    {
        error = fileName + ":" + std::to_string(line) + ": " + message;
        return false;
    }

    // strings and indices grow together, so the index stored for s is its position in strings. The
    // cast relies on kMaxStrings being small enough for 16-bit indices.
    bool intern(const std::string& s, long line, uint16_t& index)
    {
        if (s.find('\0') != std::string::npos)
            return fail(line, "a string holds a zero character");
        auto found = indices.find(s);
        if (found != indices.end()) {
            index = found->second;
            return true;
        }
        if (strings.size() >= CXMLFormat::kMaxStrings)
            return fail(line, "more than " + std::to_string(CXMLFormat::kMaxStrings) + " different strings");
        index = uint16_t(strings.size());
        indices.emplace(s, index);
        strings.push_back(s);
        return true;
    }

    void putU8(uint8_t v) { nodes.push_back(v); }
    void putU16(uint16_t v)
    {
        nodes.push_back(uint8_t(v));
        nodes.push_back(uint8_t(v >> 8));
    }
    void putU32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            nodes.push_back(uint8_t(v >> (8 * i)));
    }

    bool putString(const std::string& s, long line)
    {
        uint16_t index = 0;
        if (!intern(s, line, index))
            return false;
        putU16(index);
        return true;
    }

    static const std::string* attribute(const Element& e, const char* name)
    {
        for (const auto& [key, value] : e.attrs)
            if (key == name)
                return &value;
        return nullptr;
    }

    // A plain node of e's attributes (except those named in skip) and children.
    bool writePlainNode(const Element& e, std::initializer_list<const char*> skip)
    {
        // A node is its kind byte, the attribute count, name and value indices, the child count,
        // then the children. Without attributes and children it takes 1 + 2 + 2 = 5 bytes.
        putU8(CXMLFormat::kPlainNode);
        // The count precedes the pairs, so it needs a pass of its own; both loops must skip the
        // same attributes.
        size_t count = 0;
        for (const auto& attr : e.attrs) {
            bool skipped = false;
            for (const char* s : skip)
                skipped = skipped || attr.first == s;
            count += skipped ? 0 : 1;
        }
        if (count > CXMLFormat::kMaxCount)
            return fail(e.line,
                        "more than " + std::to_string(CXMLFormat::kMaxCount) + " attributes on <" + e.tag + ">");
        putU16(uint16_t(count));
        for (const auto& [name, value] : e.attrs) {
            bool skipped = false;
            for (const char* s : skip)
                skipped = skipped || name == s;
            if (skipped)
                continue;
            if (!putString(name, e.line) || !putString(value, e.line))
                return false;
        }
        if (e.children.size() > CXMLFormat::kMaxCount)
            return fail(e.line, "more than " + std::to_string(CXMLFormat::kMaxCount) + " children in <" + e.tag + ">");
        putU16(uint16_t(e.children.size()));
        for (const auto& child : e.children) {
            const std::string* name = attribute(*child, kNameAttribute);
            // A child's tag and name sit in the parent's record, ahead of the child's node, which
            // therefore leaves "name" out. A missing name and an empty one give the same bytes.
            if (!putString(child->tag, child->line) || !putString(name ? *name : std::string(), child->line))
                return false;
            const bool ok = child->tag == CXMLFormat::kTemplateTag ? writeTemplate(*child)
                                                                   : writePlainNode(*child, {kNameAttribute});
            if (!ok)
                return false;
        }
        return true;
    }

    // After the kind, class index and length comes a body shaped like a whole document's node
    // data: a 32-bit own tag, then a plain node.
    bool writeTemplate(const Element& e)
    {
        const std::string* name = attribute(e, kNameAttribute);
        if (name == nullptr || name->empty())
            return fail(e.line, "<template> needs a \"name\"");
        const std::string* base = attribute(e, kClassAttribute);
        if (base == nullptr || base->empty())
            return fail(e.line, "<template name=\"" + *name + "\"> needs a \"class\": the tag of its instances");
        putU8(CXMLFormat::kDeferredNode);
        uint16_t baseIndex = 0;
        if (!intern(*base, e.line, baseIndex))
            return false;
        putU16(baseIndex);
        // A position rather than a pointer, since nodes may reallocate while the body is written.
        // The zero is overwritten below.
        const size_t lengthAt = nodes.size();
        putU32(0);
        putU32(baseIndex);
        if (!writePlainNode(e, {kNameAttribute, kClassAttribute}))
            return false;
        // Leaves out the length field itself. With lengthAt 10 and an empty template, nodes ends
        // at 10 + 4 + 4 + 5 = 23, so the length is 9.
        const size_t length = nodes.size() - lengthAt - 4;
        if (length > CXMLFormat::kMaxSize)
            return fail(e.line, "the body of <template name=\"" + *name + "\"> exceeds 2 GB");
        CXMLFormat::writeU32(nodes.data() + lengthAt, uint32_t(length));
        return true;
    }

    const std::string& fileName;
    std::string& error;
    std::vector<uint8_t> nodes; // the own tag index and the document node
    std::vector<std::string> strings;
    std::unordered_map<std::string, uint16_t> indices;
};

} // namespace

bool CXMLCompiler::compile(const std::string& text, const std::string& fileName, std::vector<uint8_t>& out,
                           std::string& error)
{
    out.clear();
    error.clear();
    Parser parser(fileName, error);
    std::unique_ptr<Element> root = parser.parse(text);
    if (root == nullptr) {
        if (error.empty())
            error = fileName + ":1: no document element";
        return false;
    }
    Writer writer(fileName, error);
    if (!writer.write(*root, out)) {
        out.clear();
        return false;
    }
    // What the loader refuses must never leave the compiler.
    const CXMLFormat::Check check = CXMLFormat::checkDocument(out.data(), out.size());
    if (!check.ok()) {
        error = fileName + ":" + std::to_string(root->line) +
                ": internal error: the compiled document fails its check (" + CXMLFormat::describe(check.fault) +
                " at byte " + std::to_string(check.offset) + ")";
        out.clear();
        return false;
    }
    return true;
}

} // namespace zel
