#pragma once

#include <cstdint>

#include "Core/CPtrArray.h"
#include "Core/CString.h"
#include "Core/CTarget.h"
#include "UI/CTextOwner.h"
#include "UI/CView.h"

namespace zel {

class CAttrValue;
class CClassDescriptor;
class CImage;
class CTextEditor;
class CValueList;

// The editor's text element (tag "ui:textview"): labels, lists and edit fields. Its paragraphs
// come from "title", or from a value list named by "text-source"; the view owns the text model
// (CTextEditor) and forwards its text attributes to it.
//
// So far the model side: attributes, title, font, value-list sources, the list height limit and
// tab groups. Drawing, pointer and key events, edit boxes, dynamic lists and the compact size and
// scrolling come with the view's drawing operations and the editing engine.
class CTextView : public CView, public CTextOwner {
public:
    CTextView();
    ~CTextView() override;

    CError* init() override;
    CError* initChilds() override;
    // Leaves the tab group before the view goes.
    void detachFromParent() override;

    // ---- virtual operations added to the view's, in schema order
    virtual CError* attrFontName(CAttrValue* value);
    virtual CError* attrIsParagraphHoverable(CAttrValue* value);
    virtual CError* attrIsParagraphSelectable(CAttrValue* value);
    virtual CError* attrIsTextWrapped(CAttrValue* value);
    virtual CError* attrLineHeightModifier(CAttrValue* value);
    virtual CError* attrMaxTextHeight(CAttrValue* value);
    virtual CError* attrParagraphHoverColor(CAttrValue* value);
    virtual CError* attrParagraphSelectColor(CAttrValue* value);
    virtual CError* attrParagraphSelectTextColor(CAttrValue* value);
    virtual CError* attrParagraphSpacing(CAttrValue* value);
    virtual CError* attrTextAlignment(CAttrValue* value);
    virtual CError* attrTextAlignmentV(CAttrValue* value);
    virtual CError* attrTextColor(CAttrValue* value);
    virtual CError* attrTextColor1(CAttrValue* value);
    virtual CError* attrTextColor2(CAttrValue* value);
    virtual CError* attrTitle(CAttrValue* value);
    virtual CError* onTextSourceUpdate();
    // Recomputes the text's size after its paragraphs changed; so far it lays the text out.
    virtual CError* updateTextSize();

    static void declareAttributes(CClassDescriptor* descriptor);

    // Rebuilds the paragraphs from the text source with the fewest changes.
    CError* updateTextSource();

    CTextEditor* getEditor() const noexcept { return editor; }
    const CString& getFontName() const noexcept { return fontName; }
    // ".tab-group-value-list-" and the group name with "." and "#" as "--"; empty without a group.
    const CString& getTabGroupPath() const noexcept { return tabGroupPath; }
    double getMaxTextHeight() const noexcept { return maxTextHeight; }
    bool hasNoItems() const noexcept { return noItems; }
    // Colour names 0 to 5: paragraph hover, paragraph select, selected text, text, C1, C2.
    const CString& getColorName(int32_t index) const noexcept;

    // ---- CTextOwner
    double getTextScale() const override;
    void queueTextLayout() override;
    void invalidateTextRect(double x, double y, double width, double height) override;
    const CColor* getColorByIndex(int32_t index) override;
    bool isDefaultColor(const CColor* color) const override;
    CDynamicPalette* getPalette() override;
    void queueImageDraw(CLayerPaintSource& out, CImageLayer* layer, const CColor* color, double opacity) override;

    static constexpr int32_t colorNameCount = 6;

private:
    CError* setColorName(int32_t index, CAttrValue* value);
    CError* joinTabGroup();
    // The item text of a source value: cut before the last separator when one is set.
    CString cutAtSeparator(const CString& value) const;

    CTextEditor* editor = nullptr;
    double disabledParagraphOpacity = 0.0;
    CImage* removeGlyph = nullptr;
    CString fontName;
    bool isTextWrapped = false;
    bool noItems = false;
    int32_t maxParagraphLength = 0;
    double maxTextHeight = 0.0;
    CString separator;
    CString tabGroupPath;
    CTarget<CValueList*> valueListSource;
    CPtrArray<CString> sourceValues;
    CString title;
    CString colorNames[colorNameCount];
};

} // namespace zel
