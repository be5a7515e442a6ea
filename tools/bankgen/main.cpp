// Compiles the readable factory bank text (product/FactoryBank.txt) into the bank's embedded
// form: an 'abnk' container holding the bank stream. Entries are written with the framework's
// own preset, bank and value storage classes, so the bytes are exactly what the plug-in reads
// and what a captured preset would hold.
//
//   zel_bankgen <bank text> <output file>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioPreset.h"
#include "Audio/CAudioPresetBank.h"
#include "Core/CError.h"
#include "Core/CWriteSeqBuffer.h"

namespace {

using namespace zel;

// Where a key below the master registry's hierarchy finds its definition.
const char* const kDefinitionPrefix = "audio.modMain.";

std::string utf8(const CString& s)
{
    CByteArray bytes = s.toUtf8();
    return std::string(reinterpret_cast<const char*>(bytes.getData()), size_t(bytes.getSize() - 1));
}

int fail(const std::string& where, const std::string& message)
{
    std::fprintf(stderr, "%s: %s\n", where.c_str(), message.c_str());
    return 1;
}

std::string trimmed(const std::string& s)
{
    const size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos)
        return std::string();
    return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

// A value as the parameter stores it: the units the text may carry are those of the product's
// converters of these parameters ("ms" stored in seconds, "%" as a fraction, "dB" as a linear
// factor); a bare number is stored as written (indices, counts).
bool storedValue(std::string token, std::string& out)
{
    double scale = 1.0;
    bool decibel = false;
    auto strip = [&](const char* unit) {
        const std::string u(unit);
        if (token.size() > u.size() && token.compare(token.size() - u.size(), u.size(), u) == 0) {
            token = trimmed(token.substr(0, token.size() - u.size()));
            return true;
        }
        return false;
    };
    if (strip("ms"))
        scale = 0.001;
    else if (strip("%"))
        scale = 0.01;
    else if (strip("dB"))
        decibel = true;
    char* end = nullptr;
    const double v = std::strtod(token.c_str(), &end);
    if (token.empty() || *end != '\0' || !std::isfinite(v))
        return false;
    char text[64];
    std::snprintf(text, sizeof(text), "%.17g", decibel ? std::pow(10.0, v / 20.0) : v * scale);
    out = text;
    return true;
}

// "v*n" becomes n copies of v, one per group, each converted to its stored form.
bool expand(const std::string& text, std::vector<std::string>& values)
{
    std::stringstream in(text);
    std::string token;
    while (std::getline(in, token, ',')) {
        token = trimmed(token);
        const size_t star = token.find('*');
        int repeat = 1;
        if (star != std::string::npos) {
            char* end = nullptr;
            const std::string count = token.substr(star + 1);
            repeat = int(std::strtol(count.c_str(), &end, 10));
            if (count.empty() || *end != '\0' || repeat < 1 || repeat > 16)
                return false;
            token = trimmed(token.substr(0, star));
        }
        std::string stored;
        if (!storedValue(token, stored))
            return false;
        for (int i = 0; i < repeat; ++i)
            values.push_back(stored);
    }
    return !values.empty();
}

bool parseNumber(void*, const CString& token, int32_t, double* value)
{
    const std::string s = utf8(token);
    char* end = nullptr;
    *value = std::strtod(s.c_str(), &end);
    return !s.empty() && *end == '\0';
}

// The saved block of one parameter: its definition's name, then its values' data set.
bool makeBlock(const std::string& key, const std::vector<std::string>& values, CByteArray& block, std::string& error)
{
    std::string joined;
    for (const std::string& v : values)
        joined += (joined.empty() ? "" : ";") + v; // groups are separated by ";"
    CAudioParamStorage storage;
    CError* e = storage.parseDefValuesWith(CString(joined.c_str()), 1, CAudioParamInfo::kDataFloat, values.size() == 1,
                                           true, &parseNumber, nullptr);
    CWriteSeqBuffer buffer;
    if (e == nullptr)
        e = buffer.writeString(CString((kDefinitionPrefix + key).c_str()));
    if (e == nullptr)
        e = storage.save(&buffer, -1);
    if (e != nullptr) {
        error = utf8(takeErrorsJoined(e));
        return false;
    }
    buffer.copyTo(block);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return fail("zel_bankgen", "usage: zel_bankgen <bank text> <output file>");
    std::ifstream in(argv[1]);
    if (!in)
        return fail(argv[1], "cannot be read");

    CAudioPresetBank bank;
    CAudioPreset* preset = nullptr;
    bool named = false;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string where = std::string(argv[1]) + ":" + std::to_string(number);
        line = trimmed(line);
        if (line.empty() || line[0] == '#')
            continue;
        if (line.rfind("bank ", 0) == 0) {
            if (named || preset != nullptr)
                return fail(where, "\"bank\" comes once, before the presets");
            bank.setName(CString(trimmed(line.substr(5)).c_str()));
            named = true;
        } else if (line.rfind("preset ", 0) == 0) {
            if (!named)
                return fail(where, "a preset before the \"bank\" line");
            preset = bank.addPreset();
            preset->setName(CString(trimmed(line.substr(7)).c_str()));
        } else {
            const size_t equals = line.find('=');
            if (preset == nullptr || equals == std::string::npos)
                return fail(where, "expected \"<key> = <values>\" inside a preset");
            const std::string key = trimmed(line.substr(0, equals));
            std::vector<std::string> values;
            if (key.empty() || !expand(line.substr(equals + 1), values))
                return fail(where, "bad entry \"" + line + "\"");
            if (preset->findEntry(CString(key.c_str())) != nullptr)
                return fail(where, "\"" + key + "\" twice in one preset");
            std::string error;
            if (!makeBlock(key, values, *preset->findOrInsertEntry(CString(key.c_str())), error))
                return fail(where, error);
        }
    }
    if (!named || bank.getPresetCount() == 0)
        return fail(argv[1], "no bank or no preset");

    CWriteSeqBuffer stream;
    CByteArray payload;
    CWriteSeqBuffer container;
    CError* e = bank.write(&stream);
    if (e == nullptr) {
        stream.copyTo(payload);
        e = container.writeCompressedData(payload, CAudioPresetBank::containerId);
    }
    if (e != nullptr)
        return fail(argv[2], utf8(takeErrorsJoined(e)));
    CByteArray bytes;
    container.copyTo(bytes);
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.getData()), std::streamsize(bytes.getSize()));
    out.close();
    if (!out)
        return fail(argv[2], "cannot be written");
    return 0;
}
