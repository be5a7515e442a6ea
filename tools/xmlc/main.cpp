// Build-time XML compiler: turns an XML document into the compiled form the loader reads.
//
//   zel_xmlc <input.xml> -o <output>           compile
//   zel_xmlc --dump <compiled> [-o <out.xml>]  write a compiled document back as XML text
//
// Errors go to standard error as "<file>:<line>: <message>"; on failure nothing is written.

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "xmlc/CXMLCompiler.h"
#include "xmlc/CXMLDecompiler.h"

namespace {

int usage()
{
    std::fprintf(stderr, "usage: zel_xmlc <input.xml> -o <output>\n"
                         "       zel_xmlc --dump <compiled> [-o <out.xml>]\n");
    return 2;
}

bool readFile(const std::string& path, std::string& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Through a temporary file in the same folder, so an interrupted build never leaves a
// truncated output that looks up to date.
bool writeFile(const std::string& path, const void* data, size_t size)
{
    const std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out)
            return false;
        out.write(static_cast<const char*>(data), std::streamsize(size));
        out.flush();
        if (!out) {
            std::remove(temp.c_str());
            return false;
        }
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    bool dump = false;
    std::string input;
    std::string output;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--dump") {
            dump = true;
        } else if (args[i] == "-o" && i + 1 < args.size()) {
            output = args[++i];
        } else if (input.empty() && !args[i].empty() && args[i][0] != '-') {
            input = args[i];
        } else {
            return usage();
        }
    }
    if (input.empty() || (!dump && output.empty()))
        return usage();

    std::string bytes;
    if (!readFile(input, bytes)) {
        std::fprintf(stderr, "%s: cannot read the file\n", input.c_str());
        return 1;
    }

    if (dump) {
        std::string text;
        std::string error;
        if (!zel::CXMLDecompiler::decompile(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), text,
                                            error)) {
            std::fprintf(stderr, "%s: %s\n", input.c_str(), error.c_str());
            return 1;
        }
        if (output.empty()) {
            std::fwrite(text.data(), 1, text.size(), stdout);
            return 0;
        }
        if (!writeFile(output, text.data(), text.size())) {
            std::fprintf(stderr, "%s: cannot write the file\n", output.c_str());
            return 1;
        }
        return 0;
    }

    std::vector<uint8_t> compiled;
    std::string error;
    if (!zel::CXMLCompiler::compile(bytes, input, compiled, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    if (!writeFile(output, compiled.data(), compiled.size())) {
        std::fprintf(stderr, "%s: cannot write the file\n", output.c_str());
        return 1;
    }
    return 0;
}
