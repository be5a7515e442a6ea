#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zel {

// Writes a compiled XML document back as the XML text CXMLCompiler reads, so that compiling the
// text gives the same bytes again. The document element is written as "document".
class CXMLDecompiler {
public:
    // False with error for a document the loader would refuse, or one that the text form cannot
    // express (a deferred node not tagged "template", an attribute "name" on an element, a tag
    // or attribute name that is no XML name, a string that is not UTF-8 or holds a character
    // XML does not allow, ...). Whatever it writes compiles back to exactly the given bytes.
    static bool decompile(const uint8_t* data, size_t size, std::string& text, std::string& error);
};

} // namespace zel
