#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "Core/CByteArray.h"
#include "Core/CDataSet.h"
#include "Core/CError.h"
#include "Core/CFileWriter.h"
#include "Core/CInputStream.h"
#include "Core/COutputStream.h"
#include "Core/CResourceMap.h"
#include "Core/CResourceReader.h"
#include "Core/CString.h"
#include "tests/support/CPlantedTemporaries.h"
#include "tests/support/CScratchFolder.h"
#include "tests/support/ErrorLines.h"

namespace zel {

// Built from tests/Core/data by the resource embedding tool (see tests/Core/CMakeLists.txt).
extern const CResourceRow testResourceTable[];

namespace {

using test::takeErrorLines;
using test::takeErrorMessage;
using test::CScratchFolder;

const std::string kHello = "Hello, embedded world.\n";
const char* const kFontName = "../../../Gfx/Fonts/base.fnt";

class ResourceTest : public ::testing::Test {
protected:
    void SetUp() override { CResourceMap::loadTable(testResourceTable); }
    void TearDown() override { CResourceMap::clear(); }
};

TEST_F(ResourceTest, GeneratedTableHoldsAlignedSizedBlocks)
{
    std::vector<std::string> names;
    const CResourceRow* row = testResourceTable;
    for (; row->blob != nullptr; ++row) {
        names.emplace_back(row->name);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(row->blob) % 16, 0u) << row->name;
    }
    EXPECT_STREQ(row->name, "");
    EXPECT_EQ(names, (std::vector<std::string>{kFontName, "Empty", "Hello.txt", "Every byte"}));

    const uint8_t* blob = testResourceTable[0].blob;
    EXPECT_EQ(blob[0] | blob[1] << 8 | blob[2] << 16 | blob[3] << 24, int(kHello.size()));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(blob + 4), kHello.size()), kHello);
    const uint8_t* empty = testResourceTable[1].blob;
    EXPECT_EQ(empty[0] | empty[1] | empty[2] | empty[3], 0);

    // Every byte value once, in order: survives the tool's escaping.
    const uint8_t* bytes = testResourceTable[3].blob;
    EXPECT_EQ(bytes[0] | bytes[1] << 8 | bytes[2] << 16 | bytes[3] << 24, 256);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(bytes[4 + i], i);
}

TEST_F(ResourceTest, MapFindsNamesExactlyAndLaterRowsWin)
{
    EXPECT_EQ(CResourceMap::getCount(), 4);
    const CResourceEntry* font = CResourceMap::find(kFontName);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->data(), testResourceTable[0].blob + 4);
    EXPECT_EQ(font->size(), kHello.size());
    EXPECT_EQ(CResourceMap::find("hello.txt"), nullptr); // case counts
    EXPECT_EQ(CResourceMap::find("../../Gfx/Fonts/base.fnt"), nullptr);
    EXPECT_EQ(CResourceMap::find("Gfx/Fonts/base.fnt"), nullptr); // a name, not a path

    alignas(16) static const uint8_t first[8] = {3, 0, 0, 0, 'o', 'n', 'e'};
    alignas(16) static const uint8_t second[8] = {3, 0, 0, 0, 't', 'w', 'o'};
    static const CResourceRow table[] = {{first, "Dup"}, {second, "Dup"}, {nullptr, ""}};
    CResourceMap::loadTable(table);
    const CResourceEntry* dup = CResourceMap::find("Dup");
    ASSERT_NE(dup, nullptr);
    EXPECT_EQ(dup->data(), second + 4);
    EXPECT_EQ(CResourceMap::getCount(), 5);
}

// Entering a table must not read the resources: in the module they are the fonts and image sets,
// whose pages would otherwise be mapped in at load. Blocks on a page nobody may read prove it,
// as any read faults the process; the size is read once the page is readable and the
// resource is opened.
TEST_F(ResourceTest, EnteringATableReadsNoBlock)
{
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    void* mapping = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapping, MAP_FAILED);
    uint8_t* blocks = static_cast<uint8_t*>(mapping);
    const uint8_t sized[] = {5, 0, 0, 0, 'f', 'o', 'n', 't', 's'};
    std::memcpy(blocks, sized, sizeof sized);
    std::memcpy(blocks + 16, sized, 4);
    ASSERT_EQ(mprotect(mapping, page, PROT_NONE), 0);
    const CResourceRow table[] = {{blocks, "Guarded"}, {blocks + 16, "Guarded 2"}, {nullptr, ""}};

    CResourceMap::loadTable(table);
    const CResourceEntry* entry = CResourceMap::find("Guarded");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->data(), blocks + 4);
    EXPECT_EQ(CResourceMap::getCount(), 6);

    ASSERT_EQ(mprotect(mapping, page, PROT_READ), 0);
    CResourceReader reader;
    ASSERT_EQ(reader.open("Guarded"), nullptr);
    int64_t size = 0;
    ASSERT_EQ(reader.getSize(&size), nullptr);
    EXPECT_EQ(size, 5);
    EXPECT_EQ(entry->size(), 5u);
    CResourceMap::clear();
    munmap(mapping, page);
}

TEST_F(ResourceTest, ReaderOverAnEmbeddedResource)
{
    CResourceReader reader;
    ASSERT_EQ(reader.open(kFontName), nullptr);
    int64_t size = 0;
    ASSERT_EQ(reader.getSize(&size), nullptr);
    EXPECT_EQ(size, int64_t(kHello.size()));
    EXPECT_EQ(reader.getDataPtr(), testResourceTable[0].blob + 4);

    char buffer[64] = {};
    ASSERT_EQ(reader.read(buffer, 5), nullptr);
    int64_t position = 0;
    ASSERT_EQ(reader.getPosition(&position), nullptr);
    EXPECT_EQ(position, 5);
    uint32_t count = 100;
    ASSERT_EQ(reader.read(buffer + 5, &count), nullptr);
    EXPECT_EQ(count, kHello.size() - 5);
    EXPECT_EQ(std::string(buffer, kHello.size()), kHello);
    EXPECT_EQ(reader.getDataPtr(), nullptr);

    // Past the end: the memory reader's error plus exactly one line of the resource reader.
    const std::vector<std::string> lines = takeErrorLines(reader.read(buffer, 1));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Premature end of memory resource while reading (pos 23, count 1, size 23).");
    EXPECT_EQ(lines[1].rfind("Sources/Core/CMemoryReader( ", 0), 0u);
    EXPECT_EQ(lines[2].rfind("Sources/Core/CResourceReader( ", 0), 0u);

    ASSERT_EQ(reader.setPosition(0), nullptr);
    ASSERT_EQ(reader.skip(7), nullptr);
    EXPECT_EQ(takeErrorLines(reader.setPosition(24)).size(), 3u);

    CResourceReader empty;
    ASSERT_EQ(empty.open("Empty"), nullptr);
    ASSERT_EQ(empty.getSize(&size), nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(empty.getDataPtr(), nullptr);
}

TEST_F(ResourceTest, NamesThatAreNotEmbeddedReachOnlyAbsoluteFiles)
{
    CScratchFolder folder(true);
    // Files that a relative lookup would find in the working folder.
    test::writeFileBytes(folder.file("hello.txt"), "from the working folder");
    test::writeFileBytes(folder.file("*"), "a file named star");

    CResourceReader reader;
    for (const char* name : {"hello.txt", "*", "./hello.txt", "Missing", ""}) {
        SCOPED_TRACE(name);
        const std::vector<std::string> lines = takeErrorLines(reader.open(name));
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], std::string("Unable to open file '") + name + "' for reading (error 2).");
        EXPECT_EQ(lines[1].rfind("Sources/Core/CResourceReader( ", 0), 0u);
        EXPECT_TRUE(reader.isOpen()); // the unopened file reader stays until the next open
        EXPECT_EQ(reader.getDataPtr(), nullptr);
    }

    const std::string path = folder.file("hello.txt");
    ASSERT_EQ(reader.open(CString(path.c_str())), nullptr);
    EXPECT_EQ(reader.getDataPtr(), nullptr); // a file gives no pointer
    int64_t size = 0;
    ASSERT_EQ(reader.getSize(&size), nullptr);
    EXPECT_EQ(size, 23);
    char buffer[32] = {};
    ASSERT_EQ(reader.read(buffer, 23), nullptr);
    EXPECT_EQ(std::string(buffer, 23), "from the working folder");

    const std::string missing = folder.file("nothing-here");
    const std::vector<std::string> lines = takeErrorLines(reader.open(CString(missing.c_str())));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Unable to open file '" + missing + "' for reading (error 2).");
    EXPECT_EQ(lines[2].rfind("Sources/Core/CResourceReader( ", 0), 0u);

    // After a failed open an embedded name opens as usual.
    ASSERT_EQ(reader.open("Hello.txt"), nullptr);
    EXPECT_NE(reader.getDataPtr(), nullptr);
}

TEST_F(ResourceTest, ContainersReadThroughTheReader)
{
    CScratchFolder folder(true);
    const std::string path = folder.file("bank.cbf");
    const uint32_t bank = 0x6B6E6261;
    {
        CFileWriter writer;
        ASSERT_EQ(writer.open(CString(path.c_str()), false), nullptr);
        ASSERT_EQ(writer.writeCompressedData(CByteArray(kHello.data(), int32_t(kHello.size())), bank), nullptr);
    }
    CResourceReader reader;
    ASSERT_EQ(reader.open(CString(path.c_str())), nullptr);
    CByteArray data;
    ASSERT_EQ(reader.readCompressedData(data, bank), nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.getData()), size_t(data.getSize())), kHello);
}

TEST_F(ResourceTest, UnopenedReaderFailsInsteadOfCrashing)
{
    CResourceReader reader;
    char c;
    int64_t v;
    uint32_t n = 1;
    EXPECT_EQ(takeErrorMessage(reader.read(&c, 1)), "Input stream not specified.");
    EXPECT_NE(takeErrorMessage(reader.read(&c, &n)), "");
    EXPECT_NE(takeErrorMessage(reader.skip(1)), "");
    EXPECT_NE(takeErrorMessage(reader.getPosition(&v)), "");
    EXPECT_NE(takeErrorMessage(reader.setPosition(0)), "");
    EXPECT_NE(takeErrorMessage(reader.getSize(&v)), "");
    EXPECT_EQ(reader.getDataPtr(), nullptr);
}

// A data set holding one counted string.
class CTextSet : public CDataSet {
public:
    uint32_t getType() override { return 0x74786574; }
    CError* read(CInputStream* stream) override
    {
        ++reads;
        int64_t size = -1;
        if (auto* positioned = dynamic_cast<CPosStream*>(stream))
            releaseError(positioned->getSize(&size));
        lastSize = size;
        if (size == 0)
            return nullptr;
        return stream->readString(text);
    }
    CError* write(COutputStream* stream) override
    {
        if (failWrite)
            return addError(nullptr, "tests/Core/ResourceTest", 1, CString::emptyString, "Set refused to write.");
        return stream->writeString(text);
    }

    CString text;
    bool failWrite = false;
    int reads = 0;
    int64_t lastSize = -1;
};

TEST_F(ResourceTest, DataSetsLoadAndSave)
{
    CScratchFolder folder(true);
    CTextSet* set = new CTextSet();
    set->text = "palette";

    CByteArray saved;
    ASSERT_EQ(set->saveData(saved), nullptr);
    EXPECT_EQ(saved.getSize(), 4 + 7);

    CTextSet* copy = new CTextSet();
    ASSERT_EQ(copy->loadData(saved), nullptr);
    EXPECT_TRUE(copy->text == "palette");
    ASSERT_EQ(copy->loadData(CByteArray()), nullptr);
    EXPECT_EQ(copy->lastSize, 0);

    // A failing write leaves the array as it was.
    set->failWrite = true;
    EXPECT_EQ(takeErrorLines(set->saveData(saved)).size(), 3u);
    EXPECT_EQ(saved.getSize(), 11);

    // Saving to a file, then loading it back by its absolute path.
    const std::string path = folder.file("set.bin");
    set->failWrite = false;
    ASSERT_EQ(set->saveFile(CString(path.c_str())), nullptr);
    EXPECT_EQ(test::readFileBytes(path), std::string("\x07\0\0\0palette", 11));
    copy->text = "";
    ASSERT_EQ(copy->loadResource(CString(path.c_str())), nullptr);
    EXPECT_TRUE(copy->text == "palette");

    // A failing save keeps the old file whole and leaves no temporary file behind.
    set->failWrite = true;
    EXPECT_FALSE(takeErrorLines(set->saveFile(CString(path.c_str()))).empty());
    EXPECT_EQ(test::readFileBytes(path), std::string("\x07\0\0\0palette", 11));
    const auto entries = std::filesystem::directory_iterator(folder.path);
    EXPECT_EQ(std::distance(begin(entries), end(entries)), 1);

    // A folder, a named pipe or a link to one is refused and stays what it was.
    set->failWrite = false;
    ASSERT_EQ(mkdir(folder.file("folder.bin").c_str(), 0700), 0);
    ASSERT_EQ(mkfifo(folder.file("pipe.bin").c_str(), 0600), 0);
    ASSERT_EQ(symlink("pipe.bin", folder.file("link.bin").c_str()), 0);
    for (const char* name : {"folder.bin", "pipe.bin", "link.bin"}) {
        struct stat before {};
        struct stat after {};
        ASSERT_EQ(lstat(folder.file(name).c_str(), &before), 0);
        EXPECT_FALSE(takeErrorLines(set->saveFile(CString(folder.file(name).c_str()))).empty()) << name;
        ASSERT_EQ(lstat(folder.file(name).c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode) << name;
        EXPECT_EQ(after.st_ino, before.st_ino) << name;
    }
    const auto all = std::filesystem::directory_iterator(folder.path);
    EXPECT_EQ(std::distance(begin(all), end(all)), 4) << "no temporary left";

    // Nothing that stands at the temporary's name is written through or stops the save.
    {
        const test::CPlantedTemporaries planted(path);
        ASSERT_EQ(set->saveFile(CString(path.c_str())), nullptr);
        planted.expectUntouched();
        EXPECT_EQ(test::readFileBytes(path), std::string("\x07\0\0\0palette", 11));
    }

    // Loading an embedded resource through a data set.
    const std::vector<std::string> lines = takeErrorLines(copy->loadResource("Hello.txt"));
    // "Hell" read as a count is far too long for a counted string.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2].rfind("Sources/Core/CDataSet( ", 0), 0u);
    delete copy;
    delete set;
}

// Two saves of one file at a time (two threads, or two instances in one host) must not share a
// temporary file: every save succeeds and the file always reads back as one whole save.
TEST_F(ResourceTest, ConcurrentSavesOfOneFileKeepItWhole)
{
    CScratchFolder folder(true);
    const CString path(folder.file("shared.bin").c_str());
    constexpr int kSaves = 40;
    std::atomic<int> failures{0};
    auto saver = [&](char fill, int length) {
        CTextSet* set = new CTextSet();
        CTextSet* check = new CTextSet();
        set->text = CString(std::string(size_t(length), fill).c_str());
        for (int i = 0; i < kSaves; ++i) {
            if (CError* e = set->saveFile(path)) {
                releaseError(e);
                ++failures;
                continue;
            }
            if (CError* e = check->loadResource(path)) {
                releaseError(e);
                ++failures;
                continue;
            }
            const CByteArray bytes = check->text.toUtf8();
            const std::string got(reinterpret_cast<const char*>(bytes.getData()), size_t(bytes.getSize() - 1));
            const bool whole = (got == std::string(30000, 'a')) || (got == std::string(20000, 'b'));
            if (!whole)
                ++failures;
        }
        delete check;
        delete set;
    };
    std::thread first(saver, 'a', 30000);
    std::thread second(saver, 'b', 20000);
    first.join();
    second.join();
    EXPECT_EQ(failures.load(), 0);
    const auto entries = std::filesystem::directory_iterator(folder.path);
    EXPECT_EQ(std::distance(begin(entries), end(entries)), 1);
}

} // namespace
} // namespace zel
