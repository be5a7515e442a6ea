/*
 * Checks that CTextWriter turns strings into UTF-8 lines in a file, by comparing the bytes on disk
 * with what was written. Text is held back until a flush, which destroying the writer also does. A
 * writer opens a file by name, which empties it, or takes over a CFileReader opened for writing,
 * which keeps the old content unless close is told to truncate.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "Core/CError.h"
#include "Core/CFileReader.h"
#include "Core/CString.h"
#include "Core/CTextWriter.h"
#include "tests/support/CScratchFolder.h"
#include "tests/support/ErrorLines.h"

namespace zel {
namespace {

using test::takeErrorLines;
using test::takeErrorMessage;

class TextWriterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = scratch.path;
        path = dir + "/out.txt";
    }


    void putFile(const std::string& content) const { test::writeFileBytes(path, content); }

    std::string fileContent() const { return test::readFileBytes(path); }

    CString name() const { return CString(path.c_str()); }

    test::CScratchFolder scratch;
    std::string dir;
    std::string path;
};

// Characters that need three and four bytes in UTF-8, the last one beyond 16 bits. The 0 ends the
// array for assignWide.
CString wideText()
{
    CString s;
    const uint32_t chars[] = {'a', 0x20AC, 0x1F600, 0};
    s.assignWide(chars);
    return s;
}

TEST_F(TextWriterTest, WritesLinesAsUtf8AndRewritesTheFile)
{
    // Longer than the new text, so leftovers would show if open did not empty the file.
    putFile("old content that is longer than the new one");
    CTextWriter writer;
    ASSERT_EQ(writer.open(name()), nullptr);
    ASSERT_EQ(writer.writeText("caf\xE9", true), nullptr); // one byte per character: é is 233
    ASSERT_EQ(writer.writeText(wideText(), false), nullptr);
    // An empty text with the line flag set writes just the line feed that ends the line begun
    // before.
    ASSERT_EQ(writer.writeText("", true), nullptr);
    ASSERT_EQ(writer.writeText("end", false), nullptr);
    // Nothing reaches the file before a flush.
    EXPECT_EQ(fileContent(), "");
    ASSERT_EQ(writer.flush(), nullptr);
    EXPECT_EQ(fileContent(), "caf\xC3\xA9\na\xE2\x82\xAC\xF0\x9F\x98\x80\nend");
    ASSERT_EQ(writer.close(false), nullptr);
}

TEST_F(TextWriterTest, DestructionFlushes)
{
    {
        // The block ends the writer's life before the file is read; there is no flush or close.
        CTextWriter writer;
        ASSERT_EQ(writer.open(name()), nullptr);
        ASSERT_EQ(writer.writeText("kept", true), nullptr);
    }
    EXPECT_EQ(fileContent(), "kept\n");
}

TEST_F(TextWriterTest, TakesOverAnOpenFileAndWritesFromItsStart)
{
    for (bool truncate : {false, true}) {
        putFile("0123456789");
        CFileReader file;
        ASSERT_EQ(file.open(name(), true), nullptr);
        char first[4];
        // Moves the file's position to 4. Writing on from there would give "0123ab6789", so the
        // expected result shows that the writer goes back to the start.
        ASSERT_EQ(file.read(first, 4), nullptr);
        CTextWriter writer;
        ASSERT_EQ(writer.open(file), nullptr);
        EXPECT_FALSE(file.isOpen());
        ASSERT_EQ(writer.writeText("ab", false), nullptr);
        ASSERT_EQ(writer.close(truncate), nullptr);
        // With truncate the file ends after the last byte written; without it the old bytes from 2
        // on remain.
        EXPECT_EQ(fileContent(), truncate ? "ab" : "ab23456789");
    }
}

TEST_F(TextWriterTest, ErrorsCarryTheWritersLocation)
{
    putFile("x");
    CFileReader readOnly;
    ASSERT_EQ(readOnly.open(name(), false), nullptr);
    CTextWriter writer;
    std::vector<std::string> lines = takeErrorLines(writer.open(readOnly));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Unable to inherit file '" + path + "' - file is not writable.");
    EXPECT_EQ(lines.back().rfind("Sources/Core/CTextWriter( ", 0), 0u);
    // A refused takeover leaves the file open and with the caller.
    EXPECT_TRUE(readOnly.isOpen());

    const std::string missing = dir + "/no/such/folder.txt";
    lines = takeErrorLines(writer.open(CString(missing.c_str())));
    ASSERT_GE(lines.size(), 2u);
    // Error 2 is ENOENT: the folder does not exist, and open does not create it.
    EXPECT_EQ(lines[0], "Unable to open file '" + missing + "' for rewriting (error 2).");
    EXPECT_EQ(lines.back().rfind("Sources/Core/CTextWriter( ", 0), 0u);

    CTextWriter unopened;
    lines = takeErrorLines(unopened.writeText("x", false));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Output stream not specified.");
    EXPECT_EQ(lines.back().rfind("Sources/Core/CTextWriter( ", 0), 0u);
}

} // namespace
} // namespace zel
