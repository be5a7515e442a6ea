#pragma once

#include <cstdint>

#include "Core/CByteArray.h"
#include "Core/CObject.h"
#include "Core/CPtrArray.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"
#include "Other/CColor.h"
#include "UI/CUIParamUpdateHandler.h"

namespace zel {

class CDynamicColor;
class CDynamicColorData;

// The editor's one source of named colours. Owns the colour records of its dynamic colours,
// keeps them between editor openings in the application data item "ui-palette-cache" so that
// an editor opens without colour arithmetic, and applies and stores the user's colour choices
// as palette data.
class CDynamicPalette : public CObject, public CUIParamUpdateHandler {
public:
    static constexpr uint32_t cacheVersion = 2;
    static constexpr uint32_t cacheContainerId = 0x74616461; // 'adat'
    static constexpr uint32_t paramDataVersion = 1;

    CDynamicPalette();
    ~CDynamicPalette() override;

    CError* init() override;
    CError* initChilds() override;
    void detachFromParent() override;
    virtual CError* onParamUpdated(int32_t paramId);

    static void declareAttributes(CClassDescriptor* descriptor);

    // The record of a name, made anew (and the old one destroyed) when there is none or its
    // shape differs. A new record's colours are drawable grey until the first build.
    CDynamicColorData* getColorData(const CString& name, int32_t gradientSize, bool hoverable);
    // Refuses a name a colour registered already: its record would be replaced under it.
    CError* checkNameFree(const CDynamicColor* color, const CString& name) const;
    void registerColor(CDynamicColor* color, const CString& name, const CString& hoverName);
    // Never null: the fallback colour for a name nobody registered.
    CColor* findColor(const CString& name, double position);
    CDynamicColor* findDynamicColor(const CString& name) const;

    // The cache item's content: loading a damaged item is refused as a whole (the records read
    // from it are dropped) and the palette goes on without it.
    CError* loadCacheBytes(const CByteArray& bytes);
    void writeCacheBytes(CByteArray& bytes) const;
    // loadCacheBytes; on an error prints it and drops every record. False when it dropped them.
    bool takeCacheBytes(const CByteArray& bytes);
    CError* loadCache();
    void saveCache();

    // Palette data. Applying data with an error still activates and updates every colour, so
    // no colour is left ignoring later edits; the error is returned.
    CError* applyParamData();
    CError* applyParamBytes(const CByteArray& bytes);
    CError* writeParamBytes(CByteArray& bytes) const;
    CError* storeParamData();
    CError* onColorChanged();

    static CString formatHexColor(uint32_t tone);
    static CString setNotAvailableMark(const CString& text);

    const CPtrArray<CString>& getColorList() const noexcept { return colorList; }
    const CColor& getFallbackColor() const noexcept { return fallback; }
    bool isCacheDirty() const noexcept { return cacheDirty; }
    int32_t getRecordCount() const noexcept { return records.getCount(); }
    const CTreeMap<CString, CDynamicColor*>& getNameMap() const noexcept { return names; }
    int32_t getParamId() const noexcept { return paramId; }
    // The palette data applyParamData takes when the palette has no UI parameter bound.
    void setParamData(const CByteArray& bytes);

protected:
    CError* onUIParamUpdate(const CUIParamUpdateInfo& info, CUIParam* param, int32_t slotId) override;

private:
    struct ParamEntry {
        CString name;
        double brightness = 0.0;
        double contrast = 0.0;
        double opacity = 0.0;
        uint32_t tone = 0;
    };
    // The entries of palette data, read whole; data of another version carries none.
    static CError* readParamEntries(const CByteArray& bytes, CPtrArray<ParamEntry>& entries);
    // The local store's palette item at start: an item that does not read, or whose data cannot
    // be applied, is reported and moved aside so that the next save does not overwrite it.
    void setAsideStoredItem(const CByteArray& failedBytes, bool unreadable);
    CError* buildColorList();
    void dropRecords() noexcept;
    void logInitTime(const char* label, uint64_t start) const;

    CTreeMap<CString, CDynamicColorData*> records; // owned
    CTreeMap<CString, CDynamicColor*> names;
    CTreeMap<CString, CDynamicColor*> hoverNames;
    CColor fallback;
    bool cacheDirty = false;
    int32_t paramId = -1;
    bool applying = false;
    CByteArray paramData;
    CByteArray lastAppliedBytes;
    CPtrArray<CString> colorList;
};

} // namespace zel
