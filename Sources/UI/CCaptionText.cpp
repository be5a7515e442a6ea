/*
 * Lays out and paints one line of glyphs and inline images. readItem splits the text into items;
 * measure adds up their widths and runPass places them, both flooring a glyph's advance except at
 * the end of the text. The caller stores measure's result in textWidth and textHeight before draw,
 * since runPass aligns by those fields. draw fills drawRecords in one or more passes, and
 * drawImages later paints the records into a sector without reading the text again.
 */
#include "UI/CCaptionText.h"

#include <cmath>

#include "Core/CByteArray.h"
#include "Core/CConsole.h"
#include "Other/CFont.h"
#include "Other/CImage.h"
#include "UI/CDynamicPalette.h"
#include "UI/CLinearBitmap.h"
#include "UI/CTextOwner.h"
#include "UI/CTextWrapper.h"
#include "UI/Resources/CFontObject.h"
#include "UI/Resources/CImageSetObject.h"

namespace zel {

namespace {

CFont* regularFont(const CFontObject* fontObject)
{
    return fontObject != nullptr ? fontObject->getFont(CFontObject::regular) : nullptr;
}

} // namespace

// A '[' opens a tag, so that character is never drawn as a glyph. For "[IMG=icons#knob:Hover]" at
// index 0 the '#' is at 10 and the ':' at 15, which gives set "icons", image "knob", state "Hover"
// and last 21. Callers go on at last + 1.
CImageLayer* CCaptionText::readItem(int32_t i, CString& state, bool& isImage, int32_t& last) const
{
    state = CString();
    isImage = false;
    last = i;
    const int32_t n = text.length();
    const uint32_t code = text.charAt(i);
    if (code != '[') {
        CFont* font = regularFont(fontObject);
        if (font == nullptr)
            return nullptr;
        // A code without an image of its own falls back to image 164 if the font has that many. An
        // item that still has no layer is skipped and takes no width.
        CImage* image = code < uint32_t(CImageSet::maxImageIndex) ? font->getImage(int32_t(code)) : nullptr;
        if (image == nullptr && font->getImageCount() >= 165)
            image = font->getImage(164);
        return image != nullptr && image->getLayerCount() > 0 ? image->getLayer(0) : nullptr;
    }
    const int32_t close = text.find(CString("]"), i + 1);
    const int32_t hash = text.find(CString("#"), i + 1);
    if (close > i && text.mid(i + 1, 4) == "IMG=" && hash > i && hash < close) {
        const CString setName = text.mid(i + 5, hash - i - 5);
        const int32_t colon = text.find(CString(":"), hash + 1);
        // A ':' behind the closing bracket belongs to later text: the name then ends at the
        // bracket and the state is "Text".
        const int32_t nameEnd = colon > hash && colon < close ? colon : close;
        const CString imageName = text.mid(hash + 1, nameEnd - hash - 1);
        state = nameEnd == colon ? text.mid(colon + 1, close - colon - 1) : CString("Text");
        isImage = true;
        last = close;
        CImage* image = CImageSetObject::findImage(setName, imageName, true);
        return image != nullptr && image->getLayerCount() > 0 ? image->getLayer(0) : nullptr;
    }
    // Any other tag is skipped up to its bracket, or to the end of the text when it has none.
    last = close > i ? close : n - 1;
    return nullptr;
}

void CCaptionText::measure(double& width, double& height, bool fineRounding)
{
    width = 0.0;
    height = 0.0;
    CFont* font = regularFont(fontObject);
    if (font == nullptr || text.isEmpty())
        return;
    const double s = scale;
    height = (font->ascent + font->descent) * s;
    const int32_t n = text.length();
    CString state;
    for (int32_t i = 0; i < n; ++i) {
        bool isImage = false;
        int32_t last = i;
        CImageLayer* layer = readItem(i, state, isImage, last);
        if (layer != nullptr) {
            if (isImage) {
                width += CTextWrapper::roundHalfAway(double(layer->originX + layer->width) * s * layer->invScale);
                // An image taller than the font's line raises the height; a lower one leaves it
                // alone.
                const double h = double(layer->originY + layer->height) * s * layer->invScale;
                if (h > height)
                    height = h;
            } else {
                // An advance of 7 at scale 1.5 and invScale 1 is 10.5: it counts 10 inside the
                // line and 11 at its end, or 10.5 there with fine rounding.
                const double advance = s * layer->advance * layer->invScale;
                if (last == n - 1)
                    width += fineRounding ? CTextWrapper::roundHalfAway(advance * 1000.0) / 1000.0
                                          : CTextWrapper::roundHalfAway(advance);
                else
                    width += std::floor(advance);
            }
        }
        i = last;
    }
}

bool CCaptionText::draw()
{
    if (fontObject == nullptr)
        return false;
    // Cleared before the check for empty text, so that a caption whose text was removed paints
    // nothing.
    drawRecords.clear();
    if (text.isEmpty())
        return true;
    if (shadowColorIndex != -1 && owner != nullptr) {
        const CColor* shadow = owner->getColorByIndex(shadowColorIndex);
        static const int32_t unit[4][2] = {{-1, 0}, {0, -1}, {1, 0}, {0, 1}};
        for (const auto& d : unit)
            runPass(double(d[0]), double(d[1]), shadow);
        // One diagonal pass per whole pixel of scale; a scale that is no sane number gets none.
        const double passes = CTextWrapper::roundHalfAway(scale);
        const int32_t n = passes >= 1.0 && passes <= 16.0 ? int32_t(passes) : 0;
        for (int32_t k = 1; k <= n; ++k) {
            // Scale 2 gives two passes, at 0.75 and 1.5; the last one lies three quarters of the
            // scale away.
            const double d = scale * 0.75 * double(k) / double(n);
            runPass(d, d, shadow);
        }
    }
    // The text pass comes last because records are painted in order and the text has to cover its
    // shadow.
    runPass(0.0, 0.0, nullptr);
    return true;
}

// Adds a record for each item that has a layer, shifted by (dx, dy). A forced colour replaces the
// text colour and the images' state colours alike.
void CCaptionText::runPass(double dx, double dy, const CColor* forced)
{
    CFont* font = regularFont(fontObject);
    const double s = scale;
    double penX = x;
    if (alignmentH == 1)
        penX += availableWidth - textWidth - rightSideGap * s - rightInset;
    else if (alignmentH == 0)
        penX += std::max(0.0, (availableWidth - textWidth) * 0.5);
    penX += dx;
    double lineTop = y;
    if (alignmentV == 1)
        lineTop += availableHeight - textHeight;
    else if (alignmentV == 0)
        lineTop += (availableHeight - textHeight) * 0.5;
    const double a = font != nullptr ? font->ascent * s : 0.0;
    const double d = font != nullptr ? font->descent * s : 0.0;
    // Splits the height beyond ascent and descent evenly: with a text height of 20, ascent 12 and
    // descent 4 the baseline is 14 below the line's top.
    const int32_t baselineY = CTextWrapper::snapToPixel(lineTop + dy + a + (textHeight - a - d) * 0.5);

    // Malformed tags are reported by the text pass only, once each.
    const bool report = forced == nullptr;
    const int32_t n = text.length();
    CString state;
    CDynamicPalette* palette = owner != nullptr ? owner->getPalette() : nullptr;
    for (int32_t i = 0; i < n; ++i) {
        bool isImage = false;
        int32_t last = i;
        CImageLayer* layer = readItem(i, state, isImage, last);
        if (layer == nullptr && !isImage && text.charAt(i) == '[' && report) {
            const CByteArray bytes = CString::concatFromCStr("Errors in caption: ", text).toUtf8();
            consolePrint(reinterpret_cast<const char*>(bytes.getData()), true);
        }
        const int32_t itemStart = i;
        i = last;
        if (layer == nullptr)
            continue;
        const CColor* color = forced;
        if (color == nullptr) {
            // An image state other than "Text" names a palette colour; glyphs and other images
            // take the owner's text colour.
            if (isImage && !state.isEmpty() && !(state == "Text"))
                color = palette != nullptr ? palette->findColor(state, 0.0) : nullptr;
            else if (owner != nullptr)
                color = owner->getColorByIndex(textColorIndex);
        }
        DrawRecord& record = drawRecords.addSlot();
        record = DrawRecord{};
        record.pixelX = CTextWrapper::snapToPixel(penX);
        double advance = 0.0;
        if (isImage) {
            const double h = double(layer->originY + layer->height) * s * layer->invScale;
            // Images are centred in the box itself, whatever alignmentV and the baseline are.
            record.pixelY = CTextWrapper::snapToPixel(y + availableHeight * 0.5 - h * 0.5);
            advance = CTextWrapper::roundHalfAway(double(layer->originX + layer->width) * s * layer->invScale);
        } else {
            record.pixelY = baselineY;
            const double v = s * layer->advance * layer->invScale;
            advance = itemStart == n - 1 ? CTextWrapper::roundHalfAway(v) : std::floor(v);
        }
        if (owner != nullptr)
            owner->queueImageDraw(record.layer, layer, color, 1.0);
        penX += advance;
    }
}

void CCaptionText::drawImages(CLinearBitmap& sector, int32_t sectorX, int32_t sectorY) const
{
    // Records hold window pixels: x 300 in a sector starting at 256 is drawn at 44.
    for (const DrawRecord& record : drawRecords)
        sector.drawLayer(record.layer, record.pixelX - sectorX, record.pixelY - sectorY, sector.getBounds());
}

} // namespace zel
