/*
 * Hands out the editor's colours by name and position, and keeps their settings and built tables
 * between sessions. Two stored items are involved: a cache of finished records, loaded in init and
 * saved on detaching when dirty, and the colour settings, which initChilds applies to the
 * registered colours. A single edit arrives in onColorChanged, which writes the settings to the UI
 * parameter, or to paramData when there is none. A parameter update takes the opposite way through
 * applyParamData. The applying flag separates the two directions, so that applying data does not
 * store it again.
 */
#include "UI/CDynamicPalette.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Core/Application/CAppGlobals.h"
#include "Core/CAppData.h"
#include "Core/CConsole.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "Core/CWriteSeqBuffer.h"
#include "Core/TextHelpers.h"
#include "Platform/CMonotonicClock.h"
#include "UI/CDynamicColor.h"
#include "UI/CDynamicColorData.h"
#include "UI/CUIParam.h"
#include "UI/CValueList.h"

namespace zel {

namespace {

// Taken once during static initialisation; the time after the "@" in the log lines counts from
// here.
const uint64_t paletteTimeBase = CMonotonicClock::nanoseconds();

const CString& cacheItemName()
{
    static const CString name("ui-palette-cache");
    return name;
}

const CString& paramItemName()
{
    static const CString name("uicolor-palette");
    return name;
}

void printWithUtf8Name(const char* line, const CString& fullName)
{
    if (fullName.isEmpty()) {
        consolePrint(line, true);
        return;
    }
    const std::string text = std::string(line) + " // " + utf8Of(fullName);
    consolePrint(text.c_str(), true);
}

uint32_t toneAttr(const CDynamicColor* color, const char* name)
{
    // Text that is not six hexadecimal digits, empty text included, becomes noTone, so an empty
    // second tone is still written as a full four-byte value.
    return CDynamicColor::parseHexColor(color->getAttrString(name));
}

} // namespace

void CDynamicPalette::declareAttributes(CClassDescriptor* descriptor)
{
    CObject::declareAttributes(descriptor);
}

CDynamicPalette::CDynamicPalette() = default;

CDynamicPalette::~CDynamicPalette()
{
    hoverNames.clear();
    names.clear();
    // Only the records are destroyed by hand; the two name maps are merely emptied.
    dropRecords();
}

void CDynamicPalette::dropRecords() noexcept
{
    // Any colour still holding a pointer from getColorData is left with a dangling one after this.
    // The nodes themselves stay until clear, so walking on from a node whose value is gone is
    // fine.
    for (auto* node = records.first(); node != nullptr; node = records.next(node))
        COwnedItem<CDynamicColorData>::destroy(node->value);
    records.clear();
}

void CDynamicPalette::logInitTime(const char* label, uint64_t start) const
{
    const uint64_t now = CMonotonicClock::nanoseconds();
    char line[256];
    // The unsigned times are subtracted before the conversion, which keeps their precision. A
    // start at 0.2 s and an end at 0.25 s after the base print "0.0500 s @ 0.2500 s".
    std::snprintf(line, sizeof line, "%s: %.4f s @ %.4f s", label, double(now - start) * 1e-9,
                  double(now - paletteTimeBase) * 1e-9);
    printWithUtf8Name(line, getFullName());
}

CError* CDynamicPalette::init()
{
    if (CError* e = CObject::init())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    const uint64_t start = CMonotonicClock::nanoseconds();
    cacheDirty = false;
    applying = false;
    // The cache has to be in place before colours ask for their records, or getColorData would
    // make grey ones that need a full build. Damage to the cache does not surface here;
    // takeCacheBytes deals with it.
    if (CError* e = loadCache())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    paramId = registerUIParam(CString(".ui-param-palette"), 1);
    // The UI parameter brings the palette data from the local store item; until the binding
    // feeds it, the palette reads the item itself.
    if (CAppData* store = CAppGlobals::getAppDataLocal()) {
        bool unreadable = false;
        store->loadData(paramItemName(), paramData, cacheContainerId, false, unreadable);
        if (unreadable) {
            // Moved aside, the item reads as the product's default.
            setAsideStoredItem(paramData, true);
            store->loadData(paramItemName(), paramData, cacheContainerId, true);
            if (paramData.getSize() == 0) {
                // No default either: data without entries, which gives every colour its own.
                const uint32_t noEntries[2] = {paramDataVersion, 0};
                // The zero after the version reads as an empty name, which ends the entry list in
                // readParamEntries; together the 8 bytes pass its check for trailing data.
                paramData.assign(noEntries, int32_t(sizeof noEntries));
            }
        }
    }
    logInitTime("Dynamic palette init time 1", start);
    // findColor returns this colour for unknown names and missing tables, so it needs a table of
    // its own before the first lookup.
    fallback.buildShadeTable(69, 69, 69, 0.5, 1.0, 0.0);
    return nullptr;
}

CError* CDynamicPalette::initChilds()
{
    // The base call comes first because the steps below work on the registered colours and the
    // child list.
    if (CError* e = CObject::initChilds())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    const uint64_t start = CMonotonicClock::nanoseconds();
    // The data is the user's file: what cannot be applied leaves the colours at their defaults,
    // is reported and set aside, and the editor opens.
    if (CError* e = applyParamData()) {
        printErrors(e);
        releaseError(e);
        // lastAppliedBytes holds what applyParamData just tried, even though it failed. Passing
        // false has it compared with the stored item before that is moved.
        setAsideStoredItem(lastAppliedBytes, false);
    }
    // Unlike bad colour data, a failure here is returned and stops the initialisation.
    if (CError* e = buildColorList())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    logInitTime("Dynamic palette init time 2", start);
    return nullptr;
}

void CDynamicPalette::detachFromParent()
{
    // The colours are gone by now: the save uses only the records.
    saveCache();
    CObject::detachFromParent();
}

// Returns the record kept under the name if its shape fits, otherwise replaces it. The palette
// keeps ownership, and a call with another gradient size or hover setting invalidates the pointer
// given out before.
CDynamicColorData* CDynamicPalette::getColorData(const CString& name, int32_t gradientSize, bool hoverable)
{
    bool isNew = false;
    auto* node = records.findOrInsert(name, &isNew);
    CDynamicColorData* data = node->value;
    // Both parts of the shape must match: a cached record of 5 steps with a hover colour serves a
    // request for 5 and true, but is destroyed when 5 and false are asked for.
    if (data != nullptr && data->getGradientCount() == gradientSize && (data->getHoverColor() != nullptr) == hoverable)
        return data;
    COwnedItem<CDynamicColorData>::destroy(data);
    data = COwnedItem<CDynamicColorData>::create(gradientSize, hoverable);
    node->value = data;
    // Grey until the first build, given here rather than in findColor, which render workers call
    // at the same time.
    for (int32_t i = 0; i < data->getGradientCount(); ++i)
        data->getGradientColor(i)->fillUniform(64);
    if (data->getHoverColor() != nullptr)
        data->getHoverColor()->fillUniform(64);
    return data;
}

CError* CDynamicPalette::checkNameFree(const CDynamicColor* color, const CString& name) const
{
    const auto* node = names.find(name);
    // A colour may meet its own earlier registration without a clash. registerColor overwrites
    // whatever holds the name, so this check has to come before it.
    if (node == nullptr || node->value == color)
        return nullptr;
    return ZEL_ADD_ERROR(nullptr, getFullName(),
                         "@zelstr_CDynamicPalette_checkNameFree_Taken Color name '%1' is used twice.", name);
}

void CDynamicPalette::registerColor(CDynamicColor* color, const CString& name, const CString& hoverName)
{
    names.findOrInsert(name)->value = color;
    if (!hoverName.isEmpty())
        hoverNames.findOrInsert(hoverName)->value = color;
    // A cached record of the right shape may hold colours that a damaged read left unbuilt.
    if (CDynamicColorData* data = color->getColorData()) {
        // An alias has no record and is skipped by the test above.
        for (int32_t i = 0; i < data->getGradientCount(); ++i)
            if (data->getGradientColor(i)->getShadeTable() == nullptr)
                data->getGradientColor(i)->fillUniform(64);
        if (data->getHoverColor() != nullptr && data->getHoverColor()->getShadeTable() == nullptr)
            data->getHoverColor()->fillUniform(64);
    }
}

CDynamicColor* CDynamicPalette::findDynamicColor(const CString& name) const
{
    const auto* node = names.find(name);
    return node != nullptr ? node->value : nullptr;
}

CColor* CDynamicPalette::findColor(const CString& name, double position)
{
    CColor* color = nullptr;
    // Plain names win over hover names. The lookups use find and not findOrInsert, since an insert
    // would alter the map while other render workers read it. The result is never null.
    if (const auto* node = names.find(name))
        color = node->value->getColorAt(position);
    else if (const auto* hover = hoverNames.find(name))
        color = hover->value->getHoverColorAt(position);
    else {
        const std::string line = "Color not found: '" + utf8Of(name) + "'";
        printWithUtf8Name(line.c_str(), getFullName());
        return &fallback;
    }
    // Tables are given when records are made; a colour without one is a fault, not a race to run.
    if (color == nullptr || color->getShadeTable() == nullptr)
        return &fallback;
    return color;
}

CError* CDynamicPalette::loadCacheBytes(const CByteArray& bytes)
{
    // Empty bytes and a different version are no errors: both simply give no records, and the
    // colours build their own tables.
    if (bytes.getSize() == 0)
        return nullptr;
    CMemoryReader reader(bytes.getData(), bytes.getSize());
    uint32_t version = 0;
    if (CError* e = reader.read(&version, 4))
        return ZEL_PASS_ERROR(e);
    if (version != cacheVersion)
        return nullptr;
    uint32_t count = 0;
    if (CError* e = reader.read(&count, 4))
        return ZEL_PASS_ERROR(e);
    for (uint32_t i = 0; i < count; ++i) {
        CString name;
        if (CError* e = reader.readString(name))
            return ZEL_PASS_ERROR(e);
        int64_t position = 0;
        // The position is taken after the name, so the difference covers just the record and what
        // follows. With 1000 bytes in all and the record at 120, read is told 880 and, less its
        // 48-byte header, allows 832 for the colours and the hover flag.
        reader.getPosition(&position);
        // Size 0 without hover gives an empty record that read then shapes. If a name occurs
        // twice, the later record stays.
        CDynamicColorData* data = getColorData(name, 0, false);
        if (CError* e = data->read(&reader, int64_t(bytes.getSize()) - position))
            return ZEL_PASS_ERROR(e);
    }
    // The records now equal the stored item, so nothing needs saving until a colour changes.
    cacheDirty = false;
    return nullptr;
}

CError* CDynamicPalette::loadCache()
{
    CAppData* store = CAppGlobals::getAppDataLocal();
    if (store == nullptr)
        return nullptr;
    CByteArray bytes;
    store->loadData(cacheItemName(), bytes, cacheContainerId, false);
    // The result can be ignored because a failure has already been reported and cleaned up inside.
    takeCacheBytes(bytes);
    return nullptr;
}

bool CDynamicPalette::takeCacheBytes(const CByteArray& bytes)
{
    CError* e = loadCacheBytes(bytes);
    if (e == nullptr)
        return true;
    // The cache is the user's file: a damaged one must not keep the editor from opening. Its
    // records go (some may be half read); the colours build their own.
    e = ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    printErrors(e);
    releaseError(e);
    dropRecords();
    // Marks the cache for saving even if no colour changes, so that the damaged item gets
    // replaced.
    cacheDirty = true;
    return false;
}

void CDynamicPalette::writeCacheBytes(CByteArray& bytes) const
{
    CWriteSeqBuffer buffer;
    // The layout is version, record count, then a name and a record for each, as loadCacheBytes
    // reads it. Changing it calls for a new cacheVersion, or old items would be misread.
    const uint32_t head[2] = {cacheVersion, uint32_t(records.getCount())};
    CError* errors = nullptr;
    if (CError* e = buffer.write(head, 8))
        printErrorsAndRelease(e);
    // The walk covers the whole record map, so cached records whose names no colour asked for are
    // written back too.
    for (auto* node = records.first(); node != nullptr; node = records.next(node)) {
        if (CError* e = buffer.writeString(node->key))
            printErrorsAndRelease(e);
        if (CError* e = node->value->write(&buffer))
            printErrorsAndRelease(e);
    }
    (void)errors;
    buffer.copyTo(bytes);
}

void CDynamicPalette::saveCache()
{
    if (!cacheDirty)
        return;
    // Cleared before the save is tried: a failed save is not repeated until something marks the
    // cache again.
    cacheDirty = false;
    CAppData* store = CAppGlobals::getAppDataLocal();
    if (store == nullptr)
        return;
    CByteArray bytes;
    writeCacheBytes(bytes);
    printAndDrop(store->saveData(cacheItemName(), bytes, uint64_t(reinterpret_cast<uintptr_t>(this)), cacheContainerId));
}

void CDynamicPalette::setAsideStoredItem(const CByteArray& failedBytes, bool unreadable)
{
    CAppData* store = CAppGlobals::getAppDataLocal();
    if (store == nullptr)
        return;
    if (!unreadable) {
        // Data that came from elsewhere (a colour preset, another instance's edit) leaves the
        // stored item alone.
        CByteArray stored;
        store->loadData(paramItemName(), stored, cacheContainerId, false);
        // The sizes are compared first because memcmp reads the stored length from both buffers.
        if (stored.getSize() != failedBytes.getSize()
            || std::memcmp(stored.getData(), failedBytes.getData(), size_t(stored.getSize())) != 0)
            return;
    }
    CString aside;
    CError* e = nullptr;
    // If nothing could be kept aside, only the unreadable case still reports here. For data that
    // was read but not applied, initChilds has already printed the error.
    if (store->keepAside(paramItemName(), CString("-unreadable"), aside))
        e = ZEL_ADD_ERROR(nullptr, aside,
                          "@zelstr_CDynamicPalette_setAsideStoredItem_KeptAside The stored colour settings cannot be used; they were kept aside and the default colours are used.");
    else if (unreadable)
        e = ZEL_ADD_ERROR(nullptr, paramItemName(),
                          "@zelstr_CDynamicPalette_setAsideStoredItem_Unreadable The stored colour settings cannot be read; the default colours are used.");
    if (e != nullptr) {
        e = ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        printErrors(e);
        releaseError(e);
    }
}

void CDynamicPalette::setParamData(const CByteArray& bytes)
{
    // Replaces only the palette's own copy. No colour changes until applyParamData runs, and that
    // prefers a non-empty data item of the UI parameter.
    paramData.assign(bytes.getData(), bytes.getSize());
}

CError* CDynamicPalette::applyParamData()
{
    // Until the parameter binding feeds the UI parameter from the local store, a parameter without
    // a data item stands for the store's item, which the palette read at init.
    const CByteArray* data = nullptr;
    if (CUIParam* param = findUIParam(paramId))
        data = param->getDataItem(0, 0);
    if (data == nullptr || data->getSize() == 0)
        data = &paramData;
    // With no data anywhere the colours are left exactly as they are, neither reset nor activated
    // here.
    if (data->getSize() == 0)
        return nullptr;
    // The bytes are copied: applying sets attributes whose handlers may store new data.
    const CByteArray bytes(*data);
    // Stored before applying so that it is available after a failure as well.
    lastAppliedBytes = bytes;
    if (CError* e = applyParamBytes(bytes))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CDynamicPalette::readParamEntries(const CByteArray& bytes, CPtrArray<ParamEntry>& entries)
{
    entries.clear();
    CMemoryReader reader(bytes.getData(), bytes.getSize());
    uint32_t version = 0;
    if (CError* e = reader.read(&version, 4))
        return ZEL_PASS_ERROR(e);
    // Data of another version yields no entries and no error, which makes applyParamBytes give the
    // editable colours their defaults.
    if (version != paramDataVersion)
        return nullptr;
    for (;;) {
        CString name;
        if (CError* e = reader.readString(name))
            return ZEL_PASS_ERROR(e);
        if (name.isEmpty())
            break;
        // Three doubles and three tones, 36 bytes. Only the first tone is taken over; the last 8
        // bytes are read merely to reach the next name.
        uint8_t values[3 * 8 + 3 * 4];
        if (CError* e = reader.read(values, int32_t(sizeof values)))
            return ZEL_PASS_ERROR(e);
        ParamEntry& entry = *entries.addNew();
        entry.name = name;
        std::memcpy(&entry.brightness, values, 8);
        std::memcpy(&entry.contrast, values + 8, 8);
        std::memcpy(&entry.opacity, values + 16, 8);
        std::memcpy(&entry.tone, values + 24, 4);
        // A NaN would also defeat the comparison in CDynamicColorData::setValues: it never equals
        // itself, so each call would rebuild the tables.
        if (!std::isfinite(entry.brightness) || !std::isfinite(entry.contrast) || !std::isfinite(entry.opacity))
            return ZEL_ADD_ERROR(nullptr, name,
                                 "@zelstr_CDynamicPalette_readParamEntries_NotFinite The stored colour settings hold a value that is not a number.");
        // Opacities are fractions: one a little outside (as rounding in other writers leaves
        // them) would be refused by every later read of the cache built from it.
        entry.opacity = std::clamp(entry.opacity, 0.0, 1.0);
    }
    int64_t position = 0;
    reader.getPosition(&position);
    // The empty name must be the very end of the data. Leftover bytes mean that the entries were
    // not what they seemed, and the caller then discards them all.
    if (position != bytes.getSize())
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CDynamicPalette_readParamEntries_Trailing %1 bytes follow the stored colour settings.",
                             CString::fromInt64(bytes.getSize() - position));
    return nullptr;
}

// Works in passes: deactivate every registered colour, set attributes from the entries, give
// defaults to editable colours without an entry, then activate and update each one. The first
// error is kept for the caller while the remaining passes still run.
CError* CDynamicPalette::applyParamBytes(const CByteArray& bytes)
{
    if (bytes.getSize() == 0)
        return nullptr;
    // While this is set, onColorChanged only marks the cache dirty. Otherwise each colour would
    // store a half-applied palette and send its own event.
    applying = true;
    for (auto* node = names.first(); node != nullptr; node = names.next(node)) {
        node->value->setActive(false);
        node->value->setInParamData(false);
    }

    // Read whole before anything is applied: data that does not read or holds values no colour
    // can take is applied not at all, and every colour gets its defaults.
    CPtrArray<ParamEntry> entries;
    CError* error = readParamEntries(bytes, entries);
    if (error != nullptr)
        entries.clear();
    for (const ParamEntry* item : entries) {
        const ParamEntry& entry = *item;
        CDynamicColor* color = findDynamicColor(entry.name);
        // An entry for an unknown name is passed over without an error. It vanishes with the next
        // store, since writeParamBytes walks the registered colours.
        if (color == nullptr)
            continue;
        color->setInParamData(true);
        // An entry carries all settings, but only those opened by the flags are taken. Flags of 17
        // (1 + 16) take brightness and tone and leave contrast and opacity as they are.
        const uint32_t flags = color->getEditFlags();
        if ((flags & CDynamicColor::kEditBrightness) && !error)
            error = color->setAttrDouble(CString("brightness"), entry.brightness, true);
        if ((flags & CDynamicColor::kEditContrast) && !error)
            error = color->setAttrDouble(CString("contrast"), entry.contrast, true);
        if ((flags & CDynamicColor::kEditOpacity) && !error)
            error = color->setAttrDouble(CString("opacity"), entry.opacity, true);
        // A stored noTone becomes empty text here, which parses back to noTone.
        if ((flags & CDynamicColor::kEditTone) && !error)
            error = color->setAttr(CString("tone"), formatHexColor(entry.tone), true);
        if (error != nullptr)
            break;
    }

    // Reset what the data did not carry and activate every colour even after an error: a colour
    // left inactive would ignore every later edit.
    for (auto* node = names.first(); node != nullptr; node = names.next(node)) {
        CDynamicColor* c = node->value;
        if (c->isInParamData() || !c->isEditable())
            continue;
        // The defaults come from the attributes of the colour named as source. With no source, or
        // a name that is not registered, the colour's own initial values are used.
        CDynamicColor* from = c->getCopyDefaultFrom().isEmpty() ? nullptr : findDynamicColor(c->getCopyDefaultFrom());
        const uint32_t flags = c->getEditFlags();
        CError* e = nullptr;
        if ((flags & CDynamicColor::kEditBrightness) && !e)
            e = c->setAttrDouble(CString("brightness"),
                                 from ? from->getAttrDouble("brightness") : c->getInitialBrightness(), true);
        if ((flags & CDynamicColor::kEditContrast) && !e)
            e = c->setAttrDouble(CString("contrast"), from ? from->getAttrDouble("contrast") : c->getInitialContrast(),
                                 true);
        if ((flags & CDynamicColor::kEditOpacity) && !e)
            e = c->setAttrDouble(CString("opacity"), from ? from->getAttrDouble("opacity") : c->getInitialOpacity(),
                                 true);
        if ((flags & CDynamicColor::kEditTone) && !e)
            e = c->setAttr(CString("tone"),
                           from ? CString(from->getAttrString("tone")) : formatHexColor(c->getInitialTone()), true);
        // Only one error can be returned, so later ones are printed and released at once instead
        // of being lost or leaked.
        if (e != nullptr) {
            if (error == nullptr)
                error = e;
            else
                printErrorsAndRelease(e);
        }
    }
    for (auto* node = names.first(); node != nullptr; node = names.next(node)) {
        // Activation must precede update. By now all attributes are set, so a colour is built from
        // its final values.
        node->value->setActive(true);
        if (CError* e = node->value->update()) {
            if (error == nullptr)
                error = e;
            else
                printErrorsAndRelease(e);
        }
    }
    // Reset before the event goes out, so that an edit made by one of its listeners is stored in
    // the normal way.
    applying = false;
    if (CError* e = sendEvent(CString("dynamic-palette-updated"), false)) {
        if (error == nullptr)
            error = e;
        else
            printErrorsAndRelease(e);
    }
    return error != nullptr ? ZEL_ADD_ERROR(error, getFullName(), CString::emptyString) : nullptr;
}

CError* CDynamicPalette::writeParamBytes(CByteArray& bytes) const
{
    CWriteSeqBuffer buffer;
    const uint32_t version = paramDataVersion;
    if (CError* e = buffer.write(&version, 4))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    for (auto* node = names.first(); node != nullptr; node = names.next(node)) {
        const CDynamicColor* c = node->value;
        // Colours without an editable setting are left out; their values do not depend on this
        // data.
        if (!c->isEditable())
            continue;
        uint8_t values[3 * 8 + 3 * 4];
        const double brightness = c->getAttrDouble("brightness");
        const double contrast = c->getAttrDouble("contrast");
        const double opacity = c->getAttrDouble("opacity");
        // All settings are written whatever the edit flags say, which keeps entries at a fixed
        // size; the flags are applied on reading.
        const uint32_t tones[3] = {toneAttr(c, "tone"), toneAttr(c, "tone2"), toneAttr(c, "tone3")};
        std::memcpy(values, &brightness, 8);
        std::memcpy(values + 8, &contrast, 8);
        std::memcpy(values + 16, &opacity, 8);
        std::memcpy(values + 24, tones, 12);
        if (CError* e = buffer.writeString(node->key))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        if (CError* e = buffer.write(values, int32_t(sizeof values)))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    // Four zero bytes read as an empty name, the end mark that readParamEntries looks for.
    const uint32_t terminator = 0;
    if (CError* e = buffer.write(&terminator, 4))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    buffer.copyTo(bytes);
    return nullptr;
}

CError* CDynamicPalette::storeParamData()
{
    // Until the UI parameter exists the data stays with the palette; it is what a parameter
    // update would bring back.
    CByteArray bytes;
    if (CError* e = writeParamBytes(bytes))
        return e;
    // Nothing is stored before the palette is loaded, so values set during start-up cannot replace
    // the user's settings.
    if (initState != kStateLoaded)
        return nullptr;
    if (CUIParam* param = findUIParam(paramId)) {
        // If the parameter answers through onUIParamUpdate, these bytes come back to
        // applyParamData. The applying flag then keeps that round from storing again, which would
        // otherwise go on without end.
        param->beginChange(1, -1, nullptr, 0);
        param->setDataRaw(0, 0, bytes);
        param->endChange(0);
    } else {
        paramData.assign(bytes.getData(), bytes.getSize());
    }
    return nullptr;
}

CError* CDynamicPalette::onColorChanged()
{
    // Set ahead of the early return: a change during loading or applying also alters a record, and
    // the cache has to follow.
    cacheDirty = true;
    if (applying || initState != kStateLoaded)
        return nullptr;
    // The data is stored before the event is sent, so listeners find the new settings in place.
    if (CError* e = storeParamData())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = sendEvent(CString("dynamic-palette-updated"), false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CDynamicPalette::onParamUpdated(int32_t updatedId)
{
    // Updates that come before loading are dropped; initChilds applies the parameter's data
    // itself.
    if (initState != kStateLoaded)
        return nullptr;
    // The sign test keeps a negative update id from matching a paramId that is itself negative.
    // The event below is sent for other parameters as well.
    if (updatedId == paramId && paramId >= 0)
        if (CError* e = applyParamData())
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = sendEvent(CString("palette-updated-from-param"), false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CDynamicPalette::onUIParamUpdate(const CUIParamUpdateInfo&, CUIParam*, int32_t slotId)
{
    return onParamUpdated(slotId);
}

CString CDynamicPalette::formatHexColor(uint32_t tone)
{
    // noTone has to be caught first, because the masks below would turn it into "ffffff", a real
    // white. The tone 0x3f3e2b gives "3f3e2b", the form parseHexColor accepts.
    if (tone == 0xFFFFFFFFu)
        return CString();
    char text[8];
    std::snprintf(text, sizeof text, "%02x%02x%02x", (tone >> 16) & 0xFF, (tone >> 8) & 0xFF, tone & 0xFF);
    return CString(text);
}

CString CDynamicPalette::setNotAvailableMark(const CString& text)
{
    // Text that already starts with the mark is returned unchanged, so marking twice does no harm;
    // one fixed action item is exempt as well.
    if (text.find(CString("[N/A]")) == 0 || CString::compare(text, "[IMG=is.button#HR:Action]") == 0)
        return text;
    return CString::concatFromCStr("[N/A]", text);
}

CError* CDynamicPalette::buildColorList()
{
    CValueList* list = nullptr;
    if (CError* e = findObjectByAttr(list, CString("color-list"), true))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    colorList.clear();
    for (int32_t i = 0; i < children.getCount(); ++i) {
        CObject* child = children[i];
        if (const CDynamicColor* color = dynamic_cast<const CDynamicColor*>(child)) {
            if (!color->isEditable())
                continue;
            // A colour named "bg" with the title "Back" becomes "[IMG=is.button#Color:bg]
            // Back;bg": the name selects the picture and is repeated after the semicolon.
            CString item = CString::concatFromCStr("[IMG=is.button#Color:", color->getName());
            item = CString::concat(item, "] ");
            item = CString::concat(item, color->getAttrString("title"));
            item = CString::concat(item, ";");
            item = CString::concat(item, color->getName());
            colorList.add(item);
        } else if (CString::compare(child->tag, "core:object") == 0 && !child->getAttrString("title").isEmpty()) {
            // Plain titled objects among the children become bold headings between the colours,
            // marked as not available. Their place follows the child order.
            CString item = CString::concatFromCStr("[IMG=is.button#Color:Invisible] [B]", child->getAttrString("title"));
            item = CString::concat(item, "[/B][IMG=is.button#IconCMD:Invisible]");
            colorList.add(setNotAvailableMark(item));
        }
    }
    // The entries are collected in colorList even when no list object was found to show them.
    if (list != nullptr)
        if (CError* e = list->setValues(colorList))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

} // namespace zel
