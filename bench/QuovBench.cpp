// Quov encode and decode speed beside zlib (level 5, as the zlib container writes) on the same
// inputs. "MB" is the speed in uncompressed MB (10^6 bytes) per second; "ratio" is compressed /
// uncompressed.
#include "Core/CQuovCodec.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using zel::CQuovCodec;

constexpr size_t sampleSize = 4u << 20;

// These values index sampleNames and the vector in sample(), and they are the benchmark argument.
// A new kind goes before sampleCount, with its name at the same position and its own case in
// makeSample, since a kind without a case falls into the default and gets the periodic rows.
enum Sample { sampleText, sampleRandom, sampleRuns, samplePeriodic, sampleCount };
const char* const sampleNames[] = {"text", "random", "runs", "periodic"};

// The generator is seeded from the kind alone (1234 to 1237), so every run of the same build
// measures the same bytes and its figures can be compared with earlier ones.
Bytes makeSample(int kind)
{
    std::mt19937 rng(1234 + kind);
    Bytes b;
    b.reserve(sampleSize);
    switch (kind) {
    case sampleText: {
        static const char* const words[] = {"the", "transient", "band", "attack", "of", "a", "signal", "gain",
                                            "envelope", "slow", "fast", "and", "boost", "cut", "sound", "is",
                                            "processor", "harmonic", "with", "level", "trim", "output"};
        while (b.size() < sampleSize) {
            const std::string w = words[rng() % (sizeof(words) / sizeof(words[0]))];
            b.insert(b.end(), w.begin(), w.end());
            b.push_back(rng() % 16 == 0 ? '\n' : ' ');
        }
        break;
    }
    case sampleRandom:
        while (b.size() < sampleSize)
            b.push_back(uint8_t(rng()));
        break;
    case sampleRuns:
        // Runs of 1 to 300 bytes drawn from only four values, so neighbouring runs sometimes share
        // a value and join into a longer one.
        while (b.size() < sampleSize)
            b.insert(b.end(), 1 + rng() % 300, uint8_t(rng() % 4));
        break;
    default: {
        // Image-like rows: a 1024-byte row repeated with small changes.
        Bytes row(1024);
        for (auto& c : row)
            c = uint8_t(rng());
        while (b.size() < sampleSize) {
            // At most one byte changes before each copy, so a row nearly repeats the one 1024
            // bytes back; 4096 rows fill the 4 MiB.
            row[rng() % row.size()] = uint8_t(rng());
            b.insert(b.end(), row.begin(), row.end());
        }
        break;
    }
    }
    // The loops may overshoot by part of a word or a run; the cut gives all samples exactly
    // 4194304 bytes.
    b.resize(sampleSize);
    return b;
}

const Bytes& sample(int kind)
{
    // All four samples are made on the first call. The benchmarks call this ahead of their timing
    // loops, so the making is not timed, and the vector never changes afterwards, so the returned
    // references stay valid.
    static std::vector<Bytes> samples = [] {
        std::vector<Bytes> s;
        for (int k = 0; k < sampleCount; ++k)
            s.push_back(makeSample(k));
        return s;
    }();
    return samples[size_t(kind)];
}

// inputBytes is the uncompressed size for decoders too, so both directions are on one scale: one
// pass over a sample in 10 ms shows as about 419 MB. A ratio below 1 means the data shrank.
void report(benchmark::State& state, size_t inputBytes, size_t compressedBytes)
{
    state.SetLabel(sampleNames[state.range(0)]);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(inputBytes));
    state.counters["MB"] = benchmark::Counter(double(inputBytes) * double(state.iterations()) / 1e6,
                                                benchmark::Counter::kIsRate);
    state.counters["ratio"] = double(compressedBytes) / double(inputBytes);
}

Bytes quovEncode(const Bytes& in)
{
    // The buffer starts at the codec's upper bound and is then cut to the length encode reported.
    Bytes out(size_t(CQuovCodec::maxEncodedSize(in.size())));
    size_t size = 0;
    CQuovCodec::encode(in.data(), in.size(), out.data(), out.size(), &size);
    out.resize(size);
    return out;
}

Bytes zlibCompress(const Bytes& in)
{
    // size goes in as the room available and comes back as the bytes written. compressBound covers
    // the worst case, so incompressible input fits as well.
    uLongf size = compressBound(uLong(in.size()));
    Bytes out(size);
    compress2(out.data(), &size, in.data(), uLong(in.size()), 5);
    out.resize(size);
    return out;
}

void BM_QuovEncode(benchmark::State& state)
{
    const Bytes& in = sample(int(state.range(0)));
    // Allocated once ahead of the loop, so only encoding is timed; the size left by the last pass
    // gives the ratio.
    Bytes out(size_t(CQuovCodec::maxEncodedSize(in.size())));
    size_t size = 0;
    for (auto _ : state) {
        CQuovCodec::encode(in.data(), in.size(), out.data(), out.size(), &size);
        benchmark::DoNotOptimize(out.data());
    }
    report(state, in.size(), size);
}

void BM_QuovDecode(benchmark::State& state)
{
    const Bytes& in = sample(int(state.range(0)));
    const Bytes stream = quovEncode(in);
    Bytes out(in.size());
    for (auto _ : state) {
        const int32_t r = CQuovCodec::decode(stream.data(), uint32_t(stream.size()), out.data(), uint32_t(out.size()));
        benchmark::DoNotOptimize(r);
    }
    // Compared after the loop, which keeps the check out of the timing; it sees the output of the
    // last pass.
    if (out != in)
        state.SkipWithError("decoded data differs");
    report(state, in.size(), stream.size());
}

void BM_QuovDecodeReference(benchmark::State& state)
{
    const Bytes& in = sample(int(state.range(0)));
    // The same stream as in BM_QuovDecode, so the two speeds differ only by the decoder. This one
    // takes both pointers first and then both sizes.
    const Bytes stream = quovEncode(in);
    Bytes out(in.size());
    for (auto _ : state) {
        const int32_t r = CQuovCodec::decodeQuovFormat3Reference(stream.data(), out.data(), int32_t(stream.size()),
                                                                 uint32_t(out.size()));
        benchmark::DoNotOptimize(r);
    }
    report(state, in.size(), stream.size());
}

void BM_ZlibCompress(benchmark::State& state)
{
    const Bytes& in = sample(int(state.range(0)));
    Bytes out(compressBound(uLong(in.size())));
    uLongf size = 0;
    for (auto _ : state) {
        // compress2 overwrites size with the compressed length, so the full capacity has to be set
        // again before each pass; otherwise the next call would be offered only that much room.
        size = uLongf(out.size());
        compress2(out.data(), &size, in.data(), uLong(in.size()), 5);
        benchmark::DoNotOptimize(out.data());
    }
    report(state, in.size(), size);
}

void BM_ZlibUncompress(benchmark::State& state)
{
    const Bytes& in = sample(int(state.range(0)));
    const Bytes stream = zlibCompress(in);
    Bytes out(in.size());
    for (auto _ : state) {
        // In and out parameter again: the capacity on entry, the decoded length on return.
        uLongf size = uLongf(out.size());
        const int r = uncompress(out.data(), &size, stream.data(), uLong(stream.size()));
        benchmark::DoNotOptimize(r);
    }
    if (out != in)
        state.SkipWithError("decoded data differs");
    report(state, in.size(), stream.size());
}

} // namespace

BENCHMARK(BM_QuovEncode)->DenseRange(0, sampleCount - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibCompress)->DenseRange(0, sampleCount - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuovDecode)->DenseRange(0, sampleCount - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuovDecodeReference)->DenseRange(0, sampleCount - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibUncompress)->DenseRange(0, sampleCount - 1)->Unit(benchmark::kMillisecond);
