// Rich text on the product's base font: wrapping a 400-paragraph list whole (as after a change of
// font, width or scale), re-wrapping one changed paragraph, preparing the visible lines of a
// scrolled list for drawing and drawing them, a caption line with its shadow at scale 2, and a
// paste of many short lines into an edit field (the goal: 100,000 lines of "ab" within 0.5 s).

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "BenchProduct.h"
#include "Core/CString.h"
#include "UI/CCaptionText.h"
#include "UI/CLinearBitmap.h"
#include "UI/CTextEditor.h"
#include "UI/CTextPainter.h"
#include "UI/Resources/CFontObject.h"
#include "support/CTestTextOwner.h"

namespace {

using namespace zel;

constexpr int32_t kParagraphs = 400;

CFontObject* baseFont()
{
    return dynamic_cast<CFontObject*>(bench::productDef("shared::font.base"));
}

CString paragraphText(int32_t i)
{
    const std::string text = "Item " + std::to_string(i) + " with [B]bold[/B], [C1]highlighted[/C1] and plain words"
                             + " that wrap over [I]two or three[/I] lines of the list";
    return CString(text.c_str());
}

// A left-aligned, wrapped list 300 pixels wide at scale s.
struct List {
    explicit List(double s)
    {
        owner.scale = s;
        owner.recordRequests = false;
        model.setOwner(&owner);
        bench::check(model.setFontObject(baseFont()));
        model.setAlignment(CTextWrapper::AlignLeft);
        model.setTextWrapped(true);
        model.setAvailableWidth(300.0 * s);
        for (int32_t i = 0; i < kParagraphs; ++i)
            model.addParagraph(paragraphText(i));
        model.updateLayout();
    }

    test::CTestTextOwner owner;
    CTextEditor model;
};

void BM_TextWrapAll(benchmark::State& state)
{
    List list(double(state.range(0)));
    for (auto _ : state) {
        list.model.invalidateMetrics();
        list.model.updateLayout();
    }
    state.SetItemsProcessed(state.iterations() * kParagraphs);
    state.counters["lines"] = double(list.model.getLines().getCount());
}
BENCHMARK(BM_TextWrapAll)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_TextRewrapOne(benchmark::State& state)
{
    List list(1.0);
    int32_t i = 0;
    for (auto _ : state) {
        i = (i + 37) % kParagraphs;
        list.model.setParagraphText(i, paragraphText(i + (state.iterations() & 1)));
        list.model.updateLayout();
    }
}
BENCHMARK(BM_TextRewrapOne)->Unit(benchmark::kMicrosecond);

// A 300 x 400 window onto the list, scrolled further each time.
void BM_TextPrepareAndDraw(benchmark::State& state)
{
    const double s = double(state.range(0));
    List list(s);
    CTextPainter painter;
    CTextPainter::Frame frame;
    frame.innerWidth = frame.clipWidth = 300.0 * s;
    frame.clipHeight = 400.0 * s;
    list.model.hoveredParagraph = 3;
    list.model.selectedParagraph = 5;
    double width = 0.0, height = 0.0;
    list.model.getTextSize(width, height);
    frame.innerHeight = height;
    CLinearBitmap sector;
    bench::check(sector.resize(int32_t(300 * s), int32_t(400 * s), true));
    double scroll = 0.0;
    for (auto _ : state) {
        scroll += 97.0 * s;
        if (scroll > height - frame.clipHeight)
            scroll = 0.0;
        frame.innerY = -scroll;
        painter.updateHighlightRects(list.model, frame);
        painter.prepareDraw(list.model, list.owner, frame);
        painter.draw(sector, 0, 0);
        benchmark::DoNotOptimize(sector.getPixels());
    }
    state.counters["lines"] = double(painter.getDrawLines().getCount());
}
BENCHMARK(BM_TextPrepareAndDraw)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_CaptionShadowed(benchmark::State& state)
{
    test::CTestTextOwner owner;
    owner.scale = 2.0;
    owner.recordRequests = false;
    CCaptionText caption;
    caption.owner = &owner;
    caption.fontObject = baseFont();
    caption.scale = 2.0;
    caption.text = CString("Attack Low 12.5 dB");
    caption.textColorIndex = 3;
    caption.shadowColorIndex = 1;
    caption.availableWidth = 400.0;
    caption.availableHeight = 40.0;
    caption.measure(caption.textWidth, caption.textHeight, false);
    CLinearBitmap sector;
    bench::check(sector.resize(400, 40, true));
    for (auto _ : state) {
        caption.draw();
        caption.drawImages(sector, 0, 0);
        benchmark::DoNotOptimize(sector.getPixels());
    }
}
BENCHMARK(BM_CaptionShadowed)->Unit(benchmark::kMicrosecond);

// A paste of n lines of "ab" into a one-paragraph edit field, laid out after it as the view does.
void BM_TextPasteLines(benchmark::State& state)
{
    std::string lines;
    for (int64_t i = 0; i < state.range(0); ++i)
        lines += "ab\n";
    const CString text(lines.c_str());
    test::CTestTextOwner owner;
    owner.recordRequests = false;
    for (auto _ : state) {
        state.PauseTiming();
        auto model = std::make_unique<CTextEditor>();
        model->setOwner(&owner);
        bench::check(model->setFontObject(baseFont()));
        model->setAlignment(CTextWrapper::AlignLeft);
        model->setAvailableWidth(300.0);
        model->addParagraph(CString(""));
        model->showCursor(false, false);
        owner.repaints.clear();
        state.ResumeTiming();
        model->pasteText(text);
        model->updateLayout();
        benchmark::DoNotOptimize(model->getLines().getCount());
        state.PauseTiming();
        state.counters["paragraphs"] = double(model->getParagraphCount());
        model.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TextPasteLines)->Arg(16000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
