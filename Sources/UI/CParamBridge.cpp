/*
 * Links UI code to one audio parameter: it subscribes by path, mirrors the values in storage and
 * converts them between plain, normalised, displayed and text form. The description in info is the
 * gate: while it is null, reads give zero or empty results and writes do nothing. Incoming updates
 * pass through onParamUpdate, which stores them and raises an event. Edits are gathered into a
 * record by sendValues, sent to the client and, when applied locally, fed through that same
 * method. beginChange opens an undo entry, undoId ties the following writes to it, and
 * submitChange closes it.
 */
#include "UI/CParamBridge.h"

#include <algorithm>
#include <cmath>

#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioParamData.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioParamUpdate.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "Core/CAttrMap.h"
#include "Core/CByteArray.h"
#include "Core/CError.h"
#include "Other/CParamInterfaceClientConnector.h"
#include "Other/MessageValues.h"
#include "UI/UIValueRules.h"

namespace zel {

namespace {

// getDataItem returns a reference, so its empty result has to be an object that outlives the call.
const CByteArray& emptyItem()
{
    static const CByteArray empty{};
    return empty;
}

} // namespace

CParamBridge::CParamBridge() = default;

CParamBridge::~CParamBridge()
{
    delete info;
}

void CParamBridge::declareAttributes(CClassDescriptor* descriptor)
{
    CObject::declareAttributes(descriptor);
    static const CSchemaEntry schema[] = {
        ZEL_ATTR(CParamBridge, "param", attrParam),
        ZEL_EVENT_PARAMS(CParamBridge, "reset", onReset),
    };
    descriptor->declare(schema);
}

CError* CParamBridge::init()
{
    if (CError* e = CObject::init())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    client.init(this, CString::emptyString, CString::emptyString, nullptr, CString("interface-client"));
    return nullptr;
}

// The listener and an undo entry that was not submitted are removed first, because this needs the
// client, which can no longer be resolved once the reference is reset.
void CParamBridge::deinit()
{
    if (CAudioInterfaceClient* c = client.resolve()) {
        if (listenerId != -1)
            c->removeParamListener(listenerId);
        if (undoId != -1)
            c->sendRemoveUndoData(uint32_t(undoId));
    }
    listenerId = -1;
    undoId = -1;
    client.reset();
    CObject::deinit();
}

CAudioInterfaceClient* CParamBridge::getClient()
{
    return client.resolve();
}

// Ends the subscription and deletes info with it, since the description belongs to the old
// parameter. An id of -1 means there is no listener, so a second call does nothing.
void CParamBridge::stopListening()
{
    if (listenerId == -1)
        return;
    if (CAudioInterfaceClient* c = client.resolve())
        c->removeParamListener(listenerId);
    listenerId = -1;
    delete info;
    info = nullptr;
}

// The old subscription ends before the path is looked at, so an empty path simply disconnects the
// bridge.
CError* CParamBridge::attrParam(CAttrValue* value)
{
    const CString path = value->asText();
    stopListening();
    if (path.isEmpty())
        return nullptr;
    // Without a client the reference reports the missing object; the bridge stays without
    // information, so its UI parameters stay inactive.
    if (CAudioInterfaceClient* c = client.getChecked())
        listenerId = c->addParamListener(path, this);
    return nullptr;
}

CError* CParamBridge::onReset(CAttrMap* params)
{
    if (info == nullptr)
        return nullptr;
    bool ok = false;
    // A missing or unreadable id becomes -1, which resetParam takes as no entry given; it then
    // goes by the create-undo flag.
    int32_t undo = params->getText(CString("undo-id")).parseInt(-1, &ok);
    if (!ok)
        undo = -1;
    resetParam(params->getInt(CString("group")), params->getInt(CString("element")), undo,
               params->getBool(CString("do-create-undo")), params->getBool(CString("use-first-element")));
    return nullptr;
}

CError* CParamBridge::readParamInfo(CInputStream* stream)
{
    uint32_t has = 0;
    if (CError* e = msg::readU32(stream, has))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    // The leading word tells whether a description follows. Zero means there is none, so the old
    // description and the mirrored values are both dropped.
    if (has == 0) {
        delete info;
        info = nullptr;
        storage.clear();
        return nullptr;
    }
    if (CError* e = CAudioParamInfo::createFromStream(info, stream))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// Takes updates from outside as well as the bridge's own edits from sendValues. A record whose
// shape differs from info is dropped, because values are later found by element index times
// element size and would be read from the wrong places.
void CParamBridge::onParamUpdate(const CAudioParamUpdate& update)
{
    if (info == nullptr || update.elementSize != info->elementSize || update.dataType != info->dataType
        || update.singleGroup != (info->singleGroup != 0) || update.singleElement != (info->singleElement != 0))
        return;
    // Stored before the event goes out, so handlers that read the bridge already get the new
    // values.
    storage.storeUpdate(update);
    CAttrMap params;
    params.setInt(CString("group"), update.group);
    params.setInt(CString("element-offset"), update.firstElement);
    params.setInt(CString("element-count"), update.elementCount);
    params.findOrInsert(CString("is-replacing")).setBool(update.truncate);
    if (CError* e = sendEvent(CString("param-change"), &params, false)) {
        printErrors(e);
        releaseError(e);
    }
}

// --- conversions ----------------------------------------------------------------------------

namespace {

// The one check behind the conversions: without a description or with an index out of range it
// gives null, and the callers turn that into 0.0 or an empty text.
const CAudioParamConverter* converterOf(const CAudioParamInfo* info, int32_t valueIndex)
{
    if (info == nullptr || valueIndex < 0 || valueIndex >= info->converters.getCount())
        return nullptr;
    return info->converters[valueIndex];
}

} // namespace

double CParamBridge::normToPlain(int32_t valueIndex, double norm) const
{
    const CAudioParamConverter* c = converterOf(info, valueIndex);
    return c != nullptr ? c->normToValue(*info, valueIndex, norm) : 0.0;
}

double CParamBridge::plainToNorm(int32_t valueIndex, double plain) const
{
    const CAudioParamConverter* c = converterOf(info, valueIndex);
    return c != nullptr ? c->valueToNorm(*info, valueIndex, plain) : 0.0;
}

double CParamBridge::normToDisplay(int32_t valueIndex, double norm) const
{
    const CAudioParamConverter* c = converterOf(info, valueIndex);
    return c != nullptr ? c->normToDisplay(*info, valueIndex, norm) : 0.0;
}

// The argument is a display value and displayToNorm does the work, which makes this the way back
// from normToDisplay. The way back from normToPlain is plainToNorm.
double CParamBridge::plainToNormClamped(int32_t valueIndex, double display) const
{
    const CAudioParamConverter* c = converterOf(info, valueIndex);
    return c != nullptr ? c->displayToNorm(*info, valueIndex, display) : 0.0;
}

void CParamBridge::normToText(CString& out, int32_t valueIndex, double norm, int32_t textMode) const
{
    plainToText(out, valueIndex, textMode, normToPlain(valueIndex, norm));
}

void CParamBridge::plainToText(CString& out, int32_t valueIndex, int32_t textMode, double plain) const
{
    out = CString();
    const CAudioParamConverter* c = converterOf(info, valueIndex);
    if (c == nullptr)
        return;
    // Modes below 1 are passed as 0, so -1 and 0 give the same text. The stored items go along
    // because the value of a string or raw parameter is just an id into them.
    c->valueToText(out, *info, valueIndex, const_cast<CAudioParamData*>(&storage.getItems()), textMode >= 1 ? textMode : 0,
                   plain);
}

// --- values ---------------------------------------------------------------------------------

bool CParamBridge::isSingleGroup() const noexcept
{
    return info != nullptr && info->singleGroup != 0;
}

int32_t CParamBridge::getValuesPerElement() const noexcept
{
    return info != nullptr ? info->elementSize : 0;
}

CString CParamBridge::getVisualName() const
{
    return info != nullptr ? info->visualName : CString();
}

// A parameter with a single group keeps its values in group 0, whatever group is asked for: 5
// becomes 0, and so does -1. Otherwise the group comes back unchanged, even when it is negative,
// so callers check the range afterwards.
int32_t CParamBridge::effectiveGroup(int32_t group) const noexcept
{
    return isSingleGroup() ? 0 : group;
}

int32_t CParamBridge::getElementCount(int32_t group) const
{
    group = effectiveGroup(group);
    if (group < 0 || group >= storage.getGroupCount())
        return 0;
    return storage.getElementCount(group);
}

// Defaults lie in one flat array, element after element. Six values of size 2 make three elements:
// element 2 starts at offset 4, while element 7 is out of range and falls back to element 0. The
// result is null if there is not even one full element.
const double* CParamBridge::elementDefaults(int32_t element) const
{
    const CArray<double>& defaults = storage.getElementDefaults();
    // At least 1, so that the division below holds before storage has an element size.
    const int32_t size = storage.getElementSize() > 0 ? storage.getElementSize() : 1;
    const int32_t count = defaults.getCount() / size;
    if (count == 0)
        return nullptr;
    return defaults.data() + int64_t(element >= 0 && element < count ? element : 0) * size;
}

// Gives the stored values, or the defaults for a group or element not stored yet. The pointer
// leads into storage, so fetch it again after an update; it is null when there are no defaults
// either.
const double* CParamBridge::elementValues(int32_t group, int32_t element) const
{
    group = effectiveGroup(group);
    if (group >= 0 && group < storage.getGroupCount() && element >= 0 && element < storage.getElementCount(group))
        return storage.getValues(group) + int64_t(element) * storage.getElementSize();
    return elementDefaults(element);
}

// Writes at most kMaxValues numbers to out but returns the full element size, so a caller must cap
// the result before using it as a loop limit. Without a description it returns 0 and leaves out
// untouched.
int32_t CParamBridge::getPlainValues(int32_t group, int32_t element, double* out) const
{
    if (info == nullptr)
        return 0;
    const int32_t n = std::min(info->elementSize, int32_t(kMaxValues));
    const double* values = elementValues(group, element);
    for (int32_t i = 0; i < n; ++i)
        out[i] = values != nullptr ? values[i] : 0.0;
    return info->elementSize;
}

int32_t CParamBridge::getNormValues(int32_t group, int32_t element, double* out) const
{
    const int32_t n = getPlainValues(group, element, out);
    // Converts in place with the same cap as above; value i uses converter i.
    for (int32_t i = 0; i < std::min(n, int32_t(kMaxValues)); ++i)
        out[i] = plainToNorm(i, out[i]);
    return n;
}

double CParamBridge::getDefaultValue(int32_t element, int32_t valueIndex) const
{
    if (info == nullptr || valueIndex < 0 || valueIndex >= info->elementSize)
        return 0.0;
    const double* values = elementDefaults(element);
    return values != nullptr ? values[valueIndex] : 0.0;
}

void CParamBridge::getValueText(int32_t group, int32_t element, int32_t valueIndex, CString& out,
                                int32_t textMode) const
{
    out = CString();
    if (info == nullptr || valueIndex < 0 || valueIndex >= info->elementSize)
        return;
    const double* values = elementValues(group, element);
    plainToText(out, valueIndex, textMode, values != nullptr ? values[valueIndex] : 0.0);
}

CString CParamBridge::getUnitLabel(int32_t valueIndex) const
{
    const CAudioParamConverter* c = converterOf(info, valueIndex);
    return c != nullptr ? c->getLabel() : CString();
}

// The stored number is the id of an item, held as a double and rounded back to an integer here.
// The reference leads into storage's items or to the shared empty item, so the caller does not own
// it.
const CByteArray& CParamBridge::getDataItem(int32_t group, int32_t element, int32_t valueIndex) const
{
    if (info == nullptr || valueIndex < 0 || valueIndex >= info->elementSize)
        return emptyItem();
    const double* values = elementValues(group, element);
    if (values == nullptr)
        return emptyItem();
    return storage.getItems().getRaw(roundToInt32(values[valueIndex]));
}

// --- changes --------------------------------------------------------------------------------

void CParamBridge::sendValues(int32_t group, int32_t first, int32_t count, const double* values,
                              const CAudioParamData* items, bool replace, bool applyLocally)
{
    if (info == nullptr || count <= 0 || first < 0)
        return;
    // Set by each accepted write and cleared by beginChange and setUndoId, so it tells whether
    // something was written since then.
    changed = true;
    const int32_t size = storage.getElementSize() > 0 ? storage.getElementSize() : 1;
    const bool itemValues = storage.getDataType() != CAudioParamStorage::dataFloat;
    group = effectiveGroup(group);
    const int32_t n = (group >= 0 && group < storage.getGroupCount()) ? storage.getElementCount(group) : 0;

    // A write beyond the group's end starts at its end: the gap takes the elements' defaults,
    // so the audio side never stores an element nobody gave a value.
    const int32_t start = n >= first ? first : n;
    // With 3 stored elements, first 5 and count 2, start is 3 and total 4: elements 3 and 4 take
    // defaults, 5 and 6 the given values. With first 1, start is 1 and there is no gap.
    const int32_t total = first + count - start;
    CArray<double> recordValues;
    recordValues.setCapacity(total * size);
    // An id is valid only in the table that issued it. The record therefore gets its own table,
    // and copyItem gives each copied item a new id in it, for gap defaults and for new values
    // passed with items.
    CAudioParamData gapItems;
    for (int32_t e = start; e < first; ++e) {
        const double* defaults = elementDefaults(e);
        for (int32_t k = 0; k < size; ++k) {
            double v = defaults != nullptr ? defaults[k] : 0.0;
            if (itemValues)
                v = double(gapItems.copyItem(CAudioParamData::idFromValue(v), storage.getItems()));
            recordValues.add(v);
        }
    }
    for (int32_t i = 0; i < count * size; ++i) {
        double v = values[i];
        if (!itemValues) {
            const int32_t k = i % size;
            const double lo = CAudioParamConverter::lowerBound(*info, k);
            const double hi = CAudioParamConverter::upperBound(*info, k);
            // std::clamp needs its lower bound first, and a parameter's range may run backwards:
            // bounds of 10 and -10 still limit the value to -10 through 10.
            v = std::clamp(v, std::min(lo, hi), std::max(lo, hi));
        } else if (items != nullptr) {
            v = double(gapItems.copyItem(CAudioParamData::idFromValue(v), *items));
        }
        recordValues.add(v);
    }

    CAudioParamUpdate record;
    record.group = group;
    record.firstElement = start;
    record.elementCount = total;
    record.truncate = replace;
    record.sender = this;
    record.elementSize = storage.getElementSize();
    record.dataType = storage.getDataType();
    record.singleGroup = storage.isSingleGroup();
    record.singleElement = storage.isSingleElement();
    // The record only borrows the values and items, so both locals must live until the send and
    // the local update are done.
    record.values = recordValues.data();
    record.items = itemValues ? &gapItems : nullptr;

    CAudioInterfaceClient* c = client.resolve();
    // With no entry open, undoId is -1 and goes out as 4294967295, the same number resetParam
    // sends for a reset without undo.
    if (c != nullptr)
        c->sendChangeParam(listenerId, record, uint32_t(undoId));
    // The edit takes the same route as an incoming update, so storage and event handlers follow at
    // once, even when there is no client.
    if (applyLocally)
        onParamUpdate(record);
    drainClient();
}

// Polls the connector once after values or a reset were sent. Its callers return nothing, so an
// error is printed and released here.
void CParamBridge::drainClient()
{
    CAudioInterfaceClient* c = client.resolve();
    if (c == nullptr || c->getConnector() == nullptr)
        return;
    if (CError* e = c->getConnector()->pollBaseData()) {
        printErrors(e);
        releaseError(e);
    }
}

void CParamBridge::setNormValues(int32_t group, int32_t element, const double* values)
{
    if (info == nullptr || group < 0)
        return;
    const int32_t size = std::min(info->elementSize, int32_t(kMaxValues));
    // Zeroed and of full length, because setPlainValues reads kMaxValues entries when the element
    // is wider than that.
    double plain[kMaxValues] = {};
    for (int32_t i = 0; i < size; ++i)
        plain[i] = normToPlain(i, std::clamp(values[i], 0.0, 1.0));
    setPlainValues(group, element, plain);
}

void CParamBridge::setPlainValues(int32_t group, int32_t element, const double* values)
{
    if (info == nullptr || group < 0 || element < 0)
        return;
    if (info->elementSize > kMaxValues) {
        // An element wider than a value set is sent whole: the values beyond stay as they are.
        CArray<double> all;
        const double* current = elementValues(group, element);
        for (int32_t i = 0; i < info->elementSize; ++i)
            all.add(i < kMaxValues ? values[i] : (current != nullptr ? current[i] : 0.0));
        sendValues(group, element, 1, all.data(), nullptr, false, true);
        return;
    }
    sendValues(group, element, 1, values, nullptr, false, true);
}

void CParamBridge::setDataString(int32_t group, int32_t element, int32_t valueIndex, const CString& text)
{
    if (info == nullptr || group < 0 || element < 0 || valueIndex < 0 || valueIndex >= info->elementSize)
        return;
    if (info->dataType == CAudioParamInfo::kDataString) {
        // String parameters have one value an element: the id of its item.
        CAudioParamData items;
        // This id counts only within the local table; sendValues copies the text into the record's
        // table and replaces the id.
        const double id = double(items.addString(text));
        sendValues(group, element, 1, &id, &items, false, true);
        return;
    }
    if (info->dataType != CAudioParamInfo::kDataFloat)
        return;
    const CAudioParamConverter* c = converterOf(info, valueIndex);
    if (c == nullptr)
        return;
    bool ok = false;
    const double parsed = c->textToValue(*info, valueIndex, text, &ok);
    // Text the converter cannot read changes nothing, and no record is sent.
    if (!ok)
        return;
    CArray<double> all;
    const double* current = elementValues(group, element);
    // A record carries whole elements, so the other values are sent again as they are. With size 3
    // and index 1 it holds current[0], the parsed number and current[2].
    for (int32_t i = 0; i < info->elementSize; ++i)
        all.add(i == valueIndex ? parsed : (current != nullptr ? current[i] : 0.0));
    sendValues(group, element, 1, all.data(), nullptr, false, true);
}

void CParamBridge::setDataRaw(int32_t group, int32_t element, int32_t valueIndex, const CByteArray& bytes)
{
    if (info == nullptr || group < 0 || element < 0 || valueIndex != 0 || info->dataType != CAudioParamInfo::kDataRaw)
        return;
    CAudioParamData items;
    const double id = double(items.addRaw(bytes));
    sendValues(group, element, 1, &id, &items, false, true);
}

// Sends all elements of one group as the new content of another, under the undo entry the caller
// names and not under undoId. Nothing is applied locally: the target's mirrored values stay as
// they are until an update arrives through onParamUpdate. A parameter with a single group has no
// second group to copy to, so it is refused.
void CParamBridge::sendParamChange(int32_t sourceGroup, int32_t targetGroup, int32_t id)
{
    if (info == nullptr || info->singleGroup != 0 || sourceGroup < 0 || targetGroup < 0
        || sourceGroup >= storage.getGroupCount())
        return;
    const int32_t count = storage.getElementCount(sourceGroup);
    CAudioParamUpdate record;
    record.group = targetGroup;
    record.firstElement = 0;
    record.elementCount = count;
    record.truncate = true;
    record.sender = this;
    record.elementSize = storage.getElementSize();
    record.dataType = storage.getDataType();
    record.singleGroup = storage.isSingleGroup();
    record.singleElement = storage.isSingleElement();
    record.values = storage.getValues(sourceGroup);
    record.items = &storage.getItems();
    // An empty source may come without a value pointer and is still sent with a count of 0; a null
    // pointer stops the copy only when there are elements to read.
    if (count > 0 && record.values == nullptr)
        return;
    changed = true;
    if (CAudioInterfaceClient* c = client.resolve())
        c->sendChangeParam(listenerId, record, uint32_t(id));
    drainClient();
}

// --- undo entries ---------------------------------------------------------------------------

void CParamBridge::beginChange(int32_t group, bool mergeable, int32_t mergeKey, const CArray<int32_t>* groups,
                               bool keepEntry)
{
    if (info == nullptr)
        return;
    // The current entry stays open and collects the next writes too; just the changed mark starts
    // afresh.
    if (keepEntry) {
        changed = false;
        return;
    }
    CAudioInterfaceClient* c = client.resolve();
    if (c == nullptr)
        return;
    // An entry still open at this point was not submitted, so it is removed before undoId is
    // overwritten and its id lost.
    if (undoId != -1) {
        c->sendRemoveUndoData(uint32_t(undoId));
        undoId = -1;
    }
    CString name = info->visualName;
    if (info->singleGroup != 0) {
        name.append(CString(" change"));
    } else {
        name.append(CString(" change ("));
        // A list of groups takes precedence over the single group. A parameter named Gain gives
        // "Gain change (A, B)" for two groups and plain "Gain change" if it has a single group.
        if (groups == nullptr || groups->isEmpty()) {
            name.append(c->getGroupName(group));
        } else {
            for (int32_t i = 0; i < groups->getCount(); ++i) {
                if (i > 0)
                    name.append(CString(", "));
                name.append(c->getGroupName((*groups)[i]));
            }
        }
        name.appendChar(')');
    }
    undoId = int32_t(c->sendCreateUndoData(name, mergeable, uint32_t(mergeKey)));
    changed = false;
}

// Closes the open entry. The id is forgotten even when the client is gone, so later writes do not
// refer to it.
void CParamBridge::submitChange()
{
    if (undoId == -1)
        return;
    if (CAudioInterfaceClient* c = client.resolve())
        c->sendSubmitUndoData(uint32_t(undoId), CString());
    undoId = -1;
}

// Makes the following writes go to an entry that was opened elsewhere. The same id again changes
// nothing, not even the changed mark.
void CParamBridge::setUndoId(int32_t id)
{
    if (id == undoId)
        return;
    // -1 only lets go of the entry: it is neither removed nor submitted, which leaves finishing it
    // to whoever else holds the id.
    if (id == -1) {
        undoId = -1;
        return;
    }
    if (info == nullptr)
        return;
    if (undoId != -1)
        if (CAudioInterfaceClient* c = client.resolve())
            c->sendRemoveUndoData(uint32_t(undoId));
    undoId = id;
    changed = false;
}

// Asks the client for the reset by one of three routes: under the caller's entry, under the
// bridge's own or a new one, or without undo. storage is not touched here.
void CParamBridge::resetParam(int32_t group, int32_t element, int32_t id, bool createUndo, bool useFirstElement)
{
    // -1 stands for every group; any other negative group is dropped like a write's.
    if (info == nullptr || group < -1)
        return;
    CAudioInterfaceClient* c = client.resolve();
    if (c == nullptr)
        return;
    // -1 is passed on even for a parameter with a single group; another group, say 3, becomes 0.
    if (group != -1 && info->singleGroup != 0)
        group = 0;
    if (id != -1) {
        c->sendResetParam(listenerId, group, element, uint32_t(id), useFirstElement);
    } else if (createUndo) {
        if (undoId == -1) {
            CString name = info->visualName;
            if (group != -1 && info->singleGroup == 0) {
                name.append(CString(" reset ("));
                name.append(c->getGroupName(group));
                name.appendChar(')');
            } else {
                name.append(CString(" reset"));
            }
            // Created, used and submitted in this order, so the reset forms a complete undo step
            // of its own. undoId stays -1 and later writes do not join it.
            const uint32_t made = c->sendCreateUndoData(name, false, uint32_t(-1));
            c->sendResetParam(listenerId, group, element, made, useFirstElement);
            c->sendSubmitUndoData(made, CString());
        } else {
            // An entry is already open, so the reset joins it and is closed together with the
            // other edits by submitChange.
            changed = true;
            c->sendResetParam(listenerId, group, element, uint32_t(undoId), useFirstElement);
        }
    } else {
        c->sendResetParam(listenerId, group, element, uint32_t(-1), useFirstElement);
    }
    drainClient();
}

} // namespace zel
