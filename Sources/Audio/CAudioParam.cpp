/*
 * Turns writes, resets, loads and definition defaults into update records and applies them to the
 * parameter's value storage. Most changes end in applyLocked, which checks the record, stores it
 * with its undo data, queues it for the audio copy, then tells the linked registry, the collector
 * and the filters. A load of the whole storage goes into the storage directly and sends the same
 * news through announceLoaded. Methods given a null lock usually take their own for the call, and
 * hand it down so that nested calls do not take another. Host point filters and process listeners
 * are changed under the collector's pool lock where there is a collector, the registry list under
 * a mutex of its own.
 */
#include "Audio/CAudioParam.h"

#include <algorithm>
#include <cstdio>

#include "Audio/CAudioParamChangeList.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamDef.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioParamListenerNode.h"
#include "Audio/CAudioParamLock.h"
#include "Audio/CAudioParamNotification.h"
#include "Audio/CAudioParamQueuedUpdate.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioParamUndoData.h"
#include "Audio/CAudioParamUpdate.h"
#include "Audio/CAudioParamUpdateContext.h"
#include "Audio/ParamFilters/CAudioParamFilter.h"
#include "Core/CByteArray.h"
#include "Core/CConsole.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "Core/CString.h"
#include "Core/CWriteSeqBuffer.h"

namespace zel {

namespace {

// The lock an operation runs under: the caller's, or one taken here for the call.
class CLockInUse {
public:
    CLockInUse(CAudioParam* param, CAudioParamLock* given)
        : lock(given)
    {
        // A lock handed in is only borrowed: nothing is acquired for it here, so the caller keeps
        // deciding how long it is held.
        if (lock == nullptr) {
            own.acquire(param, nullptr);
            lock = &own;
        }
    }
    CAudioParamLock* get() const noexcept { return lock; }

private:
    CAudioParamLock own;
    // Either the caller's lock or the address of own, so the pointer from get() must not be used
    // after this object is gone.
    CAudioParamLock* lock;
};

// The console line of a default element that does not follow the element defaults; the name
// goes in with its characters narrowed to one byte, and again after " // " when it has one.
void printUnexpected(const char* format, int32_t element, int32_t expected, const CString& name)
{
    CString narrow;
    narrow.assignNarrowed(name);
    char nameText[1024];
    // One byte is kept for the closing zero, so at most 1023 characters of the name are copied.
    const int32_t n = std::min(narrow.length(), int32_t(sizeof nameText) - 1);
    for (int32_t i = 0; i < n; ++i)
        nameText[i] = char(narrow.charAt(i));
    nameText[n] = 0;
    // Both texts are cut at their buffer's end, as the lines always were.
    char message[1024];
    // A cut text returns the length it would have had and is accepted; a negative result means a
    // formatting failure and drops the line. The arguments are passed in a fixed order, element,
    // expected, name, and a format may stop early: load's message uses just the two numbers.
    if (std::snprintf(message, sizeof message, format, int(element), int(expected), nameText) < 0)
        return;
    char line[1280];
    // With an empty name the format has a single placeholder and the surplus argument is ignored,
    // so the line has no dangling " // ".
    if (std::snprintf(line, sizeof line, n > 0 ? "%s // %s" : "%s", message, nameText) < 0)
        return;
    consolePrint(line, true);
}

// Records are held to the sizes storages accept.
constexpr int64_t kMaxRecordValues = int64_t(1) << 27;

} // namespace

CAudioParam::~CAudioParam() = default;

// Without a name the shared empty string is returned, so the reference does not point at a
// temporary.
const CString& CAudioParam::getName() const noexcept
{
    return name != nullptr ? *name : CString::emptyString;
}

// Returns a pointer into the storage's own default array, or null when the array does not hold one
// full element. The pointer must be used before the defaults are changed.
const double* CAudioParam::elementDefault(const CAudioParamStorage& storage, int32_t element) noexcept
{
    const int32_t size = storage.getElementSize();
    const CArray<double>& defaults = storage.getElementDefaults();
    if (size <= 0 || defaults.getCount() < size)
        return nullptr;
    const int32_t count = defaults.getCount() / size;
    // An index outside the defaults falls back to element 0. With an element size of 2 and six
    // default values there are three elements: element 2 starts at value 4, while element 5 starts
    // at value 0.
    return defaults.data() + int64_t(element >= 0 && element < count ? element : 0) * size;
}

// Builds a record that borrows: values and items are pointers to data owned elsewhere, so the
// record must not outlive them. The format and the items come from the given storage even when the
// values come from another buffer, so a caller whose buffer uses other item ids has to replace
// items afterwards.
CAudioParamUpdate CAudioParam::recordOf(const CAudioParamStorage& storage, int32_t group, int32_t first, int32_t count,
                                        bool truncate, const void* sender, const double* values) noexcept
{
    CAudioParamUpdate r;
    r.group = group;
    r.firstElement = first;
    r.elementCount = count;
    r.truncate = truncate;
    r.sender = sender;
    r.elementSize = storage.getElementSize();
    r.dataType = storage.getDataType();
    r.singleGroup = storage.isSingleGroup();
    r.singleElement = storage.isSingleElement();
    // An empty record carries no value pointer, whatever the caller passed. Such a record with
    // truncate set is how this class empties a group.
    r.values = count > 0 ? values : nullptr;
    r.items = &storage.getItems();
    return r;
}

// Looks for the value in a fixed order: the stored element, then the element default, then 0.0. A
// negative group or an element past the group's end therefore reads as the default.
double CAudioParam::readValue(const CAudioParamStorage& storage, int32_t group, int32_t element, int32_t valueIndex)
{
    const int32_t size = storage.getElementSize();
    // Checked first because the default lookup below indexes with valueIndex too.
    if (valueIndex < 0 || valueIndex >= size)
        return 0.0;
    if (group >= 0 && element >= 0 && element < storage.getElementCount(group))
        return storage.getValues(group)[int64_t(element) * size + valueIndex];
    const double* d = elementDefault(storage, element);
    return d != nullptr ? d[valueIndex] : 0.0;
}

// --- writes ----------------------------------------------------------------------

void CAudioParam::applyUpdate(const CAudioParamUpdate& update, CAudioParamLock* lock,
                              const CAudioParamUpdateContext& context)
{
    // Lives until the end of the call, so storing, queueing and the filters all run under the same
    // lock.
    CLockInUse inUse(this, lock);
    applyLocked(update, inUse.get(), context);
}

// The common path of writes. The caller must already hold the lock. The storage is changed before
// anyone is told, so a filter or listener that reads the parameter in response finds the new
// values.
void CAudioParam::applyLocked(const CAudioParamUpdate& update, CAudioParamLock* lock,
                              const CAudioParamUpdateContext& context)
{
    // What the storage would not keep is not handed on, told or filtered either: a NaN or a
    // group the parameter cannot have would reach the audio copy and the editors, and a state
    // saved with it would not load.
    if (!CAudioParamStorage::isStorable(update))
        return;
    // A record for allGroups addresses the element defaults, not the elements of a group, so the
    // gap test does not apply to it.
    if (update.group != CAudioParamUpdate::allGroups) {
        const int32_t count = values.getElementCount(update.group);
        // Starting exactly at the count is a plain append; starting later leaves a gap. With 2
        // elements, a write at 2 goes on below, and a write at 5 is widened to start at 2 and
        // comes back through this method, where the test then fails and the recursion ends.
        if (update.firstElement > count) {
            applyGapFilled(update, count, lock, context);
            return;
        }
    }

    const CAudioParamInfo* information = getInfo();
    CAudioParamUndoData* undo = context.undoData;
    // Undo needs an info that marks the parameter as storable or persistent. Changes of the
    // element defaults are not recorded.
    const bool recordUndo = undo != nullptr && information != nullptr
                         && (information->storable != 0 || information->persistent != 0)
                         && update.group != CAudioParamUpdate::allGroups;
    // Reads the group from the storage, so it has to run before storeUpdate overwrites it;
    // recordAfter has to run after it.
    if (recordUndo)
        undo->recordBefore(getName(), update.group, values, false);
    values.storeUpdate(update);
    if (recordUndo)
        undo->recordAfter(getName(), update.group, values, false);

    // The flag says that this one record is already on its way to the audio copy. It is cleared
    // for what follows, because a write made by the registry or a filter with this context is a
    // new record that must be queued itself.
    CAudioParamUpdateContext onward = context;
    onward.audioCopyQueued = 0;
    // Nothing to queue when the caller has done it. Otherwise a change list takes precedence over
    // the collector, so a record is not sent both ways.
    if (context.audioCopyQueued != 0) {
    } else if (context.changeList != nullptr) {
        context.changeList->append(CAudioParamQueuedUpdate::create(this, update));
    } else if (collector != nullptr) {
        collector->queueUpdate(this, update, context.immediate != 0, context.hostsOwn != 0);
    }

    if (linkedRegistry != nullptr)
        linkedRegistry->onSelectorUpdate(update, onward);

    if (collector != nullptr) {
        // The notification points at locals of this call, among them the onward context, so these
        // pointers must not be kept after notify returns.
        const CAudioParamNotification notification{update.sender, this, &update, lock, &onward};
        collector->notify(&notification);
    }

    // By index: a filter may be added while an earlier one runs.
    for (int32_t i = 0; i < filters.getCount(); ++i)
        filters[i]->run(lock, update, onward);
}

// Rewrites a record that begins past the group's end as one that begins at the end, with the
// element defaults in between. With 2 elements and one value written at element 5, the gap is 3
// and the new record starts at element 2 with four elements: the defaults of 2, 3 and 4, then the
// value.
void CAudioParam::applyGapFilled(const CAudioParamUpdate& update, int32_t count, CAudioParamLock* lock,
                                 const CAudioParamUpdateContext& context)
{
    const int32_t size = update.elementSize;
    const int32_t gap = update.firstElement - count;
    const int32_t given = std::max(update.elementCount, 0);
    // Computed in 64 bits, since gap times element size can exceed 32 bits. The limit tested next
    // also makes the narrowing casts below lossless.
    const int64_t total = (int64_t(gap) + given) * size;
    if (size < 1 || total >= kMaxRecordValues || (given > 0 && update.values == nullptr))
        return;
    // Up to 8 values stay inline, so an ordinary write takes nothing from the pools here.
    CArray<double> buffer;
    buffer.setCapacity(int32_t(total));
    buffer.setCount(int32_t(total));
    const bool items = CAudioParamStorage::isItemType(update.dataType);
    // Item ids mean something only together with their item table. The defaults refer to the
    // storage's table and the new values to the record's, so the record's items are copied here
    // and the defaults' items are added to that copy, leaving the caller's table unchanged.
    CAudioParamData localItems;
    if (items && update.items != nullptr)
        localItems.assign(*update.items);
    // The record may have another element size than the storage. A default is read only up to the
    // stored size and the rest becomes 0.0: for a record size of 2 and a stored size of 1 the gap
    // element is the default followed by zero.
    const int32_t storedSize = values.getElementSize();
    for (int32_t e = count; e < update.firstElement; ++e) {
        double* to = buffer.data() + int64_t(e - count) * size;
        const double* d = elementDefault(values, e);
        if (items) {
            // An item element is described by its first value, the id. copyItem brings the item
            // into localItems and gives the id it has there.
            to[0] = d != nullptr ? localItems.copyItem(CAudioParamData::idFromValue(d[0]), values.getItems()) : 0.0;
            continue;
        }
        for (int32_t i = 0; i < size; ++i)
            to[i] = d != nullptr && i < storedSize ? d[i] : 0.0;
    }
    if (given > 0)
        std::copy(update.values, update.values + int64_t(given) * size, buffer.data() + int64_t(gap) * size);

    // Group, sender and truncate are kept. Since gap and values travel in one record, undo, the
    // audio copy and the filters see one change rather than two.
    CAudioParamUpdate widened = update;
    widened.firstElement = count;
    widened.elementCount = gap + given;
    // The buffer is a local, which is enough because applyLocked returns before it is destroyed.
    widened.values = buffer.data();
    if (items)
        widened.items = &localItems;
    applyLocked(widened, lock, context);
}

// Replaces a group by a single number: the record starts at element 0, has one element and
// truncates. The call has no effect unless the storage has a valid float format with one value per
// element.
void CAudioParam::setValue(int32_t group, const void* sender, CAudioParamLock* lock, double value)
{
    CLockInUse inUse(this, lock);
    if (!values.isFormatValid() || values.getDataType() != CAudioParamStorage::dataFloat
        || values.getElementSize() != 1)
        return;
    // Without a sender the parameter names itself as the source. The record points at the value
    // argument, which lives as long as the call.
    const CAudioParamUpdate r = recordOf(values, group, 0, 1, true, sender != nullptr ? sender : this, &value);
    applyLocked(r, inUse.get(), CAudioParamUpdateContext{});
}

// Shared end of setStringValue and setRawValue: writes one element whose value is an id in items.
// The call is dropped when there is no info or its data type differs from the one asked for, so a
// text cannot land in a raw parameter.
void CAudioParam::applyItemValue(int32_t group, int32_t element, CAudioParamData& items, int32_t id, int32_t dataType,
                                 const void* sender, CAudioParamLock* lock, const CAudioParamUpdateContext& context)
{
    CLockInUse inUse(this, lock);
    const CAudioParamInfo* information = getInfo();
    if (information == nullptr || information->dataType != dataType)
        return;
    // Values travel as doubles, which hold a 32-bit id exactly.
    const double value = id;
    CAudioParamUpdate r;
    r.group = group;
    r.firstElement = element;
    r.elementCount = 1;
    // Elements after this one are left in place, unlike in setValue.
    r.truncate = false;
    r.sender = sender != nullptr ? sender : this;
    // The format is taken from the info here and not from the storage.
    r.elementSize = information->elementSize;
    r.dataType = information->dataType;
    r.singleGroup = information->singleGroup != 0;
    r.singleElement = information->singleElement != 0;
    r.values = &value;
    r.items = &items;
    applyLocked(r, inUse.get(), context);
}

void CAudioParam::setStringValue(int32_t group, int32_t element, const CString& text, const void* sender,
                                 CAudioParamLock* lock, const CAudioParamUpdateContext& context)
{
    // A table for this one text. The id from addString is meaningful only with it, so both are
    // passed on together.
    CAudioParamData items;
    const int32_t id = items.addString(text);
    applyItemValue(group, element, items, id, CAudioParamStorage::dataString, sender, lock, context);
}

void CAudioParam::setRawValue(int32_t group, int32_t element, const CByteArray& bytes, const void* sender,
                              CAudioParamLock* lock, const CAudioParamUpdateContext& context)
{
    // As with texts, the bytes go into a table of their own that lives until the record has been
    // applied.
    CAudioParamData items;
    const int32_t id = items.addRaw(bytes);
    applyItemValue(group, element, items, id, CAudioParamStorage::dataRaw, sender, lock, context);
}

// Takes no lock of its own. markPresetsModified calls it with the name parameter's lock held.
CString CAudioParam::getStringValue(int32_t group, int32_t element) const
{
    const CAudioParamInfo* information = getInfo();
    if (information == nullptr || information->dataType != CAudioParamStorage::dataString)
        return CString();
    // Without a valid format the value 0.0 is looked up, the same one readValue gives when there
    // is neither an element nor a default.
    const double v = values.isFormatValid() ? readValue(values, group, element, 0) : 0.0;
    return values.getItems().getString(CAudioParamData::idFromValue(v));
}

// A negative group resets the groups one by one, a negative element one whole group, and otherwise
// one element is reset. With fromFirst the single element takes its value from group 0, element 0
// of the reset values.
void CAudioParam::reset(int32_t group, int32_t element, CAudioParamLock* lock, const CAudioParamUpdateContext& context,
                        bool fromFirst)
{
    CLockInUse inUse(this, lock);
    // A group at or past the count is ignored; a negative one passes this test and is handled
    // below.
    if (getInfo() == nullptr || group >= values.getGroupCount())
        return;
    // Without reset values for the group the record stays empty but still truncates, so the group
    // is emptied and reads as the element defaults again.
    auto wholeGroup = [&](int32_t g) {
        int32_t count = 0;
        const double* v = nullptr;
        if (resetValues.isFormatValid() && resetValues.getElementCount(g) >= 1) {
            count = resetValues.getElementCount(g);
            v = resetValues.getValues(g);
        }
        applyLocked(recordOf(resetValues, g, 0, count, true, this, v), inUse.get(), context);
    };
    if (group < 0) {
        // The larger count covers both sides: groups found only in the reset values are restored,
        // and extra groups are emptied. With 3 groups stored and reset values for 2, group 2 ends
        // up empty. The count is fixed before the loop because the writes can change it.
        const int32_t n = std::max(values.getGroupCount(), resetValues.getGroupCount());
        for (int32_t g = 0; g < n; ++g)
            wholeGroup(g);
        return;
    }
    if (element < 0) {
        wholeGroup(group);
        return;
    }
    // Backs the pointer defaultOf may return, so it is declared outside the lambda and lives until
    // the record is applied.
    CArray<double> zeros;
    auto defaultOf = [&](const CAudioParamStorage& s, int32_t e) {
        if (const double* d = elementDefault(s, e))
            return d;
        // At least one value is provided even when the storage reports an element size of 0.
        zeros.setCapacity(std::max(s.getElementSize(), 1));
        zeros.setCount(std::max(s.getElementSize(), 1));
        std::fill(zeros.begin(), zeros.end(), 0.0);
        return static_cast<const double*>(zeros.data());
    };
    // Elements between the group's end and element take their defaults in the same record
    // (applyGapFilled), so only an element a record can reach is reset. Each element of a text or
    // raw parameter is an item of its own: there a reset restores an element or adds the one
    // after the last, and fills no gap.
    if ((int64_t(element) + 1) * std::max(values.getElementSize(), 1) > CAudioParamStorage::kMaxRecordReach
        || (CAudioParamStorage::isItemType(values.getDataType()) && element > values.getElementCount(group)))
        return;
    // Where the value is read from; the record still addresses group and element. For group 2,
    // element 5 with fromFirst, the value of group 0, element 0 is written to group 2, element 5.
    const int32_t sg = fromFirst ? 0 : group;
    const int32_t se = fromFirst ? 0 : element;
    if (resetValues.isFormatValid() && se < resetValues.getElementCount(sg)) {
        const double* v = resetValues.getValues(sg) + int64_t(se) * resetValues.getElementSize();
        applyLocked(recordOf(resetValues, group, element, 1, false, this, v), inUse.get(), context);
    } else {
        // No reset value exists for that source, so the storage's own element default is used, or
        // zeros when it has none.
        applyLocked(recordOf(values, group, element, 1, false, this, defaultOf(values, se)), inUse.get(), context);
    }
}

// Writes defaults to groups or, for allGroups, changes the element defaults themselves. Ordinary
// groups take theirs from the storage, the allGroups cases from the info.
void CAudioParam::applyDefault(int32_t group, int32_t element, bool truncate, CAudioParamLock* lock,
                               const CAudioParamUpdateContext& context)
{
    CLockInUse inUse(this, lock);
    const CAudioParamInfo* information = getInfo();
    if (information == nullptr)
        return;
    // Kept at 1 or more because it is the divisor below.
    const int32_t size = std::max(values.getElementSize(), 1);
    const CArray<double>& defaults = values.getElementDefaults();
    const int32_t defaultCount = defaults.getCount() / size;
    const CAudioParamStorage& infoDefaults = information->defaultValues;
    if (group < 0 || (element < 0 && group != CAudioParamUpdate::allGroups)) {
        const int32_t first = group < 0 ? 0 : group;
        // A negative group runs at least once, so that group 0 receives its defaults even when the
        // storage has no group yet.
        const int32_t end = group < 0 ? std::max(values.getGroupCount(), 1) : group + 1;
        for (int32_t g = first; g < end; ++g) {
            // Group 0 gets the element defaults as real elements. Other groups are emptied
            // instead, and reads of them then fall back to the defaults.
            if (g == 0)
                applyLocked(recordOf(values, 0, 0, defaultCount, true, this, defaults.data()), inUse.get(), context);
            else
                applyLocked(recordOf(values, g, 0, 0, true, this, nullptr), inUse.get(), context);
        }
        return;
    }
    if (group != CAudioParamUpdate::allGroups) {
        // The record below reads one full element from the defaults, so there has to be one.
        if (defaultCount < 1)
            return;
        applyLocked(recordOf(values, group, element, 1, truncate, this, defaults.data()), inUse.get(), context);
        return;
    }
    // Group 9999: the definition's own defaults.
    if (element <= 0) {
        // Element -1 takes the whole default list of the definition, element 0 at most its first
        // entry. Both truncate, so earlier element defaults do not remain behind them.
        const int32_t count = element < 0 ? infoDefaults.getElementCount(0) : std::min(infoDefaults.getElementCount(0), 1);
        applyLocked(recordOf(infoDefaults, CAudioParamUpdate::allGroups, 0, count, true, this, infoDefaults.getValues(0)),
                    inUse.get(), context);
        return;
    }
    // The defaults grow by one element at a time, without holes. With 3 present, element 3 is
    // accepted, and 2 or 4 only prints a line.
    if (element != defaultCount) {
        printUnexpected("Unexpected Element %d (expected %d), param '%s'.", element, defaultCount, getName());
        return;
    }
    // Appends one element to the element defaults.
    const int32_t infoSize = information->elementSize;
    CArray<double> buffer;
    buffer.setCapacity((element + 1) * infoSize);
    buffer.setCount((element + 1) * infoSize);
    std::copy(defaults.data(), defaults.data() + int64_t(element) * infoSize, buffer.data());
    // A definition with fewer defaults than the requested index supplies its element 0 instead.
    const int32_t source = element < infoDefaults.getElementCount(0) ? element : 0;
    const double* added = infoDefaults.getValues(0);
    double* to = buffer.data() + int64_t(element) * infoSize;
    // Starts as a copy of the storage's items because the existing defaults keep their ids; only
    // the added element's item has to be brought over from the definition's table.
    CAudioParamData localItems;
    const bool items = CAudioParamStorage::isItemType(information->dataType);
    if (items)
        localItems.assign(values.getItems());
    if (added != nullptr) {
        if (items)
            to[0] = localItems.copyItem(CAudioParamData::idFromValue(added[source]), infoDefaults.getItems());
        else
            std::copy(added + int64_t(source) * infoSize, added + int64_t(source + 1) * infoSize, to);
    } else {
        std::fill(to, to + infoSize, 0.0);
    }
    // The whole list is sent, not just the new element: appending c to the defaults a and b sends
    // three elements from 0. The record takes the storage's items first, which must be exchanged
    // for localItems when the values are ids.
    CAudioParamUpdate r = recordOf(values, CAudioParamUpdate::allGroups, 0, element + 1, true, this, buffer.data());
    if (items)
        r.items = &localItems;
    applyLocked(r, inUse.get(), context);
}

void CAudioParam::setInfo(const CAudioParamInfo* information, CAudioParamLock* lock,
                          const CAudioParamUpdateContext& context)
{
    // Processes made on the audio thread set the information their definitions give on every
    // creation: the same information again changes nothing and needs no lock.
    if (information != nullptr && info.load(std::memory_order_acquire) == information)
        return;
    // Taken only after the quick test above, so that repeating the same info stays free of
    // locking.
    CLockInUse inUse(this, lock);
    const CAudioParamInfo* current = getInfo();
    if (information == nullptr)
        return;
    // A different info object with the same name and format is not adopted: the current pointer,
    // the values and the reset values stay as they are.
    if (current != nullptr && CString::compare(current->name, information->name) == 0
        && current->elementSize == information->elementSize && current->dataType == information->dataType
        && current->singleGroup == information->singleGroup && current->singleElement == information->singleElement)
        return;
    // The release pairs with the acquire load at the top, so a thread that finds this pointer also
    // sees the contents written before it was published.
    info.store(information, std::memory_order_release);
    // Cleared before the search, so an info without a registry path, or with another format than
    // one float per element, also ends an earlier link.
    linkedRegistry = nullptr;
    if (collector != nullptr && information->registryPath.length() > 0 && information->elementSize == 1
        && information->dataType == CAudioParamInfo::kDataFloat)
        linkedRegistry = dynamic_cast<CAudioParamRegistry*>(collector->findObject(information->registryPath));
    // Carries no undo data: taking over a definition's defaults is not recorded as a user change.
    // The change list and the immediate flag are passed on.
    const CAudioParamUpdateContext inner{nullptr, context.changeList, context.immediate};
    const CAudioParamStorage& defaults = information->defaultValues;
    for (int32_t g = 0; g < defaults.getGroupCount(); ++g) {
        // Group 0 of the definition becomes the element defaults, which serve groups without
        // elements of their own. Later groups are written under their own number.
        CAudioParamUpdate r = recordOf(defaults, g == 0 ? CAudioParamUpdate::allGroups : g, 0,
                                       defaults.getElementCount(g), true, this, defaults.getValues(g));
        // The format is overwritten with the info's, so the record matches the declared parameter
        // and not whatever format the default storage reports.
        r.elementSize = information->elementSize;
        r.dataType = information->dataType;
        r.singleGroup = information->singleGroup != 0;
        r.singleElement = information->singleElement != 0;
        applyLocked(r, inUse.get(), inner);
        // The same record goes into the reset values, which reset and load with toResetValues work
        // on separately from the current values.
        resetValues.storeUpdate(r);
    }
}

// --- saved entries ---------------------------------------------------------------------

void CAudioParam::save(CByteArray& out, CAudioParamLock* lock, int32_t group)
{
    CLockInUse inUse(this, lock);
    CWriteSeqBuffer buffer;
    const CAudioParamInfo* information = getInfo();
    // The name comes first because load reads a string before it reads the values. Without an info
    // an empty string holds its place.
    CError* error = buffer.writeString(information != nullptr ? information->name : CString::emptyString);
    // After a failed name the values are not written, so the first error is the one printed.
    if (error == nullptr)
        error = values.save(&buffer, group);
    if (error != nullptr)
        printErrorsAndRelease(error);
    buffer.copyTo(out);
}

// The telling half of applyLocked, for values that are already in the storage. It stores nothing
// and records no undo, since load has done both, and it hands the context on unchanged.
void CAudioParam::announceLoaded(const CAudioParamUpdate& update, CAudioParamLock* lock,
                                 const CAudioParamUpdateContext& context, bool tellRegistry)
{
    if (context.changeList != nullptr)
        context.changeList->append(CAudioParamQueuedUpdate::create(this, update));
    else if (collector != nullptr)
        collector->queueUpdate(this, update, context.immediate != 0, context.hostsOwn != 0);
    if (tellRegistry && linkedRegistry != nullptr)
        linkedRegistry->onSelectorUpdate(update, context);
    if (collector != nullptr) {
        const CAudioParamNotification notification{update.sender, this, &update, lock, &context};
        collector->notify(&notification);
    }
    for (int32_t i = 0; i < filters.getCount(); ++i)
        filters[i]->run(lock, update, context);
}

// Loads into one of three places: the reset values, the whole storage when group is negative, or a
// single group or element. The last goes through a local storage and then applyLocked, so it is
// checked, recorded and announced like an ordinary write.
CError* CAudioParam::load(const CByteArray& data, CAudioParamLock* lock, bool toResetValues,
                          const CAudioParamUpdateContext& context, int32_t group, int32_t element, bool truncate)
{
    CLockInUse inUse(this, lock);
    CMemoryReader reader(data.getData(), data.getSize());
    // Read to move past it to the values; it is not compared with this parameter's name.
    CString savedName;
    if (CError* e = reader.readString(savedName))
        return ZEL_ADD_ERROR(e, getName(), CString::emptyString);
    const CAudioParamInfo* information = getInfo();

    if (toResetValues) {
        // Reset values are not announced and need no undo, because the current values do not
        // change.
        if (CError* e = resetValues.load(&reader))
            return ZEL_ADD_ERROR(e, getName(), CString::emptyString);
        if (information != nullptr)
            resetValues.clampValues(*information);
        return nullptr;
    }

    if (group < 0) {
        // Counted before the load replaces the storage; the difference to the count afterwards
        // tells which groups are new and which vanished.
        const int32_t before = values.getGroupCount();
        CAudioParamUndoData* undo = context.undoData;
        if (undo != nullptr)
            for (int32_t g = 0; g < before; ++g)
                undo->recordBefore(getName(), g, values, false);
        if (CError* e = values.load(&reader))
            return ZEL_ADD_ERROR(e, getName(), CString::emptyString);
        if (information != nullptr)
            values.clampValues(*information);
        const int32_t after = values.getGroupCount();
        if (undo != nullptr) {
            // Groups that did not exist before can be entered only now, with the flag set instead
            // of old contents. Going from 3 to 5 groups flags 3 and 4 on the before side; going
            // from 5 to 3 flags them on the after side.
            for (int32_t g = before; g < after; ++g)
                undo->recordBefore(getName(), g, values, true);
            for (int32_t g = 0; g < after; ++g)
                undo->recordAfter(getName(), g, values, false);
            for (int32_t g = after; g < before; ++g)
                undo->recordAfter(getName(), g, values, true);
        }
        // Announced only after clamping and with truncate set, so receivers get the limited values
        // and drop elements beyond the loaded ones.
        for (int32_t g = 0; g < after; ++g)
            announceLoaded(recordOf(values, g, 0, values.getElementCount(g), true, this, values.getValues(g)),
                           inUse.get(), context, true);
        // Vanished groups are announced empty; a registry selector is not told of them.
        for (int32_t g = after; g < before; ++g)
            announceLoaded(recordOf(values, g, 0, 0, true, this, nullptr), inUse.get(), context, false);
        return nullptr;
    }

    // Read aside first, so an error in the data leaves the parameter's values untouched.
    CAudioParamStorage local;
    if (information != nullptr)
        local.setFormat(information->elementSize, information->dataType, information->singleGroup != 0,
                        information->singleElement != 0);
    else
        local.setFormat(values.getElementSize(), values.getDataType(), values.isSingleGroup(), values.isSingleElement());
    // A non-finite value read becomes the parameter's own default.
    if (local.getDataType() == CAudioParamStorage::dataFloat && local.getElementSize() == values.getElementSize())
        local.setElementDefaults(values.getElementDefaults().data(), values.getElementDefaults().getCount(), nullptr);
    if (CError* e = local.load(&reader))
        return ZEL_ADD_ERROR(e, getName(), CString::emptyString);
    if (information != nullptr)
        local.clampValues(*information);
    // An entry without a first element stands for the default, which is applied at the same place.
    if (local.getGroupCount() < 1 || local.getElementCount(0) < 1) {
        applyDefault(group, element, truncate, inUse.get(), context);
        return nullptr;
    }
    const double* loaded = local.getValues(0);
    // The saved group 0 replaces the target group whole, whatever number that group has.
    if (element < 0) {
        applyLocked(recordOf(local, group, 0, local.getElementCount(0), true, this, loaded), inUse.get(), context);
    } else if (group != CAudioParamUpdate::allGroups) {
        applyLocked(recordOf(local, group, element, 1, truncate, this, loaded), inUse.get(), context);
    } else if (element == 0) {
        // Element 0 starts the default list afresh with one entry. Loading elements 0, 1, 2 in
        // that order therefore rebuilds the list, each later one being appended below.
        applyLocked(recordOf(local, group, 0, 1, true, this, loaded), inUse.get(), context);
    } else {
        // Appends the loaded element 0 to the element defaults as element k.
        const int32_t size = std::max(local.getElementSize(), 1);
        const CArray<double>& defaults = values.getElementDefaults();
        const int32_t defaultCount = defaults.getCount() / size;
        // The same rule as in applyDefault: only the next free index is taken. A mismatch is
        // printed and the load still returns without an error.
        if (element != defaultCount) {
            printUnexpected("Unexpected LoadElement %d (expected %d).", element, defaultCount, getName());
            return nullptr;
        }
        CArray<double> buffer;
        buffer.setCapacity((element + 1) * size);
        buffer.setCount((element + 1) * size);
        const bool items = CAudioParamStorage::isItemType(local.getDataType());
        // Starts from the loaded items, so the loaded element keeps its id, while the ids of the
        // existing defaults are translated from the storage's table. applyDefault does this the
        // other way round.
        CAudioParamData localItems;
        if (items)
            localItems.assign(local.getItems());
        for (int32_t i = 0; i < element * size; ++i)
            buffer[i] = items ? localItems.copyItem(CAudioParamData::idFromValue(defaults[i]), values.getItems())
                              : defaults[i];
        std::copy(loaded, loaded + size, buffer.data() + int64_t(element) * size);
        // Sends the complete list, old defaults first, because a record for allGroups with
        // truncate replaces it.
        CAudioParamUpdate r = recordOf(local, CAudioParamUpdate::allGroups, 0, element + 1, true, this, buffer.data());
        if (items)
            r.items = &localItems;
        applyLocked(r, inUse.get(), context);
    }
    return nullptr;
}

// --- filters ---------------------------------------------------------------------

void CAudioParam::addFilter(CAudioParamFilter* filter, CAudioParamLock* lock)
{
    CLockInUse inUse(this, lock);
    filters.add(filter);
    // Such a filter is listed twice: in filters for ordinary writes, and in the fixed array that
    // queueHostPointOfFilters walks. The pool lock keeps that walk from meeting a half-made
    // change.
    if (filter->followsHostPoints()) {
        if (collector != nullptr)
            collector->listenerPoolLock.lock();
        // Relaxed order is enough, as the lock orders the accesses to the array; the atomic serves
        // the early test made without the lock.
        const int32_t n = hostPointFilterCount.load(std::memory_order_relaxed);
        const bool room = n < kMaxHostPointFilters;
        if (room) {
            hostPointFilters[n] = filter;
            hostPointFilterCount.store(n + 1, std::memory_order_relaxed);
        }
        // Released before the message is made, so that building and printing text does not hold up
        // others waiting for the lock.
        if (collector != nullptr)
            collector->listenerPoolLock.unlock();
        // The filter still runs on every write of the main thread: only its points wait for it.
        if (!room)
            printAndRelease(ZEL_ADD_ERROR(nullptr, getName(),
                                          "@zelstr_CAudioParam_addFilter_TooManyHostPointFilters More than %1 param "
                                          "filters of this source follow host automation points; the others follow "
                                          "them from the main thread.",
                                          CString::fromInt(kMaxHostPointFilters)));
    }
    // Without an info there is nothing to show the filter yet; the writes setInfo makes later
    // reach it through applyLocked.
    const CAudioParamInfo* information = getInfo();
    if (information == nullptr)
        return;
    const CAudioParamUpdateContext immediate{nullptr, nullptr, 1};
    const int32_t size = std::max(information->elementSize, 1);
    const CArray<double>& defaults = values.getElementDefaults();
    // The new filter is brought up to date as if the current state had just been written: element
    // defaults first, then each group in full. Other filters are not run again.
    CAudioParamUpdate all = recordOf(values, CAudioParamUpdate::allGroups, 0, defaults.getCount() / size, true, this,
                                     defaults.data());
    filter->run(inUse.get(), all, immediate);
    for (int32_t g = 0; g < values.getGroupCount(); ++g)
        filter->run(inUse.get(), recordOf(values, g, 0, values.getElementCount(g), true, this, values.getValues(g)),
                    immediate);
}

// Looks for a definition by exchanging a prefix of the name. With from "ab" and to "x/", the name
// "abc" is looked up as "x/c". The first remap that leads to a definition wins, and an info
// already set counts as found.
bool CAudioParam::findDefinition(const CPtrArray<CDefNameRemap>& remaps, CAudioParamLock* lock,
                                 const CAudioParamUpdateContext& context)
{
    if (getInfo() != nullptr)
        return true;
    CObject* shared = CObject::getSharedObject();
    if (shared == nullptr)
        return false;
    const CString& full = getName();
    for (const CDefNameRemap* remap : remaps) {
        const CString& from = remap->from;
        if (from.length() > full.length())
            continue;
        // A from of length 0 leaves this true and so matches any name.
        bool prefix = true;
        for (int32_t i = 0; i < from.length() && prefix; ++i)
            prefix = from.charAt(i) == full.charAt(i);
        if (!prefix)
            continue;
        CString path = remap->to;
        path.append(full.mid(from.length()));
        // The cast gives null for a missing object and for one of another type; in both cases the
        // next remap is tried.
        if (auto* def = dynamic_cast<CAudioParamDef*>(shared->findObject(path))) {
            setInfo(&def->getInfo(), lock, context);
            return true;
        }
    }
    return false;
}

void CAudioParam::addRegistry(CAudioParamRegistry* registry)
{
    // The mutex is recursive, so a registry can be added or removed on the same thread while
    // markPresetsModified holds it.
    std::lock_guard<std::recursive_mutex> guard(registryListMutex);
    // A registry is kept once, so that one removal takes it out completely.
    for (CAudioParamRegistry* r : registries)
        if (r == registry)
            return;
    registries.add(registry);
}

void CAudioParam::removeRegistry(CAudioParamRegistry* registry)
{
    std::lock_guard<std::recursive_mutex> guard(registryListMutex);
    for (int32_t i = 0; i < registries.getCount(); ++i) {
        if (registries[i] == registry) {
            registries.removeAt(i);
            // One match is enough, since addRegistry admits no duplicates. Leaving at once also
            // avoids going on with shifted indices.
            return;
        }
    }
}

// Sets the preset name of the registries this parameter belongs to to "User", showing that the
// current values no longer are the named preset.
void CAudioParam::markPresetsModified(CAudioParamLock*, int32_t group, CAudioParamUndoData* undoData)
{
    const CAudioParamInfo* information = getInfo();
    if (information == nullptr)
        return;
    static const CString user("User");
    std::lock_guard<std::recursive_mutex> guard(registryListMutex);
    for (CAudioParamRegistry* registry : registries) {
        CAudioParam* nameParam = registry->getPresetNameParam();
        // A change of the name parameter itself must not overwrite the name just written.
        if (nameParam == nullptr || nameParam == this)
            continue;
        // A parameter that is not storable counts only when it is global and the registry stores
        // globals.
        if (information->storable == 0 && !(registry->isGlobalStorable() && information->global != 0))
            continue;
        // The name belongs to another parameter, so the lock held for this one does not cover it.
        CAudioParamLock nameLock;
        nameLock.acquire(nameParam, nullptr);
        const CAudioParamInfo* nameInfo = nameParam->getInfo();
        // A name that already reads "User" is left alone, so repeated edits add no further writes
        // or undo steps for it.
        if (nameInfo != nullptr && nameInfo->dataType == CAudioParamInfo::kDataString
            && !(nameParam->getStringValue(group, 0) == user)) {
            // The caller's undo data is passed on, so the old preset name can be restored together
            // with the value change.
            const CAudioParamUpdateContext inner{undoData, nullptr, 0};
            nameParam->setStringValue(group, 0, user, this, &nameLock, inner);
        }
        // Released before the next registry is visited, so this loop holds one name lock at a
        // time.
        nameLock.release();
    }
}

void CAudioParam::removeFilter(CAudioParamFilter* filter)
{
    // Taking the same lock as queueHostPointOfFilters means that once this part is over, no walk
    // of the array still uses the filter.
    if (collector != nullptr)
        collector->listenerPoolLock.lock();
    const int32_t n = hostPointFilterCount.load(std::memory_order_relaxed);
    for (int32_t i = 0; i < n; ++i) {
        if (hostPointFilters[i] == filter) {
            // Later entries move down and keep their order: removing the first of a, b, c leaves
            // b, c and an empty slot, with a count of 2.
            for (int32_t j = i + 1; j < n; ++j)
                hostPointFilters[j - 1] = hostPointFilters[j];
            hostPointFilters[n - 1] = nullptr;
            hostPointFilterCount.store(n - 1, std::memory_order_relaxed);
            break;
        }
    }
    if (collector != nullptr)
        collector->listenerPoolLock.unlock();
    for (int32_t i = 0; i < filters.getCount(); ++i) {
        if (filters[i] == filter) {
            filters.removeAt(i);
            return;
        }
    }
}

void CAudioParam::queueHostPointOfFilters(const CAudioParamUpdate& record) noexcept
{
    // A quick way out for parameters without such filters, which then need no lock. The count may
    // change right after, so it is read again under the lock.
    if (hostPointFilterCount.load(std::memory_order_relaxed) == 0)
        return;
    // Under the lock, so that no filter is removed and destroyed while it queues.
    if (collector != nullptr)
        collector->listenerPoolLock.lock();
    const int32_t n = hostPointFilterCount.load(std::memory_order_relaxed);
    for (int32_t i = 0; i < n; ++i)
        hostPointFilters[i]->queueHostPoint(this, record);
    if (collector != nullptr)
        collector->listenerPoolLock.unlock();
}

// --- process listeners -------------------------------------------------------------

CAudioParamListenerNode* CAudioParam::addListener(const CAudioParamStorage** out, uint8_t* changed,
                                                  uint32_t* groupMask, int32_t group, int32_t element)
{
    // The collector is used without a test, so it must be set before listeners are added. The node
    // is fetched before the pool lock is taken here, just as removeListener returns it after
    // unlocking.
    CAudioParamListenerNode* node = collector->takeListenerNode();
    collector->listenerPoolLock.lock();
    node->param = this;
    node->changed = changed;
    node->groupMask = groupMask;
    node->group = group;
    node->element = element;
    node->splitMatch = 0;
    node->slot = out;
    node->next = nullptr;
    // Added at the tail, so the list keeps the order in which listeners came.
    node->previous = listenerTail;
    if (listenerTail != nullptr)
        listenerTail->next = node;
    else
        listenerHead = node;
    listenerTail = node;
    // The starting mask names the groups the audio copy already has, so a new listener learns of
    // values that were there before it. Without a valid format, or for a group that does not
    // exist, it is 0.
    uint32_t mask = 0;
    if (audioValues.isFormatValid()) {
        const int32_t groups = audioValues.getGroupCount();
        // Group -1 stands for all groups. For 3 groups the shift leaves the low three bits clear
        // and the inversion gives 7. From 32 on the full mask is used, because shifting a 32-bit
        // value by 32 is undefined.
        if (group == -1)
            mask = groups >= 32 ? ~uint32_t(0) : ~(~uint32_t(0) << groups);
        else if (group >= 0 && group < groups)
            mask = CAudioParamCollector::groupBit(group);
    }
    *groupMask = mask;
    collector->listenerPoolLock.unlock();
    // The listener gets the address of the audio copy, not a snapshot, so it sees later changes
    // and must not use it after the parameter is gone.
    if (out != nullptr)
        *out = &audioValues;
    return node;
}

void CAudioParam::removeListener(CAudioParamListenerNode* node)
{
    if (node == nullptr)
        return;
    collector->listenerPoolLock.lock();
    // A missing neighbour means that the node was at that end of the list, so head or tail moves
    // instead. Removing the only node sets both to null.
    if (node->previous != nullptr)
        node->previous->next = node->next;
    else
        listenerHead = node->next;
    if (node->next != nullptr)
        node->next->previous = node->previous;
    else
        listenerTail = node->previous;
    collector->listenerPoolLock.unlock();
    // Handed back only once no neighbour points at it, because the pool may give the node to
    // another parameter.
    collector->returnListenerNode(node);
}

} // namespace zel
