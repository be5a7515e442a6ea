#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <zlib.h>

#include "Audio/CAudioPreset.h"
#include "Audio/CAudioPresetBank.h"
#include "Core/CByteArray.h"
#include "Core/CMemoryReader.h"
#include "Core/CString.h"
#include "Core/CWriteSeqBuffer.h"
#include "tests/Audio/ParamTestBytes.h"
#include "tests/support/CRecordingOutputStream.h"
#include "tests/support/CScratchFolder.h"
#include "tests/support/ErrorLines.h"

namespace zel {
namespace {

using test::counted;
using test::CRecordingOutputStream;
using test::CScratchFolder;
using test::le32;
using test::readerOf;
using test::takeErrorMessage;
using test::utf8Of;

std::string written(const CAudioPreset& preset)
{
    CRecordingOutputStream out;
    EXPECT_EQ(preset.write(&out), nullptr);
    return out.bytes;
}

std::string written(const CAudioPresetBank& bank)
{
    CRecordingOutputStream out;
    EXPECT_EQ(bank.write(&out), nullptr);
    return out.bytes;
}

void setEntry(CAudioPreset& preset, const CString& key, const std::string& block)
{
    preset.findOrInsertEntry(key)->assign(block.data(), int32_t(block.size()));
}

// The zlib container of a payload, as files and resources hold it.
std::string container(const std::string& payload, uint32_t id)
{
    CRecordingOutputStream out;
    CByteArray bytes(payload.data(), int32_t(payload.size()));
    EXPECT_EQ(out.writeCompressedData(bytes, id), nullptr);
    return out.bytes;
}

// A bank like the product's: several presets of parameter blocks.
void fillBank(CAudioPresetBank& bank)
{
    bank.setName("Bank");
    const char* names[] = {"main:Init", "main:Wide", "main:\xC9t\xE9"};
    for (const char* n : names) {
        CAudioPreset* p = bank.addPreset();
        p->setName(n);
        setEntry(*p, "bypass-enable", std::string("\x05\0\0\0audio", 9) + le32(1) + le32(1) + le32(0));
        setEntry(*p, "io-params.grouping", std::string(80, 'g'));
        setEntry(*p, "modOutGain.gain", n);
    }
}

TEST(Preset, EmptyPresetAndBankWriteNameThenZeroCount)
{
    CAudioPreset preset;
    preset.setName("p");
    EXPECT_EQ(written(preset), counted("p") + le32(0));
    CAudioPresetBank bank;
    bank.setName("b");
    EXPECT_EQ(written(bank), counted("b") + le32(0));
}

TEST(Preset, EntriesAreWrittenInCodePointOrderOfTheirKeys)
{
    CAudioPreset preset;
    preset.setName("n");
    CString wide;
    wide.appendCodePoint(0x20AC);
    for (const CString& key : {CString("b"), CString("ab"), CString("\xE9"), wide, CString("a"), CString("Zed"),
                               CString("B")})
        setEntry(preset, key, utf8Of(key));
    std::string expected = counted("n") + le32(7);
    for (const char* key : {"B", "Zed", "a", "ab", "b", "\xC3\xA9", "\xE2\x82\xAC"})
        expected += counted(key) + counted(key);
    EXPECT_EQ(written(preset), expected);

    CAudioPreset back;
    CMemoryReader reader = readerOf(expected);
    ASSERT_EQ(back.read(&reader), nullptr);
    EXPECT_EQ(written(back), expected);
}

TEST(Preset, ReadCountsAndRepeatedKeys)
{
    CAudioPreset preset;
    setEntry(preset, "old", "x");
    for (uint32_t count : {0u, 0x80000000u}) {
        const std::string stream = counted("n") + le32(count);
        CMemoryReader reader = readerOf(stream);
        ASSERT_EQ(preset.read(&reader), nullptr);
        EXPECT_EQ(preset.getEntryCount(), 0);
        EXPECT_EQ(utf8Of(preset.getName()), "n");
    }
    const std::string repeated = counted("r") + le32(3) + counted("k") + counted("one") + counted("j")
        + counted("") + counted("k") + counted("two");
    CMemoryReader reader = readerOf(repeated);
    ASSERT_EQ(preset.read(&reader), nullptr);
    EXPECT_EQ(preset.getEntryCount(), 2);
    const CByteArray* k = preset.findEntry("k");
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(k->getData()), size_t(k->getSize())), "two");
}

TEST(Preset, CopiesAreDeep)
{
    CAudioPresetBank bank;
    fillBank(bank);
    CAudioPresetBank copy;
    copy.setName("Bank");
    copy.assign(bank.getPresets());
    EXPECT_EQ(written(copy), written(bank));
    setEntry(*copy.getPreset(0), "bypass-enable", "changed");
    copy.getPreset(1)->setName("other");
    EXPECT_NE(written(copy), written(bank));
    EXPECT_EQ(bank.getPreset(0)->findEntry("bypass-enable")->getSize(), 21);
}

TEST(PresetBank, RoundTripsByteIdenticalAndReusesPresetObjects)
{
    CAudioPresetBank bank;
    fillBank(bank);
    const std::string stream = written(bank);

    CAudioPresetBank five;
    five.setPresetCount(5);
    CMemoryReader reader = readerOf(stream);
    ASSERT_EQ(five.read(&reader), nullptr);
    EXPECT_EQ(five.getPresetCount(), 3);
    EXPECT_EQ(written(five), stream);

    CAudioPresetBank one;
    CAudioPreset* first = one.addPreset();
    setEntry(*first, "stale", "s");
    reader = readerOf(stream);
    ASSERT_EQ(one.read(&reader), nullptr);
    EXPECT_EQ(one.getPresetCount(), 3);
    EXPECT_EQ(one.getPreset(0), first);
    EXPECT_EQ(first->findEntry("stale"), nullptr);
    EXPECT_EQ(written(one), stream);
}

TEST(PresetBank, SortLowersOnlyAsciiLetters)
{
    CAudioPresetBank bank;
    bank.setName("src");
    CString wide;
    wide.appendCodePoint(0x0130); // a capital I with a dot: not A to Z, so not lowered
    for (const CString& n : {CString("b"), CString("A"), CString("c"), CString("\xE9"), CString("\xC9"), wide,
                             CString("E")})
        bank.addPreset()->setName(n);
    CAudioPresetBank sorted;
    sorted.addPreset()->setName("gone");
    bank.sortPresets(sorted);
    EXPECT_EQ(utf8Of(sorted.getName()), "src");
    std::vector<std::string> names;
    for (const CAudioPreset* p : sorted.getPresets())
        names.push_back(utf8Of(p->getName()));
    EXPECT_EQ(names, std::vector<std::string>({"A", "b", "c", "E", "\xC3\x89", "\xC3\xA9", "\xC4\xB0"}));
    EXPECT_EQ(utf8Of(bank.getPreset(0)->getName()), "b");

    bank.sortPresets(bank);
    EXPECT_EQ(utf8Of(bank.getPreset(0)->getName()), "A");
}

// A bank stream as this version writes it: bank "B" of identity 01..10 holding preset "p:x" of
// identity 11..20 and one setting. Kept as bytes: the reader of the version before must read it.
std::string streamWithIdentities()
{
    std::string bankId, presetId;
    for (char i = 1; i <= 16; ++i) {
        bankId += i;
        presetId += char(i + 16);
    }
    return counted("B") + le32(1) + counted("p:x") + le32(3) + counted("#bank-identity") + counted(bankId) +
           counted("#identity") + counted(presetId) + counted("mix") + counted(std::string("\1\0\0\0", 4));
}

// Read by a reader that knows no identities, the stream is the same bank: its name, its preset's
// name and setting, and nothing left over.
TEST(PresetBank, AStreamWithIdentitiesReadsWholeAsTheSameBankAndSettings)
{
    const std::string stream = streamWithIdentities();
    CAudioPresetBank bank;
    CMemoryReader reader = readerOf(stream);
    ASSERT_EQ(bank.read(&reader), nullptr);
    EXPECT_EQ(reader.knownBytesLeft(), 0);
    EXPECT_EQ(utf8Of(bank.getName()), "B");
    ASSERT_EQ(bank.getPresetCount(), 1);
    EXPECT_EQ(utf8Of(bank.getPreset(0)->getName()), "p:x");
    const CByteArray* mix = bank.getPreset(0)->findEntry("mix");
    ASSERT_NE(mix, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(mix->getData()), size_t(mix->getSize())), std::string("\1\0\0\0", 4));
}

// The identities are entries of their own in the stream (a preset alone has no bank's), and none
// in memory: copying a preset's entries never copies its identity, copying the preset does.
TEST(PresetBank, IdentitiesAreStoredAsEntriesOfTheirOwnAndKeptAcrossWriteAndRead)
{
    CAudioPresetBank bank;
    bank.setName("B");
    bank.setIdentity({0x0102030405060708ull, 0x090A0B0C0D0E0F10ull});
    CAudioPreset* preset = bank.addPreset();
    preset->setName("p:x");
    preset->setIdentity({0x1112131415161718ull, 0x191A1B1C1D1E1F20ull});
    setEntry(*preset, "mix", std::string("\1\0\0\0", 4));
    EXPECT_EQ(written(bank), streamWithIdentities());
    std::string alone = written(*preset);
    EXPECT_EQ(alone.find("#bank-identity"), std::string::npos);
    EXPECT_NE(alone.find("#identity"), std::string::npos);

    CAudioPresetBank back;
    const std::string stream = streamWithIdentities();
    CMemoryReader reader = readerOf(stream);
    ASSERT_EQ(back.read(&reader), nullptr);
    EXPECT_EQ(back.getIdentity(), bank.getIdentity());
    EXPECT_EQ(back.getPreset(0)->getIdentity(), preset->getIdentity());
    EXPECT_EQ(back.getPreset(0)->getEntryCount(), 1);
    EXPECT_EQ(written(back), streamWithIdentities());

    CAudioPreset entriesOnly;
    entriesOnly.copyEntries(back.getPreset(0)->getEntries());
    EXPECT_TRUE(entriesOnly.getIdentity().isNone());
    CAudioPresetBank copy;
    copy.assign(back.getPresets());
    EXPECT_EQ(copy.getPreset(0)->getIdentity(), preset->getIdentity());
    CAudioPresetBank sorted;
    back.sortPresets(sorted);
    EXPECT_EQ(sorted.getIdentity(), bank.getIdentity());
    EXPECT_EQ(sorted.getPreset(0)->getIdentity(), preset->getIdentity());

    // Random identities differ, derived ones are the same for the same bytes and numbers.
    EXPECT_FALSE(CAudioItemIdentity::random() == CAudioItemIdentity::random());
    const uint8_t bytes[] = {1, 2, 3};
    EXPECT_EQ(CAudioItemIdentity::derived(bytes, 3, 4, 5), CAudioItemIdentity::derived(bytes, 3, 4, 5));
    EXPECT_FALSE(CAudioItemIdentity::derived(bytes, 3, 4, 5) == CAudioItemIdentity::derived(bytes, 3, 5, 5));
    EXPECT_FALSE(CAudioItemIdentity::derived(bytes, 3, 4, 5) == CAudioItemIdentity::derived(bytes, 2, 4, 5));
}

// An identity entry that holds no identity (a size other than 16 bytes, or 16 zero bytes) fails
// the read with a message that says so, and the preset or bank stays as it was.
TEST(PresetBank, ADamagedIdentityFailsTheReadAndChangesNothing)
{
    struct Case {
        const char* key;
        std::string value;
    };
    const Case cases[] = {
        {"#identity", std::string(15, '\x7f')},
        {"#identity", std::string(17, '\x7f')},
        {"#identity", std::string(16, '\0')},
        {"#identity", ""},
        {"#bank-identity", std::string(3, '\x7f')},
        {"#bank-identity", std::string(16, '\0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " of " + std::to_string(c.value.size()) + " bytes");
        const std::string presetStream = counted("p:y") + le32(2) + counted(c.key) + counted(c.value) + counted("mix") +
                                         counted("m");
        CAudioPresetBank bank;
        fillBank(bank);
        bank.getPreset(0)->setIdentity({5, 6});
        const std::string bankBefore = written(bank), presetBefore = written(*bank.getPreset(0));

        CMemoryReader reader = readerOf(presetStream);
        const std::string message = takeErrorMessage(bank.getPreset(0)->read(&reader));
        EXPECT_NE(message.find("The stored identity '" + std::string(c.key) + "' is damaged (" +
                               std::to_string(c.value.size()) + " bytes, 16 expected, not all zero)."),
                  std::string::npos)
            << message;
        EXPECT_EQ(written(*bank.getPreset(0)), presetBefore);

        const std::string bankStream = counted("C") + le32(1) + presetStream;
        reader = readerOf(bankStream);
        EXPECT_NE(takeErrorMessage(bank.read(&reader)).find("is damaged"), std::string::npos);
        EXPECT_EQ(written(bank), bankBefore);
    }
}

TEST(PresetBank, HostileStreamsAreRefusedAndChangeNothing)
{
    const std::string preset = counted("p") + le32(0);
    struct Case {
        const char* what;
        std::string stream;
        std::string message;
    };
    const std::string unsupported = "Unsupported file or file read error.";
    const Case cases[] = {
        {"preset count 2^31-1", counted("b") + le32(0x7FFFFFFF) + preset, unsupported},
        {"negative preset count", counted("b") + le32(0xFFFFFFFF) + preset, unsupported},
        {"preset count past the end", counted("b") + le32(2) + preset, unsupported},
        {"entry count 2^31-1", counted("b") + le32(1) + counted("p") + le32(0x7FFFFFFF) + counted("k"), unsupported},
        {"block length 2^31", counted("b") + le32(1) + counted("p") + le32(1) + counted("k") + le32(0x80000000),
         unsupported},
        {"block past the end", counted("b") + le32(1) + counted("p") + le32(1) + counted("k") + le32(100) + "xy",
         unsupported},
        {"name too long", le32(61441) + std::string(61441, 'n') + le32(0),
         "String length 61441 too long in readString()."},
        {"cut count", counted("b") + "\x01", ""},
    };
    for (const Case& c : cases) {
        CAudioPresetBank bank;
        fillBank(bank);
        const std::string before = written(bank);
        CMemoryReader reader = readerOf(c.stream);
        const std::string message = takeErrorMessage(bank.read(&reader));
        if (c.message.empty())
            EXPECT_FALSE(message.empty()) << c.what;
        else
            EXPECT_EQ(message, c.message) << c.what;
        EXPECT_EQ(written(bank), before) << c.what;
    }
}

TEST(PresetBank, WritersRefuseNamesTheReadersWouldRefuse)
{
    const CString tooLong(std::string(61441, 'n').c_str());
    CAudioPreset preset;
    preset.setName(tooLong);
    CRecordingOutputStream out;
    EXPECT_EQ(takeErrorMessage(preset.write(&out)), "String length 61441 too long in writeString().");
    preset.setName("ok");
    setEntry(preset, tooLong, "x");
    EXPECT_EQ(takeErrorMessage(preset.write(&out)), "String length 61441 too long in writeString().");
    CAudioPresetBank bank;
    bank.setName(tooLong);
    EXPECT_EQ(takeErrorMessage(bank.write(&out)), "String length 61441 too long in writeString().");

    // The longest readable name passes both ways.
    const CString longest(std::string(61440, 'n').c_str());
    bank.setName(longest);
    const std::string stream = written(bank);
    CAudioPresetBank back;
    CMemoryReader reader = readerOf(stream);
    ASSERT_EQ(back.read(&reader), nullptr);
    EXPECT_EQ(back.getName().length(), 61440);
}

TEST(PresetFiles, ContainersLoadAndTheKindsAreNotMixedUp)
{
    CAudioPresetBank bank;
    fillBank(bank);
    const std::string bankStream = written(bank);
    const std::string presetStream = written(*bank.getPreset(1));
    CScratchFolder folder;
    folder.make("p.cpf", container(presetStream, CAudioPreset::containerId));
    folder.make("b.cbf", container(bankStream, CAudioPresetBank::containerId));

    CAudioPreset preset;
    ASSERT_EQ(preset.loadFile(folder.file("p.cpf").c_str()), nullptr);
    EXPECT_EQ(written(preset), presetStream);
    CAudioPresetBank loaded;
    ASSERT_EQ(loaded.loadFile(folder.file("b.cbf").c_str()), nullptr);
    EXPECT_EQ(written(loaded), bankStream);

    // A bank file is not a preset file, and the preset keeps what it held.
    EXPECT_EQ(takeErrorMessage(preset.loadFile(folder.file("b.cbf").c_str())),
              "Invalid ID encountered when reading compressed data (expected 1936879713, read 1802396257).");
    EXPECT_EQ(written(preset), presetStream);
    EXPECT_FALSE(takeErrorMessage(loaded.loadFile(folder.file("missing.cbf").c_str())).empty());
    EXPECT_FALSE(takeErrorMessage(loaded.loadFile("relative.cbf")).empty());
    EXPECT_EQ(written(loaded), bankStream);
}

// A container of `mebibytes` MiB of zeros, made without deflating them all: one MiB deflated
// from a fresh stream and closed by a full flush refers to nothing before it, so the piece
// repeated is the stream of the whole; a final empty block and the check word close it.
std::string zerosContainer(uint32_t id, uint32_t mebibytes)
{
    const uInt mebibyte = 1u << 20;
    std::vector<Bytef> zeros(mebibyte);
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string piece(deflateBound(&z, mebibyte) + 64, '\0');
    z.next_in = zeros.data();
    z.avail_in = mebibyte;
    z.next_out = reinterpret_cast<Bytef*>(piece.data());
    z.avail_out = uInt(piece.size());
    EXPECT_EQ(deflate(&z, Z_FULL_FLUSH), Z_OK);
    EXPECT_EQ(z.avail_in, 0u);
    piece.resize(piece.size() - z.avail_out);
    deflateEnd(&z);

    const uint32_t size = mebibytes << 20;
    const std::string sizeBytes = le32(size);
    std::string out = le32(id) + sizeBytes
                      + le32(uint32_t(adler32(1, reinterpret_cast<const Bytef*>(sizeBytes.data()), 4)));
    out += "\x78\xDA";
    uLong check = adler32(0, nullptr, 0);
    const uLong pieceCheck = adler32(1, zeros.data(), mebibyte);
    for (uint32_t i = 0; i < mebibytes; ++i) {
        out += piece;
        check = adler32_combine(check, pieceCheck, mebibyte);
    }
    out += std::string("\x03\x00", 2);
    for (int shift = 24; shift >= 0; shift -= 8)
        out += char((check >> shift) & 0xFF);
    return out;
}

// The growth of the process's resident memory while fn runs, from the kernel's high-water mark
// reset before it; -1 where the mark cannot be reset.
template <typename Fn>
int64_t residentGrowth(Fn&& fn)
{
    auto statusKiB = [](const char* field) {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind(field, 0) == 0)
                return int64_t(std::stoll(line.substr(std::strlen(field))));
        return int64_t(-1);
    };
    {
        std::ofstream reset("/proc/self/clear_refs");
        reset << "5";
        reset.flush();
        if (!reset) {
            fn();
            return -1;
        }
    }
    const int64_t before = statusKiB("VmRSS:");
    fn();
    const int64_t peak = statusKiB("VmHWM:");
    return before < 0 || peak < 0 ? -1 : (peak - before) * 1024;
}

// 509,616 bytes that inflate to 500 MiB of zeros, which read as an empty bank followed by
// zeros: refused at once from the size it states, without inflating it.
TEST(PresetFiles, ABankFileClaimingFarMoreThanAnyBankIsRefusedAtOnce)
{
    CScratchFolder folder;
    const std::string bomb = zerosContainer(CAudioPresetBank::containerId, 500);
    EXPECT_LT(bomb.size(), 520000u);
    folder.make("bomb.cbf", bomb);

    CAudioPresetBank bank;
    fillBank(bank);
    const std::string before = written(bank);
    std::string message;
    const auto start = std::chrono::steady_clock::now();
    const int64_t growth = residentGrowth([&] { message = takeErrorMessage(bank.loadFile(folder.file("bomb.cbf").c_str())); });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(message, "Unsupported file or file read error.");
    EXPECT_EQ(written(bank), before);
    // Refused from its header, the load takes about a millisecond. The bound is loose, for a
    // loaded or instrumented machine: it catches a load that works through the whole claim, not
    // a slow one.
    EXPECT_LT(seconds, 2.0);
    if (growth >= 0) {
        EXPECT_LT(growth, int64_t(16) << 20);
    }
}

// A file must hold one whole bank (or preset) and nothing more: bytes after the stream inside
// the container, or after the container in the file, make it a file of something else.
TEST(PresetFiles, AFileMustBeExactlyOneBankOrPreset)
{
    CAudioPresetBank source;
    fillBank(source);
    const std::string bankStream = written(source);
    const std::string presetStream = written(*source.getPreset(0));
    const uint32_t bankId = CAudioPresetBank::containerId;
    const uint32_t presetId = CAudioPreset::containerId;
    struct Case {
        const char* what;
        bool bank;
        std::string file;
        bool loads;
    };
    const Case cases[] = {
        {"bank", true, container(bankStream, bankId), true},
        {"preset", false, container(presetStream, presetId), true},
        {"bank, a byte after it in the container", true, container(bankStream + '\0', bankId), false},
        {"preset, a byte after it in the container", false, container(presetStream + '\0', presetId), false},
        {"bank, a byte after the container", true, container(bankStream, bankId) + '\0', false},
        {"preset, a byte after the container", false, container(presetStream, presetId) + 'x', false},
        {"bank, a second container after it", true, container(bankStream, bankId) + container(bankStream, bankId), false},
        // Two MiB of zeros: an empty bank, then zeros (this also proves the bomb's making).
        {"empty bank, then zeros", true, zerosContainer(bankId, 2), false},
        {"empty bank", true, container(std::string(8, '\0'), bankId), true},
    };
    CScratchFolder folder;
    for (const Case& c : cases) {
        folder.make("f", c.file);
        CAudioPresetBank bank;
        fillBank(bank);
        const std::string before = c.bank ? written(bank) : written(*bank.getPreset(1));
        const std::string message = takeErrorMessage(c.bank ? bank.loadFile(folder.file("f").c_str())
                                                            : bank.getPreset(1)->loadFile(folder.file("f").c_str()));
        const std::string after = c.bank ? written(bank) : written(*bank.getPreset(1));
        if (c.loads) {
            EXPECT_EQ(message, "") << c.what;
        } else {
            EXPECT_EQ(message, "Unsupported file or file read error.") << c.what;
            EXPECT_EQ(after, before) << c.what;
        }
    }
    // The zeros themselves inflate as they should: the refusal above is the bank's, not zlib's.
    CByteArray payload;
    const std::string zeros = zerosContainer(bankId, 2);
    CMemoryReader reader = readerOf(zeros);
    ASSERT_EQ(reader.readCompressedData(payload, bankId), nullptr);
    ASSERT_EQ(payload.getSize(), 2 << 20);
    EXPECT_EQ(std::count(payload.getData(), payload.getData() + payload.getSize(), 0), 2 << 20);
}

TEST(PresetFiles, BankContainerHeaderForAFactorySizedPayload)
{
    // A bank stream of exactly 20,423 bytes: 12 of bank head, 20 of preset head and key, the
    // rest one block.
    CAudioPresetBank bank;
    bank.setName("Bank");
    CAudioPreset* p = bank.addPreset();
    setEntry(*p, "k", std::string(20423 - 12 - 8 - 5 - 4, 'v'));
    const std::string stream = written(bank);
    ASSERT_EQ(stream.size(), 20423u);
    const std::string head = container(stream, CAudioPresetBank::containerId).substr(0, 12);
    EXPECT_EQ(head, std::string("\x61\x62\x6E\x6B\xC7\x4F\x00\x00\x17\x01\x0D\x04", 12));
}

// Seeded damage of valid streams and containers: every read either fails and leaves the bank
// as it was, or succeeds with a bank that writes again.
TEST(PresetFiles, MutatedContainersNeverCrashOrChangeOnFailure)
{
    CAudioPresetBank source;
    fillBank(source);
    const std::string bankStream = written(source);
    const std::string presetStream = written(*source.getPreset(2));
    const std::string inputs[] = {bankStream, presetStream, container(bankStream, CAudioPresetBank::containerId),
                                  container(presetStream, CAudioPreset::containerId)};
    const uint32_t hostile[] = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFF, 61441};
    std::mt19937 random(1234);
    int loaded = 0;
    for (int round = 0; round < 4000; ++round) {
        const int kind = round % 4;
        std::string bytes = inputs[kind];
        const int edits = 1 + int(random() % 3);
        for (int e = 0; e < edits; ++e) {
            const size_t at = random() % bytes.size();
            switch (random() % 4) {
            case 0:
                bytes[at] = char(random());
                break;
            case 1:
                bytes.resize(at);
                break;
            case 2:
                if (at + 4 <= bytes.size())
                    bytes.replace(at, 4, le32(hostile[random() % std::size(hostile)]));
                break;
            default:
                bytes.insert(at, 1, char(random()));
                break;
            }
            if (bytes.empty())
                break;
        }
        CAudioPresetBank bank;
        fillBank(bank);
        const std::string before = written(bank);
        CByteArray payload;
        CMemoryReader outer = readerOf(bytes);
        CError* error = nullptr;
        if (kind >= 2)
            error = outer.readCompressedData(payload, kind == 2 ? CAudioPresetBank::containerId : CAudioPreset::containerId);
        else
            payload.assign(bytes.data(), int32_t(bytes.size()));
        if (error == nullptr) {
            CMemoryReader inner(payload.getData(), payload.getSize());
            error = kind % 2 == 0 ? bank.read(&inner) : bank.getPreset(0)->read(&inner);
        }
        if (error != nullptr) {
            releaseError(error);
            ASSERT_EQ(written(bank), before) << "round " << round;
        } else {
            ++loaded;
            CRecordingOutputStream out;
            ASSERT_EQ(bank.write(&out), nullptr) << "round " << round;
        }
    }
    // Some damage still reads (a changed byte inside a block), most does not.
    EXPECT_GT(loaded, 0);
    EXPECT_LT(loaded, 4000);
}

} // namespace
} // namespace zel
