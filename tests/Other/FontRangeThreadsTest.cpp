#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Core/CMemoryReader.h"
#include "Core/CWriteSeqBuffer.h"
#include "Other/CFont.h"

namespace zel {
namespace {

// A font of 'A' and three glyph ranges of a few glyphs each, written and read back, so that every
// range is still packed.
std::string rangedFontBytes()
{
    CFont font;
    auto glyph = [](int32_t code) {
        CImage* image = new CImage;
        std::vector<uint8_t> pixels(size_t(4 + code % 5) * 6, uint8_t(code));
        CImageLayer* layer = image->addLayer();
        layer->setInfo(0, 4 + code % 5, 6, 0, -6, 0, 0, 0, 1, -1, pixels.data(), 8, 2.0, 9.0);
        layer->isEncoded = 0;
        layer->data.assign(pixels.data(), int32_t(pixels.size()));
        return image;
    };
    font.setImage('A', glyph('A'));
    for (const int32_t first : {0x100, 0x370, 0x400}) {
        EXPECT_TRUE(font.addImageBlock(first, first + 0x7F));
        for (int32_t code = first; code < first + 40; code += 3)
            font.setImage(code, glyph(code));
    }
    CWriteSeqBuffer out;
    EXPECT_EQ(font.write(&out), nullptr);
    std::string bytes(size_t(out.getSize()), '\0');
    out.copyToBuffer(bytes.data());
    return bytes;
}

// Painting threads (several editors, render workers) asking for glyphs of ranges nobody has read
// yet: each range is read once, and every thread gets the glyphs written, whole.
TEST(FontRangeThreads, SixteenThreadsAskingForUnreadRangesAllGetTheirGlyphs)
{
    const std::string bytes = rangedFontBytes();
    static constexpr int32_t kFirsts[] = {0x100, 0x370, 0x400};
    for (int32_t round = 0; round < 4; ++round) {
        CFont font;
        CMemoryReader in(bytes.data(), int32_t(bytes.size()));
        ASSERT_EQ(font.read(&in), nullptr);
        constexpr int32_t kThreads = 16;
        std::atomic<int32_t> ready{0};
        std::atomic<int32_t> wrong{0};
        std::vector<std::thread> threads;
        for (int32_t t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                ready.fetch_add(1);
                while (ready.load() < kThreads)
                    std::this_thread::yield();
                // Each thread walks the ranges from another one, so that reads and lookups cross.
                for (int32_t k = 0; k < 3; ++k) {
                    const int32_t first = kFirsts[(t + k + round) % 3];
                    for (int32_t code = first; code < first + 40; ++code) {
                        const CImage* image = font.getImage(code);
                        const bool expected = (code - first) % 3 == 0;
                        if ((image != nullptr) != expected
                            || (image != nullptr
                                && (image->getLayer(0)->width != 4 + code % 5
                                    || image->getLayer(0)->getPixelBytes()[0] != uint8_t(code))))
                            wrong.fetch_add(1);
                    }
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_EQ(wrong.load(), 0);
        for (int32_t i = 0; i < font.getImageBlockCount(); ++i)
            EXPECT_TRUE(font.isImageBlockRead(i));
    }
}

} // namespace
} // namespace zel
