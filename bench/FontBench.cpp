// What the product's fonts cost the first editor: reading the nine fonts from the module's data
// with the glyphs of a Latin-1 text, and a glyph range read when a text first needs it.

#include <benchmark/benchmark.h>

#include <string>

#include "Core/CError.h"
#include "Core/CResourceMap.h"
#include "Core/CResourceRow.h"
#include "Core/CString.h"
#include "Other/CFont.h"

namespace zel {
extern const CResourceRow productResourceTable[];
}

namespace {

using namespace zel;

void loadProductResources()
{
    static const bool loaded = [] {
        CResourceMap::loadTable(productResourceTable);
        return true;
    }();
    (void)loaded;
}

const char* const kFontFiles[] = {"base", "base_b", "small", "micro", "micro-sm", "micro-sm2",
                                  "compact", "compact-small", "title"};

CString fontResource(const char* name)
{
    return CString((std::string("../../../Gfx/Fonts/") + name + ".fnt").c_str());
}

// The nine product fonts read from the module's data, and the glyphs of a Latin-1 text looked up
// in each: what the editor's first paint pays for its fonts.
void BM_ProductFontsRead(benchmark::State& state)
{
    loadProductResources();
    for (auto _ : state) {
        for (const char* name : kFontFiles) {
            CFont font;
            if (CError* error = font.loadResource(fontResource(name))) {
                releaseError(error);
                state.SkipWithError("a product font does not read");
                return;
            }
            for (const char* p = "Attack 12.5 ms, Sustain -3.0 dB"; *p != 0; ++p)
                benchmark::DoNotOptimize(font.getImage(int32_t(uint8_t(*p))));
        }
    }
}
BENCHMARK(BM_ProductFontsRead)->Unit(benchmark::kMillisecond);

// A text's first character of a block the font has not read yet (Cyrillic, the largest block),
// in a font read fresh: the font's read and that block's, against the read alone.
void BM_GlyphRangeFirstUse(benchmark::State& state)
{
    loadProductResources();
    const bool withRange = state.range(0) != 0;
    for (auto _ : state) {
        CFont font;
        if (CError* error = font.loadResource(fontResource("base"))) {
            releaseError(error);
            state.SkipWithError("the font does not read");
            return;
        }
        benchmark::DoNotOptimize(font.getImage('A'));
        if (withRange)
            benchmark::DoNotOptimize(font.getImage(0x0416));
    }
}
BENCHMARK(BM_GlyphRangeFirstUse)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace
