/*
 * Tests the static system helpers (paths, wildcards, files, folders, environment, UUID texts,
 * clipboard) against the real file system and environment, mostly through tables of input and
 * expected output. Results are turned into UTF-8 standard strings before they are compared, so a
 * failed check prints readable text. Tests that touch files work in a scratch folder that is also
 * the current folder, which is why relative and empty paths have known results. Environment
 * changes are undone when their scope closes, and the bundle test ends by releasing the global
 * state it filled.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Core/CByteArray.h"
#include "Core/CError.h"
#include "Core/CString.h"
#include "Core/CSystem.h"
#include "tests/support/CRecordingConsole.h"
#include "tests/support/CScratchFolder.h"
#include "tests/support/ErrorLines.h"
#include "Core/TextHelpers.h"

namespace zel {
namespace {

using test::takeErrorLines;

// Needed for text beyond ASCII, because the plain constructor takes each byte as one character:
// "\xE9" alone is code point 0xE9 in the wildcard test.
CString fromUtf8(const std::string& s)
{
    CString out;
    out.assignUtf8Bytes(s.data(), int32_t(s.size()));
    return out;
}

// assignWide gets no length, so the list is copied into a vector that can take the closing zero.
CString wide(std::initializer_list<uint32_t> chars)
{
    std::vector<uint32_t> v(chars);
    v.push_back(0);
    CString s;
    s.assignWide(v.data());
    return s;
}

// Sets an environment variable for one scope.
class CEnvironment {
public:
    // A null value removes the variable for the scope. Only the name's pointer is kept and the
    // destructor reads it again, so it must outlive the object, as string literals do.
    CEnvironment(const char* name, const char* value) : name(name)
    {
        // The old value is copied before the change, since setenv and unsetenv may invalidate the
        // pointer that getenv returned.
        if (const char* old = getenv(name))
            previous = std::make_pair(true, std::string(old));
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~CEnvironment()
    {
        // The flag tells a variable that was unset from one that was set but empty, so each gets
        // back its own state.
        if (previous.first)
            setenv(name, previous.second.c_str(), 1);
        else
            unsetenv(name);
    }

private:
    const char* name;
    std::pair<bool, std::string> previous {false, {}};
};

TEST(SystemBuildInfo, PartsKeysAndDuplicates)
{
    CTreeMap<CString, CString> map;
    // Empty parts between semicolons are skipped, and "flag" without "=" becomes a key with an
    // empty value. "x=a=b" keeps just "a", and the second _bundle-id replaces the first. The map
    // is walked in key order, where "_" sorts before the small letters.
    CSystem::parseBuildInfo(";;_plugin-format=VST3;flag;_bundle-id=one;x=a=b;_bundle-id=two;", map);
    std::vector<std::pair<std::string, std::string>> entries;
    for (auto& node : map)
        entries.emplace_back(utf8Of(node.key), utf8Of(node.value));
    EXPECT_EQ(entries, (std::vector<std::pair<std::string, std::string>>{
                           {"_bundle-id", "two"}, {"_plugin-format", "VST3"}, {"flag", ""}, {"x", "a"}}));
}

TEST(SystemBundle, OutsideABundleThePathsStayEmpty)
{
    // Without the key nothing is looked up.
    CSystem::init();
    EXPECT_TRUE(CSystem::getBundlePath().isEmpty());
    // A test program is no bundle: the module path does not end in Contents/x86_64-linux.
    CSystem::parseBuildInfo("_bundle-id=com.kelvorn.VST3.Dravenholt", CSystem::getBuildInfo());
    CSystem::init();
    EXPECT_TRUE(CSystem::getBundlePath().isEmpty());
    EXPECT_TRUE(CSystem::getBundleFolder().isEmpty());
    // The checks above are EXPECTs, which do not leave the test on failure, so this release is
    // reached even when one of them fails.
    CSystem::releaseGlobals();
}

TEST(SystemPaths, FullPaths)
{
    test::CScratchFolder folder(true);
    const std::string cwd = folder.path + "/";
    EXPECT_EQ(utf8Of(CSystem::getCurrentFolder()), cwd);
    // A "." or ".." part is resolved only when a "/" follows it. In "a\b/./c/../d" the backslash
    // becomes "/", "/./" shrinks to "/" and "c/../" vanishes, which leaves "a/b/d" behind the
    // current folder. Paths that start with a separator of either kind get no such prefix, and an
    // empty path stays empty.
    const std::pair<const char*, std::string> cases[] = {
        {"", ""},
        {"a\\b/./c/../d", cwd + "a/b/d"},
        {"x/../y", cwd + "y"},
        {"/p/q/..", "/p/q/.."},   // a trailing ".." stays
        {"/p/q/.", "/p/q/."},
        {"/p//q", "/p//q"},       // repeated "/" are not merged
        {"\\x\\y", "/x/y"},
        {"/a/./././b", "/a/b"},
        {"/a/b/../../c", "/c"},
        {"/a/b/c/../../../d", "/d"},
        {"/../a", "/a"},          // nothing above the root: "/../" becomes "/"
        {"/../../a/../b", "/b"},
        {"/..", "/.."},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(utf8Of(CSystem::getFullPath(in)), out) << in;

    // The part with the euro sign is dropped by the "..", yet the result stays wide although "/b"
    // would fit narrow text.
    const CString widePath = CSystem::getFullPath(wide({'/', 'a', 0x20AC, '/', '.', '.', '/', 'b'}));
    EXPECT_TRUE(widePath.isWide());
    EXPECT_EQ(utf8Of(widePath), "/b");
}

TEST(SystemPaths, NativePaths)
{
    // The native form is UTF-8 with its closing zero counted in the size. In the long wide case
    // the lone surrogate 0xD800 and the out-of-range 0x110000 are left out, so 3 + 4 + 2 + 1 bytes
    // and the zero make 11. The expected strings are given a length because they contain that
    // zero.
    const struct {
        CString path;
        std::string bytes;
    } cases[] = {
        {"a\\b/c", std::string("a/b/c\0", 6)},
        {"", std::string("\0", 1)},
        {fromUtf8("\xC3\xA9"), std::string("\xC3\xA9\0", 3)},
        {wide({0x20AC, 0xD800, 0x1F600, 0x7FF, 0x110000, 'z'}), std::string("\xE2\x82\xAC\xF0\x9F\x98\x80\xDF\xBFz\0", 11)},
        {wide({'a', 0, 'b'}), std::string("a\0", 2)},
    };
    for (const auto& c : cases) {
        const CByteArray native = CSystem::toNativePath(c.path);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(native.getData()), size_t(native.getSize())), c.bytes);
    }
}

TEST(SystemPaths, NormalisedFolders)
{
    // Backslashes become "/", repeated separators merge, and a path without a drive gets a leading
    // "/". The flag asks for a closing "/", but a bare root or drive ends in one even without it:
    // "C:" becomes "C:/".
    const struct {
        const char* in;
        bool trailing;
        const char* out;
    } cases[] = {
        {"C: \\data\\\\x", true, "C:/data/x/"},
        {"", false, "/"},
        {"", true, "/"},
        {"data", false, "/data"},
        {"data/", true, "/data/"},
        {"//a//b", false, "/a/b"},
        {" a b/c d", true, "/ab/c d/"}, // blanks only before the first separator go
        {"C:", false, "C:/"},
        {"C:x", false, "C:/x"},
    };
    for (const auto& c : cases) {
        // The path is changed in place, so each case works on its own string.
        CString path(c.in);
        CSystem::normalizeFolderPath(path, c.trailing);
        EXPECT_EQ(utf8Of(path), c.out) << "'" << c.in << "'";
    }
}

TEST(SystemPaths, Extensions)
{
    // The extension is whatever follows the last dot, in lower case. Folders are not considered,
    // so "dir.old/file" gives "old/file", and a leading dot counts like any other.
    const std::pair<const char*, const char*> cases[] = {
        {"song.Final.WAV", "wav"}, {"noext", ""}, {"dir.old/file", "old/file"}, {"trailing.", ""}, {".hidden", "hidden"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(utf8Of(CSystem::getFileExtension(in)), out) << in;
}

TEST(SystemWildcards, Table)
{
    // "*" may stand for nothing, while "?" needs exactly one character, so "*?" rejects the empty
    // text. "*ab" on "abab" needs a retry: after the first "ab" the pattern is used up but text
    // remains, so the star has to take in more. Case matters here.
    const struct {
        const char* text;
        const char* pattern;
        bool match;
    } cases[] = {
        {"", "*", true},      {"", "?", false},      {"ab", "a*b", true},    {"axxb", "a*b", true},
        {"axx", "a*b", false}, {"x", "*?", true},     {"", "*?", false},      {"abc", "**c", true},
        {"abc", "a?c", true},  {"ab", "abc", false},  {"abc", "ab", false},   {"a.wav", "*.wav", true},
        {"a.wav", "*.WAV", false}, {"abab", "*ab", true}, {"\xE9t\xE9", "?t*", true}, {"", "", true},
    };
    for (const auto& c : cases) {
        // Both overloads must agree on the table. The number is the position in the text where
        // matching starts, as the "bc" check with 1 at the end shows.
        EXPECT_EQ(wildcardMatch(CString(c.text), c.pattern, 0), c.match) << c.text << " ~ " << c.pattern;
        EXPECT_EQ(wildcardMatch(CString(c.text), CString(c.pattern)), c.match) << c.text << " ~ " << c.pattern;
    }
    // The four widths compare code points.
    const CString euroText = wide({0x20AC, 'x'});
    const CString euroPattern = wide({0x20AC, '*'});
    EXPECT_TRUE(wildcardMatch(euroText, "*x", 0));
    EXPECT_TRUE(wildcardMatch(euroText, euroPattern));
    // 0xAC is the low byte of 0x20AC, so a comparison cut down to one byte would wrongly match
    // here.
    EXPECT_FALSE(wildcardMatch(CString("\xAC" "x"), euroPattern));
    EXPECT_TRUE(wildcardMatch(CString("\xE9"), wide({0xE9, 0})));
    EXPECT_TRUE(wildcardMatch(CString("abc"), "bc", 1));
}

TEST(SystemWildcards, IncludeAndExcludeLists)
{
    CPtrArray<CString> include;
    CPtrArray<CString> exclude;
    // An empty include list accepts every name not excluded.
    EXPECT_TRUE(CSystem::matchesPatterns("Anything", include, exclude));
    include.addCStr("*.wav");
    EXPECT_TRUE(CSystem::matchesPatterns("Song.WAV", include, exclude));
    EXPECT_FALSE(CSystem::matchesPatterns("Song.aif", include, exclude));
    // The name is lowered before matching but the pattern is not, so a pattern with capitals
    // cannot match even a name spelled the same way.
    CPtrArray<CString> upper;
    upper.addCStr("*.WAV");
    EXPECT_FALSE(CSystem::matchesPatterns("Song.WAV", upper, exclude));
    // The name still matches "*.wav", but an exclude match outweighs it.
    exclude.addCStr("s*");
    EXPECT_FALSE(CSystem::matchesPatterns("Song.WAV", include, exclude));
}

TEST(SystemFiles, CollectFiles)
{
    test::CScratchFolder folder(true);
    ASSERT_EQ(mkdir(folder.file("sub").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(folder.file("sub/deeper").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(folder.file("sub/.hid").c_str(), 0755), 0);
    for (const char* name : {"a.wav", "B.WAV", ".hidden", "notes.txt", "sub/c.wav", "sub/deeper/d.txt", "sub/.hid/e.wav"})
        folder.make(name);
    ASSERT_EQ(symlink("a.wav", folder.file("link.wav").c_str()), 0);

    auto listing = [](const CString& base, bool recursive, bool folders, std::vector<const char*> in,
                      std::vector<const char*> out) {
        CPtrArray<CString> include;
        CPtrArray<CString> exclude;
        for (const char* p : in)
            include.addCStr(p);
        for (const char* p : out)
            exclude.addCStr(p);
        CTreeMap<CString, CFileEntry> files;
        CError* error = CSystem::collectFiles(base, recursive, folders, files, include, exclude);
        // The message is built only when the check fails, so takeErrorMessage is not called with
        // null.
        EXPECT_EQ(error, nullptr) << test::takeErrorMessage(error);
        std::vector<std::string> result;
        for (auto& node : files) {
            // The entry's name must be the tail of its key. Subtracting a character count from a
            // byte count works because the names used here are ASCII.
            EXPECT_EQ(utf8Of(node.key).substr(utf8Of(node.key).size() - size_t(node.value.name.length())), utf8Of(node.value.name));
            result.push_back(utf8Of(node.key) + (node.value.isFolder ? " [folder]" : ""));
        }
        return result;
    };
    const std::string base = folder.path + "/";
    const CString baseText(base.c_str());
    const CString noSlash(folder.path.c_str());
    using Names = std::vector<std::string>;
    // The folder is given without its closing "/", yet the keys contain it. Hidden names are left
    // out, the link is listed like a file, and capitals sort before small letters.
    EXPECT_EQ(listing(noSlash, false, false, {}, {}),
              (Names{base + "B.WAV", base + "a.wav", base + "link.wav", base + "notes.txt"}));
    // "sub" is entered although it does not match the pattern, whereas the hidden "sub/.hid" is
    // not, so its e.wav is missing.
    EXPECT_EQ(listing(baseText, true, false, {"*.wav"}, {}),
              (Names{base + "B.WAV", base + "a.wav", base + "link.wav", base + "sub/c.wav"}));
    // Excluding "*" removes the files but neither hides the folders nor stops the descent into
    // them.
    EXPECT_EQ(listing(baseText, true, true, {}, {"*"}),
              (Names{base + "sub [folder]", base + "sub/deeper [folder]"}));
    // An empty base means the current folder, here the scratch folder, and the keys then start
    // with "./".
    EXPECT_EQ(listing("", false, false, {"*.txt"}, {}), (Names{"./notes.txt"}));
    EXPECT_EQ(listing(baseText, false, false, {"*.WAV"}, {}), Names{});

    CTreeMap<CString, CFileEntry> files;
    CPtrArray<CString> none;
    const std::vector<std::string> lines =
        takeErrorLines(CSystem::collectFiles("/nonexistent-zel-folder", false, false, files, none, none));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Folder '/nonexistent-zel-folder/' cannot be opened");
    // Searching backwards from position 0 can only match at the start, so this is a prefix test
    // that leaves the rest of the source position open.
    EXPECT_EQ(lines[1].rfind("Sources/Core/CSystem( ", 0), 0u);
}

TEST(SystemFiles, TestsAndChanges)
{
    test::CScratchFolder folder(true);
    // An empty path counts as existing for both tests, although makeFolders refuses it below.
    EXPECT_TRUE(CSystem::fileExists(""));
    EXPECT_TRUE(CSystem::folderExists(""));
    EXPECT_TRUE(CSystem::folderExists(folder.path.c_str()));
    EXPECT_FALSE(CSystem::fileExists(folder.file("none").c_str()));

    const std::string made = folder.file("a/b/");
    EXPECT_TRUE(CSystem::makeFolders(made.c_str()));
    EXPECT_TRUE(CSystem::folderExists(folder.file("a/b").c_str()));
    EXPECT_TRUE(CSystem::makeFolders((folder.path + "\\c\\d").c_str()));
    EXPECT_TRUE(CSystem::folderExists(folder.file("c/d").c_str()));
    EXPECT_FALSE(CSystem::makeFolders(""));
    folder.make("plain");
    // "plain" is a file, so no folder can be made beneath it.
    EXPECT_FALSE(CSystem::makeFolders(folder.file("plain/x/y").c_str()));
    EXPECT_FALSE(CSystem::folderExists(folder.file("plain/x").c_str()));

    folder.make("one");
    folder.make("two");
    const CString one(folder.file("one").c_str());
    const CString two(folder.file("two").c_str());
    const CString gone(folder.file("gone").c_str());
    // Sets access and modification time alike. ASSERT_EQ needs a function returning void, and a
    // failure leaves just this lambda, not the test.
    auto setTime = [](const CString& path, time_t seconds, long nanoseconds) {
        timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
        ASSERT_EQ(utimensat(AT_FDCWD, utf8Of(path).c_str(), times, 0), 0);
    };
    // The two times differ by almost 0.9 seconds within the same second, which isOlder must treat
    // as equal.
    setTime(one, 1000000000, 100);
    setTime(two, 1000000000, 900000000);
    uint64_t time = 7;
    EXPECT_TRUE(CSystem::getFileTime(one, time));
    EXPECT_EQ(time, 1000000000u);
    // On failure the output keeps its earlier value.
    EXPECT_FALSE(CSystem::getFileTime(gone, time));
    EXPECT_EQ(time, 1000000000u);
    EXPECT_FALSE(CSystem::isOlder(one, two)); // same second
    // A missing file on either side makes the answer true, so isOlder is no strict ordering: both
    // directions hold for this pair.
    EXPECT_TRUE(CSystem::isOlder(one, gone));
    EXPECT_TRUE(CSystem::isOlder(gone, one));
    setTime(two, 1000000001, 0);
    EXPECT_TRUE(CSystem::isOlder(one, two));
    EXPECT_FALSE(CSystem::isOlder(two, one));

    EXPECT_TRUE(CSystem::renameFile(one, gone));
    EXPECT_FALSE(CSystem::fileExists(one));
    EXPECT_TRUE(CSystem::deleteFile(gone));
    EXPECT_FALSE(CSystem::deleteFile(gone));
    EXPECT_FALSE(CSystem::deleteFolder(folder.file("a").c_str())); // not empty
    EXPECT_TRUE(CSystem::deleteFolder(folder.file("a/b").c_str()));
}

TEST(SystemFolders, PreferencesFollowTheXdgVariables)
{
    // Stays set for the whole test, so the fallback below the home folder is predictable.
    CEnvironment home("HOME", "/home/tester");
    {
        CEnvironment config("XDG_CONFIG_HOME", "/custom/config");
        EXPECT_EQ(utf8Of(CSystem::getUserPreferencesFolder()), "/custom/config/");
    }
    {
        CEnvironment config("XDG_CONFIG_HOME", "relative/config"); // invalid, ignored
        EXPECT_EQ(utf8Of(CSystem::getUserPreferencesFolder()), "/home/tester/.config/");
    }
    {
        CEnvironment config("XDG_CONFIG_HOME", nullptr);
        EXPECT_EQ(utf8Of(CSystem::getPreferencesFolder(true)), "/home/tester/.config/");
    }
    {
        // The first absolute entry wins: "relative" is skipped, and the "/" that "/etc/vendor/"
        // already has is not doubled.
        CEnvironment dirs("XDG_CONFIG_DIRS", "relative:/etc/vendor/:/etc/other");
        EXPECT_EQ(utf8Of(CSystem::getLocalPreferencesFolder()), "/etc/vendor/");
    }
    {
        CEnvironment dirs("XDG_CONFIG_DIRS", nullptr);
        EXPECT_EQ(utf8Of(CSystem::getPreferencesFolder(false)), "/etc/xdg/");
    }
}

TEST(SystemNotices, GoToTheConsole)
{
    test::CRecordingConsole console;
    CSystem::showNotice("Title", fromUtf8("Text \xE2\x82\xAC"), 1);
    // With the recording console in place the question comes back as not confirmed.
    EXPECT_FALSE(CSystem::askOkCancel("Delete?", "Really delete it?", "Delete", "Keep"));
    const std::vector<std::string> lines = console.lines();
    // The notice takes two lines and the question three. The count guards the indexing below, and
    // the fifth line's text is not compared.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "Caution: Title");
    EXPECT_EQ(lines[1], "Text \xE2\x82\xAC");
    EXPECT_EQ(lines[2], "Question: Delete?");
    EXPECT_EQ(lines[3], "Really delete it?");
}

TEST(SystemUuid, ParsesTheTextForm)
{
    uint8_t out[16];
    // Must stop the test on failure, because out has no initial value and is read next.
    ASSERT_TRUE(parseUuidText("C4653DA8-8888-4164-BD1B-33C70EFE0610", out));
    const uint8_t expected[16] = {0xC4, 0x65, 0x3D, 0xA8, 0x88, 0x88, 0x41, 0x64,
                                  0xBD, 0x1B, 0x33, 0xC7, 0x0E, 0xFE, 0x06, 0x10};
    EXPECT_EQ(std::vector<uint8_t>(out, out + 16), std::vector<uint8_t>(expected, expected + 16));
    // Small hex digits are accepted, any character may stand at the four separator positions, and
    // text after the last digit is ignored.
    EXPECT_TRUE(parseUuidText("c4653da8x8888y4164zBD1B_33C70EFE0610 and more", out));
    EXPECT_EQ(std::vector<uint8_t>(out, out + 16), std::vector<uint8_t>(expected, expected + 16));

    EXPECT_FALSE(parseUuidText("C4653DA8-8888-4164-BD1B-33C70EFE061G", out));
    EXPECT_EQ(out[0], 0xC4); // the bytes read so far stay
    // One digit short clears all 16 bytes, unlike the bad digit above, which leaves the earlier
    // ones in place.
    EXPECT_FALSE(parseUuidText("C4653DA8-8888-4164-BD1B-33C70EFE061", out));
    EXPECT_EQ(std::vector<uint8_t>(out, out + 16), std::vector<uint8_t>(16, 0));
}

TEST(SystemUuid, CreatesRandomVersionFourTexts)
{
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const std::string text = utf8Of(createUuidText());
        ASSERT_EQ(text.size(), 36u);
        uint8_t bytes[16];
        EXPECT_TRUE(parseUuidText(text.c_str(), bytes)) << text;
        // The parser accepts any separator, so the dashes need checks of their own.
        EXPECT_EQ(text[8], '-');
        EXPECT_EQ(text[23], '-');
        // Position 14 opens the third group and holds the version. Position 19 opens the fourth,
        // where the variant bits 10xx allow only 8, 9, A or B.
        EXPECT_EQ(text[14], '4');
        EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos) << text;
        EXPECT_EQ(text.find_first_of("abcdef"), std::string::npos);
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 50u);
}

TEST(SystemClipboard, TextRoundTrips)
{
    // Covers characters of one to four UTF-8 bytes.
    const CString text = fromUtf8("clip \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80");
    setClipboardText(text);
    // Starts with other text to show that reading replaces the content. The later read of an empty
    // clipboard must likewise clear it.
    CString back("stale");
    getClipboardText(back);
    EXPECT_EQ(utf8Of(back), utf8Of(text));
    setClipboardText("");
    getClipboardText(back);
    EXPECT_TRUE(back.isEmpty());
}

} // namespace
} // namespace zel
