/*
 * Turns paragraphs of marked-up text into lines of placed glyphs and inline images, with an offset
 * for each character and a position for each line. Setters and paragraph edits compute no layout:
 * they store the value and either mark a dirty flag or queue the paragraph's index. updateLayout
 * then wraps what needs it through CParagraphWrap, and placeLines stacks the finished lines, links
 * them and fills lineIndex and the text size. metricsDirty means wrapping again from scratch,
 * positionsDirty means the existing lines can simply be stacked again. Lines belong to their
 * paragraph, while lineIndex and the previous/next links merely point at them, so lineIndex is
 * emptied before lines are freed.
 */
#include "UI/CTextWrapper.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Core/CError.h"
#include "Core/CSystem.h"
#include "Other/CFont.h"
#include "Other/CImage.h"
#include "UI/CTextOwner.h"
#include "UI/Resources/CFontObject.h"
#include "UI/Resources/CImageSetObject.h"

namespace zel {

namespace {

constexpr double kMachineEpsilon = 2.2204460492503131e-16;

bool sameDouble(double a, double b) noexcept
{
    // The tolerance grows with the operands, so zero matches nothing but zero. A NaN compares as
    // different even from itself, so a setter given one marks the layout dirty again.
    return std::fabs(a - b) <= (std::fabs(a) + std::fabs(b)) * kMachineEpsilon;
}

// The switches of the markup; every paragraph starts with all of them off.
struct Style {
    bool bold = false;
    bool italic = false;
    bool c1 = false;
    bool c2 = false;
    bool superscript = false;

    int32_t fontSlot() const noexcept
    {
        // Superscript wins over the other two switches: with bold and superscript both on, the
        // superscript font is used, and bold shows again once "/SUP" is read.
        if (superscript)
            return CFontObject::superscript;
        if (bold)
            return italic ? CFontObject::boldItalic : CFontObject::bold;
        return italic ? CFontObject::italic : CFontObject::regular;
    }
    // C1 and C2 are separate switches with C2 on top, so in "[C1]a[C2]b[/C2]c" the characters get
    // the colors 1, 2 and 1.
    uint32_t colorIndex() const noexcept { return c2 ? 2u : (c1 ? 1u : 0u); }
};

// Applies a style tag; false for a text that is no style tag.
bool applyStyleTag(const CString& tag, Style& style)
{
    struct Entry {
        const char* on;
        const char* off;
        // A pointer to the member lets one loop serve every switch; a new tag pair needs a field
        // in Style and a row in the table.
        bool Style::*flag;
    };
    static const Entry entries[] = {
        {"B", "/B", &Style::bold},         {"I", "/I", &Style::italic},
        {"C1", "/C1", &Style::c1},         {"C2", "/C2", &Style::c2},
        {"SUP", "/SUP", &Style::superscript},
    };
    for (const Entry& e : entries) {
        if (tag == e.on) {
            style.*e.flag = true;
            return true;
        }
        if (tag == e.off) {
            style.*e.flag = false;
            return true;
        }
    }
    return false;
}

// An inline image tag's picture: "IMG=" set "#" image ":" state. Null when the picture cannot be
// found, and then the tag is shown as text.
CImage* findTagImage(const CString& tag, CString& state, bool& isSeparator)
{
    CPtrArray<CString> parts;
    // The first four characters are "IMG=", which the caller has already matched.
    tag.mid(4).split(parts, ':', true, true);
    if (parts.isEmpty())
        return nullptr;
    CPtrArray<CString> names;
    parts[0]->split(names, '#', true, true);
    if (names.isEmpty())
        return nullptr;
    const CString& setName = *names[0];
    const CString& imageName = names.getCount() > 1 ? *names[1] : CString::emptyString;
    CImage* image = CImageSetObject::findImage(setName, imageName, true);
    if (image == nullptr)
        return nullptr;
    // Written on success alone: an unresolved tag leaves the caller's state and separator flag as
    // they were.
    state = parts.getCount() > 1 ? *parts[1] : CString::emptyString;
    isSeparator = setName == "is.button" && imageName == "HR";
    return image;
}

} // namespace

double CTextWrapper::roundHalfAway(double v) noexcept
{
    // Halves move away from zero on both sides: 2.5 gives 3, and -2.5 gives -floor(3.0) = -3,
    // where floor(v + 0.5) would give -2.
    return v < 0.0 ? -std::floor(0.5 - v) : std::floor(v + 0.5);
}

int32_t CTextWrapper::snapToPixel(double v) noexcept
{
    // A width or scale that is not a number must not turn into an undefined conversion: such
    // positions land far outside every bitmap, where drawing clips them away.
    constexpr double limit = 1 << 30;
    // Rounding to 1/128 first lets a value a hair under a half still go up: 2.499 * 128 = 319.872
    // becomes 320, which is 2.5 and then 3.
    const double r = roundHalfAway(roundHalfAway(v * 128.0) / 128.0);
    // Written as a negated comparison so that a NaN, for which each comparison is false, takes
    // this branch too.
    if (!(r > -limit))
        return -(1 << 30);
    return r < limit ? int32_t(r) : (1 << 30);
}

CTextWrapper::CTextWrapper(CTextOwner* o)
    : owner(o)
{
}

CTextWrapper::~CTextWrapper()
{
    lineIndex.clear();
    changedParagraphs.clear();
    paragraphs.clear();
}

double CTextWrapper::getScale() const
{
    return owner != nullptr ? owner->getTextScale() : 1.0;
}

// ---- fonts and settings

CError* CTextWrapper::setFontObject(CFontObject* fontObject)
{
    if (fontObject == nullptr)
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CTextWrapper_setFontObject_Empty Font object is empty.");
    CFont* regular = fontObject->getFont(CFontObject::regular);
    for (int32_t style = 0; style < CFontObject::styleCount; ++style) {
        CFont* font = fontObject->getFont(style);
        // A style without a font of its own borrows the regular one. If that is missing as well
        // the slot stays null, and updateLayout holds back the full wrap until a regular font is
        // there.
        if (font == nullptr)
            font = regular;
        if (fonts[style] != font) {
            fonts[style] = font;
            metricsDirty = true;
        }
    }
    return nullptr;
}

void CTextWrapper::setTextWrapped(bool v)
{
    if (textWrapped != v) {
        textWrapped = v;
        metricsDirty = true;
    }
}

void CTextWrapper::setEllipsized(bool v)
{
    if (ellipsized != v) {
        ellipsized = v;
        metricsDirty = true;
    }
}

void CTextWrapper::setLineHeightModifier(double v)
{
    if (!sameDouble(lineHeightModifier, v)) {
        lineHeightModifier = v;
        positionsDirty = true;
    }
}

void CTextWrapper::setParagraphSpacing(double v)
{
    // Spacing enters the stacking of paragraphs and not the wrapping, so the lines can stay.
    if (!sameDouble(paragraphSpacing, v)) {
        paragraphSpacing = v;
        positionsDirty = true;
    }
}

void CTextWrapper::setAlignment(uint32_t v)
{
    // A line's x and its justified space are worked out while wrapping, so a new alignment needs a
    // new wrap and not just new positions.
    if (alignment != v) {
        alignment = v;
        metricsDirty = true;
    }
}

void CTextWrapper::setVerticalAlignment(uint32_t v)
{
    if (verticalAlignment != v) {
        verticalAlignment = v;
        metricsDirty = true;
    }
}

void CTextWrapper::setAvailableWidth(double v)
{
    if (!sameDouble(availableWidth, v)) {
        availableWidth = v;
        metricsDirty = true;
    }
}

void CTextWrapper::setAvailableHeight(double v)
{
    if (!sameDouble(availableHeight, v)) {
        availableHeight = v;
        // The height enters placement as the centring offset alone; otherwise storing it is
        // enough.
        if (verticalAlignment == VAlignCentre)
            metricsDirty = true;
    }
}

void CTextWrapper::setInsets(double left, double right, double top, double bottom)
{
    if (!sameDouble(insetLeft, left) || !sameDouble(insetRight, right) || !sameDouble(insetTop, top)
        || !sameDouble(insetBottom, bottom)) {
        insetLeft = left;
        insetRight = right;
        insetTop = top;
        insetBottom = bottom;
        metricsDirty = true;
    }
}

void CTextWrapper::setPassword(bool v)
{
    if (password != v) {
        password = v;
        metricsDirty = true;
    }
}

void CTextWrapper::setActivePrefix(const CString& prefix)
{
    if (activePrefix == prefix)
        return;
    activePrefix = prefix;
    // The prefix is put in front of the active paragraph's text during the wrap and never stored
    // in it, so that one paragraph is all that must be wrapped again.
    if (activeParagraph >= 0)
        queueChanged(activeParagraph);
}

// ---- paragraphs

void CTextWrapper::queueChanged(int32_t index)
{
    // A negative index stands for no active paragraph, so setActiveParagraph can pass its old and
    // new index without checking. An index past the end is dropped later by wrapParagraph.
    if (index < 0)
        return;
    for (int32_t queued : changedParagraphs)
        if (queued == index)
            return;
    changedParagraphs.add(index);
}

void CTextWrapper::renumberLines(int32_t from) noexcept
{
    for (int32_t p = from; p < paragraphs.getCount(); ++p)
        for (CTextLine* line : paragraphs[p]->lines)
            line->paragraphIndex = uint32_t(p);
}

const CTextParagraph& CTextWrapper::getParagraph(int32_t index) const noexcept
{
    // A bad index yields the shared empty paragraph, so callers get a valid reference without a
    // null check.
    return index >= 0 && index < paragraphs.getCount() ? *paragraphs[index] : emptyParagraph;
}

int32_t CTextWrapper::addParagraph(const CString& text)
{
    paragraphs.adopt(new CTextParagraph);
    const int32_t index = paragraphs.getCount() - 1;
    setParagraphText(index, text);
    return index;
}

void CTextWrapper::insertParagraph(int32_t index, const CString& text)
{
    const int32_t count = paragraphs.getCount();
    if (index < 0)
        index = 0;
    if (index > count)
        index = count;
    paragraphs.adopt(new CTextParagraph);
    CTextParagraph** items = paragraphs.data();
    CTextParagraph* added = items[count];
    // Only pointers move, so paragraphs are neither copied nor freed. With a, b, c and index 1,
    // the adopted N makes a b c N; the move gives a b b c, and the store below a N b c. The ranges
    // overlap, hence memmove.
    std::memmove(static_cast<void*>(items + index + 1), items + index, sizeof(CTextParagraph*) * size_t(count - index));
    items[index] = added;
    // Queued indexes follow their paragraphs, so the one re-wrapped is the one that changed.
    for (int32_t& queued : changedParagraphs)
        if (queued >= index)
            ++queued;
    // Must come after the queue has been shifted: the index queued here is already the final one
    // and would otherwise be raised by one.
    setParagraphText(index, text);
    // Starts after the new paragraph, which has no lines yet; wrapping numbers those itself.
    renumberLines(index + 1);
    positionsDirty = true;
}

void CTextWrapper::insertParagraphs(int32_t index, const CPtrArray<CString>& texts)
{
    const int32_t count = paragraphs.getCount();
    const int32_t added = texts.getCount();
    if (added == 0)
        return;
    index = std::clamp(index, 0, count);
    for (int32_t k = 0; k < added; ++k)
        paragraphs.adopt(new CTextParagraph);
    // Read after the last adopt, so that it addresses the array with the new slots in it.
    CTextParagraph** items = paragraphs.data();
    // The new paragraphs were added at the end; rotate them into place in one move.
    std::rotate(items + index, items + count, items + count + added);
    for (int32_t& queued : changedParagraphs)
        if (queued >= index)
            queued += added;
    // New paragraphs cannot be queued yet: no search for duplicates.
    for (int32_t k = 0; k < added; ++k) {
        assignParagraphText(*items[index + k], *texts[k]);
        changedParagraphs.add(index + k);
    }
    renumberLines(index + added);
    positionsDirty = true;
}

void CTextWrapper::setParagraphText(int32_t index, const CString& text)
{
    if (index < 0 || index >= paragraphs.getCount())
        return;
    assignParagraphText(*paragraphs[index], text);
    queueChanged(index);
}

void CTextWrapper::assignParagraphText(CTextParagraph& p, const CString& text)
{
    p.isDisabled = false;
    p.sourceText = text;
    p.text = text;
    // A leading "[N/A]" marks the paragraph as disabled and is cut from the shown text, while
    // sourceText keeps it. The length limit below applies after the cut: "[N/A]Print" with a limit
    // of 3 leaves "Pri". Markup characters count towards the limit, and a limit of 0 means none.
    if (text.length() >= 5 && text.mid(0, 5) == "[N/A]") {
        p.isDisabled = true;
        p.text = text.mid(5);
    }
    if (maxParagraphLength > 0 && uint32_t(p.text.length()) > maxParagraphLength)
        p.text = p.text.mid(0, int32_t(maxParagraphLength));
}

bool CTextWrapper::setParagraphTextIfChanged(int32_t index, const CString& text)
{
    if (index < 0 || index >= paragraphs.getCount())
        return false;
    if (paragraphs[index]->text == text)
        return false;
    setParagraphText(index, text);
    return true;
}

void CTextWrapper::removeParagraph(int32_t index)
{
    if (index < 0 || index >= paragraphs.getCount())
        return;
    // The line index points into the paragraph's lines; it is rebuilt before anyone reads it.
    lineIndex.clear();
    paragraphs.removeAt(index);
    // Walks backwards because removeAt moves later entries down. Removing paragraph 2 turns a
    // queue of 1, 2, 4 into 1, 3.
    for (int32_t i = changedParagraphs.getCount() - 1; i >= 0; --i) {
        if (changedParagraphs[i] == index)
            changedParagraphs.removeAt(i);
        else if (changedParagraphs[i] > index)
            --changedParagraphs[i];
    }
    renumberLines(index);
    // The surviving lines may still link to lines just freed; placeLines sets every previous and
    // next anew, so the links must not be followed before the next layout.
    positionsDirty = true;
}

void CTextWrapper::clearParagraphs()
{
    lineIndex.clear();
    paragraphs.clear();
    changedParagraphs.clear();
    positionsDirty = true;
    metricsDirty = true;
}

void CTextWrapper::setActiveParagraph(int32_t index)
{
    if (index == activeParagraph)
        return;
    // Both paragraphs change their wrapped text: the old one loses the active prefix and the new
    // one gains it.
    queueChanged(activeParagraph);
    queueChanged(index);
    activeParagraph = index;
    if (owner != nullptr)
        owner->queueTextLayout();
}

// ---- wrapping

namespace {

// One paragraph's wrap: its text read once from the start, tags and characters measured into the
// line being filled, which ends at a line break, at the last space or after the last "/" that
// fits (a path breaks between its folders, never inside a name), or before a character too wide
// for the line.
class CParagraphWrap {
public:
    // scale: the one the running layout pass read.
    CParagraphWrap(const CTextWrapper& wrapper, double scale, CTextParagraph& paragraph, int32_t index,
                   const CString& working)
        : w(wrapper)
        , paragraph(paragraph)
        , working(working)
        , index(index)
        , n(working.length())
        , s(scale)
        , A(wrapper.getAvailableWidth() - wrapper.getInsetLeft() - wrapper.getInsetRight())
        , lineShift(CTextWrapper::roundHalfAway(wrapper.getLineHeightModifier() * 0.5 * s))
        , glyphTop(std::ceil(wrapper.getAscent() + wrapper.getDescent()) - std::ceil(wrapper.getDescent()))
        , closeFrom(n)
        , lineHeight(working == CTextWrapper::separatorRowText ? 0.0 : wrapper.getAscent() + wrapper.getDescent())
    {
    }

    void run()
    {
        // An empty text still gets one line without characters, so the paragraph takes up the
        // height of a line of text.
        if (n == 0) {
            CTextLine* line = paragraph.lines.adopt(new CTextLine);
            line->naturalHeight = w.getAscent() + w.getDescent();
            line->paragraphIndex = uint32_t(index);
            line->x = alignedX(0.0);
            return;
        }
        int32_t i = 0;
        // Runs one step past the last character, where step sees a made-up line feed. The last
        // line is thus closed by the same path as the others, and a text ending in a line feed
        // gets an empty line after it.
        while (i <= n)
            i = step(i);
    }

private:
    // Where the line may break: a space (which goes), or after a "/" (which stays on the line),
    // with the line and the switches as they were there.
    struct Break {
        int32_t index = -1;
        double x = 0.0;
        double lineHeight = 0.0;
        double baselineOffset = 0.0;
        Style style;
        bool afterSlash = false;
    };

    // What the text holds at a position: a line end, a picture (a glyph or an inline image), or
    // nothing to show (a style tag, a control character); next is the position after it.
    struct Item {
        int32_t next = 0;
        bool lineEnd = false;
        CImage* image = nullptr;
        CString state;
        bool isSeparator = false;
        bool isGlyph = false;
    };

    double alignedX(double width) const
    {
        switch (w.getAlignment()) {
        case CTextWrapper::AlignLeft:
        case CTextWrapper::AlignJustify:
            return w.getInsetLeft();
        case CTextWrapper::AlignRight:
            return w.getAvailableWidth() - width - 2.0 * s - w.getInsetRight();
        default:
            // Every other alignment value centres: 100 available and a width of 40 give x = 30.
            return (w.getAvailableWidth() - width) * 0.5;
        }
    }

    // Reads the item at i and places it on the line; the position to read next.
    int32_t step(int32_t i)
    {
        const uint32_t code = i < n ? working.charAt(i) : 10u;
        if (code == 32) {
            ++spaceCount;
            // Recorded before the space is measured, so going back to this break gives the line as
            // it was without the space.
            lastBreak = Break{i, x, lineHeight, baselineOffset, style};
        }
        const Item item = readItem(i, code);
        if (item.lineEnd) {
            // endLine stores lineStart in the line it closes, so the new start may be set only
            // afterwards.
            endLine(false);
            lineStart = item.next;
            return item.next;
        }
        if (item.image == nullptr)
            return item.next;

        // measure may raise the line for an inline image; if that image then moves to the next
        // line, this line must get its old height back.
        const double lineHeightBefore = lineHeight;
        const double baselineOffsetBefore = baselineOffset;
        double imageHeight = 0.0;
        const double width = measure(item, i, imageHeight);
        const double lineX = x;
        // Characters are one unit apart, and right leaves out the gap after the last one. With
        // glyphs 9 wide and a wrap width of 100, the tenth starts at 90 and ends at 99, so it fits
        // although x is then 100; the eleventh would end at 109 and breaks the line.
        right = x + width;
        x += width + 1.0;

        if (w.isTextWrapped() && right > A) {
            int32_t resume = 0;
            if (breakLine(i, code, lineX, lineHeightBefore, baselineOffsetBefore, resume))
                return resume;
        }
        addCharacter(item, i, code, width, imageHeight);
        return item.next;
    }

    Item readItem(int32_t i, uint32_t code)
    {
        Item item;
        item.next = i + 1;
        bool literal = true;
        if (code == '[') {
            const int32_t close = closeAfter(i);
            if (close > i) {
                const CString tag = working.mid(i + 1, close - i - 1);
                // Reading a style tag changes the switches at once, so a tag that is read twice
                // must start from the switches saved at the break.
                if (applyStyleTag(tag, style)) {
                    literal = false;
                } else if (tag == "BR") {
                    item.lineEnd = true;
                    literal = false;
                } else if (wildcardMatch(tag, CString("IMG=*"))) {
                    item.image = findTagImage(tag, item.state, item.isSeparator);
                    // With no picture found, the "[" is shown as an ordinary character and reading
                    // goes on right behind it, so the rest of the tag appears as text too.
                    literal = item.image == nullptr;
                }
                if (!literal)
                    item.next = close + 1;
            }
        }
        if (literal) {
            if (code == 10) {
                item.lineEnd = true;
            } else if (code >= 32) {
                if (CFont* font = w.getFont(style.fontSlot())) {
                    // The character code is the image index in the font. A code without an image
                    // falls back to image 164 if the font has that many; with neither, the
                    // character is skipped and takes no width.
                    item.image = code < uint32_t(CImageSet::maxImageIndex) ? font->getImage(int32_t(code)) : nullptr;
                    if (item.image == nullptr && font->getImageCount() > 164)
                        item.image = font->getImage(164);
                }
                item.isGlyph = item.image != nullptr;
            }
        }
        return item;
    }

    // The first "]" at or after closeFrom (-1: none), so that a run of "[" without one is not
    // searched to its end at every character; a line read again moves the start back a little.
    int32_t closeAfter(int32_t q)
    {
        const int32_t from = q + 1;
        // Reading went back after a wrap: only the stretch from here to closeFrom is unknown. If
        // it holds no "]", the earlier answer stands. In "[[[[" the first call scans to the end
        // and keeps -1, and later calls moving forward return that without a search.
        if (from < closeFrom) {
            for (int32_t j = from; j < closeFrom; ++j)
                if (working.charAt(j) == ']') {
                    nextClose = j;
                    break;
                }
            closeFrom = from;
        } else if (nextClose >= 0 && nextClose < from) {
            nextClose = working.find(CString("]"), from);
            closeFrom = from;
        }
        return nextClose;
    }

    // The item's width; an inline image taller than the line raises it (imageHeight: its height).
    double measure(const Item& item, int32_t i, double& imageHeight)
    {
        const CImageLayer* layer = item.image->getLayerCount() > 0 ? item.image->getLayer(0) : nullptr;
        double width = 0.0;
        if (item.isGlyph) {
            if (layer != nullptr) {
                const double advance = layer->advance * s * layer->invScale;
                const bool last = i + 1 >= n || working.charAt(i + 1) == 10;
                // Widths are cut to whole units inside a line, but rounded before a line feed or
                // the end of the text: an advance of 7.6 counts 7 in the middle and 8 at the end.
                width = last ? CTextWrapper::roundHalfAway(advance) : std::floor(advance);
            }
        } else if (layer != nullptr) {
            // A separator keeps a width of zero, so it raises the line without pushing it past the
            // wrap width by its own size.
            if (!item.isSeparator)
                width = std::trunc(double(layer->originX + layer->width) * s * layer->invScale);
            imageHeight = double(layer->originY + layer->height) * s * layer->invScale;
            if (imageHeight > lineHeight) {
                lineHeight = imageHeight;
                // Lines up the middle of the capitals with the middle of the image. With a capital
                // height of 14, an ascent of 18 and an image 40 high, the offset is 7 + 20 - 18 =
                // 9: the baseline moves from 18 to 27, which is 7 below the image's middle at 20.
                baselineOffset = item.isSeparator ? 0.0 : w.getFontHeight() * 0.5 + imageHeight * 0.5 - w.getAscent();
            }
        }
        return width;
    }

    // Ends the line that the item at i (placed at lineX) runs out of; false when the line keeps
    // it. resume: where the reading goes on.
    bool breakLine(int32_t i, uint32_t code, double lineX, double lineHeightBefore, double baselineOffsetBefore,
                   int32_t& resume)
    {
        // k is the number of pending characters the line keeps. In "ab cd" with the d running
        // over, the space sits in slot 2, so "ab" stays and reading resumes at the c. In "a/bc"
        // the slot after the "/" is 2, so "a/" stays. A space in slot 0 is no break, as it would
        // leave an empty line.
        int32_t k = 0;
        if (code == 32)
            k = pending.getCount();
        else if (lastBreakSlot >= 1)
            k = lastBreakSlot;
        if (k == 0 && !pending.isEmpty()) {
            // A run with no space to break at that does not fit breaks before this
            // character, which starts the next line; a line holds one character at least.
            x = lineX;
            lineHeight = lineHeightBefore;
            baselineOffset = baselineOffsetBefore;
            endLine(true);
            lineStart = i;
            resume = i;
            return true;
        }
        if (k > 0) {
            pending.setCount(k);
            x = lastBreak.x;
            lineHeight = lastBreak.lineHeight;
            baselineOffset = lastBreak.baselineOffset;
            // The switches as they were at the break: the tags between it and here are read
            // again, and an end tag among them must not be lost.
            style = lastBreak.style;
            // step counted the space when it read it, but the space does not stay on the line;
            // left in, it would make the justified spaces too narrow. A "/" was never counted.
            if (!lastBreak.afterSlash)
                --spaceCount;
            endLine(true);
            lineStart = lastBreak.index + 1;
            resume = lineStart;
            return true;
        }
        // Reached with nothing pending: the item alone is wider than the line and is kept, since
        // moving it to the next line would repeat without end.
        return false;
    }

    void addCharacter(const Item& item, int32_t i, uint32_t code, double width, double imageHeight)
    {
        CTextChar& c = pending.addSlot();
        c = CTextChar{};
        c.colorIndex = style.colorIndex();
        c.image = item.image;
        c.width = width;
        c.isGlyph = item.isGlyph;
        c.isSeparator = item.isSeparator;
        c.isSpace = code == 32 && item.isGlyph;
        if (c.isSpace)
            lastBreakSlot = pending.getCount() - 1;
        if (code == '/' && item.isGlyph) {
            lastBreakSlot = pending.getCount();
            // Here x already includes the "/", so the restored line ends behind it, unlike the
            // break at a space.
            lastBreak = Break{i, x, lineHeight, baselineOffset, style, true};
        }
        // Counts in the working text, with the active prefix and the markup included, not in the
        // paragraph's stored text.
        c.sourceIndex = uint32_t(i);
        c.shiftY = lineShift;
        if (item.isGlyph) {
            c.shiftY += (style.superscript ? -0.5 * w.getFontHeight() : 0.0) + glyphTop;
        } else {
            if (!item.state.isEmpty()) {
                // An image read again after a break adds its state a second time. Entries are only
                // appended during a wrap, so the indexes held by characters already placed stay
                // right.
                paragraph.imageStates.add(item.state);
                c.stateIndex = paragraph.imageStates.getCount() - 1;
                c.hasNoState = false;
            }
            // Centres the image on the height of a text line; a taller one gets a negative shift.
            if (!item.isSeparator)
                c.shiftY += (w.getAscent() + w.getDescent()) * 0.5 - imageHeight * 0.5;
        }
    }

    void endLine(bool byWrap)
    {
        // Must run before the line is filled, because it rewrites both pending and x. The 1.0 is
        // the gap after the last character, which does not count against the width.
        if (w.isEllipsized() && !w.isTextWrapped() && x - 1.0 > A && !pending.isEmpty())
            ellipsize();
        CTextLine* line = paragraph.lines.adopt(new CTextLine);
        line->characters = pending;
        line->naturalHeight = lineHeight;
        line->startIndex = uint32_t(lineStart);
        line->width = x;
        line->baselineOffset = baselineOffset;
        line->paragraphIndex = uint32_t(index);
        if (!line->holdsSeparator()) {
            line->x = alignedX(x);
            // Lines ended by a line break or by the end of the text are not stretched. With a
            // width of 100, x at 88 and 3 spaces, each space grows by 4.
            if (w.getAlignment() == CTextWrapper::AlignJustify && byWrap && spaceCount > 0)
                line->justifySpace = (A - x) / double(spaceCount);
        }
        // Resets the line but not the style: switches run on from line to line until the paragraph
        // ends. lastBreak may keep old values, since a slot of -1 stops it from being used.
        pending.clear();
        lastBreakSlot = -1;
        lineHeight = w.getAscent() + w.getDescent();
        baselineOffset = 0.0;
        spaceCount = 0;
        x = 0.0;
        right = 0.0;
    }

    void ellipsize()
    {
        // The characters that fit with the ellipsis after them; its glyph, or three full stops
        // in a font without one.
        CFont* font = w.getFont(CFontObject::regular);
        if (font == nullptr)
            return;
        CImage* dots = 0x2026u < uint32_t(CImageSet::maxImageIndex) ? font->getImage(int32_t(0x2026)) : nullptr;
        const int32_t dotCount = dots != nullptr ? 1 : 3;
        if (dots == nullptr)
            dots = font->getImage(int32_t('.'));
        const CImageLayer* layer = dots != nullptr && dots->getLayerCount() > 0 ? dots->getLayer(0) : nullptr;
        if (layer == nullptr)
            return;
        const double dotWidth = std::floor(layer->advance * s * layer->invScale);
        const double tail = dotCount * (dotWidth + 1.0);
        int32_t keep = pending.getCount();
        double width = x;
        // With a limit of 50, eight glyphs of 9 (x = 80) and one ellipsis of 9, the tail is 10;
        // characters go until 40 + 10 - 1 = 49 fits, which keeps four. In a very narrow line none
        // remain and the ellipsis stands alone.
        while (keep > 0 && width + tail - 1.0 > A) {
            --keep;
            width -= pending[keep].width + 1.0;
        }
        // No space before the ellipsis.
        while (keep > 0 && pending[keep - 1].isSpace) {
            --keep;
            width -= pending[keep].width + 1.0;
        }
        // The ellipsis takes the source position of the first character it replaces.
        const uint32_t at = keep < pending.getCount() ? pending[keep].sourceIndex : uint32_t(n);
        // A copy, as the slots change below. It hands the last kept character's color and vertical
        // shift to the ellipsis.
        const CTextChar model = keep > 0 ? pending[keep - 1] : CTextChar{};
        pending.setCount(keep);
        for (int32_t d = 0; d < dotCount; ++d) {
            CTextChar& c = pending.addSlot();
            c = model;
            c.image = dots;
            c.width = dotWidth;
            c.isGlyph = true;
            c.isSpace = false;
            c.isSeparator = false;
            c.sourceIndex = at;
            if (keep == 0)
                c.shiftY = lineShift + glyphTop;
            width += dotWidth + 1.0;
        }
        x = width;
    }

    const CTextWrapper& w;
    CTextParagraph& paragraph;
    // A reference: the caller's string must live until run has returned.
    const CString& working;
    const int32_t index;
    const int32_t n;
    const double s;
    // The width the lines wrap at: the available one less the insets.
    const double A;
    // Half the extra line height, rounded as in placeLines, which adds it above and below: a
    // modifier of 3 at scale 1 gives 2 here and 4 in the line's height.
    const double lineShift;
    // The rounded line height less the rounded descent: an ascent of 12.3 and a descent of 3.2
    // give 16 - 4 = 12.
    const double glyphTop;
    // The first "]" at or after closeFrom, as closeAfter found it.
    int32_t closeFrom;
    int32_t nextClose = -1;

    // The line being filled.
    CArray<CTextChar> pending;
    Style style;
    Break lastBreak;
    double x = 0.0;
    double right = 0.0;
    // Starts at 0 when the whole text is separatorRowText, so that the picture alone sets the
    // height of such a row.
    double lineHeight;
    double baselineOffset = 0.0;
    int32_t spaceCount = 0;
    int32_t lineStart = 0;
    // How many pending characters the line keeps when it breaks at lastBreak (the slot of its
    // space, or the one after its "/"), kept as characters are added: a search back through the
    // line at every character past the width would cost the square of a long run.
    int32_t lastBreakSlot = -1;
};

} // namespace

void CTextWrapper::wrapParagraph(int32_t index)
{
    if (index < 0 || index >= paragraphs.getCount())
        return;
    CTextParagraph& paragraph = *paragraphs[index];
    paragraph.imageStates.clear();
    paragraph.lines.clear();
    // The lines it pointed at have just been freed; placeLines fills it again, which the flag
    // below makes sure of.
    lineIndex.clear();
    positionsDirty = true;
    // With less than one unit to wrap in, the paragraph keeps no lines and gets a height of 0.
    if (textWrapped && availableWidth - insetLeft - insetRight < 1.0)
        return;

    CString working = paragraph.text;
    // One star per character keeps source positions in step with the text, and since markup is
    // masked too, no tag takes effect. The active prefix is added afterwards and therefore stays
    // readable.
    if (password) {
        const int32_t n = working.length();
        working = CString();
        for (int32_t i = 0; i < n; ++i)
            working.appendChar('*');
    }
    if (index == activeParagraph && !activePrefix.isEmpty())
        working = CString::concat(activePrefix, working);
    CParagraphWrap(*this, wrapScale, paragraph, index, working).run();
}

// ---- layout

void CTextWrapper::updateLayout()
{
    while (paragraphs.isEmpty() && !allowNoParagraphs)
        addParagraph(CString::emptyString);

    const double s = getScale();
    const bool scaleChanged = !sameDouble(s, layoutScale);
    CFont* regular = fonts[CFontObject::regular];
    // wrapParagraph hands this to the wrap, so it must be set before the first call below.
    wrapScale = s;
    // Without a regular font metricsDirty stays set, so the full wrap is made up for once a font
    // arrives.
    if ((metricsDirty || scaleChanged) && regular != nullptr) {
        metricsDirty = false;
        ascent = regular->ascent * s * 0.9998;
        descent = regular->descent * s;
        fontHeight = regular->capitalHeight * s;
        for (int32_t i = 0; i < paragraphs.getCount(); ++i)
            wrapParagraph(i);
    } else {
        for (int32_t i = 0; i < changedParagraphs.getCount(); ++i)
            wrapParagraph(changedParagraphs[i]);
    }
    // A full wrap has covered the queued paragraphs as well, so the queue is emptied on both
    // paths.
    changedParagraphs.clear();

    if (positionsDirty || scaleChanged)
        placeLines(s);
}

void CTextWrapper::placeLines(double s)
{
    positionsDirty = false;
    layoutScale = s;
    lineIndex.clear();
    textWidth = 0.0;
    double y = 0.0;
    const double m = roundHalfAway(lineHeightModifier * 0.5 * s);
    CTextLine* previous = nullptr;
    for (int32_t i = 0; i < paragraphs.getCount(); ++i) {
        CTextParagraph& p = *paragraphs[i];
        // Taken before the spacing is added, so startY includes the gap above the paragraph. After
        // a first paragraph 20 high with a spacing of 6 at scale 1, the second has startY 20 and
        // its lines begin at 26, the value getBandTop returns.
        p.startY = y;
        p.height = 0.0;
        if (i > 0)
            y += paragraphSpacing * s;
        for (CTextLine* line : p.lines) {
            const double t = line->naturalHeight + 2.0 * m;
            // Lines take whole heights and the text is centred in the rounding: a natural height
            // of 17.3 with m = 1 gives 19.3, a height of 20 and a shift of 0.35.
            line->height = std::ceil(t);
            line->y = y + (line->height - t) * 0.5;
            // The chain runs across paragraph borders, so the last line of one leads to the first
            // of the next.
            line->previous = previous;
            if (previous != nullptr)
                previous->next = line;
            previous = line;
            lineIndex.add(line);
            y += line->height;
            p.height += line->height;
            if (line->width > textWidth)
                textWidth = line->width;
        }
    }
    if (previous != nullptr)
        previous->next = nullptr;
    // Without any line the text still reports the height of one line of the font.
    textHeight = lineIndex.isEmpty() ? ascent + descent : y;

    if (verticalAlignment == VAlignCentre && !paragraphs.isEmpty()) {
        // Becomes negative when the text is taller than the space, so it sticks out equally above
        // and below.
        const double offset = (availableHeight - textHeight) * 0.5;
        for (CTextParagraph* p : paragraphs) {
            p->startY += offset;
            for (CTextLine* line : p->lines)
                line->y += offset;
        }
    }
}

double CTextWrapper::getBandTop(int32_t index) const noexcept
{
    if (index < 0 || index >= paragraphs.getCount())
        return 0.0;
    const double top = paragraphs[index]->startY;
    return index > 0 ? top + paragraphSpacing * layoutScale : top;
}

void CTextWrapper::getTextSize(double& width, double& height)
{
    // Brings pending edits into the layout first, so the size returned matches the current text.
    updateLayout();
    width = textWidth;
    height = textHeight;
}

void CTextWrapper::dumpLayout(CPtrArray<CString>& out)
{
    CFont* regular = fonts[CFontObject::regular];
    if (regular == nullptr)
        return;
    // Rounds to whole hundredths before formatting: 3.14159 is passed on as 314 with two decimals.
    auto num = [](double v) { return formatFixedPoint(int64_t(roundHalfAway(v * 100.0)), 2); };
    auto line = [&](const char* a, const CString& b) { out.add(CString::concatFromCStr(a, b)); };
    const double s = getScale();
    // Worked out from the font directly, because updateLayout, which sets the stored metrics, runs
    // further down.
    line("FontAscent ", num(regular->ascent * s * 0.9998));
    line("FontDescent ", num(regular->descent * s));
    line("FontHeight ", num(regular->capitalHeight * s));
    CString modifier = CString::concatFromCStr("LineHeightModifier ",
                                               num(2.0 * roundHalfAway(lineHeightModifier * 0.5 * s)));
    modifier = CString::concat(CString::concat(modifier, " (original "), num(lineHeightModifier));
    modifier = CString::concat(CString::concat(CString::concat(modifier, ", winscale "), num(s)), ")");
    out.add(modifier);

    updateLayout();
    line("TextSize ", CString::concat(CString::concat(num(textWidth), " x "), num(textHeight)));
    line("AvailableHeight ", num(availableHeight));
    // Repeats the offset placeLines has already added to the positions printed below; it must not
    // be added to them again.
    line("AlignOffsetY ",
         num(verticalAlignment == VAlignCentre ? (availableHeight - textHeight) * 0.5 : 0.0));
    for (int32_t p = 0; p < paragraphs.getCount(); ++p) {
        const CTextParagraph& paragraph = *paragraphs[p];
        const CString pName = CString::concat(CString::concatFromCStr("Paragraph[", CString::fromInt(p)), "]");
        line("", CString::concat(CString::concat(pName, ".StartY "), num(paragraph.startY)));
        for (int32_t l = 0; l < paragraph.lines.getCount(); ++l) {
            const CTextLine& textLine = *paragraph.lines[l];
            const CString lName =
                CString::concat(CString::concat(CString::concat(pName, ".Line["), CString::fromInt(l)), "]");
            line("", CString::concat(CString::concat(lName, ".StartY "), num(textLine.y)));
            line("", CString::concat(CString::concat(lName, ".Height "), num(textLine.height)));
            for (int32_t c = 0; c < textLine.characters.getCount(); ++c) {
                const CString cName =
                    CString::concat(CString::concat(CString::concat(lName, ".Char["), CString::fromInt(c)), "]");
                line("", CString::concat(CString::concat(cName, ".ShiftY "), num(textLine.characters[c].shiftY)));
            }
        }
    }
}

} // namespace zel
