// The first read of the user banks while many pending copies wait (windows that each added a bank
// while another program held the settings lock): the copies merged into the list in place, as the
// lists read them now, beside the merge of each copy into the whole list (tests/support's
// sequentialPendingMerge), in one run. Prints the time of each, their ratio, and the time per
// copy, which stays flat where the merge is linear.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "Audio/CAudioPreset.h"
#include "Audio/CAudioPresetBank.h"
#include "Core/Application/CAppGlobals.h"
#include "Core/CAppData.h"
#include "Core/CError.h"
#include "UI/CUserBanks.h"
#include "support/CAppStoresScope.h"
#include "support/CSequentialPendingMerge.h"

namespace {

using namespace zel;

void addPreset(CAudioPresetBank* bank, const char* name)
{
    CAudioPreset* preset = bank->addPreset();
    preset->setName(CString(name));
    preset->findOrInsertEntry("OutGain")->assign("\0\0\0\0", 4);
}

// The stored list (one bank of one preset) and the copies of that many windows that read it
// before any copy was kept, each adding a bank of one preset of its own.
void keepCopies(int copies)
{
    CUserBanks first;
    first.setItem(false, CString("shared-banks"));
    first.addBank(0, false, CString("Before"));
    addPreset(first.getBank(0), "DRV:a");
    if (CError* e = first.save(1))
        releaseError(e);
    std::vector<std::unique_ptr<CUserBanks>> windows;
    for (int k = 0; k < copies; ++k) {
        windows.push_back(std::make_unique<CUserBanks>());
        windows.back()->setItem(false, CString("shared-banks"));
        releaseError(windows.back()->load(true));
    }
    for (int k = 0; k < copies; ++k) {
        CUserBanks& window = *windows[size_t(k)];
        window.addBank(0, false, CString(("Held " + std::to_string(k)).c_str()));
        addPreset(window.getBank(1), "DRV:x");
        releaseError(window.keepPending());
    }
}

double seconds(const std::chrono::steady_clock::time_point& since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// A window's first read of the banks with the copies (new), and the same read with the copies
// merged one after another into the whole list (old; left out past maxOld copies, where it takes
// minutes).
void BM_FirstReadWithPendingCopies(benchmark::State& state)
{
    const int copies = int(state.range(0));
    const int maxOld = int(state.range(1));
    test::CAppStoresScope stores;
    keepCopies(copies);
    CAppData& store = *CAppGlobals::getAppDataLocal();
    double inPlace = 0;
    double oneAfterAnother = 0;
    int32_t banks = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        CUserBanks window;
        window.setItem(false, CString("shared-banks"));
        releaseError(window.load(true));
        inPlace = seconds(start);
        banks = window.getCount();
        if (copies <= maxOld) {
            start = std::chrono::steady_clock::now();
            CByteArray bytes;
            store.loadData(CString("shared-banks"), bytes, CAudioPresetBank::listContainerId, true);
            CPtrArray<CAudioPresetBank> merged;
            releaseError(CUserBanks::readList(bytes, merged));
            CUserBanks::giveIdentities(merged, &bytes);
            std::vector<std::string> result;
            CUserBanks::bankStreams(merged, result);
            test::sequentialPendingMerge(store, CString("shared-banks"), merged, result);
            oneAfterAnother = seconds(start);
            if (merged.getCount() != banks)
                state.SkipWithError("the two merges made lists of different lengths");
        }
    }
    state.counters["banks"] = banks;
    state.counters["in_place_s"] = inPlace;
    state.counters["in_place_us_per_copy"] = inPlace * 1e6 / copies;
    if (copies <= maxOld) {
        state.counters["one_after_another_s"] = oneAfterAnother;
        state.counters["one_after_another_us_per_copy"] = oneAfterAnother * 1e6 / copies;
        state.counters["ratio"] = oneAfterAnother / inPlace;
    }
}

} // namespace

BENCHMARK(BM_FirstReadWithPendingCopies)
    ->Args({300, 3000})
    ->Args({1000, 3000})
    ->Args({3000, 3000})
    ->Args({10000, 3000})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
