#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CTarget.h"
#include "Core/CTreeMap.h"
#include "UI/CDragInfo.h"
#include "UI/CUIParamMultiChange.h"
#include "UI/CView.h"

namespace zel {

class CAudioInterfaceClient;
class CGlobalSettings;
class CUIParam;

// Where drags, wheel steps, scale gestures and resets become new values of a UI parameter
// ("ui:ui-param-controller"). Controls pass raw input (fine flag, direction, wheel delta, which
// elements); the controller applies the law of motion in normalised values, makes every write of
// one gesture one undo entry, mirrors the change into the active channel groups while its group
// mode is on, and with "update-fps" collects the writes until its timer ticks. A view that
// draws nothing, the child ".ui-param-controller" of its control. Main thread only.
class CUIParamController : public CView {
public:
    static constexpr int32_t kModeScale = 0;
    static constexpr int32_t kModeShift = 1;
    static constexpr int32_t kModeSet = 2;

    CUIParamController();
    ~CUIParamController() override;

    CError* init() override;

    // ---- handlers of the schema, in slot order
    virtual CError* attrUpdateFps(CAttrValue* value);
    virtual CError* onAdvanceScale(CAttrMap* params);
    virtual CError* onAdvanceShift(CAttrMap* params);
    virtual CError* onFinishScale();
    virtual CError* onFinishShift();
    virtual CError* onScale(CAttrMap* params);
    virtual CError* onStartScale(CAttrMap* params);
    virtual CError* onStartShift(CAttrMap* params);
    virtual CError* onUpdateTimer();

    static void declareAttributes(CClassDescriptor* descriptor);

    // ---- what the controls call. first or count -1: every element.
    CError* beginDrag(int32_t mode, int32_t first, int32_t count, CUIParamController* masterController,
                      bool overrideOrientation, bool vertical);
    CError* updateDrag(bool fine, bool invert, bool rangeGuard);
    CError* endDrag();
    CError* setAllValues(double value);
    CError* wheelStep(int32_t first, int32_t count, bool fine, double delta);
    CError* resetValues(int32_t first, int32_t count);
    CError* scaleValues(int32_t first, int32_t count, double scale);
    // While a change is open, another UI parameter joins the gesture's one undo entry.
    void addToMultiChange(CUIParam* param);

    // The element count "all" stands for; the normalised and plain value of one element at the
    // value index in the current group.
    int32_t getAllElementCount();
    double getNormValue(int32_t element);
    double getPlainValue(int32_t element);

    // The UI parameter driven, found on first use; null while "ui-param" names none.
    CUIParam* getUIParam();
    bool isDragging() const noexcept { return dragging; }
    bool isChangeOpen() const noexcept { return changeOpen; }
    int32_t getMode() const noexcept { return mode; }
    int32_t getDraggedCount() const noexcept { return draggedCount; }
    double getDragFactor() const noexcept { return dragInfo.valueScale; }
    void setDragFactor(double factor) noexcept { dragInfo.valueScale = factor; }
    const CArray<int32_t>& getActiveGroups() const noexcept { return activeGroups; }
    CObject* getTimer() const noexcept { return timer; }
    CUIParamMultiChange& getMultiChange() noexcept { return multiChange; }
    CDragInfo& getDragInfo() noexcept { return dragInfo; }

    // Switched by the multi-change display: writes go to every active group while on.
    bool groupMode = false;

    // The typed references as bound, for the class's contract to be checked.
    const CTarget<CUIParamController*>& getForcedMasterReference() const noexcept { return forcedMaster; }
    const CTarget<CGlobalSettings*>& getGlobalSettingsReference() const noexcept { return globalSettings; }
    const CTarget<CAudioInterfaceClient*>& getInterfaceClientReference() const noexcept { return interfaceClient; }

private:
    void resolveTargets();
    // The run of elements a (first, count) pair stands for.
    void resolveRun(int32_t& first, int32_t& count);
    double getAxisValue();
    void rebuildActiveGroups();
    // The first write of a gesture opens its change; nothing when it is open.
    void openChange();
    void setElementValue(int32_t element, double value);
    // A drag result made fit to be written: whole plain steps, the parameter's range.
    double shapeValue(double value);
    bool isDiscrete(int32_t valueIndex);
    void writeOrDefer(int32_t element, double value);
    CError* setTimerRate(int32_t fps);
    CError* showScaleReadout();

    double axisValue = 0.5;
    int32_t mode = 0;
    CTreeMap<uint32_t, double> deferredValues;
    CDragInfo dragInfo;
    CArray<double> startValues;
    int32_t draggedCount = 0;
    int32_t firstElement = 0;
    CTarget<CUIParamController*> forcedMaster;
    CTarget<CGlobalSettings*> globalSettings;
    CTarget<CAudioInterfaceClient*> interfaceClient;
    bool isAxisZero = false;
    bool changeOpen = false;
    bool dragging = false;
    bool wrapCursor = false;
    bool minMaxEnabled = false;
    int32_t valueIndex = 0;
    bool useFirstElementReset = false;
    bool isVertical = false;
    bool dragVertical = false;
    CUIParamController* master = nullptr;
    CArray<int32_t> activeGroups;
    CUIParamMultiChange multiChange;
    CObject* scaleReadout = nullptr;
    double sensitivity = 0.0;
    CUIParam* uiParam = nullptr;
    CUIParam* countParam = nullptr;
    CObject* timer = nullptr;
};

} // namespace zel
