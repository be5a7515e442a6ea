/*
 * Checks CTextReader from single characters up to whole tokens, using small files written to a
 * scratch folder. The fixture's load writes the bytes and opens a reader over them; rawChars and
 * chars then drain it through its two character levels. The raw level decodes bytes and tracks
 * line and position, readChar adds comments, directives and escapes, and the parse methods build
 * identifiers and strings. Much of the checking concerns places: an error has to name the line and
 * position where the trouble began, and a character read too far has to come back with its own
 * place.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "Core/CByteArray.h"
#include "Core/CError.h"
#include "Core/CFileReader.h"
#include "Core/CString.h"
#include "Core/CTextReader.h"
#include "tests/support/CScratchFolder.h"
#include "tests/support/ErrorLines.h"
#include "Core/TextHelpers.h"

namespace zel {
namespace {

using test::takeErrorLines;
using test::takeErrorMessage;

// Gives each test its own scratch folder and one file path in it. Loading again overwrites the
// file, so a test uses one text at a time.
class TextReaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = scratch.path;
        path = dir + "/input.txt";
    }


    // Opens reader over a file holding bytes.
    void load(CTextReader& reader, const std::string& bytes, uint32_t encoding = CTextReader::encodingUtf8,
              bool noComments = false)
    {
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before it is opened for reading.
        std::ofstream(path, std::ios::binary) << bytes;
        // This local is gone when load returns, yet the reader goes on reading, so open must leave
        // the reader independent of it.
        CFileReader file;
        // A failing ASSERT leaves only this helper, not the test that called it.
        ASSERT_EQ(file.open(CString(path.c_str()), false), nullptr);
        ASSERT_EQ(reader.open(file, noComments, encoding), nullptr);
    }

    // The rest of the text through readRawChar.
    static std::vector<uint32_t> rawChars(CTextReader& reader)
    {
        std::vector<uint32_t> out;
        // 0 marks the end of the text, so a zero character in a file could not be told from the
        // end.
        while (uint32_t c = reader.readRawChar())
            out.push_back(c);
        return out;
    }

    // The rest of the text through readChar, as a string of the characters (all below 256).
    static std::string chars(CTextReader& reader)
    {
        std::string out;
        for (;;) {
            uint32_t c = 0;
            CError* error = reader.readChar(c);
            if (error != nullptr) {
                // An error ends the text and is appended in angle brackets, so one string
                // comparison covers both the characters before it and the message.
                out += "<" + takeErrorMessage(error) + ">";
                return out;
            }
            if (c == 0)
                return out;
            out.push_back(char(c));
        }
    }

    // Message texts name the file as its reader did.
    std::string at(int line, int pos) const
    {
        return "(file '" + path + "', line " + std::to_string(line) + ", pos " + std::to_string(pos) + ").";
    }

    test::CScratchFolder scratch;
    std::string dir;
    std::string path;
};

std::vector<uint32_t> codes(const std::string& s)
{
    // Going through uint8_t keeps bytes above 127 positive; where char is signed, 0xE9 would
    // otherwise become 0xFFFFFFE9.
    return std::vector<uint32_t>(reinterpret_cast<const uint8_t*>(s.data()),
                                 reinterpret_cast<const uint8_t*>(s.data()) + s.size());
}

// --- raw characters, lines and positions ---------------------------------------------------

TEST_F(TextReaderTest, RawLevelDropsLineFeedsReturnsAndLeadingBlanks)
{
    CTextReader reader;
    load(reader, "  ab\r\n\t  cd e\n\n x");
    struct Seen {
        uint32_t c, line, pos;
        bool first;
    };
    std::vector<Seen> seen;
    // Line, position and the first-on-line flag describe the character read last, so they are
    // collected right after each read.
    while (uint32_t c = reader.readRawChar())
        seen.push_back({c, reader.getLine(), reader.getPos(), reader.isFirstOnLine()});
    const std::vector<Seen> expected = {
        {'a', 1, 3, true}, {'b', 1, 4, false}, {'c', 2, 7, true}, {'d', 2, 8, false},
        {' ', 2, 9, false}, {'e', 2, 10, false}, {'x', 4, 2, true},
    };
    // Stops here on a wrong count, since the loop below indexes both lists by the size of one.
    ASSERT_EQ(seen.size(), expected.size());
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].c, expected[i].c) << i;
        EXPECT_EQ(seen[i].line, expected[i].line) << i;
        EXPECT_EQ(seen[i].pos, expected[i].pos) << i;
        EXPECT_EQ(seen[i].first, expected[i].first) << i;
    }
    // The end stays the end.
    EXPECT_EQ(reader.readRawChar(), 0u);
}

TEST_F(TextReaderTest, NewlineModeZeroReturnsLineFeeds)
{
    CTextReader reader;
    load(reader, "a\r\n  b\n\nc");
    // Mode 0 lets line feeds through, while carriage returns and the blanks that begin a line are
    // still dropped.
    reader.setNewlineMode(0);
    EXPECT_EQ(rawChars(reader), codes("a\nb\n\nc"));
}

TEST_F(TextReaderTest, TabsRoundThePositionUpToMultiplesOfFour)
{
    CTextReader reader;
    // A tab counts as one character and is then rounded up. On the second line b is at 2, so the
    // tab makes 3 and goes to 4; c is at 5, so the next tab makes 6 and goes to 8.
    load(reader, "\tx\nab\tc\tZ\nabc\td");
    EXPECT_EQ(reader.readRawChar(), uint32_t('x'));
    EXPECT_EQ(reader.getPos(), 5u); // the leading tab took the position to 4
    EXPECT_EQ(reader.readRawChar(), uint32_t('a'));
    EXPECT_EQ(reader.readRawChar(), uint32_t('b'));
    EXPECT_EQ(reader.readRawChar(), 9u); // not at the line start: returned
    EXPECT_EQ(reader.getPos(), 4u);
    EXPECT_EQ(reader.readRawChar(), uint32_t('c'));
    EXPECT_EQ(reader.getPos(), 5u);
    EXPECT_EQ(reader.readRawChar(), 9u);
    EXPECT_EQ(reader.getPos(), 8u);
    EXPECT_EQ(reader.readRawChar(), uint32_t('Z'));
    EXPECT_EQ(reader.getPos(), 9u);
    // A tab already at a multiple of 4 stays there.
    for (char expected : std::string("abc\t")) {
        EXPECT_EQ(reader.readRawChar(), uint32_t(expected));
    }
    // Here the tab is the fourth character: 3 plus 1 is already a multiple of 4, so nothing is
    // added.
    EXPECT_EQ(reader.getPos(), 4u);
    EXPECT_EQ(reader.readRawChar(), uint32_t('d'));
    EXPECT_EQ(reader.getPos(), 5u);
}

TEST_F(TextReaderTest, DecodesFourEncodings)
{
    struct Case {
        const char* what;
        std::string bytes;
        uint32_t encoding;
        std::vector<uint32_t> expected;
    };
    // Units are little-endian: AC 20 is 0x20AC. A broken UTF-8 sequence gives one U+FFFD and the
    // byte that broke it is read on its own, so E2 82 b gives U+FFFD and b. Texts with zero bytes
    // need an explicit length, and some literals are split because a following b, c or A would be
    // taken into the hex escape.
    const std::vector<Case> cases = {
        {"UTF-8", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 0, {'a', 0xE9, 0x20AC, 0x1F600}},
        {"UTF-8 stray bytes read as U+FFFD", "a\x80\xBF" "b\xF8\xFF" "c", 0,
         {'a', 0xFFFD, 0xFFFD, 'b', 0xFFFD, 0xFFFD, 'c'}},
        {"UTF-8 bad continuation", "\xC3" "A\xE2\x82" "b", 0, {0xFFFD, 'A', 0xFFFD, 'b'}},
        {"UTF-8 cut-off sequence", "ab\xE2\x82", 0, {'a', 'b', 0xFFFD}},
        {"16-bit units", std::string("a\0\xE9\0\xAC\x20", 6), 1, {'a', 0xE9, 0x20AC}},
        {"16-bit surrogates stay apart", std::string("\x3D\xD8\x00\xDE", 4), 1, {0xD83D, 0xDE00}},
        {"16-bit odd last byte ends the text", std::string("a\0b", 3), 1, {'a'}},
        {"other encodings are 16-bit", std::string("a\0b\0", 4), 7, {'a', 'b'}},
        {"32-bit units", std::string("a\0\0\0\x00\xF6\x01\0", 8), 2, {'a', 0x1F600}},
        {"32-bit short last unit ends the text", std::string("a\0\0\0b\0\0", 7), 2, {'a'}},
        {"single bytes", "a\xE9\xFF", 3, {'a', 0xE9, 0xFF}},
    };
    for (const Case& c : cases) {
        CTextReader reader;
        load(reader, c.bytes, c.encoding);
        EXPECT_EQ(rawChars(reader), c.expected) << c.what;
    }
}

TEST_F(TextReaderTest, PushedBackCharactersComeBackLastFirstWithTheirPlace)
{
    CTextReader reader;
    load(reader, "ab\ncd");
    EXPECT_EQ(reader.readRawChar(), uint32_t('a'));
    EXPECT_EQ(reader.readRawChar(), uint32_t('b'));
    reader.pushBack('b');
    reader.pushBack('X');
    EXPECT_EQ(reader.readRawChar(), uint32_t('X'));
    EXPECT_EQ(reader.readRawChar(), uint32_t('b'));
    EXPECT_EQ(reader.getLine(), 1u);
    EXPECT_EQ(reader.getPos(), 2u);
    EXPECT_EQ(reader.readRawChar(), uint32_t('c'));
    EXPECT_EQ(reader.getLine(), 2u);
    EXPECT_EQ(reader.getPos(), 1u);
    EXPECT_TRUE(reader.isFirstOnLine());
}

TEST_F(TextReaderTest, OpenFailureIsPassedOnAndAnEmptyFileIsJustTheEnd)
{
    CFileReader closed;
    CTextReader reader;
    // The reader was never opened, so open fails. The error must hold the file's message and end
    // with the location that CTextReader adds.
    const std::vector<std::string> lines = takeErrorLines(reader.open(closed, false, 0));
    ASSERT_GE(lines.size(), 2u);
    // rfind with start 0 asks whether the line begins with this text; what follows the bracket is
    // left unchecked.
    EXPECT_EQ(lines.back().rfind("Sources/Core/CTextReader( ", 0), 0u);
    EXPECT_EQ(reader.readRawChar(), 0u);

    // The reader whose open just failed can be opened again.
    load(reader, "");
    // Starting from 1 shows that readChar really stores the 0 that marks the end.
    uint32_t c = 1;
    EXPECT_EQ(reader.readChar(c), nullptr);
    EXPECT_EQ(c, 0u);
}

// --- comments ----------------------------------------------------------------------------

TEST_F(TextReaderTest, CommentsVanish)
{
    struct Case {
        const char* text;
        std::string expected;
        bool noComments;
    };
    const std::vector<Case> cases = {
        {"a //comment\nb", "a b", false},
        {"a/* x\n * y **/b", "ab", false},
        {"a/**/b", "ab", false},
        {"a//\nb", "ab", false},
        {"a//x", "a", false},
        {"a/b/", "a/b/", false},
        {"a//b/*c*/", "a//b/*c*/", true},
    };
    for (const Case& c : cases) {
        CTextReader reader;
        load(reader, c.text, 0, c.noComments);
        EXPECT_EQ(chars(reader), c.expected) << c.text;
    }
}

TEST_F(TextReaderTest, LoneSlashAndTheNextCharacterKeepTheirOwnPlaces)
{
    CTextReader reader;
    load(reader, "a/b");
    uint32_t c = 0;
    ASSERT_EQ(reader.readChar(c), nullptr);
    ASSERT_EQ(reader.readChar(c), nullptr);
    // To tell a lone slash from a comment the next character has to be looked at, but the position
    // must still be that of the slash, not of b.
    EXPECT_EQ(c, uint32_t('/'));
    EXPECT_EQ(reader.getPos(), 2u);
    ASSERT_EQ(reader.readChar(c), nullptr);
    EXPECT_EQ(c, uint32_t('b'));
    EXPECT_EQ(reader.getPos(), 3u);
}

TEST_F(TextReaderTest, UnfinishedBlockCommentNamesItsOpeningSlash)
{
    CTextReader reader;
    load(reader, "x\n  ab /* never\n ends");
    EXPECT_EQ(chars(reader), "xab <Unfinished comment " + at(2, 6) + ">");
}

class CDirectiveReader : public CTextReader {
public:
    // Collects the rest of the directive's line, starting after the dollar sign. The loop relies
    // on the line feed coming through here, although the default mode drops it elsewhere.
    CError* onDirective() override
    {
        // Comments are not recognised while a directive is read.
        std::string text;
        for (uint32_t c = readRawChar(); c != '\n' && c != 0; c = readRawChar())
            text.push_back(char(c));
        directives.push_back(text);
        // A directive with this text lets a test make the handler fail; it has been recorded by
        // then.
        if (text == "fail")
            return addError(nullptr, "tests/Core/TextReaderTest", 1, CString::emptyString, "Bad directive.");
        return nullptr;
    }
    std::vector<std::string> directives;
};

TEST_F(TextReaderTest, DirectiveCommentsGoToOnDirective)
{
    CDirectiveReader reader;
    load(reader, "a//$include x//y\nb//$\nc");
    EXPECT_EQ(chars(reader), "abc");
    // The // within the directive is part of its text, and a dollar sign directly before the line
    // feed gives an empty directive rather than none.
    EXPECT_EQ(reader.directives, (std::vector<std::string>{"include x//y", ""}));

    load(reader, "a//$fail\nb");
    uint32_t c = 0;
    ASSERT_EQ(reader.readChar(c), nullptr);
    const std::vector<std::string> lines = takeErrorLines(reader.readChar(c));
    // The handler's message comes first, and the reader adds its own location last as it passes
    // the error on.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Bad directive.");
    EXPECT_EQ(lines[2].rfind("Sources/Core/CTextReader( ", 0), 0u);

    // The default skips the directive's line.
    CTextReader plain;
    load(plain, "a//$ignored\nb");
    EXPECT_EQ(chars(plain), "ab");
}

// --- escapes -----------------------------------------------------------------------------

TEST_F(TextReaderTest, BackslashEscapes)
{
    struct Case {
        const char* text;
        std::vector<uint32_t> expected; // 0 ends; errors are checked below
    };
    const std::vector<Case> cases = {
        {"\\u00E9", {0xE9}},
        {"\\U0001F600", {0x1F600}},
        {"\\x41z", {'A', 'z'}},
        {"\\xfffz", {0xFFF, 'z'}},
        {"\\b\\n\\r\\t", {8, 10, 13, 9}},
        {"\\\\\\\"\\'\\q", {'\\', '"', '\'', 'q'}},
        {"a\\/b", {'a', '/', 'b'}},
    };
    for (const Case& c : cases) {
        CTextReader reader;
        load(reader, c.text);
        std::vector<uint32_t> got;
        for (;;) {
            uint32_t ch = 0;
            // Without an error the message is an empty string; comparing texts rather than
            // pointers shows the message when the check fails.
            ASSERT_EQ(takeErrorMessage(reader.readChar(ch)), "") << c.text;
            if (ch == 0)
                break;
            got.push_back(ch);
        }
        EXPECT_EQ(got, c.expected) << c.text;
    }

    CTextReader reader;
    load(reader, "\\u00E9x");
    uint32_t c = 0;
    ASSERT_EQ(reader.readChar(c), nullptr);
    // The flag belongs to the character read last, so the plain x that follows clears it.
    EXPECT_TRUE(reader.isEscaped());
    ASSERT_EQ(reader.readChar(c), nullptr);
    EXPECT_EQ(c, uint32_t('x'));
    EXPECT_FALSE(reader.isEscaped());
}

TEST_F(TextReaderTest, EscapeErrorsNameTheBackslash)
{
    struct Case {
        const char* text;
        std::string message;
    };
    // The backslash follows three characters, so each message says position 4, even where the
    // reader had gone further. The second case has only seven of its eight digits.
    const std::vector<Case> cases = {
        {"ab \\u00G9", "Invalid hexadecimal value " + at(1, 4)},
        {"ab \\U0001F60", "Invalid hexadecimal value " + at(1, 4)},
        {"ab \\xz", "Empty hexadecimal value " + at(1, 4)},
        {"ab \\", "Premature end of file " + at(1, 4)},
    };
    for (const Case& c : cases) {
        CTextReader reader;
        load(reader, c.text);
        uint32_t ch = 0;
        // Steps over "ab " so that the next read is the one that meets the escape.
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(reader.readChar(ch), nullptr);
        const std::vector<std::string> lines = takeErrorLines(reader.readChar(ch));
        ASSERT_GE(lines.size(), 2u) << c.text;
        EXPECT_EQ(lines[0], c.message) << c.text;
        EXPECT_EQ(lines.back().rfind("Sources/Core/CTextReader( ", 0), 0u);
    }
}

TEST_F(TextReaderTest, BackslashBeforeTheLineEndJoinsTheLines)
{
    CTextReader reader;
    // A blank between the backslash and the line end does not prevent the joining and vanishes
    // with it.
    load(reader, "a\\ \nb\nc");
    // In the default mode line feeds are dropped anyway, so only mode 0 shows that the first one
    // was joined and the second was not.
    reader.setNewlineMode(0);
    EXPECT_EQ(chars(reader), "ab\nc");
}

// --- tokens ------------------------------------------------------------------------------

TEST_F(TextReaderTest, ParseIdReadsIdentifiers)
{
    CTextReader reader;
    load(reader, "  abc_1 x\n-a.b\ndef\n");
    CString id;
    CTextPos where;
    ASSERT_EQ(reader.parseId(id, &where), nullptr);
    EXPECT_EQ(utf8Of(id), "abc_1");
    EXPECT_EQ(where.line, 1u);
    EXPECT_EQ(where.pos, 3u);
    // The place points at the reader's own file name instead of holding a copy, so it must not be
    // used after the reader is gone.
    EXPECT_EQ(where.fileName, &reader.getFileName());
    ASSERT_EQ(reader.parseId(id), nullptr);
    EXPECT_EQ(utf8Of(id), "x");
    // The line feed that ended x was dropped, as the default mode drops it.
    ASSERT_EQ(reader.parseId(id, &where, '-', '.'), nullptr);
    // The two extra characters passed in count as part of the identifier, and the dash may even
    // begin it.
    EXPECT_EQ(utf8Of(id), "-a.b");
    EXPECT_EQ(where.line, 2u);
    ASSERT_EQ(reader.parseId(id), nullptr);
    EXPECT_EQ(utf8Of(id), "def");
    // A line feed ended the last identifier, yet the newline mode is still the default 1 after the
    // call.
    EXPECT_EQ(reader.getNewlineMode(), 1u);
}

TEST_F(TextReaderTest, ParseIdErrors)
{
    struct Case {
        const char* text;
        std::string message;
    };
    // The message gives the offending character as a decimal code: 57 is the digit 9, which cannot
    // begin an identifier. In an empty text nothing has been read, so the position is 0.
    const std::vector<Case> cases = {
        {"  9abc", "Invalid character '57' encountered " + at(1, 3)},
        {" +x", "Premature end of file " + at(1, 2)},
        {"", "Premature end of file " + at(1, 0)},
    };
    for (const Case& c : cases) {
        CTextReader reader;
        load(reader, c.text);
        CString id;
        const std::vector<std::string> lines = takeErrorLines(reader.parseId(id));
        ASSERT_EQ(lines.size(), 2u) << c.text;
        EXPECT_EQ(lines[0], c.message) << c.text;
        EXPECT_EQ(lines[1].rfind("Sources/Core/CTextReader( ", 0), 0u);
    }
}

TEST_F(TextReaderTest, ParseStrJoinsPartsOfOneQuote)
{
    struct Case {
        const char* text;
        bool unquoted;
        std::string expected;
        std::string rest; // what readChar reads afterwards
    };
    // Parts are joined only if they use the same quote, across blanks, line ends and comments;
    // another quote stays for the next read. Looking for a further part uses up the blanks, so "x"
    // remains in the second case, whereas an unquoted string leaves its blank behind: " x". Inside
    // quotes // is plain text.
    const std::vector<Case> cases = {
        {"'ab'\"cd\"", false, "ab", "\"cd\""},
        {"\"ab\"   \"cd\" x", false, "abcd", "x"},
        {"\"ab\"\n  \"cd\"", false, "abcd", ""},
        {"'a\"b' 'c'", false, "a\"bc", ""},
        {"\"a\\\"b//c\\n\"", false, "a\"b//c\n", ""},
        {"\"a\" //note\n\"b\"", false, "ab", ""},
        {"  ab-c_1 x", true, "ab-c_1", " x"},
        {"ab\ncd", true, "ab", "cd"},
    };
    for (const Case& c : cases) {
        CTextReader reader;
        load(reader, c.text);
        CString s;
        CTextPos where;
        ASSERT_EQ(takeErrorMessage(reader.parseStr(s, &where, c.unquoted)), "") << c.text;
        EXPECT_EQ(utf8Of(s), c.expected) << c.text;
        EXPECT_EQ(where.line, 1u) << c.text;
        // Reading on shows that whatever was looked at beyond the string was put back.
        EXPECT_EQ(chars(reader), c.rest) << c.text;
    }

    CTextReader reader;
    load(reader, "x  'q'");
    CString s;
    CTextPos where;
    uint32_t c = 0;
    // With x read, the blanks are no longer at the line start, so the raw level returns them and
    // parseStr has to skip them itself.
    ASSERT_EQ(reader.readChar(c), nullptr);
    ASSERT_EQ(reader.parseStr(s, &where), nullptr);
    EXPECT_EQ(where.pos, 4u); // the opening quote
}

TEST_F(TextReaderTest, ParseStrErrors)
{
    struct Case {
        const char* text;
        std::string message;
    };
    // The quote, a and b take positions 1 to 3. A line feed inside the string is reported at 4,
    // where it stands, but the end of the file has no place of its own and stays at 3.
    const std::vector<Case> cases = {
        {"\"ab\ncd\"", "Unfinished line when reading string " + at(1, 4)},
        {"\"ab", "Premature end of file when reading string " + at(1, 3)},
        {"  abc", "String's starting quote expected " + at(1, 3)},
    };
    for (const Case& c : cases) {
        CTextReader reader;
        load(reader, c.text);
        CString s;
        const std::vector<std::string> lines = takeErrorLines(reader.parseStr(s));
        ASSERT_EQ(lines.size(), 2u) << c.text;
        EXPECT_EQ(lines[0], c.message) << c.text;
    }
}

TEST_F(TextReaderTest, ParseUnquotedStopsAtOtherCharacters)
{
    CTextReader reader;
    // The plus sign ends the first string and is left for readChar. The line feed ends y, so z is
    // not joined to it.
    load(reader, "ab-1_x+y\nz");
    CString s;
    ASSERT_EQ(reader.parseUnquoted(s), nullptr);
    EXPECT_EQ(utf8Of(s), "ab-1_x");
    uint32_t c = 0;
    ASSERT_EQ(reader.readChar(c), nullptr);
    EXPECT_EQ(c, uint32_t('+'));
    ASSERT_EQ(reader.parseUnquoted(s), nullptr);
    EXPECT_EQ(utf8Of(s), "y");
    ASSERT_EQ(reader.parseUnquoted(s), nullptr);
    EXPECT_EQ(utf8Of(s), "z");
    // At the end of the text the result is an empty string and not an error, so a caller has to
    // check for that itself.
    ASSERT_EQ(reader.parseUnquoted(s), nullptr);
    EXPECT_EQ(utf8Of(s), "");
}

} // namespace
} // namespace zel
