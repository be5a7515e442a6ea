#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CTarget.h"
#include "UI/Controls/CPicture.h"

namespace zel {

class CCaption;
class CValueList;

// The ring of value captions a hovered knob shows around itself (tag "ui:knob-labels"): the
// texts of the child value list ".scale" at evenly spaced points of the knob's range, clockwise
// from the lower left over the top to the lower right (0.7 of a turn), over an optional
// background picture. With "use-small-circles" only every third value has a caption and the
// picture is not drawn. Main thread only, apart from drawing.
class CKnobLabels : public CPicture {
public:
    CKnobLabels();
    ~CKnobLabels() override;

    CError* init() override;
    CError* initChilds() override;
    CError* handleViewAreaUpdate(const double* total, const double* clip) override;
    bool prepareDraw() override;
    void draw(CSector* sector) override;

    // Handler of "scale-values-change": titles and layout again.
    virtual CError* refresh();

    // The angle of value position a (0 to 1) in radians, 0 pointing right, growing clockwise
    // on the screen (y down).
    static double angleOf(double a);

    const CArray<CCaption*>& getCaptions() const noexcept { return captions; }

    static void declareAttributes(CClassDescriptor* descriptor);

    // The typed references as bound, for the class's contract to be checked.
    const CTarget<CValueList*>& getValuesReference() const noexcept { return values; }

private:
    CError* updateLabels();

    bool titlesDirty = false;
    double centerX = 0.0;
    double centerY = 0.0;
    CArray<CCaption*> captions; // children; an entry may be null
    double labelRadius = 0.0;
    CTarget<CValueList*> values;
    bool useSmallCircles = false;
};

} // namespace zel
