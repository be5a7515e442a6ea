#pragma once

#include <cstdint>

#include "Audio/CAudioParamStorage.h"
#include "Audio/CParamInterfaceParamListener.h"
#include "Core/CArray.h"
#include "Core/CObject.h"
#include "Core/CTarget.h"

namespace zel {

class CAudioInterfaceClient;
class CAudioParamInfo;
class CByteArray;
struct CAudioParamUpdate;

// The editor's copy of one audio parameter (tag "ui:param-bridge"), shared by every control of
// that parameter: it listens to the parameter through the interface client, keeps its
// information and a copy of all its values, converts between normalised, plain and display
// values and texts, and sends every change made in the editor as "change-param" under the undo
// entry of the current change. Each update, whoever made it, is merged into the copy and
// announced as "param-change".
//
// Addressing: (group, element, value index); a single-group parameter reads every group as 0.
// Without information every conversion gives 0.0, every text is empty and writes are dropped.
// Main thread only.
class CParamBridge : public CObject, public CParamInterfaceParamListener {
public:
    static constexpr int32_t kMaxValues = 4;

    CParamBridge();
    ~CParamBridge() override;

    // Binds the interface client named by "interface-client".
    CError* init() override;
    // Stops listening and removes a pending undo entry while the client still resolves.
    void deinit() override;

    // Handler of "param": listens to the parameter at that path (again).
    virtual CError* attrParam(CAttrValue* value);
    // Handler of "reset": "group", "element", "undo-id", "do-create-undo", "use-first-element".
    virtual CError* onReset(CAttrMap* params);
    // "update-param-info": u32 0 empties the bridge, anything else is followed by the info.
    CError* readParamInfo(CInputStream* stream) override;
    void onParamUpdate(const CAudioParamUpdate& update) override;

    // Conversions of one value index (0.0 and empty texts without information).
    double normToPlain(int32_t valueIndex, double norm) const;
    double plainToNorm(int32_t valueIndex, double plain) const;
    double normToDisplay(int32_t valueIndex, double norm) const;
    // A display value to normalised, clamped to the range.
    double plainToNormClamped(int32_t valueIndex, double display) const;
    void normToText(CString& out, int32_t valueIndex, double norm, int32_t textMode) const;
    void plainToText(CString& out, int32_t valueIndex, int32_t textMode, double plain) const;

    // Values of the copy.
    int32_t getElementCount(int32_t group) const;
    // Writes the element's plain values to out (kMaxValues doubles) and returns the values per
    // element; the rest of out stays as it was.
    int32_t getPlainValues(int32_t group, int32_t element, double* out) const;
    int32_t getNormValues(int32_t group, int32_t element, double* out) const;
    double getDefaultValue(int32_t element, int32_t valueIndex) const;
    void getValueText(int32_t group, int32_t element, int32_t valueIndex, CString& out, int32_t textMode) const;
    // The unit the value's converter names ("dB", "ms", "%"); empty when it names none.
    CString getUnitLabel(int32_t valueIndex) const;
    // The raw item a value names, or an empty array.
    const CByteArray& getDataItem(int32_t group, int32_t element, int32_t valueIndex) const;

    // Changes; each is dropped without information or for a negative group.
    void setNormValues(int32_t group, int32_t element, const double* values);
    void setPlainValues(int32_t group, int32_t element, const double* values);
    void setDataString(int32_t group, int32_t element, int32_t valueIndex, const CString& text);
    void setDataRaw(int32_t group, int32_t element, int32_t valueIndex, const CByteArray& bytes);
    // Sends the whole source group as the new contents of the target group (nothing local).
    void sendParamChange(int32_t sourceGroup, int32_t targetGroup, int32_t undoId);

    // Undo entries of the current change.
    void beginChange(int32_t group, bool mergeable, int32_t mergeKey, const CArray<int32_t>* groups, bool keepEntry);
    void submitChange();
    void setUndoId(int32_t id);
    void resetParam(int32_t group, int32_t element, int32_t undoId, bool createUndo, bool useFirstElement);

    bool hasInfo() const noexcept { return info != nullptr; }
    const CAudioParamInfo* getInfo() const noexcept { return info; }
    const CAudioParamStorage& getStorage() const noexcept { return storage; }
    int32_t getListenerId() const noexcept { return listenerId; }
    int32_t getUndoId() const noexcept { return undoId; }
    bool isChanged() const noexcept { return changed; }
    bool isSingleGroup() const noexcept;
    int32_t getValuesPerElement() const noexcept;
    // The visual name of the parameter, empty without information.
    CString getVisualName() const;
    CAudioInterfaceClient* getClient();

    static void declareAttributes(CClassDescriptor* descriptor);

private:
    // The one path by which values leave the editor.
    void sendValues(int32_t group, int32_t first, int32_t count, const double* values, const CAudioParamData* items,
                    bool replace, bool applyLocally);
    // The values of an element from the copy, else its defaults (element 0's beyond them).
    const double* elementValues(int32_t group, int32_t element) const;
    const double* elementDefaults(int32_t element) const;
    int32_t effectiveGroup(int32_t group) const noexcept;
    void drainClient();
    void stopListening();

    int32_t listenerId = -1;
    bool changed = false;
    CAudioParamInfo* info = nullptr; // owned
    CAudioParamStorage storage;
    int32_t undoId = -1;
    CTarget<CAudioInterfaceClient*> client;
};

} // namespace zel
