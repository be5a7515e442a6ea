/*
 * Checks how an error gathers lines on its way up the callers and how these lines are then joined,
 * printed and released. A null pointer given to addError starts an error; further calls with that
 * error append a location line, after a message line if they bring one. Message text goes through
 * formatMessage, which fills the placeholders. Most results are compared as code points, so narrow
 * and wide strings meet on equal terms. Tests that do not hand an error to a taking, reporting or
 * releasing function must release it themselves.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "Core/CArray.h"
#include "Core/CError.h"
#include "Core/CSourcePath.h"
#include "Core/CString.h"
#include "tests/Core/CStringTestUtil.h"
#include "tests/support/CRecordingConsole.h"

namespace zel {
namespace {

using test::codePoints;
using test::wideString;

// Makes one code point of each byte and decodes nothing, so a two-byte UTF-8 character gives two
// code points. The cast to unsigned char keeps bytes above 127 at 128 to 255, where a signed char
// would become a huge value.
std::u32string u32(const char* text)
{
    std::u32string s;
    for (const char* p = text; *p != 0; ++p)
        s += char32_t(static_cast<unsigned char>(*p));
    return s;
}

// Copies the lines out as code points, whatever their width. The error is just read; the caller
// still has to release it.
std::vector<std::u32string> linesOf(const CError* error)
{
    std::vector<std::u32string> lines;
    for (const CString* line : error->getLines())
        lines.push_back(codePoints(*line));
    return lines;
}

// The location lines name the file without its extension from "Sources/" on.
constexpr std::string_view pathOf(const char* p)
{
    return std::string_view(p);
}

static_assert(pathOf(sourcePathOf<CSourcePath("/work/main/Sources/Core/CObject.cpp")>())
              == "Sources/Core/CObject");
static_assert(pathOf(sourcePathOf<CSourcePath("Sources/Audio/VST/CPlugin.h")>())
              == "Sources/Audio/VST/CPlugin");
// With two folders called Sources, the last one counts.
static_assert(pathOf(sourcePathOf<CSourcePath("/x/Sources/old/Sources/Core/CFile.cpp")>())
              == "Sources/Core/CFile");
// The folder name must match as a whole: MySources merely ends in the same letters, so the path is
// kept from its start.
static_assert(pathOf(sourcePathOf<CSourcePath("/x/MySources/Core/CFile.cpp")>())
              == "/x/MySources/Core/CFile");
// A file name without a dot stays whole, and the dot in the folder a.b must not pass for the start
// of an extension.
static_assert(pathOf(sourcePathOf<CSourcePath("/a.b/Sources/Core/Makefile")>())
              == "Sources/Core/Makefile");

TEST(ErrorTest, SourcePathOfThisFile)
{
    // This file is not under Sources: all of its path is kept, without the extension.
    const std::string path = ZEL_SOURCE_PATH;
    const std::string suffix = "tests/Core/ErrorTest";
    // A path shorter than the suffix would make the subtraction below wrap round and substr throw.
    // Just the end is compared because the leading folders depend on where the code is built.
    ASSERT_GE(path.size(), suffix.size());
    EXPECT_EQ(path.substr(path.size() - suffix.size()), suffix);
}

TEST(ErrorTest, FormatMessagePlaceholders)
{
    // Both lists hold pointers into this array, so it must outlive them. The empty third entry is
    // what "[%3]" asks for.
    const CString args[9] = {"one", "two", "", "four", "five", "six", "seven", "eight", "nine"};
    CArray<const CString*> five;
    CArray<const CString*> nine;
    for (int i = 0; i < 9; ++i) {
        if (i < 5)
            five.add(&args[i]);
        nine.add(&args[i]);
    }

    struct Case {
        const char* text;
        const char* withFive;
        const char* withNine;
    };
    // A placeholder is a percent sign and one digit, so "%12" is argument one and a plain 2. A
    // doubled sign gives one sign; a sign before anything else vanishes with that character. Pairs
    // are read from the left: in "100%%%" the first two signs give one and the lone last sign is
    // dropped. The two results differ just where an argument beyond the fifth is asked for.
    const Case cases[] = {
        {"", "", ""},
        {"plain text", "plain text", "plain text"},
        {"%1 and %2", "one and two", "one and two"},
        {"100%% sure", "100% sure", "100% sure"},
        {"%%1", "%1", "%1"},
        {"ends in %", "ends in ", "ends in "},
        {"a%0b", "ab", "ab"},
        {"a%xb", "ab", "ab"},
        {"[%3]", "[]", "[]"},
        {"%6%7%8%9", "", "sixseveneightnine"},
        {"%12", "one2", "one2"},
        {"%5%4%1", "fivefourone", "fivefourone"},
        {"100%%%", "100%", "100%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(codePoints(formatMessage(CString(c.text), five)), u32(c.withFive));
        EXPECT_EQ(codePoints(formatMessage(CString(c.text), nine)), u32(c.withNine));
    }

    // A zero character ends the text, also right after a percent sign.
    CString zero("ab_cd");
    zero.narrowChars()[2] = 0;
    EXPECT_EQ(codePoints(formatMessage(zero, five)), U"ab");
    CString percentZero("x%_%1");
    // Index 2 is the character after the percent sign. Going on past the zero would add "one" for
    // the "%1" behind it.
    percentZero.narrowChars()[2] = 0;
    EXPECT_EQ(codePoints(formatMessage(percentZero, five)), U"x");
}

TEST(ErrorTest, FormatMessageWidth)
{
    const CString narrowArg("n\u00e9"); // the C string's bytes: 'n', 0xC3, 0xA9
    const CString wideArg = wideString(U"\u20ac!");
    CArray<const CString*> args;
    args.add(&narrowArg);
    args.add(&wideArg);

    CString narrow = formatMessage(CString("<%1>"), args);
    EXPECT_FALSE(narrow.isWide());
    // Two brackets and the argument's three bytes; the wide second argument does not count, as no
    // placeholder asks for it.
    EXPECT_EQ(narrow.length(), 5);

    // A wide text stays narrow until a character above 255 arrives.
    CString low = formatMessage(wideString(U"\u00e9%1"), args);
    EXPECT_FALSE(low.isWide());
    CString high = formatMessage(wideString(U"x\u20ac%1%%"), args);
    EXPECT_TRUE(high.isWide());
    EXPECT_EQ(codePoints(high), U"x\u20acn\u00c3\u00a9%");

    // Here the argument brings the wide character, after the narrow opening bracket, which must
    // survive the change of width.
    CString widened = formatMessage(CString("[%2]"), args);
    EXPECT_TRUE(widened.isWide());
    EXPECT_EQ(codePoints(widened), U"[\u20ac!]");
}

TEST(ErrorTest, EmptyMessageGivesEmptyLineThenLocation)
{
    CError* error = addError(nullptr, CString("Sources/Core/CSystem"), 12, CString::emptyString,
                             CString::emptyString);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(linesOf(error), (std::vector<std::u32string> {U"", U"Sources/Core/CSystem( 12 )"}));

    // Passing on adds exactly one location line to the same error.
    CError* same = addError(error, CString("Sources/Core/CCaller"), 0, CString::emptyString,
                            CString::emptyString);
    EXPECT_EQ(same, error);
    // Two lines from the start and one location: an empty message gets a line when it starts an
    // error, but none when added to an existing one.
    ASSERT_EQ(error->getLineCount(), 3);
    EXPECT_EQ(codePoints(error->getLine(2)), U"Sources/Core/CCaller( 0 )");

    CError* negative = addError(error, CString("P"), -42, CString("obj.child"), CString::emptyString);
    EXPECT_EQ(codePoints(negative->getLine(3)), U"P( -42 ) // obj.child");
    releaseError(error);
}

TEST(ErrorTest, MessageKeys)
{
    const CString path("Sources/Core/CSystem");
    struct Case {
        const char* message;
        const char* line;
    };
    // A leading @ marks a key, which goes together with the first blank; a second blank survives.
    // Without the @ or the blank the text is kept whole, yet its placeholders are still filled.
    // The blank is looked for before the filling: in the third case the argument brings one, and
    // the key stays.
    const Case cases[] = {
        {"@zelstr_CSystem_collectFiles_FolderError Folder '%1' cannot be opened",
         "Folder '/tmp/my folder' cannot be opened"},
        {"zelstr_CSystem_collectFiles_FolderError Folder '%1'",
         "zelstr_CSystem_collectFiles_FolderError Folder '/tmp/my folder'"},
        {"@zelstr_without_blank_%1", "@zelstr_without_blank_/tmp/my folder"},
        {"@zelstr_key_only ", ""},
        {"@k  two blanks", " two blanks"},
        {"@k %1|%2|%3|%4|%5|%6|%9", "/tmp/my folder|b|c|d|e||"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        CError* error = addError(nullptr, path, 817, CString::emptyString, CString(c.message),
                                 CString("/tmp/my folder"), CString("b"), CString("c"), CString("d"),
                                 CString("e"));
        EXPECT_EQ(linesOf(error), (std::vector<std::u32string> {u32(c.line), U"Sources/Core/CSystem( 817 )"}));
        releaseError(error);
    }

    // Missing arguments read as empty strings.
    CError* error = addError(nullptr, path, 1, CString::emptyString, CString("@k [%1][%2]"));
    EXPECT_EQ(codePoints(error->getLine(0)), U"[][]");
    releaseError(error);
}

// Each level appends its location; a caller with a message of its own adds that line too.
CError* innermost(const CString& file, int32_t* line)
{
    *line = __LINE__ + 1;
    return ZEL_ADD_ERROR(nullptr, file, "@zelstr_CTest_innermost_ReadError Cannot read '%1'", file);
}

// Adds a location but no message. In these three functions the statement that stores __LINE__ + 1
// must stand directly above the macro call, as the macro records its own line; a line put between
// them makes the expected number wrong.
CError* middle(const CString& file, int32_t* innerLine, int32_t* passLine)
{
    CError* error = innermost(file, innerLine);
    *passLine = __LINE__ + 1;
    return ZEL_PASS_ERROR(error);
}

CError* outer(int32_t* innerLine, int32_t* passLine, int32_t* ownLine)
{
    CError* error = middle(CString("data.bin"), innerLine, passLine);
    *ownLine = __LINE__ + 1;
    return ZEL_ADD_ERROR(error, CString("plugin.root"), "@zelstr_CTest_outer_LoadError Loading failed");
}

TEST(ErrorTest, CallersAppendTheirLines)
{
    int32_t innerLine = 0;
    int32_t passLine = 0;
    int32_t ownLine = 0;
    CError* error = outer(&innerLine, &passLine, &ownLine);
    const std::u32string path = u32(ZEL_SOURCE_PATH);
    auto location = [&](int32_t line, const char* tail) {
        return path + u32("( ") + u32(std::to_string(line).c_str()) + u32(tail);
    };
    // Oldest first: two messages and three locations make five lines, because middle brings no
    // message.
    EXPECT_EQ(linesOf(error), (std::vector<std::u32string> {
                                  U"Cannot read 'data.bin'",
                                  location(innerLine, " ) // data.bin"),
                                  location(passLine, " )"),
                                  U"Loading failed",
                                  location(ownLine, " ) // plugin.root"),
                              }));
    releaseError(error);
}

TEST(ErrorTest, JoinAndTakeText)
{
    CError* error = addError(nullptr, CString("A"), 1, CString::emptyString, CString("@k first"));
    addError(error, CString("B"), 2, CString("ctx"), CString::emptyString);
    // Joining ends each line, the last one too, with a line feed and leaves the error usable for
    // the next call.
    EXPECT_EQ(codePoints(joinErrors(error)), U"first\nA( 1 )\nB( 2 ) // ctx\n");

    CString out("left over");
    // With false, just the first line arrives and replaces the old content of out. The error is
    // handed over here, so the test does not release it again.
    EXPECT_TRUE(takeErrorText(error, out, false));
    EXPECT_EQ(codePoints(out), U"first\n");

    // A null error gives false, but out must still be emptied, or the stale text could pass for an
    // error message.
    out = "left over";
    EXPECT_FALSE(takeErrorText(nullptr, out, true));
    EXPECT_TRUE(out.isEmpty());

    error = addError(nullptr, CString("A"), 1, CString::emptyString, CString("@k \u00e9"));
    EXPECT_TRUE(takeErrorText(error, out, true));
    EXPECT_EQ(codePoints(out), U"\u00c3\u00a9\nA( 1 )\n"); // the C string's UTF-8 bytes as code points

    CError* none = nullptr;
    EXPECT_TRUE(takeErrorsJoined(none).isEmpty());
    error = addError(nullptr, CString("C"), 3, CString::emptyString, CString("text"));
    EXPECT_EQ(codePoints(takeErrorsJoined(error)), U"text\nC( 3 )\n");

    // A wide line makes the joined text wide; the line feeds follow its width.
    error = addError(nullptr, CString("W"), 4, wideString(U"\u20ac"), CString("x"));
    // The wide character arrives with the context in the second line, when the narrow "x" already
    // stands in front of it.
    EXPECT_EQ(codePoints(takeErrorsJoined(error)), U"x\nW( 4 ) // \u20ac\n");
}

TEST(ErrorTest, PrintToConsole)
{
    test::CRecordingConsole console;

    CError* error = addError(nullptr, CString("P"), 5, CString::emptyString,
                             wideString(U"@k caf\u00e9 \u20ac"));
    addError(error, CString("Q"), 6, CString::emptyString, CString(std::string(2000, 'x').c_str()));
    // Printing does not release the error; it is still needed for reportFatalError below.
    printErrors(error);
    std::vector<std::string> lines = console.lines();
    // Two messages and two locations. The euro sign, 0x20AC, appears as 0xAC, and the message of
    // 2000 characters is cut to 1023 without disturbing the location after it.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], std::string("caf\xe9 \xac")); // each wide character's low byte
    EXPECT_EQ(lines[1], "P( 5 )");
    EXPECT_EQ(lines[2], std::string(1023, 'x'));
    EXPECT_EQ(lines[3], "Q( 6 )");

    console.clear();
    reportFatalError(error);
    EXPECT_EQ(console.lines().size(), 4u);

    console.clear();
    CError* none = nullptr;
    reportFatalError(none);
    EXPECT_TRUE(console.lines().empty());
}

// A plug-in in a host that shows no console and sets no log file: a fatal error still reaches
// someone, on standard error, which hosts keep in their log.
TEST(ErrorTest, AFatalErrorWithNowhereElseToGoReachesStandardError)
{
    ASSERT_FALSE(consoleHasOutput()) << "the test binary installs a console or a log file";
    CError* error = addError(nullptr, CString("Sources/UI/CWindowRenderer"), 7, CString::emptyString,
                             wideString(U"@k No bridge \u20ac"));
    testing::internal::CaptureStderr();
    reportFatalError(error);
    // Standard error gets UTF-8, three bytes for the euro sign, where the console gets one byte
    // per character.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "No bridge \xe2\x82\xac\nSources/UI/CWindowRenderer( 7 )\n");

    // With a console, the console has it, and standard error stays quiet.
    test::CRecordingConsole console;
    error = addError(nullptr, CString("X"), 1, CString::emptyString, CString("seen"));
    testing::internal::CaptureStderr();
    reportFatalError(error);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(console.lines().size(), 2u);
}

TEST(ErrorTest, PrintToStdout)
{
    CError* error = addError(nullptr, CString("Sources/Core/CFile"), 9, CString("f.txt"),
                             wideString(U"@k \u00e9\u20ac"));
    testing::internal::CaptureStdout();
    printErrorsAndRelease(error);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\n\xc3\xa9\xe2\x82\xac\nSources/Core/CFile( 9 ) // f.txt\n");

    // An empty first line prints nothing, and the error is still released.
    error = addError(nullptr, CString("X"), 1, CString::emptyString, CString::emptyString);
    // One capture covers both quiet cases: an error with an empty first line, whose location is
    // not printed either, and a null pointer.
    testing::internal::CaptureStdout();
    printErrorsAndRelease(error);
    CError* none = nullptr;
    printErrorsAndRelease(none);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

} // namespace
} // namespace zel
