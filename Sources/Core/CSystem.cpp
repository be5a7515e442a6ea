/*
 * Supplies the program's access to the system it runs on: build and bundle facts, path text, files
 * and folders, settings folders, console notices, wildcards, UUID text and the clipboard. Paths
 * travel as CString and go through toNativePath, which yields zero-terminated UTF-8, just before a
 * POSIX call. Text from the system comes back through the UTF-8 assign methods. The build and
 * bundle facts sit in three lazily made globals: the build map has to be filled before init, which
 * derives the bundle path and folder from it, and releaseGlobals ends the life of all three.
 */
#include "Core/CSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <new>
#include <string>
#include <type_traits>

#include "Core/CConsole.h"
#include "Core/CError.h"
#include "Core/CMemPool.h"
#include "Platform/CClipboard.h"
#include "Platform/CModulePath.h"
#include "Platform/CRandomBytes.h"
#include "Platform/CUserFolders.h"

namespace zel {

namespace {

using CBuildInfo = CTreeMap<CString, CString>;

// Made on first use and released by releaseGlobals, so no exit-time destructor touches the
// pools after their own shut-down.
CBuildInfo* buildInfo = nullptr;
// Both stay null until init finds something to store; the getters then hand out the shared empty
// string instead.
CString* bundlePath = nullptr;
CString* bundleFolder = nullptr;

// The object sits in a pool block, so it must go back through releaseGlobal; a plain delete would
// hand pool memory to the wrong allocator.
template <typename T>
T* makeGlobal()
{
    return ::new (allocBlock(sizeof(T))) T();
}

// The pointer is cleared before the destructor runs, so a second release does nothing and a later
// first use makes a fresh object.
template <typename T>
void releaseGlobal(T*& global) noexcept
{
    if (global == nullptr)
        return;
    T* p = global;
    global = nullptr;
    p->~T();
    freePoolBlock(p);
}

// Gives narrow and wide text the same form, one element per character, so that the path code can
// search, erase and insert without caring about the width.
std::u32string codePoints(const CString& s)
{
    std::u32string out;
    out.reserve(static_cast<size_t>(s.length()));
    for (int32_t i = 0; i < s.length(); ++i)
        out.push_back(static_cast<char32_t>(s.charAt(i)));
    return out;
}

// Back to a CString of the given width; a narrow result needs every code point below 256.
CString fromCodePoints(const std::u32string& chars, bool wide)
{
    CString out;
    // assignWide gets no length, so it relies on the zero that c_str() puts after the last
    // character.
    if (wide) {
        out.assignWide(reinterpret_cast<const uint32_t*>(chars.c_str()));
        return out;
    }
    out.setLength(static_cast<int32_t>(chars.size()), false);
    char* d = out.narrowChars();
    for (size_t i = 0; i < chars.size(); ++i)
        d[i] = static_cast<char>(static_cast<uint8_t>(chars[i]));
    return out;
}

CString fromUtf8(const std::string& s)
{
    CString out;
    out.assignUtf8Bytes(s.data(), static_cast<int32_t>(s.size()));
    return out;
}

const char* nativeChars(const CByteArray& native)
{
    return reinterpret_cast<const char*>(native.getData());
}

bool isSeparator(uint32_t c)
{
    return c == '/' || c == '\\';
}

// Matches the whole rest of the text from position, not just a prefix: "?" takes one character,
// "*" any run, even an empty one. For "*.txt" on "a.txt", the star tries position 0, where "a" is
// not ".", then position 1, where the recursive call matches ".txt" to the end. Comparison is
// exact in case, and position must lie between 0 and the text's length.
template <typename P>
bool matchFrom(const CString& text, const P* pattern, int32_t position)
{
    const int32_t n = text.length();
    for (;;) {
        // Going through the unsigned type keeps a narrow pattern byte such as 0xE9 at 233, the
        // value charAt gives; sign extension would make it a huge number that matches nothing.
        const uint32_t c = static_cast<uint32_t>(static_cast<std::make_unsigned_t<P>>(*pattern));
        if (c == 0)
            return position == n;
        if (c == '*') {
            while (*pattern == P('*'))
                ++pattern;
            if (*pattern == P(0))
                return true;
            const uint32_t next = static_cast<uint32_t>(static_cast<std::make_unsigned_t<P>>(*pattern));
            // What follows the star is neither a star nor the end, so it needs at least one
            // character and p can stop before n. Testing next first saves a recursive call at
            // positions that cannot match.
            for (int32_t p = position; p < n; ++p) {
                if ((next == '?' || text.charAt(p) == next) && matchFrom(text, pattern, p))
                    return true;
            }
            return false;
        }
        if (position == n || (c != '?' && text.charAt(position) != c))
            return false;
        ++position;
        ++pattern;
    }
}

void printUtf8Line(const CString& text)
{
    const CByteArray utf8 = text.toUtf8();
    consolePrint(nativeChars(utf8), true);
}

} // namespace

// --- Build information and the bundle

CTreeMap<CString, CString>& CSystem::getBuildInfo()
{
    // The reference stays good until releaseGlobals; a call after that starts again with an empty
    // map.
    if (buildInfo == nullptr)
        buildInfo = makeGlobal<CBuildInfo>();
    return *buildInfo;
}

// Reads "key=value" entries separated by ";" into the map. "a=1;;b" sets a to "1" and b to an
// empty value, and the empty entry is skipped. Keys already in the map are overwritten and others
// stay, so a repeated key ends with its last value.
void CSystem::parseBuildInfo(const CString& text, CTreeMap<CString, CString>& map)
{
    CPtrArray<CString> parts;
    text.split(parts, ';', true, true);
    for (const CString* part : parts) {
        CPtrArray<CString> pieces;
        part->split(pieces, '=', false, true);
        if (pieces.isEmpty())
            continue;
        CBuildInfo::Node* node = map.findOrInsert(*pieces[0]);
        node->value = pieces.getCount() >= 2 ? *pieces[1] : CString();
    }
}

void CSystem::init()
{
    // Only the address matters: it lies inside the module that holds this code, which lets the
    // module lookup find that module's file.
    static const char anchor = 0;
    // Looks at the pointer itself rather than calling getBuildInfo, which would create an empty
    // map just for this test.
    if (buildInfo != nullptr && buildInfo->find("_bundle-id") != nullptr) {
        const std::string module = CModulePath::getModuleFile(&anchor);
        if (bundlePath == nullptr)
            bundlePath = makeGlobal<CString>();
        *bundlePath = fromUtf8(CModulePath::getBundleOfModule(module));
    }
    // A folder once found is kept on later calls, even though the path above is worked out anew.
    if (bundleFolder != nullptr && !bundleFolder->isEmpty())
        return;
    if (bundlePath == nullptr)
        return;
    // Searches backwards for the last slash and keeps it, so "/opt/x/y" gives "/opt/x/". A path
    // without a slash leaves the folder unset.
    for (int32_t p = bundlePath->length() - 1; p >= 0; --p) {
        if (bundlePath->charAt(p) == '/') {
            if (bundleFolder == nullptr)
                bundleFolder = makeGlobal<CString>();
            *bundleFolder = bundlePath->mid(0, p + 1);
            break;
        }
    }
}

const CString& CSystem::getBundlePath()
{
    return bundlePath != nullptr ? *bundlePath : CString::emptyString;
}

const CString& CSystem::getBundleFolder()
{
    return bundleFolder != nullptr ? *bundleFolder : CString::emptyString;
}

// References given out earlier by getBuildInfo, getBundlePath and getBundleFolder may dangle after
// this. It has to run while the memory pools still work.
void CSystem::releaseGlobals() noexcept
{
    releaseGlobal(buildInfo);
    releaseGlobal(bundlePath);
    releaseGlobal(bundleFolder);
}

// --- Paths

CString CSystem::getCurrentFolder()
{
    char buffer[PATH_MAX + 1];
    CString folder;
    if (getcwd(buffer, sizeof buffer) == nullptr)
        return folder;
    folder.assignUtf8(buffer);
    // Callers can append a relative path directly. The root folder already ends in a slash and
    // gets no second one.
    if (!folder.isEmpty() && folder.charAt(folder.length() - 1) != '/')
        folder.appendChar('/');
    return folder;
}

// Works on the text alone, apart from asking for the current folder: the path need not exist and
// symbolic links are not followed. A leading slash or backslash marks the path as absolute.
CString CSystem::getFullPath(const CString& path)
{
    if (path.isEmpty())
        return CString();
    CString start = isSeparator(path.charAt(0)) ? path : CString::concat(getCurrentFolder(), path);
    std::u32string s = codePoints(start);
    for (char32_t& c : s) {
        if (c == U'\\')
            c = U'/';
    }
    // The "/./" parts must go before the "/../" step. In "/a/./../b" that step would otherwise
    // take "." for the folder to remove and give "/a/b" instead of "/b". Each search starts over,
    // because an erase can join a new "/./", as in "/././".
    for (std::u32string::size_type i; (i = s.find(U"/./")) != std::u32string::npos;)
        s.erase(i + 1, 2);
    // Each step removes at least three characters, so the loop ends. "/../" at the start has
    // no folder to remove and becomes "/".
    for (std::u32string::size_type j; (j = s.find(U"/../")) != std::u32string::npos;) {
        // For "/a/b/../c", j is 4 and k is 2, so five characters from index 3, "b/../", are erased
        // and "/a/c" remains.
        const std::u32string::size_type k = j == 0 ? std::u32string::npos : s.rfind(U'/', j - 1);
        if (k == std::u32string::npos)
            s.erase(j + 1, 3);
        else
            s.erase(k + 1, j + 4 - (k + 1));
    }
    // The start's width is still enough, since the steps above only remove characters or put in
    // "/".
    return fromCodePoints(s, start.isWide());
}

// Makes the form the POSIX calls take: UTF-8 with "/" for each backslash, cut at the first zero
// character. The result owns the bytes, so callers keep it in a local variable while they use the
// pointer from nativeChars.
CByteArray CSystem::toNativePath(const CString& path)
{
    std::string bytes;
    bytes.reserve(static_cast<size_t>(path.length()) + 1);
    for (int32_t i = 0; i < path.length(); ++i) {
        const uint32_t c = path.charAt(i);
        if (c == 0)
            break;
        if (c < 0x80) {
            bytes.push_back(c == '\\' ? '/' : static_cast<char>(c));
        } else if (c < 0x800) {
            // Two-byte form: 0xE9 becomes 0xC3 0xA9, the top bits in the first byte and the low
            // six in the second.
            bytes.push_back(static_cast<char>(0xC0 | (c >> 6)));
            bytes.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            // Surrogate values have no valid UTF-8 form and are left out, as are values above
            // 0x10FFFF, which no branch takes.
            if (c >= 0xD800 && c <= 0xDFFF)
                continue;
            bytes.push_back(static_cast<char>(0xE0 | (c >> 12)));
            bytes.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            bytes.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c <= 0x10FFFF) {
            bytes.push_back(static_cast<char>(0xF0 | (c >> 18)));
            bytes.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            bytes.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            bytes.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    // The size includes the terminating zero, so the array can be read as a C string.
    return CByteArray(bytes.c_str(), static_cast<int32_t>(bytes.size() + 1));
}

// Turns separators into single slashes, drops spaces that come before the first separator, and
// makes the path start at a root or a drive. With trailingSlash, "  usr\lib//x" becomes
// "/usr/lib/x/" and "c:temp" becomes "c:/temp/". A path with nothing left becomes "/", whatever
// trailingSlash says.
void CSystem::normalizeFolderPath(CString& path, bool trailingSlash)
{
    std::u32string out;
    // Room for the two slashes that may be added: one at the front or after the colon, and one at
    // the end.
    out.reserve(static_cast<size_t>(path.length()) + 2);
    bool separatorWritten = false;
    std::u32string::size_type colon = std::u32string::npos;
    for (int32_t i = 0; i < path.length(); ++i) {
        const char32_t c = static_cast<char32_t>(path.charAt(i));
        if (c == U' ' && !separatorWritten)
            continue;
        if (c == U'/' || c == U'\\') {
            if (!out.empty() && out.back() == U'/')
                continue;
            out.push_back(U'/');
            separatorWritten = true;
            continue;
        }
        // The index is taken in the output, not in the input, because skipped spaces and slashes
        // shift the two apart. The last colon counts.
        if (c == U':')
            colon = out.size();
        out.push_back(c);
    }
    if (out.empty()) {
        path = "/";
        return;
    }
    if (colon != std::u32string::npos) {
        if (colon + 1 == out.size())
            out.push_back(U'/');
        else if (out[colon + 1] != U'/')
            out.insert(colon + 1, 1, U'/');
    } else if (out[0] != U'/') {
        out.insert(0, 1, U'/');
    }
    if (trailingSlash && out.back() != U'/')
        out.push_back(U'/');
    path = fromCodePoints(out, path.isWide());
}

// Returns what follows the last dot, in lower case and without the dot: "A.TXT" gives "txt". A dot
// at the very end, or no dot, gives an empty string.
CString CSystem::getFileExtension(const CString& path)
{
    for (int32_t i = path.length() - 1; i >= 0; --i) {
        if (path.charAt(i) == '.')
            return i + 1 < path.length() ? path.mid(i + 1).toLower() : CString();
    }
    return CString();
}

// --- Tests and changes on disk

bool CSystem::fileExists(const CString& path)
{
    // An empty path counts as existing, here and in folderExists.
    if (path.isEmpty())
        return true;
    const CByteArray native = toNativePath(path);
    // F_OK asks only whether something is there, so a folder passes as well. Links are followed,
    // so one whose target is gone fails.
    return access(nativeChars(native), F_OK) == 0;
}

// Tests by opening the folder, so one that exists but may not be read counts as absent.
bool CSystem::folderExists(const CString& path)
{
    if (path.isEmpty())
        return true;
    const CByteArray native = toNativePath(path);
    DIR* dir = opendir(nativeChars(native));
    if (dir == nullptr)
        return false;
    closedir(dir);
    return true;
}

// Gives the last modification in whole seconds since the epoch; time is left untouched on failure.
bool CSystem::getFileTime(const CString& path, uint64_t& time)
{
    const CByteArray native = toNativePath(path);
    struct stat info {};
    if (stat(nativeChars(native), &info) != 0)
        return false;
    time = static_cast<uint64_t>(info.st_mtim.tv_sec);
    return true;
}

// If either time cannot be read the answer is true, so a missing file counts as out of date. Equal
// seconds give false.
bool CSystem::isOlder(const CString& a, const CString& b)
{
    uint64_t timeA = 0;
    uint64_t timeB = 0;
    if (!getFileTime(a, timeA) || !getFileTime(b, timeB))
        return true;
    return timeA < timeB;
}

// Walks the path from left to right and makes each level that is absent: "a/b" tests or makes "a",
// then "a/b". An existing path succeeds without change. On failure, the levels already made stay
// on disk.
bool CSystem::makeFolders(const CString& path)
{
    if (path.isEmpty())
        return false;
    const int32_t length = path.length();
    CString built;
    int32_t position = 0;
    while (position < length) {
        int32_t separator = position;
        while (separator < length && !isSeparator(path.charAt(separator)))
            ++separator;
        // A separator with no name before it is the leading root or a doubled one; it is copied
        // and makes no folder.
        if (separator == position) {
            built.appendChar('/');
            ++position;
            continue;
        }
        built.append(path.mid(position, separator - position));
        // A name ending in ":" gets its slash before the test, so "c:/" is looked up rather than
        // "c:". The later append is then skipped to avoid a second slash.
        const bool drive = built.charAt(built.length() - 1) == ':';
        if (drive)
            built.appendChar('/');
        if (!folderExists(built)) {
            const CByteArray native = toNativePath(built);
            // Another process may make the same level between the look and the mkdir: a folder
            // there now is as good as one made here.
            if (mkdir(nativeChars(native), 0755) != 0 && !(errno == EEXIST && folderExists(built)))
                return false;
        }
        if (!drive)
            built.appendChar('/');
        position = separator < length ? separator + 1 : length;
    }
    return true;
}

bool CSystem::deleteFile(const CString& path)
{
    const CByteArray native = toNativePath(path);
    // The C library's remove also takes an empty folder, so this does not insist on a regular
    // file.
    return remove(nativeChars(native)) == 0;
}

bool CSystem::deleteFolder(const CString& path)
{
    const CByteArray native = toNativePath(path);
    // Only an empty folder can be removed; with entries left inside, the call fails and the result
    // is false.
    return remove(nativeChars(native)) == 0;
}

bool CSystem::renameFile(const CString& from, const CString& to)
{
    const CByteArray nativeFrom = toNativePath(from);
    const CByteArray nativeTo = toNativePath(to);
    // An existing target file is replaced. A move to another file system fails, because rename
    // does not copy.
    return rename(nativeChars(nativeFrom), nativeChars(nativeTo)) == 0;
}

// Follows the chain of links at the path's last part; links among its parent folders stay as
// written. A path that lstat cannot read counts as resolved, so true does not prove existence. On
// false, resolved is unchanged.
bool CSystem::resolveLinks(const CString& path, CString& resolved)
{
    const CByteArray native = toNativePath(path);
    std::string current(nativeChars(native));
    // The limit ends the walk when links point at each other in a ring.
    for (int hop = 0; hop < 40; ++hop) {
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            resolved.assignUtf8Bytes(current.data(), int32_t(current.size()));
            return true;
        }
        // One byte more than the expected length, so a completely filled buffer reveals a target
        // that may have been cut off, and the call fails. Some file systems report size 0 for a
        // link; 255 is then assumed.
        std::string target(size_t(info.st_size > 0 ? info.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
        if (n <= 0 || size_t(n) >= target.size())
            return false;
        target.resize(size_t(n));
        // A relative target counts from the link's own folder: "/a/l" pointing to "b/c" leads to
        // "/a/b/c".
        if (target[0] != '/') {
            const size_t slash = current.rfind('/');
            target = (slash == std::string::npos ? std::string() : current.substr(0, slash + 1)) + target;
        }
        current = std::move(target);
    }
    return false;
}

// Adds entries to out, keyed by base plus name, and returns null on success. The patterns filter
// files only: folders are listed and entered whatever they say. After an error, out keeps what was
// gathered so far.
CError* CSystem::collectFiles(const CString& folder, bool recursive, bool includeFolders,
                              CTreeMap<CString, CFileEntry>& out, const CPtrArray<CString>& include,
                              const CPtrArray<CString>& exclude)
{
    CString base;
    if (folder.isEmpty())
        base = "./";
    else if (isSeparator(folder.charAt(folder.length() - 1)))
        base = folder;
    else
        base = CString::concat(folder, "/");
    const CByteArray nativeBase = toNativePath(base);
    DIR* dir = opendir(nativeChars(nativeBase));
    if (dir == nullptr)
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CSystem_collectFiles_FolderError Folder '%1' cannot be opened", base);
    while (const dirent* entry = readdir(dir)) {
        CString name;
        name.assignUtf8(entry->d_name);
        // Besides hidden entries this drops "." and "..", without which the recursion would enter
        // the same folder again and again.
        if (name.isEmpty() || name.charAt(0) == '.')
            continue;
        unsigned type = entry->d_type;
        if (type == DT_UNKNOWN) {
            // Some file systems leave the type to a stat call.
            struct stat info {};
            // The link itself is examined, not its target, so the result agrees with what d_type
            // reports on other file systems.
            if (fstatat(dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0)
                type = S_ISREG(info.st_mode) ? DT_REG
                     : S_ISDIR(info.st_mode) ? DT_DIR
                     : S_ISLNK(info.st_mode) ? DT_LNK
                     : S_ISSOCK(info.st_mode) ? DT_SOCK
                                              : DT_UNKNOWN;
        }
        // Symbolic links and sockets carry the regular-file bit and are listed as files.
        if ((type & DT_REG) != 0) {
            if (matchesPatterns(name, include, exclude))
                out.findOrInsert(CString::concat(base, name))->value.name = name;
        } else if (type == DT_DIR && recursive) {
            // A link to a folder takes the branch above, so the recursion does not enter it and a
            // ring of links cannot trap it.
            const CString full = CString::concat(base, name);
            if (includeFolders) {
                CFileEntry& listed = out.findOrInsert(full)->value;
                listed.name = name;
                listed.isFolder = true;
            }
            if (CError* error = collectFiles(CString::concat(full, "/"), true, includeFolders, out, include, exclude)) {
                // Each level has its own open folder handle and must close it before passing the
                // error up.
                closedir(dir);
                return ZEL_PASS_ERROR(error);
            }
        }
    }
    closedir(dir);
    return nullptr;
}

// Exclusion wins over inclusion, and an empty include list admits every name not excluded. Only
// the name is lowered, so patterns must be in lower case: "*.txt" accepts "A.TXT", but "*.TXT"
// does not. Null entries are skipped.
bool CSystem::matchesPatterns(const CString& name, const CPtrArray<CString>& include,
                              const CPtrArray<CString>& exclude)
{
    const CString lower = name.toLower();
    for (const CString* pattern : exclude) {
        if (pattern != nullptr && wildcardMatch(lower, *pattern))
            return false;
    }
    if (include.isEmpty())
        return true;
    for (const CString* pattern : include) {
        if (pattern != nullptr && wildcardMatch(lower, *pattern))
            return true;
    }
    return false;
}

// --- Settings folders and notices

CString CSystem::getPreferencesFolder(bool user)
{
    return fromUtf8(user ? CUserFolders::getUserConfigFolder() : CUserFolders::getSystemConfigFolder());
}

CString CSystem::getUserPreferencesFolder()
{
    return getPreferencesFolder(true);
}

CString CSystem::getLocalPreferencesFolder()
{
    return getPreferencesFolder(false);
}

CString CSystem::getUserStateFolder()
{
    return fromUtf8(CUserFolders::getUserStateFolder());
}

void CSystem::showNotice(const CString& title, const CString& text, unsigned level)
{
    static const char* const kinds[] = {"Note", "Caution", "Notice"};
    // Levels 0 to 2 pick their own word and larger ones fall back to the last; being unsigned,
    // level needs no lower check.
    CString line(level < 3 ? kinds[level] : kinds[2]);
    line = CString::concat(CString::concat(line, ": "), title);
    printUtf8Line(line);
    printUtf8Line(text);
}

// Does not wait for input: it prints the question and the answer taken, and returns at once.
bool CSystem::askOkCancel(const CString& title, const CString& text, const CString& defaultLabel,
                          const CString& alternateLabel)
{
    printUtf8Line(CString::concat("Question: ", title));
    printUtf8Line(text);
    printUtf8Line(CString::concat(CString::concat(CString::concat("Answered '", alternateLabel), "' in place of '"),
                                  CString::concat(defaultLabel, "': no one can answer here.")));
    // False stands for the alternate label, in agreement with the line just printed.
    return false;
}

// --- Wildcards, UUID text, clipboard

bool wildcardMatch(const CString& text, const char* pattern, int32_t start)
{
    // The match runs from start to the end of the text; start may equal the length, where only an
    // empty pattern or stars match.
    return matchFrom(text, pattern, start);
}

bool wildcardMatch(const CString& text, const uint32_t* pattern, int32_t start)
{
    return matchFrom(text, pattern, start);
}

bool wildcardMatch(const CString& text, const CString& pattern)
{
    // Only the pattern's width picks the template; the text is read through charAt, so the two
    // widths may differ.
    return pattern.isWide() ? matchFrom(text, pattern.wideChars(), 0) : matchFrom(text, pattern.narrowChars(), 0);
}

// Reads 32 hex digits of either case into 16 bytes in the order written. Characters after the
// first 36 are ignored. On false, out may hold the digits read before the bad one.
bool parseUuidText(const CString& text, uint8_t out[16])
{
    // The digits are combined with OR below, so the bytes must start at zero.
    for (int i = 0; i < 16; ++i)
        out[i] = 0;
    if (text.length() < 36)
        return false;
    int digit = 0;
    for (int32_t i = 0; i < 36; ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23)
            continue;
        const uint32_t c = text.charAt(i);
        uint8_t value;
        if (c >= '0' && c <= '9')
            value = static_cast<uint8_t>(c - '0');
        else if (c >= 'A' && c <= 'F')
            value = static_cast<uint8_t>(c - 'A' + 10);
        else if (c >= 'a' && c <= 'f')
            value = static_cast<uint8_t>(c - 'a' + 10);
        else
            return false;
        // An even digit fills the upper half of a byte and an odd one the lower: "4F" gives 0x40,
        // then 0x4F.
        out[digit / 2] |= static_cast<uint8_t>(digit % 2 == 0 ? value << 4 : value);
        ++digit;
    }
    return true;
}

CString createUuidText()
{
    uint8_t bytes[16] = {};
    fillRandomBytes(bytes, sizeof bytes);
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40); // version 4: random
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    static const char hex[] = "0123456789ABCDEF";
    // 32 digits, 4 dashes and the terminating zero.
    char text[37];
    int k = 0;
    for (int i = 0; i < 16; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 land at positions 8, 13, 18 and 23, the ones
        // parseUuidText steps over.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text[k++] = '-';
        text[k++] = hex[bytes[i] >> 4];
        text[k++] = hex[bytes[i] & 15];
    }
    text[k] = 0;
    return CString(text);
}

void getClipboardText(CString& out)
{
    out = fromUtf8(CClipboard::get().getText());
}

void setClipboardText(const CString& text)
{
    const CByteArray utf8 = text.toUtf8();
    // Without the terminating zero that toUtf8 counts.
    const int32_t n = utf8.getSize() > 0 ? utf8.getSize() - 1 : 0;
    CClipboard::get().setText(std::string(nativeChars(utf8), static_cast<size_t>(n)));
}

} // namespace zel
