#pragma once

#include <cstdint>

#include "Audio/CAudioParamStorage.h"
#include "Core/CArray.h"
#include "Core/CCheckedObject.h"
#include "Core/CPtrArray.h"
#include "Core/CString.h"

namespace zel {

class CAudioParamConverter;
class CError;
class CInputStream;
class COutputStream;

// What everything outside a parameter's values needs to know of it: the shape and kind of its
// values, its flags and names, the converter and limits of each value index, its state names,
// switch words and default values. Built once by the parameter's definition and shared by every
// instance, or rebuilt by an editor from the saved form; immutable afterwards.
class CAudioParamInfo : public CCheckedObject {
public:
    static constexpr int32_t kDataFloat = 0;
    static constexpr int32_t kDataString = 1;
    static constexpr int32_t kDataRaw = 2;
    // The fixed limits of text and raw values: ids of data items.
    static constexpr double kItemIdLimit = 8388608.0;

    // Version word of the saved form.
    static constexpr uint32_t kSavedFormVersion = 1;

    // The saved form (the payload of "update-param-info").
    CError* save(COutputStream* stream) const;
    // Reads a saved form into this object, replacing every field, and resolves its converters
    // in this process's shared tree. A failed load leaves the object partly filled.
    CError* load(CInputStream* stream);
    // Loads into info, allocating it when null; on failure info is destroyed and set to null,
    // so that nobody keeps a half-read information.
    static CError* createFromStream(CAudioParamInfo*& info, CInputStream* stream);

    // Resolves every converter name from the root of the shared tree, in order.
    CError* parseConverterNames();
    // Fills one minimum and one maximum per value index from blank-separated texts, each read
    // by that index's converter; text and raw parameters get the item id limits instead.
    CError* parseMinMaxValues(const CString& minText, const CString& maxText);
    // Fills the state names and their short forms from "name|short;..." or from a list of
    // banks in application data ("@/item" global, "@item" the product's own).
    CError* parseStateNames(const CString& text);

    // The first switch pair only: the word for its value, or the value for its word.
    bool findSwitchValue(const CString& text, double& value) const;
    bool findSwitchName(CString& text, double value) const;

    // --- Format: the four fields storages and update records carry too ---
    int32_t elementSize = 1;
    int32_t dataType = kDataFloat;
    uint8_t singleGroup = 0;
    uint8_t singleElement = 0;
    // --- Flags ---
    uint8_t global = 0;
    uint8_t storable = 0;
    uint8_t persistent = 0;
    // --- Names ---
    CString visualName;
    CString name;
    CString registryPath;
    // --- Per value index ---
    CPtrArray<CString> converterNames;
    CArray<CAudioParamConverter*> converters; // not owned: they live in the shared tree
    CArray<double> maxValues;
    CArray<double> minValues;
    // --- States and switch words ---
    CPtrArray<CString> stateNames;
    CPtrArray<CString> shortStateNames;
    CArray<double> switchValues;
    CPtrArray<CString> switchNames;
    // Default values by group and element, in the information's own format; the element
    // defaults are group 0's values.
    CAudioParamStorage defaultValues;

private:
    CError* parseStateNamesFromAppData(const CString& text);
};

} // namespace zel
