#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CPtrArray.h"
#include "Core/CString.h"
#include "Core/CZelMemAllocator.h"
#include "UI/CTextLine.h"
#include "UI/CTextParagraph.h"

namespace zel {

class CError;
class CFont;
class CFontObject;
class CImage;
class CTextOwner;

// The text model behind a text view: its paragraphs, their rich-text markup wrapped into lines
// of glyphs and inline images, and the fonts and scaled metrics this needs. Layout is lazy: the
// setters mark what is stale, and updateLayout, run by every reader, re-wraps and re-places only
// that. All lengths are device pixels at the owner's window scale. Main thread only.
class CTextWrapper : public CZelMemAllocator {
public:
    enum Alignment : uint32_t { AlignCentre = 0, AlignLeft = 1, AlignRight = 2, AlignJustify = 3 };
    enum VerticalAlignment : uint32_t { VAlignCentre = 0, VAlignTop = 1 };

    // The one paragraph text that is a separator row.
    static constexpr const char* separatorRowText = "[IMG=is.button#HR:Action]";

    explicit CTextWrapper(CTextOwner* owner = nullptr);
    ~CTextWrapper();
    CTextWrapper(const CTextWrapper&) = delete;
    CTextWrapper& operator=(const CTextWrapper&) = delete;

    // ---- fonts and settings
    // Takes the object's five style fonts; a style it lacks takes its regular font. Without a
    // font object nothing changes and the error says so.
    CError* setFontObject(CFontObject* fontObject);
    CFont* getFont(int32_t style) const noexcept { return style >= 0 && style < 5 ? fonts[style] : nullptr; }
    void setTextWrapped(bool v);
    void setLineHeightModifier(double v);
    void setParagraphSpacing(double v);
    void setAlignment(uint32_t v);
    void setVerticalAlignment(uint32_t v);
    void setAvailableWidth(double v);
    void setAvailableHeight(double v);
    void setInsets(double left, double right, double top, double bottom);
    void setPassword(bool v);
    // A line of an unwrapped text too wide for the available width ends in an ellipsis at the
    // last character that fits, in place of running out of the view.
    void setEllipsized(bool v);
    void setAllowNoParagraphs(bool v) noexcept { allowNoParagraphs = v; }
    void setMaxParagraphLength(uint32_t n) noexcept { maxParagraphLength = n; }
    void setActivePrefix(const CString& prefix);
    void setOwner(CTextOwner* o) noexcept { owner = o; }

    bool isTextWrapped() const noexcept { return textWrapped; }
    bool isEllipsized() const noexcept { return ellipsized; }
    double getLineHeightModifier() const noexcept { return lineHeightModifier; }
    double getParagraphSpacing() const noexcept { return paragraphSpacing; }
    uint32_t getAlignment() const noexcept { return alignment; }
    uint32_t getVerticalAlignment() const noexcept { return verticalAlignment; }
    double getAvailableWidth() const noexcept { return availableWidth; }
    double getAvailableHeight() const noexcept { return availableHeight; }
    double getInsetLeft() const noexcept { return insetLeft; }
    double getInsetRight() const noexcept { return insetRight; }
    double getInsetTop() const noexcept { return insetTop; }
    double getInsetBottom() const noexcept { return insetBottom; }
    CTextOwner* getOwner() const noexcept { return owner; }

    // ---- paragraphs
    int32_t addParagraph(const CString& text);
    void insertParagraph(int32_t index, const CString& text);
    // The texts as paragraphs from index on, in one move of the paragraphs after them: a paste
    // of many lines costs time in proportion to its text, not to lines times paragraphs.
    void insertParagraphs(int32_t index, const CPtrArray<CString>& texts);
    // Sets the source and display text; "[N/A]" in front marks the paragraph disabled and is
    // not shown. Out-of-range indexes change nothing.
    void setParagraphText(int32_t index, const CString& text);
    // False for an out-of-range index or a display text that is the same already.
    bool setParagraphTextIfChanged(int32_t index, const CString& text);
    void removeParagraph(int32_t index);
    void clearParagraphs();
    void invalidateMetrics() noexcept { metricsDirty = true; }
    // The paragraph shown with the active prefix; -1 for none.
    void setActiveParagraph(int32_t index);
    int32_t getActiveParagraph() const noexcept { return activeParagraph; }

    int32_t getParagraphCount() const noexcept { return paragraphs.getCount(); }
    // The top of a paragraph's lines: its start lies at the gap of the paragraph spacing above
    // it, its text that much lower. Hover and selection bands, repaints and the remove glyph
    // span the lines, from here down the paragraph's height. Valid after the layout.
    double getBandTop(int32_t index) const noexcept;
    // The empty paragraph for an index out of range. Does not lay out.
    const CTextParagraph& getParagraph(int32_t index) const noexcept;

    // ---- layout
    void updateLayout();
    void getTextSize(double& width, double& height);
    // Lines in order from the top, after updateLayout.
    const CArray<CTextLine*>& getLines() const noexcept { return lineIndex; }
    double getAscent() const noexcept { return ascent; }
    double getDescent() const noexcept { return descent; }
    double getFontHeight() const noexcept { return fontHeight; }
    double getLayoutScale() const noexcept { return layoutScale; }
    // Appends the layout dump, one line a string; nothing without a regular font.
    void dumpLayout(CPtrArray<CString>& out);

    // Rebuilds the lines of one paragraph; the layout pass runs it with the metrics up to date.
    void wrapParagraph(int32_t index);

    // Doubles to integers as everywhere in the editor: half away from zero.
    static double roundHalfAway(double v) noexcept;
    // A drawing position: snapped to 1/128 pixel, then rounded half away from zero; held within
    // +-2^30, NaN to the low end.
    static int32_t snapToPixel(double v) noexcept;

protected:
    double getScale() const;

    double insetLeft = 0.0;
    double insetRight = 0.0;
    double insetTop = 0.0;
    double insetBottom = 0.0;
    // Every line, ordered by its top (the lines' order); rebuilt by the position pass.
    CArray<CTextLine*> lineIndex;
    uint32_t maxParagraphLength = 0;
    CTextOwner* owner = nullptr;
    int32_t activeParagraph = -1;
    CString activePrefix;
    double availableHeight = 0.0;
    CTextParagraph emptyParagraph;
    CFont* fonts[5] = {};
    bool positionsDirty = true;
    bool allowNoParagraphs = false;
    bool password = false;
    bool textWrapped = false;
    bool ellipsized = false;
    double layoutScale = 0.0;
    double lineHeightModifier = 0.0;
    double ascent = 0.0;
    double descent = 0.0;
    double fontHeight = 0.0;
    bool metricsDirty = true;
    double paragraphSpacing = 0.0;
    CPtrArray<CTextParagraph> paragraphs;
    uint32_t alignment = AlignCentre;
    uint32_t verticalAlignment = VAlignTop;
    double textHeight = 0.0;
    double textWidth = 0.0;
    CArray<int32_t> changedParagraphs;
    double availableWidth = 0.0;

private:
    void queueChanged(int32_t index);
    void assignParagraphText(CTextParagraph& p, const CString& text);
    void renumberLines(int32_t from) noexcept;
    void placeLines(double s);
    // The scale that wrapParagraph measures with: the one the running layout pass read.
    double wrapScale = 1.0;
};

} // namespace zel
