// The editor's image sets and fonts, which the shared tree names from the module's embedded data:
// loading the tree and making, setting up and running instances reads none of them; the first
// editor reads what it draws with, and editors opened beside it or after it read nothing more
// and draw the same. Of the fonts' glyph ranges beyond Latin-1, the editor reads those its texts
// need.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "CEditorViewKit.h"
#include "Other/CFont.h"
#include "Other/CImageSet.h"
#include "UI/CWindowRenderer.h"
#include "UI/Resources/CDeferredDataSet.h"
#include "UI/Resources/CFontObject.h"
#include "UI/Resources/CImageSetObject.h"
#include "UI/VST/CDocumentEditorRoot.h"
#include "support/CFakeWindowSystem.h"
#include "support/CRecordingConsole.h"

namespace zel {
namespace {

using namespace Steinberg;

std::unique_ptr<CWindowSystem> makePlainFakeSystem()
{
    return std::make_unique<test::CFakeWindowSystem>();
}

class EditorResources : public test::EditorViewTest {
protected:
    // One editor as a host has it: the view, attached into a window of the host's, with the
    // frame that serves its loop.
    struct COpened {
        IPlugView* view = nullptr;
        std::unique_ptr<test::CRecordingFrame> frame = std::make_unique<test::CRecordingFrame>();
    };

    void SetUp() override
    {
        readsBefore = CDeferredDataSet::getReadCount();
        EditorViewTest::SetUp();
        CDocumentEditorRoot::setDocumentName(nullptr);
        CDocumentEditorRoot::setWindowSystemMaker(&makePlainFakeSystem);
        CAudioWrapperVST3Editor::setRootBuilder(&CDocumentEditorRoot::build);
        makeWrapper();
    }
    void TearDown() override
    {
        for (COpened& opened : editors)
            close(opened);
        if (second != nullptr) {
            second->terminate();
            second->release();
        }
        CDocumentEditorRoot::setWindowSystemMaker(nullptr);
        EditorViewTest::TearDown();
    }

    // A host's set-up on stereo buses, switched on and off again (the editor shows the
    // channel layout).
    static void setUp(CAudioWrapperVST3* instance)
    {
        Vst::SpeakerArrangement ins[1] = {Vst::SpeakerArr::kStereo};
        Vst::SpeakerArrangement outs[1] = {Vst::SpeakerArr::kStereo};
        ASSERT_EQ(instance->setBusArrangements(ins, 1, outs, 1), kResultOk);
        Vst::ProcessSetup setup{Vst::kRealtime, Vst::kSample32, 512, 48000.0};
        ASSERT_EQ(instance->setupProcessing(setup), kResultOk);
        ASSERT_EQ(instance->setActive(true), kResultOk);
        ASSERT_EQ(instance->setActive(false), kResultOk);
    }

    int64_t reads() const { return CDeferredDataSet::getReadCount() - readsBefore; }

    // Opens an editor of the instance; false when it did not attach.
    bool open(CAudioWrapperVST3* instance, COpened& opened)
    {
        opened.view = instance->createView(Vst::ViewType::kEditor);
        if (opened.view == nullptr)
            return false;
        opened.view->setFrame(opened.frame.get());
        test::CRecordingConsole console;
        const bool attached = opened.view->attached(reinterpret_cast<void*>(uintptr_t(0x2a00001)),
                                                    kPlatformTypeX11EmbedWindowID) == kResultOk;
        EXPECT_TRUE(attached) << ::testing::PrintToString(console.lines());
        return attached;
    }
    // A tick of every open editor's loop (the process's timers run on whichever host loop the
    // main loop took), then the editor's main window painted whole, as 0xRRGGBB rows.
    std::vector<uint32_t> paint(COpened& opened)
    {
        for (COpened& any : editors)
            if (any.view != nullptr)
                any.frame->loop.advance(30);
        auto* root = dynamic_cast<CDocumentEditorRoot*>(static_cast<CAudioWrapperVST3Editor*>(opened.view)->getRoot());
        CWindowRenderer* main = root != nullptr ? root->getMainWindow() : nullptr;
        auto* fake = main != nullptr ? dynamic_cast<test::CFakeWindow*>(main->getPlatformWindow()) : nullptr;
        if (fake == nullptr || !test::paintWhole(fake) || fake->getMemorySurface() == nullptr)
            return {};
        int32_t width = 0, height = 0;
        return test::rgbRows(fake->getMemorySurface(), width, height);
    }
    // The editor shows what the audio side answers (the preset's name) a few ticks after it
    // opened: its pixels once they equal `want`, the last ones painted otherwise.
    std::vector<uint32_t> paintUntil(COpened& opened, const std::vector<uint32_t>& want)
    {
        std::vector<uint32_t> pixels;
        for (int tick = 0; tick < 20 && pixels != want; ++tick)
            pixels = paint(opened);
        return pixels;
    }
    static void close(COpened& opened)
    {
        if (opened.view == nullptr)
            return;
        opened.view->removed();
        opened.view->release();
        opened.view = nullptr;
    }

    int64_t readsBefore = 0;
    COpened editors[3];
    CAudioWrapperVST3* second = nullptr;
};

TEST_F(EditorResources, TheFirstEditorReadsTheImageSetsAndFontsAndLaterOnesReadNothing)
{
    // The product's shared tree is built, an instance made, set up and switched on: no image set
    // or font has been read.
    setUp(w);
    EXPECT_EQ(reads(), 0);
    auto* knob = dynamic_cast<CImageSetObject*>(shared->findObject(CString("is.knob2")));
    ASSERT_NE(knob, nullptr) << "the product's knob set";

    // The first editor reads them, from the embedded data.
    ASSERT_TRUE(open(w, editors[0]));
    std::vector<uint32_t> first;
    for (int tick = 0; tick < 4; ++tick)
        first = paint(editors[0]);
    ASSERT_FALSE(first.empty());
    const int64_t read = reads();
    EXPECT_GT(read, 0);
    ASSERT_NE(knob->getImageSet(), nullptr);
    EXPECT_GT(knob->getImageSet()->getImageCount(), 0);
    EXPECT_EQ(reads(), read) << "the knob set was among them";

    // A second instance's editor opened beside it reads nothing and draws the same.
    second = new CAudioWrapperVST3;
    ASSERT_EQ(second->initialize(static_cast<Vst::IHostApplication*>(&host)), kResultOk);
    setUp(second);
    ASSERT_TRUE(open(second, editors[1]));
    EXPECT_EQ(reads(), read);
    EXPECT_TRUE(paintUntil(editors[1], first) == first) << "the editor beside the first draws as the first";

    // The first closed and opened again, while the second stays: nothing read, the same pixels.
    close(editors[0]);
    ASSERT_TRUE(open(w, editors[2]));
    EXPECT_EQ(reads(), read);
    EXPECT_TRUE(paintUntil(editors[2], first) == first) << "the editor opened again draws as the first";

    // Every editor closed: the sets stay for the next one.
    close(editors[1]);
    close(editors[2]);
    EXPECT_EQ(knob->getImageSet() != nullptr, true);
    EXPECT_EQ(reads(), read);
}

// The editor's texts are Latin-1: the first editor reads no glyph range but the one of the
// ellipsis (a text cut short ends in it), and an editor after it reads none.
TEST_F(EditorResources, TheFirstEditorReadsOnlyTheGlyphRangesItsTextsNeed)
{
    setUp(w);
    ASSERT_TRUE(open(w, editors[0]));
    for (int tick = 0; tick < 4; ++tick)
        ASSERT_FALSE(paint(editors[0]).empty());

    // Every font of the product (asking reads the fonts the editor did not draw with, whole but
    // for their ranges).
    std::vector<CFont*> fonts;
    CObject* folder = shared->findObject(CString("shared::font"));
    ASSERT_NE(folder, nullptr);
    for (CObject* child : folder->children)
        if (auto* object = dynamic_cast<CFontObject*>(child))
            for (int32_t style = 0; style < CFontObject::styleCount; ++style)
                if (CFont* font = object->getFont(style))
                    fonts.push_back(font);
    ASSERT_EQ(fonts.size(), 12u);
    auto readRanges = [&fonts] {
        std::vector<std::pair<const CFont*, int32_t>> read;
        for (const CFont* font : fonts) {
            EXPECT_EQ(font->getImageBlockCount(), 9);
            for (int32_t i = 0; i < font->getImageBlockCount(); ++i)
                if (font->isImageBlockRead(i))
                    read.emplace_back(font, i);
        }
        return read;
    };
    const auto afterFirst = readRanges();
    for (const auto& [font, i] : afterFirst)
        EXPECT_TRUE(font->getImageBlockFirst(i) <= 0x2026 && font->getImageBlockLast(i) >= 0x2026)
            << "range " << font->getImageBlockFirst(i) << " .. " << font->getImageBlockLast(i) << " read";

    second = new CAudioWrapperVST3;
    ASSERT_EQ(second->initialize(static_cast<Vst::IHostApplication*>(&host)), kResultOk);
    setUp(second);
    ASSERT_TRUE(open(second, editors[1]));
    for (int tick = 0; tick < 4; ++tick)
        ASSERT_FALSE(paint(editors[1]).empty());
    EXPECT_EQ(readRanges(), afterFirst);
}

} // namespace
} // namespace zel
