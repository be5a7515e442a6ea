#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CObject.h"
#include "Core/CString.h"
#include "UI/CUIParamValues.h"

namespace zel {

class CByteArray;
class CParamBridge;
class CParamGroupSelector;
class CSharedAttribute;
class CUIParamUpdateHandler;

// The editor's handle of one value (tag "ui:ui-param"), bound at init to an audio parameter
// through a parameter bridge, to a shared attribute, or to a simple local value. It always
// reports to its parent object, which must carry the update-handler mix-in: registration,
// activity and every change of its values, element or group.
//
// Element offsets are relative to the base element ("element"); a group below 0 means the
// current group. Getters give neutral values (0, 0.0, empty, null) while inactive, so a control
// can draw before the parameter is known. One gesture is one change and one undo entry:
// beginChange and endChange nest, the first setter opens the entry, the outermost end submits
// it. Main thread only.
class CUIParam : public CObject {
public:
    CUIParam();
    ~CUIParam() override;

    CError* init() override;
    CError* initChilds() override;

    // Handlers of the attributes "bridge", "element", "shared-attribute-value" and of the events
    // "group-change" and "param-change".
    virtual CError* attrBridge(CAttrValue* value);
    virtual CError* attrElement(CAttrValue* value);
    virtual CError* attrSharedAttributeValue(CAttrValue* value);
    virtual CError* onGroupChange(CAttrMap* params);
    virtual CError* onParamChange(CAttrMap* params);

    // Recomputes whether the value is available; reports a change of it to the handler.
    bool checkActive();

    int32_t getElementCount(int32_t group);
    int32_t getParamCount();
    double getMinValue(int32_t valueIndex);
    double getMaxValue(int32_t valueIndex);
    CUIParamValues getNormValues(int32_t elementOffset, int32_t group);
    CUIParamValues getPlainValues(int32_t elementOffset, int32_t group);
    // textMode 1 asks for the converter's short form.
    void getValueText(int32_t elementOffset, CString& out, int32_t textMode, int32_t group, int32_t valueIndex);
    // The unit of a value as its bridge's converter names it; empty without a bridge.
    CString getUnitLabel(int32_t valueIndex) const;
    const CByteArray* getDataItem(int32_t elementOffset, int32_t valueIndex);
    double getDefaultValue(int32_t elementOffset, int32_t valueIndex);
    // Normalised to and from the converter's display unit (0.0 without bridge).
    double normToPlain(int32_t valueIndex, double norm);
    double plainToNormClamped(int32_t valueIndex, double display);

    void beginChange(bool mergeable, int32_t mergeKey, const CArray<int32_t>* groups, bool keepEntry);
    // doNotSubmit leaves the undo entry open with the bridge, for a combined change to submit.
    void endChange(bool doNotSubmit);

    void setNormValues(int32_t elementOffset, int32_t group, const CUIParamValues& values);
    void setPlainValues(int32_t elementOffset, int32_t group, const CUIParamValues& values);
    void setDataString(int32_t elementOffset, const CString& text, int32_t valueIndex);
    void setDataRaw(int32_t elementOffset, int32_t valueIndex, const CByteArray& bytes);
    // A group below 0 resets the current group, never every group.
    void resetToDefault(int32_t elementOffset, bool createUndo, bool useFirstElement, int32_t group, int32_t undoId);

    CParamBridge* getBridge() const noexcept { return bridge; }
    int32_t getElementBase() const noexcept { return elementBase; }
    int32_t getGroup() const noexcept { return group; }
    bool isActive() const noexcept { return active; }
    bool isSimple() const noexcept { return simple; }
    bool isChangeOpen() const noexcept { return changeOpen; }
    int32_t getChangeDepth() const noexcept { return changeDepth; }
    const CString& getValueText() const noexcept { return valueText; }
    double getSimpleMin() const noexcept { return simpleMin; }
    double getSimpleMax() const noexcept { return simpleMax; }
    CSharedAttribute* getSharedAttribute() const noexcept { return sharedAttribute; }
    CUIParamUpdateHandler* getHandler() const noexcept { return handler; }

    static void declareAttributes(CClassDescriptor* descriptor);

private:
    int32_t groupOf(int32_t g) const noexcept { return g < 0 ? group : g; }
    // Opens the pending change's undo entry with the bridge (when bound and active).
    void flushPendingChange();
    void clearPendingChange();
    // Simple values are normalised; the result is written with four decimals.
    void setSimpleValue(double value);
    void setValueText(const CString& text);
    double valueTextAsNumber() const;
    double toNormalised(double value) const;
    CError* reportActivity();
    static void printAndRelease(CError* error);

    CParamBridge* bridge = nullptr;
    int32_t elementBase = 0;
    int32_t group = 0;
    CParamGroupSelector* groupSelector = nullptr;
    bool active = false;
    bool changeOpen = false;
    bool simple = false;
    bool updateOnAnyGroup = false;
    bool beginPending = false;
    bool pendingMergeable = false;
    bool pendingKeepEntry = false;
    int32_t pendingMergeKey = -1;
    CArray<int32_t> pendingGroups;
    CUIParamUpdateHandler* handler = nullptr;
    CSharedAttribute* sharedAttribute = nullptr;
    CString valueText;
    double simpleMin = 0.0;
    double simpleMax = 1.0;
    int32_t changeDepth = 0;
};

} // namespace zel
