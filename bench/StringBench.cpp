/*
 * Times the string class on building, UTF-8 conversion, comparison and number conversion, with
 * std::string twins for appending and comparing as a yardstick. Each benchmark stands alone and
 * shares no state with the others; inputs that are only read are made before the timed loop, while
 * strings being built are made inside it, so their construction and destruction count. Results go
 * through DoNotOptimize so that the compiler can't drop the work.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "Core/CByteArray.h"
#include "Core/CString.h"

namespace {

using zel::CString;

void BM_ConstructShort(benchmark::State& state)
{
    for (auto _ : state) {
        CString s("short-name");
        benchmark::DoNotOptimize(s.narrowChars());
    }
}
BENCHMARK(BM_ConstructShort);

void BM_AppendChars(benchmark::State& state)
{
    for (auto _ : state) {
        // A new string each iteration makes every run grow from empty; one kept across iterations
        // would get longer and longer.
        CString s;
        for (int64_t i = 0; i < state.range(0); ++i)
            s.appendChar('x');
        benchmark::DoNotOptimize(s.narrowChars());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AppendChars)->Arg(16)->Arg(1024);

void BM_StdAppendChars(benchmark::State& state)
{
    for (auto _ : state) {
        std::string s;
        for (int64_t i = 0; i < state.range(0); ++i)
            s.push_back('x');
        benchmark::DoNotOptimize(s.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StdAppendChars)->Arg(16)->Arg(1024);

void BM_AppendStrings(benchmark::State& state)
{
    const CString piece("knob-attack.");
    for (auto _ : state) {
        CString s;
        for (int64_t i = 0; i < state.range(0); ++i)
            s.append(piece);
        benchmark::DoNotOptimize(s.narrowChars());
    }
    // An item is one appended piece of 12 characters, not a character: 256 pieces make 3072
    // characters.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AppendStrings)->Arg(4)->Arg(256);

void BM_StdAppendStrings(benchmark::State& state)
{
    const std::string piece("knob-attack.");
    for (auto _ : state) {
        std::string s;
        for (int64_t i = 0; i < state.range(0); ++i)
            s.append(piece);
        benchmark::DoNotOptimize(s.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StdAppendStrings)->Arg(4)->Arg(256);

void BM_DecodeUtf8(benchmark::State& state)
{
    std::string text;
    // Argument 0 gives 64 * 4 = 256 bytes of pure ASCII; argument 1 gives 64 * 5 = 320 bytes, as
    // the euro sign takes three. The sizes differ, so compare bytes per second, not time per
    // iteration.
    for (int i = 0; i < 64; ++i)
        text += state.range(0) ? "ab\xE2\x82\xAC" : "abcd";
    for (auto _ : state) {
        CString s;
        s.assignUtf8(text.c_str());
        benchmark::DoNotOptimize(s.length());
    }
    state.SetBytesProcessed(state.iterations() * int64_t(text.size()));
}
BENCHMARK(BM_DecodeUtf8)->Arg(0)->Arg(1);

void BM_EncodeUtf8(benchmark::State& state)
{
    CString s;
    // One euro sign after 256 ASCII letters: 257 characters that encode to 259 bytes.
    s.assignUtf8(std::string(256, 'a').append("\xE2\x82\xAC").c_str());
    for (auto _ : state) {
        zel::CByteArray bytes = s.toUtf8();
        benchmark::DoNotOptimize(bytes.getData());
    }
}
BENCHMARK(BM_EncodeUtf8);

void BM_CompareMixedWidths(benchmark::State& state)
{
    CString narrow("ui.main.panel.knob-attack");
    CString wide(narrow);
    // Both hold the same text, so no early difference can end the comparison.
    wide.widen(wide.length());
    for (auto _ : state)
        benchmark::DoNotOptimize(CString::compare(narrow, wide));
}
BENCHMARK(BM_CompareMixedWidths);

void BM_CompareNarrow(benchmark::State& state)
{
    const CString a("ui.main.panel.knob-attack");
    // Differs from the other only in the last of 25 characters, so the common prefix is as long as
    // it can be.
    const CString b("ui.main.panel.knob-attach");
    for (auto _ : state)
        benchmark::DoNotOptimize(CString::compare(a, b));
}
BENCHMARK(BM_CompareNarrow);

void BM_StdCompare(benchmark::State& state)
{
    const std::string a("ui.main.panel.knob-attack");
    const std::string b("ui.main.panel.knob-attach");
    for (auto _ : state)
        benchmark::DoNotOptimize(a.compare(b));
}
BENCHMARK(BM_StdCompare);

void BM_ParseNumbers(benchmark::State& state)
{
    CString integer("0x7FFF1234"), real("-1234.5678e-2");
    // One iteration covers both parses, so the time is their sum.
    for (auto _ : state) {
        benchmark::DoNotOptimize(integer.parseInt(0));
        benchmark::DoNotOptimize(real.toDouble());
    }
}
BENCHMARK(BM_ParseNumbers);

void BM_FormatNumbers(benchmark::State& state)
{
    for (auto _ : state) {
        CString a = CString::fromInt(-123456);
        CString b = zel::formatFixedPoint(1234567, 4);
        benchmark::DoNotOptimize(a.narrowChars());
        benchmark::DoNotOptimize(b.narrowChars());
    }
}
BENCHMARK(BM_FormatNumbers);

} // namespace
