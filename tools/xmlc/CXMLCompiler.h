#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zel {

// Compiles ordinary XML text into the compiled XML document that the loader reads
// (Core/CXMLFormat.h).
//
// The document element stands for the object the document is loaded into: its attributes are
// that object's, its tag is not stored. Every other element becomes a child object: its tag is
// the class tag, its attribute "name" the child's name (empty when absent), its other
// attributes, in document order, the object's attributes. An element tagged "template" becomes
// a run-time template: its "name" names it, its "class" gives the class tag of its instances,
// and its other attributes and its children form the kept body. Elements hold no text.
//
// The string pool holds every string once, numbered in order of first use, string 0 empty.
class CXMLCompiler {
public:
    // On failure returns false, leaves out empty and sets error to "<fileName>:<line>: <message>".
    static bool compile(const std::string& text, const std::string& fileName, std::vector<uint8_t>& out,
                        std::string& error);
};

} // namespace zel
