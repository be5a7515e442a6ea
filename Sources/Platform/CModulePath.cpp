/*
 * Finds the file an address was loaded from and, by string work alone, the bundle folder around
 * it. getModuleFile asks the dynamic loader and makes its answer absolute. The result can go
 * straight into getBundleOfModule, which takes the path apart from its end and turns an empty path
 * into an empty bundle.
 */
#include "Platform/CModulePath.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

namespace zel {

namespace {

bool endsWith(const std::string& s, const char* suffix)
{
    const std::string::size_type n = std::char_traits<char>::length(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

} // namespace

std::string CModulePath::getModuleFile(const void* address)
{
    Dl_info info {};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr || info.dli_fname[0] == 0)
        return std::string();
    std::string path(info.dli_fname);
    if (path[0] != '/') {
        // A module loaded by a relative path: the loader keeps it as given. Symbolic links are
        // deliberately not resolved, so the bundle is the one the user sees.
        char cwd[PATH_MAX + 1];
        if (getcwd(cwd, sizeof cwd) == nullptr)
            return std::string();
        std::string folder(cwd);
        if (folder.empty() || folder.back() != '/')
            folder += '/';
        // Strips repeated prefixes, so "././a.so" becomes "a.so"; a leading "../" stays in the
        // path.
        while (path.compare(0, 2, "./") == 0)
            path.erase(0, 2);
        path = folder + path;
    }
    return path;
}

std::string CModulePath::getBundleOfModule(const std::string& moduleFile)
{
    const std::string::size_type slash = moduleFile.rfind('/');
    if (slash == std::string::npos || slash + 1 == moduleFile.size())
        return std::string();
    const std::string folder = moduleFile.substr(0, slash);
    static constexpr char kArchFolder[] = "/Contents/x86_64-linux";
    if (!endsWith(folder, kArchFolder))
        return std::string();
    // sizeof counts the terminating zero, hence the minus 1.
    const std::string bundle = folder.substr(0, folder.size() - (sizeof(kArchFolder) - 1));
    const std::string::size_type nameStart = bundle.rfind('/');
    const std::string name = nameStart == std::string::npos ? bundle : bundle.substr(nameStart + 1);
    // Five is the length of ".vst3", so a folder with nothing before the extension is refused.
    if (name.size() <= 5 || !endsWith(name, ".vst3"))
        return std::string();
    return bundle;
}

} // namespace zel
