#pragma once

#include <string>

namespace zel {

// Where the code of this process lives on disk: the shared object (or executable) holding an
// address, and the VST3 bundle around it.
class CModulePath {
public:
    // Absolute path of the file that holds address (a function or object of that module);
    // empty when the loader does not know it.
    static std::string getModuleFile(const void* address);

    // The bundle folder ".../Name.vst3" (no trailing "/") of a module file that lies at
    // ".../Name.vst3/Contents/x86_64-linux/<file>"; empty for a module outside such a tree.
    static std::string getBundleOfModule(const std::string& moduleFile);
};

} // namespace zel
