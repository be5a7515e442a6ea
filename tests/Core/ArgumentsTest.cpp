/*
 * Checks how CArguments turns command line words into converted values, error messages and help
 * text. makeTool builds a fresh tool with one fixed set of arguments and feeds it the words;
 * checkMessage runs check() with standard output captured and reduces the outcome to one string.
 * The table tests compare that string first and read converted values only where it is expected to
 * be empty. The help tests compare the captured output character for character, and the last test
 * drives the static printing functions directly, handing the column on from call to call.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Core/CArguments.h"
#include "Core/CByteArray.h"
#include "Core/CError.h"
#include "Core/CString.h"
#include "tests/support/ErrorLines.h"
#include "Core/TextHelpers.h"

namespace zel {
namespace {

using test::takeErrorLines;

// A tool with two required arguments (a file and a folder) and one option of every other type.
std::unique_ptr<CArguments> makeTool(const std::vector<std::string>& words)
{
    auto a = std::make_unique<CArguments>();
    a->setProgramName("tool");
    a->setBuildDate("Mar 12 2024");
    a->setDescription("Turns one thing into another. Nothing else.");
    a->addRequired("input", argTypeFileName, "input: the file to read.");
    a->addRequired("output", argTypeFolderName, "output: the folder to write to.");
    // The last argument is the initial text. When the option is absent, check() converts this text
    // instead of a typed value, so "0" ends up as the integer 0 and "false" as 0.
    a->addOptional("x", "count", argTypeInt, "-x, --count: how many.", "0");
    a->addOptional("f", "flag", argTypeFlag, "-f, --flag: a switch.", "false");
    a->addOptional("n", "name", argTypeCIdentifier, "-n, --name: a C name.", "_def");
    a->addOptional("d", "ratio", argTypeDouble, "-d: a ratio.", "0.5");
    a->addOptional("o", "other", argTypeOptionalFileName, "-o, --other: maybe a file.", "");
    // The word is now both the long name of option d and a reserved name. The reservation wins:
    // "--ratio=1" is refused as an invalid name, while "-d2.5" still works.
    a->addReservedName("ratio");
    for (const std::string& w : words)
        a->addWord(CString(w.c_str()));
    return a;
}

// The first line of check's error ("" for success), with standard output swallowed.
std::string checkMessage(CArguments& a, std::string* printed = nullptr)
{
    // The capture has to start before check() runs, because check() itself prints the help. Google
    // Test allows one standard output capture at a time, so this helper must not be called while
    // another one is open.
    testing::internal::CaptureStdout();
    const std::vector<std::string> lines = takeErrorLines(a.check());
    const std::string out = testing::internal::GetCapturedStdout();
    if (printed != nullptr)
        *printed = out;
    // An empty result is ambiguous: it stands for no error, but also for an error whose first line
    // is empty, as an empty command line gives. A test that must tell the two apart has to look at
    // the lines itself.
    if (lines.empty())
        return "";
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test on the source location that ends an error. Being an EXPECT, it still lets the message
    // be returned and compared.
    EXPECT_EQ(lines.back().rfind("Sources/Core/CArguments( ", 0), 0u) << lines.back();
    return lines[0];
}

TEST(Arguments, OptionsInEveryForm)
{
    struct Case {
        std::vector<std::string> words;
        std::string message; // empty: success
        // For a case with a message, count and flag are fillers that are not compared.
        int32_t count;
        bool flag;
    };
    // A short name takes its value attached or as the next word, a long name after "=", and blanks
    // around the value are dropped. "--count" has no value but "--count=" has an empty one, hence
    // two different messages. A flag takes a value only in its long form. A redefinition is
    // reported under the name used first, with the position of the second use: "-x1" then
    // "--count=2" names x and position 2.
    const std::vector<Case> cases = {
        {{"in", "out", "-x5"}, "", 5, false},
        {{"-x", "5", "in", "out"}, "", 5, false},
        {{"in", "--count=5", "out"}, "", 5, false},
        {{"in", "out", "--count = 5 "}, "", 5, false},
        {{"in", "out", "-x  7"}, "", 7, false},
        {{"in", "out"}, "", 0, false},
        {{"in", "out", "-f"}, "", 0, true},
        {{"in", "out", "--flag"}, "", 0, true},
        {{"in", "out", "--flag=false"}, "", 0, false},
        {{"in", "out", "--flag=TRUE"}, "", 0, true},
        {{"in", "out", "--count"}, "No argument value specified in \"--count\" at command line position 3.", 0, false},
        {{"in", "out", "-x"}, "No argument value specified in \"-x\" at command line position 3.", 0, false},
        {{"in", "out", "--count="}, "Invalid argument \"count\"'s integer value \"\" specified at the command line position 3.", 0, false},
        {{"in", "-fyes", "out"}, "Unexpected argument value specified in \"-fyes\" at command line position 2.", 0, false},
        {{"--flag=a=b"}, "No argument value specified in \"--flag=a=b\" at command line position 1.", 0, false},
        {{"--flag=maybe", "in", "out"}, "Invalid argument \"flag\"'s boolean value \"maybe\" specified at the command line position 1.", 0, false},
        {{"-x1", "--count=2"}, "Redefining argument \"x\"'s value at command line position 2 is not allowed.", 0, false},
        {{"--count=1", "in", "-x", "2"}, "Redefining argument \"count\"'s value at command line position 3 is not allowed.", 0, false},
        {{"--x=5"}, "Invalid argument name in \"--x=5\" specified at command line position 1.", 0, false},
        {{"--ratio=1"}, "Invalid argument name in \"--ratio=1\" specified at command line position 1.", 0, false},
        {{"--"}, "Invalid argument name in \"--\" specified at command line position 1.", 0, false},
        {{"-q"}, "Invalid argument name in \"-q\" specified at command line position 1.", 0, false},
        {{"in", "-"}, "Invalid argument \"-\" specified at command line position 2.", 0, false},
        {{"a", "b", "c"}, "Too many arguments specified in the command line at position 3.", 0, false},
        {{"a", "-f"}, "Not enough required arguments specified in the command line.", 0, false},
        {{"in", "out", "-xabc"}, "Invalid argument \"x\"'s integer value \"abc\" specified at the command line position 3.", 0, false},
        {{"in", "out", "-d", "zz"}, "Invalid argument \"d\"'s floating point value \"zz\" specified at the command line position 3.", 0, false},
    };
    for (const Case& c : cases) {
        std::string words;
        for (const std::string& w : c.words)
            words += "[" + w + "]";
        auto a = makeTool(c.words);
        // This is an ASSERT because the lines below read converted values, which mean nothing
        // after an unexpected error. The bracketed words identify the failing case, blanks
        // included.
        ASSERT_EQ(checkMessage(*a), c.message) << words;
        if (!c.message.empty())
            continue;
        // An option can be looked up by its short or its long name; x is found here even when the
        // word used was --count.
        EXPECT_EQ(a->findOption("x")->value.asInt, c.count) << words;
        EXPECT_EQ(a->findOption("flag")->value.asBool, c.flag ? 1 : 0) << words;
    }
}

TEST(Arguments, PositionsCountOptionsButNotTheirValueWords)
{
    // Positions start at 1 and skip a value that stands in its own word: " in " is 1, "-x" is 2,
    // "5" gets no number, "out" is 3 and "-d2.5" is 4.
    auto a = makeTool({" in ", "-x", "5", "out", "-d2.5"});
    ASSERT_EQ(checkMessage(*a), "");
    EXPECT_EQ(a->getRequired()[0]->position, 1);
    EXPECT_EQ(a->findOption("x")->position, 2);
    EXPECT_EQ(utf8Of(*a->findOption("x")->usedName), "x");
    EXPECT_EQ(a->getRequired()[1]->position, 3);
    EXPECT_EQ(a->findOption("d")->position, 4);
    EXPECT_DOUBLE_EQ(a->findOption("d")->value.asDouble, 2.5);
    // Only the required words remain, trimmed, and converted in place.
    ASSERT_EQ(a->getArgs().getCount(), 2);
    EXPECT_EQ(utf8Of(*a->getArgs()[0]), "in");
    EXPECT_EQ(utf8Of(*a->getArgs()[1]), "out/");
    // Options not given are converted from their initial text.
    EXPECT_EQ(a->findOption("flag")->position, -1);
    EXPECT_EQ(a->findOption("flag")->value.asBool, 0);
    EXPECT_EQ(utf8Of(a->findOption("name")->valueText), "_def");
    EXPECT_EQ(utf8Of(a->findOption("o")->valueText), "");
}

TEST(Arguments, FileFolderAndIdentifierValues)
{
    struct Case {
        std::vector<std::string> words;
        std::string message;
        std::string input, output, name;
    };
    // Backslashes become slashes, and a folder gets a closing slash unless it has one: "c:\out"
    // turns into "c:/out/". An empty folder stays empty, since adding a slash would make it the
    // root, whereas an empty file name is an error. The "dir\" case shows that a closing backslash
    // counts as a slash too. Identifiers may start with an underscore, but not with a digit or a
    // non-ASCII letter.
    const std::vector<Case> cases = {
        {{"a\\b.txt", "c:\\out"}, "", "a/b.txt", "c:/out/", "_def"},
        {{"a", "out/", "-n_x1"}, "", "a", "out/", "_x1"},
        {{"a", ""}, "", "a", "", "_def"},
        {{"", "out"}, "File name argument \"input\" specified at the command line position 1 cannot be empty.", "", "", ""},
        {{"dir/", "out"}, "File name argument \"input\" specified at the command line position 1 cannot end with a slash.", "", "", ""},
        {{"dir\\", "out"}, "File name argument \"input\" specified at the command line position 1 cannot end with a slash.", "", "", ""},
        {{"a", "o\x01ut"}, "Argument \"output\" specified at the command line position 2 contains unallowed characters.", "", "", ""},
        {{"a", "out", "-o", "x/"}, "File name argument \"o\" specified at the command line position 3 cannot end with a slash.", "", "", ""},
        {{"a", "out", "--name="}, "Argument \"name\" specified at the command line position 3 contains an empty C identifier.", "", "", ""},
        {{"a", "out", "-n1x"}, "C identifier \"1x\" specified in the \"n\" argument at the command line position 3 cannot begin with a non-alpha character.", "", "", ""},
        {{"a", "out", "-na-b"}, "C identifier \"a-b\" specified in the \"n\" argument at the command line position 3 contains unallowed character(s).", "", "", ""},
        {{"a", "out", "-n\xC3\xA9"}, "C identifier \"\xC3\xA9\" specified in the \"n\" argument at the command line position 3 cannot begin with a non-alpha character.", "", "", ""},
    };
    for (const Case& c : cases) {
        auto b = makeTool({});
        for (const std::string& w : c.words) {
            // The words are decoded as UTF-8 explicitly, because one case holds the two-byte
            // sequence C3 A9 and its message must come back with the same bytes.
            CString word;
            word.assignUtf8(w.c_str());
            b->addWord(word);
        }
        // Printing the first two words relies on each case having at least two.
        ASSERT_EQ(checkMessage(*b), c.message) << c.words[0] << " " << c.words[1];
        if (!c.message.empty())
            continue;
        EXPECT_EQ(utf8Of(*b->getArgs()[0]), c.input);
        EXPECT_EQ(utf8Of(*b->getArgs()[1]), c.output);
        EXPECT_EQ(utf8Of(b->findOption("n")->valueText), c.name);
    }
}

TEST(Arguments, EmptyCommandLinePrintsTheShortHelp)
{
    // There are no words although two arguments are required, so check() prints the short help
    // instead of complaining about missing arguments.
    auto a = makeTool({});
    std::string printed;
    EXPECT_EQ(checkMessage(*a, &printed), "");
    EXPECT_EQ(printed,
              "tool (Mar 12 2024) Copyright (c) 2024 Kelvorn\n\n"
              "Usage: tool <input> <output> [options]\n\n"
              "Turns one thing into another.  Nothing else.\n\n"
              "Please specify --help or -h to get the command line information.\n");
    // The error is there, with an empty first line.
    testing::internal::CaptureStdout();
    // checkMessage returned "" above, which would also fit success. Running check() again and
    // counting the raw lines proves that there is an error: an empty first line, then the source
    // location.
    std::vector<std::string> lines = takeErrorLines(a->check());
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "");

    // Without required arguments an empty command line is fine.
    CArguments none;
    EXPECT_EQ(checkMessage(none), "");
}

TEST(Arguments, HelpOptionPrintsTheDetailedHelp)
{
    for (const char* word : {"-h", "--help"}) {
        // The help word stands between two valid required words, so help is printed even when the
        // rest of the command line is complete.
        auto a = makeTool({"in", word, "out"});
        std::string printed;
        EXPECT_EQ(checkMessage(*a, &printed), "") << word;
        // The help entry leads the options although makeTool never declares it; the others follow
        // in the order they were added.
        EXPECT_EQ(printed,
                  "tool (Mar 12 2024) Copyright (c) 2024 Kelvorn\n\n"
                  "Usage: tool <input> <output> [options]\n\n"
                  "Turns one thing into another.  Nothing else.\n\n"
                  "* Required arguments (should be defined in a strict left-to-right order):\n"
                  "input: the file to read.\n"
                  "output: the folder to write to.\n"
                  "\n"
                  "* Optional arguments (can be defined anywhere in the command line):\n"
                  "-h, --help: Prints this help text.\n"
                  "-x, --count: how many.\n"
                  "-f, --flag: a switch.\n"
                  "-n, --name: a C name.\n"
                  "-d: a ratio.\n"
                  "-o, --other: maybe a file.\n")
            << word;
    }

    // A tool with one required argument, no options of its own and no description. Its only word
    // is -h, so the help must take precedence over the missing file argument.
    CArguments one;
    one.setProgramName("solo");
    one.setBuildDate("Jan  1 2025");
    one.addRequired("file", argTypeFileName, "file: one.");
    one.addWord("-h");
    std::string printed;
    EXPECT_EQ(checkMessage(one, &printed), "");
    // With no declared options the usage line lacks "[options]", and the heading is in the
    // singular. The empty description still prints its line end and blank line, which explains
    // four line breaks in a row.
    EXPECT_EQ(printed,
              "solo (Jan  1 2025) Copyright (c) 2025 Kelvorn\n\n"
              "Usage: solo <file>\n\n\n\n"
              "* Required argument:\n"
              "file: one.\n"
              "\n"
              "* Optional arguments (can be defined anywhere in the command line):\n"
              "-h, --help: Prints this help text.\n");
}

TEST(Arguments, ProgramNameComesFromTheExecutable)
{
    // No program name is set, so the default is taken from the running executable. Renaming the
    // test binary breaks this expectation.
    CArguments a;
    EXPECT_EQ(utf8Of(a.getProgramName()), "test_core");
}

TEST(Arguments, WordsWrapBeforeColumnEighty)
{
    auto printed = [](auto body) {
        testing::internal::CaptureStdout();
        body();
        return testing::internal::GetCapturedStdout();
    };

    // printWord updates this variable, so the calls below depend on their order. An empty word
    // prints nothing and leaves it alone.
    int32_t column = 0;
    EXPECT_EQ(printed([&] { CArguments::printWord("first", column, false); }), "first");
    EXPECT_EQ(column, 5);
    EXPECT_EQ(printed([&] { CArguments::printWord("", column, false); }), "");
    EXPECT_EQ(printed([&] { CArguments::printWord("end.", column, false); }), " end.");
    // The sign records that the last word ended a sentence, and the magnitude is the real column:
    // 5 + 1 blank + 4 letters = 10. The next word then gets two blanks, 10 + 2 + 4 = 16.
    EXPECT_EQ(column, -10);
    EXPECT_EQ(printed([&] { CArguments::printWord("Next", column, false); }), "  Next");
    EXPECT_EQ(column, 16);

    // 1 + 74 + 4 = 79 still fits; one more character does not.
    column = 74;
    EXPECT_EQ(printed([&] { CArguments::printWord("abcd", column, true); }), " abcd");
    EXPECT_EQ(column, 79);
    // 75 + 1 + 4 would be 80, so the word wraps. The true argument asks for a two-blank indent on
    // the new line, which gives column 2 + 4 = 6.
    column = 75;
    EXPECT_EQ(printed([&] { CArguments::printWord("abcd", column, true); }), "\n  abcd");
    EXPECT_EQ(column, 6);
    // After a sentence the second blank counts towards the limit as well: 75 + 2 + 2 = 79 fits,
    // while 76 + 2 + 2 = 80 wraps, here without an indent.
    column = -75;
    EXPECT_EQ(printed([&] { CArguments::printWord("ab", column, false); }), "  ab");
    EXPECT_EQ(column, 79);
    column = -76;
    EXPECT_EQ(printed([&] { CArguments::printWord("ab", column, false); }), "\nab");
    EXPECT_EQ(column, 2);

    // A long paragraph: no line reaches 80 columns, continuation lines are indented.
    std::string text;
    // Words are separated by three blanks, and every seventh one ends a sentence: word6, word13
    // and so on. The paragraph must reduce the three blanks to one and widen the single blank
    // after a period to two.
    for (int i = 0; i < 40; ++i)
        text += "word" + std::to_string(i) + (i % 7 == 6 ? ". " : "   ");
    const std::string out = printed([&] { CArguments::printParagraph(CString(text.c_str()), true, true); });
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out.substr(out.size() - 2), "\n\n");
    std::istringstream lines(out.substr(0, out.size() - 2));
    std::string line;
    int n = 0;
    while (std::getline(lines, line)) {
        EXPECT_LT(line.size(), 80u) << line;
        if (n++ > 0) {
            EXPECT_EQ(line.rfind("  word", 0), 0u) << line;
        }
    }
    // The words and their separators come to about 279 characters, which cannot fit on three lines
    // of 79.
    EXPECT_GE(n, 4);
    EXPECT_NE(out.find("word6.  word7"), std::string::npos);
}

} // namespace
} // namespace zel
