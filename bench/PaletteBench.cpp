// Opening the editor's palette from the product's embedded defaults, the palette and swatches as
// the editor document declares them (taken out of it by the product's palette tool): with the
// embedded palette cache (every table read, none built) and without it (every table built from
// L*a*b*). The palette's own "Dynamic palette init time" lines are printed for each run.

#include <benchmark/benchmark.h>

#include <cstdio>

#include "Core/CAppData.h"
#include "Core/CByteArray.h"
#include "Core/CClassDescriptor.h"
#include "Core/CConsole.h"
#include "Core/CCreatorRegistry.h"
#include "Core/CError.h"
#include "Core/CObject.h"
#include "Core/CObjectContext.h"
#include "Core/CResourceMap.h"
#include "Core/CResourceRow.h"
#include "Core/CXMLData.h"
#include "UI/PaletteCreatorRows.h"
#include "UI/CColorSwatch.h"
#include "UI/CDynamicColor.h"
#include "UI/CDynamicPalette.h"
#include "UI/CUIParam.h"
#include "UI/CValueList.h"
#include "support/CAppStoresScope.h"

namespace zel {
extern const CResourceRow productResourceTable[];
extern const CResourceRow paletteDocumentTable[];
}

namespace {

using namespace zel;

// Shows only the palette's timing lines.
class CTimingConsole : public CConsole {
public:
    void restart() override {}
    void write(const char* text) override
    {
        if (std::string(text).rfind("Dynamic palette init time", 0) == 0)
            std::printf("%s\n", text);
    }
};

void setUp()
{
    static const bool done = [] {
        CResourceMap::loadTable(productResourceTable);
        CResourceMap::loadTable(paletteDocumentTable);
        CObject::declareAttributes(&CClassDescriptor::getDefault());
        if (CError* e = CCreatorRegistry::registerTable(paletteCreatorRows()))
            printErrorsAndRelease(e);
        return true;
    }();
    (void)done;
}

void openPalette(benchmark::State& state, bool withCache)
{
    setUp();
    test::CAppStoresScope stores;
    static const CString cacheItem("ui-palette-cache");
    if (!withCache)
        CAppGlobals::getAppDataLocal()->saveData(cacheItem, CByteArray(), 0, CDynamicPalette::cacheContainerId);
    CTimingConsole console;
    CConsole* previous = consoleObject.exchange(&console);
    std::printf("%s embedded cache:\n", withCache ? "With" : "Without");
    for (auto _ : state) {
        CObject* root = new CObject;
        root->initRoot(new CObjectContext);
        CObject* doc = nullptr;
        CError* e = root->addChild(doc, CString("content"), CString("doc"), false);
        if (e == nullptr)
            e = loadXMLData(doc, CString("PaletteDocument.xml"), true);
        if (e != nullptr) {
            state.SkipWithError(joinErrors(e).narrowChars());
            releaseError(e);
            root->destroy();
            break; // no timing calls after an error
        }
        state.PauseTiming();
        root->destroy();
        // Destruction saved the cache of a palette that built; keep the next run cold.
        if (!withCache)
            CAppGlobals::getAppDataLocal()->saveData(cacheItem, CByteArray(), 0, CDynamicPalette::cacheContainerId);
        state.ResumeTiming();
    }
    consoleObject.store(previous);
}

void BM_PaletteOpenWithCache(benchmark::State& state) { openPalette(state, true); }
void BM_PaletteOpenWithoutCache(benchmark::State& state) { openPalette(state, false); }

BENCHMARK(BM_PaletteOpenWithCache)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_PaletteOpenWithoutCache)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
