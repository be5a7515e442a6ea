#pragma once

#include <cstdint>

#include "Core/CByteArray.h"
#include "Core/CPtrArray.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"

namespace zel {

class CError;

// One entry of a folder listing (CSystem::collectFiles): the entry's own name as the system
// gives it, and whether it is a folder.
struct CFileEntry {
    CString name;
    bool isFolder = false;
};

// The framework's calls into the operating system. Paths are CStrings with "/" between folders
// (a folder path usually ends with "/"); they reach the system as UTF-8 with every backslash
// turned into "/". Every operation is static; the only state is the bundle path and folder.
class CSystem {
public:
    CSystem() = delete;

    // Build information: the map from key to value that start-up parses from the text compiled
    // into the library, and the parser ("key=value" parts separated by ";"; a later duplicate
    // key wins).
    static CTreeMap<CString, CString>& getBuildInfo();
    static void parseBuildInfo(const CString& text, CTreeMap<CString, CString>& map);

    // Finds the bundle holding this code when the build information names one ("_bundle-id")
    // and sets the bundle path (".../Dravenholt.vst3") and the bundle folder (the bundle path up
    // to and including its last "/"). A module outside a bundle leaves both empty.
    static void init();
    static const CString& getBundlePath();
    static const CString& getBundleFolder();
    // Releases the build information and the bundle texts (shut-down).
    static void releaseGlobals() noexcept;

    // Paths.
    // The working folder with a trailing "/"; empty when it cannot be read.
    static CString getCurrentFolder();
    // Absolute path with backslashes turned into "/" and "/./" and "/../" resolved.
    static CString getFullPath(const CString& path);
    // UTF-8 of the path with backslashes as "/", its terminating zero counted in the size.
    static CByteArray toNativePath(const CString& path);
    static void normalizeFolderPath(CString& path, bool trailingSlash);
    // The lower-cased text after the last "." anywhere in the path.
    static CString getFileExtension(const CString& path);

    // Tests and changes on disk; failures are reported only by the result.
    static bool fileExists(const CString& path);
    static bool folderExists(const CString& path);
    // Modification time in whole seconds; time is left alone on failure.
    static bool getFileTime(const CString& path, uint64_t& time);
    // True when a or b cannot be examined, or a is older than b by whole seconds.
    static bool isOlder(const CString& a, const CString& b);
    static bool makeFolders(const CString& path);
    static bool deleteFile(const CString& path);
    static bool deleteFolder(const CString& path);
    static bool renameFile(const CString& from, const CString& to);
    // The file a save replaces: the path itself or, for a symbolic link, the file the link
    // finally names (relative targets taken from the link's folder), so that a save keeps the
    // links the user made. False for a chain of links that does not end.
    static bool resolveLinks(const CString& path, CString& resolved);

    // Lists a folder into out, keyed by full path: files whose lower-cased names match the
    // include patterns (all when there are none) and none of the exclude patterns; folders are
    // descended into when recursive and listed too when includeFolders. Hidden entries never.
    static CError* collectFiles(const CString& folder, bool recursive, bool includeFolders,
                                CTreeMap<CString, CFileEntry>& out, const CPtrArray<CString>& include,
                                const CPtrArray<CString>& exclude);
    static bool matchesPatterns(const CString& name, const CPtrArray<CString>& include,
                                const CPtrArray<CString>& exclude);

    // Where settings live: the user's ($XDG_CONFIG_HOME, else ~/.config) or the machine's
    // (the first of $XDG_CONFIG_DIRS, else /etc/xdg). Ends with "/"; empty when unknown.
    static CString getPreferencesFolder(bool user);
    static CString getUserPreferencesFolder();
    static CString getLocalPreferencesFolder();
    // The user's folder of state data (CUserFolders::getUserStateFolder).
    static CString getUserStateFolder();

    // Notices go to the console output. A plug-in cannot put a question to the user there, so
    // askOkCancel reports that the default button was not chosen.
    static void showNotice(const CString& title, const CString& text, unsigned level);
    static bool askOkCancel(const CString& title, const CString& text, const CString& defaultLabel,
                            const CString& alternateLabel);
};

// "*" matches any run of characters, "?" one character; no escapes, no classes. Code points
// are compared exactly. The pattern is zero-terminated.
bool wildcardMatch(const CString& text, const char* pattern, int32_t start);
bool wildcardMatch(const CString& text, const uint32_t* pattern, int32_t start);
// Picks the form by the pattern's width and starts at 0.
bool wildcardMatch(const CString& text, const CString& pattern);

// The 8-4-4-4-12 hexadecimal form into 16 bytes in text order; false for a text shorter than
// 36 characters or a character that is not a hexadecimal digit.
bool parseUuidText(const CString& text, uint8_t out[16]);
// A new random (version 4) UUID in the same form, upper-case hexadecimal.
CString createUuidText();

// The clipboard's text (empty when there is none) and replacing it; UTF-8 on the system side.
void getClipboardText(CString& out);
void setClipboardText(const CString& text);

} // namespace zel
