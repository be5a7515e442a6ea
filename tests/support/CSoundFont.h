#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace zel::test {

// The recorded samples of a SoundFont 2 file (the sampled instruments Debian's General MIDI sound
// fonts install): for one preset, the sample each of its zones plays, with the keys it covers, the
// key it sounds at unshifted (its tuning included) and its sustain loop. Only what picks and
// pitches a sample is read: envelopes, filters and modulators are not, since the tests play each
// note as the recording holds it.
class CSoundFont {
public:
    struct CZone {
        std::vector<float> data;
        double rate = 0.0;
        // The keys the zone plays (MIDI numbers, inclusive) and the key at which the sample
        // sounds at its own pitch, in fractional semitones.
        int lowKey = 0, highKey = 127;
        double rootKey = 60.0;
        // In samples from the start of data; equal when the zone does not loop.
        size_t loopStart = 0, loopEnd = 0;
    };

    // False when the file is missing or not a SoundFont 2 file. Only the lists that describe the
    // presets are read here; a zone's samples are read from the file when it is asked for, since a
    // General MIDI font runs to 500 MB, most of which a test never plays.
    bool open(const std::string& path)
    {
        file.close();
        file.clear();
        bytes.clear();
        chunks.clear();
        samples = {};
        file.open(path, std::ios::binary | std::ios::ate);
        if (!file)
            return false;
        const size_t fileSize = size_t(std::max<std::streamoff>(file.tellg(), 0));
        std::string head;
        if (fileSize < 12 || !readAt(0, 12, head) || head.compare(0, 4, "RIFF") != 0 || head.compare(8, 4, "sfbk") != 0)
            return false;
        for (size_t at = 12; at + 12 <= fileSize;) {
            if (!readAt(at, 12, head))
                return false;
            const size_t size = le32(head, 4);
            const size_t listEnd = std::min(at + 8 + size, fileSize);
            if (head.compare(0, 4, "LIST") == 0 && head.compare(8, 4, "sdta") == 0) {
                // The sample data: only where its chunks lie.
                for (size_t sub = at + 12; sub + 8 <= listEnd;) {
                    std::string subHead;
                    if (!readAt(sub, 8, subHead))
                        return false;
                    const size_t subSize = le32(subHead, 4);
                    if (subHead.compare(0, 4, "smpl") == 0)
                        samples = {"smpl", sub + 8, std::min(subSize, listEnd - std::min(listEnd, sub + 8))};
                    sub += 8 + subSize + (subSize & 1);
                }
            } else if (head.compare(0, 4, "LIST") == 0) {
                std::string list;
                if (!readAt(at + 12, listEnd - std::min(listEnd, at + 12), list))
                    return false;
                const size_t base = bytes.size();
                bytes += list;
                for (size_t sub = 0; sub + 8 <= list.size();) {
                    const size_t subSize = le32(list, sub + 4);
                    chunks.push_back({list.substr(sub, 4), base + sub + 8, std::min(subSize, list.size() - sub - 8)});
                    sub += 8 + subSize + (subSize & 1);
                }
            }
            at += 8 + size + (size & 1);
        }
        return samples.size > 0 && find("phdr") != nullptr && find("pbag") != nullptr && find("pgen") != nullptr &&
               find("inst") != nullptr && find("ibag") != nullptr && find("igen") != nullptr &&
               find("shdr") != nullptr;
    }

    // The zones that the preset of that bank and program plays at the velocity, in the file's
    // order; empty when there is no such preset.
    std::vector<CZone> zones(int bank, int program, int velocity = 100) const
    {
        std::vector<CZone> out;
        const CChunk& phdr = *find("phdr");
        for (size_t p = 0; p + 1 < phdr.size / 38; ++p) {
            const size_t at = phdr.at + p * 38;
            if (int(u16(at + 20)) != program || int(u16(at + 22)) != bank)
                continue;
            const size_t first = u16(at + 24), last = u16(at + 38 + 24);
            for (const CGenerators& presetZone : generators("pbag", "pgen", first, last, kInstrument))
                if (presetZone.has[kInstrument] && inRange(presetZone, kVelRange, velocity))
                    addInstrument(presetZone, velocity, out);
        }
        return out;
    }

private:
    enum EGenerator {
        kStartOffset = 0, kEndOffset = 1, kLoopStartOffset = 2, kLoopEndOffset = 3, kStartCoarse = 4,
        kEndCoarse = 12, kInstrument = 41, kKeyRange = 43, kVelRange = 44, kLoopStartCoarse = 45,
        kLoopEndCoarse = 50, kCoarseTune = 51, kFineTune = 52, kSampleId = 53, kSampleModes = 54,
        kRootKey = 58, kGeneratorCount = 61
    };

    struct CChunk {
        std::string id;
        size_t at;
        size_t size;
    };

    // A zone's generators, those of its list's global zone under them.
    struct CGenerators {
        uint16_t value[kGeneratorCount] = {};
        bool has[kGeneratorCount] = {};
        int16_t signedValue(int g) const { return int16_t(value[g]); }
    };

    const CChunk* find(const char* id) const
    {
        for (const CChunk& c : chunks)
            if (c.id == id)
                return &c;
        return nullptr;
    }

    static uint32_t le16(const std::string& b, size_t at) { return uint8_t(b[at]) | uint32_t(uint8_t(b[at + 1])) << 8; }
    static uint32_t le32(const std::string& b, size_t at) { return le16(b, at) | le16(b, at + 2) << 16; }

    // Exactly size bytes of the file from offset at.
    bool readAt(size_t at, size_t size, std::string& out) const
    {
        out.resize(size);
        file.clear();
        file.seekg(std::streamoff(at));
        return bool(file.read(out.data(), std::streamsize(size)));
    }

    uint32_t u8(size_t at) const { return uint8_t(bytes[at]); }
    uint32_t u16(size_t at) const { return u8(at) | u8(at + 1) << 8; }
    uint32_t u32(size_t at) const { return u16(at) | u16(at + 2) << 16; }

    static bool inRange(const CGenerators& g, int range, int value)
    {
        return !g.has[range] || (value >= int(g.value[range] & 0xff) && value <= int(g.value[range] >> 8));
    }

    // The zones of bags [first, last) of a preset or an instrument; a first zone without the
    // terminal generator is the global one, whose generators the others start from.
    std::vector<CGenerators> generators(const char* bagId, const char* genId, size_t first, size_t last,
                                        int terminal) const
    {
        const CChunk& bag = *find(bagId);
        const CChunk& gen = *find(genId);
        std::vector<CGenerators> out;
        CGenerators global;
        for (size_t b = first; b < last && (b + 1) * 4 < bag.size; ++b) {
            CGenerators zone = global;
            bool terminated = false;
            for (size_t g = u16(bag.at + b * 4); g < u16(bag.at + (b + 1) * 4) && (g + 1) * 4 <= gen.size; ++g) {
                const uint32_t oper = u16(gen.at + g * 4);
                if (oper >= kGeneratorCount)
                    continue;
                zone.value[oper] = uint16_t(u16(gen.at + g * 4 + 2));
                zone.has[oper] = true;
                terminated = terminated || int(oper) == terminal;
            }
            if (terminated)
                out.push_back(zone);
            else if (b == first)
                global = zone;
        }
        return out;
    }

    void addInstrument(const CGenerators& presetZone, int velocity, std::vector<CZone>& out) const
    {
        const CChunk& inst = *find("inst");
        const size_t i = presetZone.value[kInstrument];
        if ((i + 2) * 22 > inst.size)
            return;
        const size_t first = u16(inst.at + i * 22 + 20), last = u16(inst.at + (i + 1) * 22 + 20);
        for (const CGenerators& z : generators("ibag", "igen", first, last, kSampleId)) {
            if (!inRange(z, kVelRange, velocity))
                continue;
            CZone zone;
            if (addSample(presetZone, z, zone))
                out.push_back(std::move(zone));
        }
    }

    bool addSample(const CGenerators& presetZone, const CGenerators& z, CZone& zone) const
    {
        const CChunk& shdr = *find("shdr");
        const size_t at = shdr.at + size_t(z.value[kSampleId]) * 46;
        if (at + 46 > shdr.at + shdr.size)
            return false;
        const auto offset = [&](int fine, int coarse) {
            return long(z.signedValue(fine)) + 32768L * long(z.signedValue(coarse));
        };
        const long start = long(u32(at + 20)) + offset(kStartOffset, kStartCoarse);
        const long end = long(u32(at + 24)) + offset(kEndOffset, kEndCoarse);
        const long loopStart = long(u32(at + 28)) + offset(kLoopStartOffset, kLoopStartCoarse);
        const long loopEnd = long(u32(at + 32)) + offset(kLoopEndOffset, kLoopEndCoarse);
        std::string raw;
        if (start < 0 || end <= start || size_t(end) * 2 > samples.size ||
            !readAt(samples.at + size_t(start) * 2, size_t(end - start) * 2, raw))
            return false;
        zone.rate = double(u32(at + 36));
        zone.data.resize(size_t(end - start));
        for (size_t s = 0; s < zone.data.size(); ++s)
            zone.data[s] = float(int16_t(uint16_t(le16(raw, s * 2)))) / 32768.0f;
        const int low = std::max(keyLow(presetZone), keyLow(z)), high = std::min(keyHigh(presetZone), keyHigh(z));
        zone.lowKey = low;
        zone.highKey = high;
        const int originalKey = z.has[kRootKey] ? int(z.value[kRootKey]) : int(u8(at + 40));
        const double cents = double(int8_t(u8(at + 41))) + z.signedValue(kFineTune) + presetZone.signedValue(kFineTune) +
                             100.0 * (z.signedValue(kCoarseTune) + presetZone.signedValue(kCoarseTune));
        zone.rootKey = double(originalKey) - cents / 100.0;
        const int modes = z.value[kSampleModes] & 3;
        if ((modes == 1 || modes == 3) && loopStart >= start && loopEnd > loopStart && loopEnd <= end) {
            zone.loopStart = size_t(loopStart - start);
            zone.loopEnd = size_t(loopEnd - start);
        }
        return zone.rate > 0.0 && low <= high;
    }

    static int keyLow(const CGenerators& g) { return g.has[kKeyRange] ? int(g.value[kKeyRange] & 0xff) : 0; }
    static int keyHigh(const CGenerators& g) { return g.has[kKeyRange] ? int(g.value[kKeyRange] >> 8) : 127; }

    // The lists that describe the presets, their chunks at offsets into bytes; the sample data's
    // chunk at its offset in the file.
    mutable std::ifstream file;
    std::string bytes;
    std::vector<CChunk> chunks;
    CChunk samples{};
};

} // namespace zel::test
