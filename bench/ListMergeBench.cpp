// The merge of two processes' edits of one bank, at 8,000 presets: the match found by identity
// beside the whole table of common lengths the merge first used, and the merge into a list in
// place beside the whole list built anew, in time and in the most memory held at once during
// the call.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "Core/CListMerge.h"
#include "support/CQuadraticListMatch.h"
#include "support/CWholeListMerge.h"

namespace {

std::atomic<int64_t> heldBytes{0};
std::atomic<int64_t> peakBytes{0};

void* counted(std::size_t size)
{
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr)
        throw std::bad_alloc();
    const int64_t held = heldBytes.fetch_add(int64_t(malloc_usable_size(p))) + int64_t(malloc_usable_size(p));
    for (int64_t peak = peakBytes.load(); held > peak && !peakBytes.compare_exchange_weak(peak, held);) {
    }
    return p;
}

void released(void* p) noexcept
{
    if (p == nullptr)
        return;
    heldBytes.fetch_sub(int64_t(malloc_usable_size(p)));
    std::free(p);
}

} // namespace

void* operator new(std::size_t size) { return counted(size); }
void* operator new[](std::size_t size) { return counted(size); }
void operator delete(void* p) noexcept { released(p); }
void operator delete[](void* p) noexcept { released(p); }
void operator delete(void* p, std::size_t) noexcept { released(p); }
void operator delete[](void* p, std::size_t) noexcept { released(p); }

namespace {

using Items = zel::CListMerge::Items;

// A preset as the bank stores it: its name and forty settings, about 400 bytes, each distinct.
std::string preset(int k, char edit = 0)
{
    std::string bytes = "DRV:Preset " + std::to_string(k);
    for (int e = 0; e < 40; ++e)
        bytes += "|P" + std::to_string(e) + "=" + std::to_string((k * 31 + e * 7) % 1000);
    if (edit != 0)
        bytes += edit;
    return bytes;
}

// The base, and two processes' edits of it that reach from its first presets to its last, so
// that the common ends leave almost all of it to match: ours changed the first and the last and
// added one; theirs removed the second and added two.
struct CBankEdits {
    Items base, ours, theirs;
    explicit CBankEdits(int presets)
    {
        for (int k = 0; k < presets; ++k)
            base.push_back(preset(k));
        ours = base;
        ours.front() = preset(0, '\'');
        ours.back() = preset(presets - 1, '\'');
        ours.insert(ours.begin() + presets / 2, preset(presets, 'o'));
        theirs = base;
        theirs.erase(theirs.begin() + 1);
        theirs.insert(theirs.begin() + presets / 3, preset(presets + 1, 't'));
        theirs.push_back(preset(presets + 2, 't'));
    }
};

template <class Run>
void measure(benchmark::State& state, Run run)
{
    const CBankEdits edits(int(state.range(0)));
    int64_t peak = 0;
    for (auto _ : state) {
        const int64_t before = heldBytes.load();
        peakBytes.store(before);
        benchmark::DoNotOptimize(run(edits));
        peak = std::max(peak, peakBytes.load() - before);
    }
    state.counters["peak_MB"] = double(peak) / (1024.0 * 1024.0);
}

// The match of each side to the base, as the merge makes it twice.
void BM_MatchByIdentity(benchmark::State& state)
{
    measure(state, [](const CBankEdits& e) { return zel::CListMerge::match(e.base, e.theirs); });
}

void BM_MatchFullTable(benchmark::State& state)
{
    measure(state, [](const CBankEdits& e) { return zel::test::quadraticListMatch(e.base, e.theirs); });
}

// The whole merge of the bank's presets, two matches and the placing: into a list in place, and
// with the merged list built anew as the merge was first made (the tests' copy).
void BM_Merge(benchmark::State& state)
{
    measure(state, [](const CBankEdits& e) { return zel::CListMerge::merge(e.base, e.ours, e.theirs); });
}

void BM_MergeWholeList(benchmark::State& state)
{
    measure(state, [](const CBankEdits& e) { return zel::test::wholeListMerge(e.base, e.ours, e.theirs); });
}

} // namespace

BENCHMARK(BM_MatchByIdentity)->Arg(1000)->Arg(8000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatchFullTable)->Arg(1000)->Arg(8000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Merge)->Arg(1000)->Arg(8000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MergeWholeList)->Arg(1000)->Arg(8000)->Unit(benchmark::kMillisecond);
