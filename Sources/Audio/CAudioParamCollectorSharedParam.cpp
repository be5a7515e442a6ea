/*
 * Links parameters of the collector to items in application data and carries values both ways. A
 * parameter change reaches CSharedParam::onUpdate, which copies the value into the pending save
 * under its mutex and posts a call to the main loop, where savePending writes it to the store. A
 * change in the store reaches CDataListener::onUpdate, which has loadFromAppData set the parameter
 * under its lock. The link's address marks its own writes, so each direction can drop the records
 * it caused. addSharedParam sets a link up in a fixed order: default text, parameter listener,
 * first load, store listener.
 */
#include "Audio/CAudioParamCollectorSharedParam.h"

#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioParamLock.h"
#include "Audio/CAudioParamNotification.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioParamUpdateContext.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "Core/AppDataString.h"
#include "Core/CAppData.h"
#include "Core/CError.h"
#include "Platform/CMainLoop.h"

namespace zel {

namespace {

const CAudioParamConverter* firstConverter(const CAudioParamInfo* info)
{
    if (info == nullptr || info->converters.isEmpty())
        return nullptr;
    return info->converters[0];
}

// The text of a float value through the parameter's first converter; empty without one.
CString valueText(const CAudioParam* param, double value)
{
    CString text;
    const CAudioParamInfo* info = param->getInfo();
    if (const CAudioParamConverter* converter = firstConverter(info))
        converter->valueToText(text, *info, 0, const_cast<CAudioParamData*>(&param->getValues().getItems()),
                               CAudioParamConverter::kFormFull, value);
    return text;
}

} // namespace

CAudioParamCollector::CSharedParam::CDataListener::~CDataListener()
{
    setNotifier(nullptr, 0);
}

void CAudioParamCollector::CSharedParam::CDataListener::onUpdate(const void* record)
{
    const auto* update = static_cast<const CAppDataUpdate*>(record);
    // A null record carries no sender to compare, so it counts as a foreign change and causes a
    // load.
    if (update != nullptr && update->sender == owner->senderId())
        return;
    owner->loadFromAppData();
}

CAudioParamCollector::CSharedParam::CSharedParam() : dataListener(this), pending(std::make_shared<CPendingSave>()) {}

CAudioParamCollector::CSharedParam::~CSharedParam()
{
    // Both listeners go first, so no change can queue a newer value behind the final savePending
    // below.
    dataListener.setNotifier(nullptr, 0);
    setNotifier(nullptr, 0);
    // The last change is kept even when the instance goes before the main loop came round.
    savePending(*pending);
}

void CAudioParamCollector::CSharedParam::savePending(CPendingSave& waiting)
{
    std::unique_lock<std::mutex> guard(waiting.mutex);
    // Cleared even when nothing waits, so the next change posts a call of its own instead of
    // relying on this one.
    waiting.posted = false;
    if (!waiting.queued)
        return;
    waiting.queued = false;
    CAppData* store = waiting.store;
    const CString name = waiting.dataName;
    const uint64_t sender = waiting.sender;
    const int32_t dataType = waiting.dataType;
    // The value is moved out under the mutex and written after the unlock, so onUpdate, which may
    // run on the audio thread, does not wait for the file.
    const CByteArray bytes = static_cast<CByteArray&&>(waiting.bytes);
    const CString text = static_cast<CString&&>(waiting.text);
    guard.unlock();
    if (store == nullptr)
        return;
    // Run from the main loop or at teardown, with no caller to hand a failure to.
    CError* failed = dataType == CAudioParamStorage::dataRaw
                         ? store->saveData(name, bytes, sender, CAudioParamStorage::rawItemId)
                         : saveAppDataString(store, name, text, sender);
    if (failed == nullptr)
        return;
    // Kept (another program held the settings lock, the folder could not be written): the next
    // change writes it with itself, and the link's end writes it at the latest. A newer value
    // that came meanwhile takes its place.
    guard.lock();
    // If queued is true again, onUpdate stored a newer value during the write, and putting the old
    // one back would overwrite it.
    if (!waiting.queued) {
        // posted stays untouched: no retry is scheduled from here, and the next change posts the
        // call that writes.
        waiting.queued = true;
        waiting.store = store;
        waiting.dataName = name;
        waiting.sender = sender;
        waiting.dataType = dataType;
        waiting.bytes = bytes;
        waiting.text = text;
    }
    guard.unlock();
    printAndDrop(failed);
}

void CAudioParamCollector::CSharedParam::onUpdate(const void* record)
{
    const auto* n = static_cast<const CAudioParamNotification*>(record);
    if (n == nullptr || n->sender == this || param == nullptr)
        return;
    const CAudioParamStorage& values = param->getValues();
    if (!values.isFormatValid() || values.getGroupCount() < 1 || values.getElementCount(0) < 1)
        return;
    // Group 0, element 0, whatever group the change was about.
    const double v = values.getValues(0)[0];
    // String and raw values are item ids held as doubles, so 3.0 names item 3; for a float the id
    // goes unused.
    const int32_t id = CAudioParamData::idFromValue(v);
    const int32_t dataType = values.getDataType();
    if (dataType != CAudioParamStorage::dataRaw && dataType != CAudioParamStorage::dataString
        && dataType != CAudioParamStorage::dataFloat)
        return;
    bool post = false;
    {
        std::lock_guard<std::mutex> guard(pending->mutex);
        pending->store = store;
        pending->dataName = dataName;
        pending->sender = senderId();
        // The type tells savePending which of bytes and text to use; the other may still hold an
        // older value.
        pending->dataType = dataType;
        if (dataType == CAudioParamStorage::dataRaw)
            pending->bytes = values.getItems().getRaw(id);
        else if (dataType == CAudioParamStorage::dataString)
            pending->text = values.getItems().getString(id);
        else
            pending->text = valueText(param, v);
        post = !pending->posted;
        pending->posted = true;
        pending->queued = true;
    }
    // One call for any number of changes before the loop comes round: it writes the latest.
    if (post)
        if (CMainLoop* loop = CMainLoop::getMain())
            loop->post([waiting = pending] { savePending(*waiting); });
}

void CAudioParamCollector::CSharedParam::loadFromAppData(CAudioParamLock* given)
{
    if (param == nullptr || store == nullptr)
        return;
    CAudioParamLock own;
    CAudioParamLock* lock = given;
    if (lock == nullptr) {
        own.acquire(param, nullptr);
        lock = &own;
    }
    const CAudioParamStorage& values = param->getValues();
    if (!values.isFormatValid())
        return;
    const CAudioParamUpdateContext none;
    switch (values.getDataType()) {
    case CAudioParamStorage::dataFloat: {
        const CString text = loadAppDataString(store, dataName, defaultText);
        const CAudioParamInfo* info = param->getInfo();
        const CAudioParamConverter* converter = firstConverter(info);
        if (converter == nullptr)
            return;
        bool ok = false;
        const double value = converter->textToValue(*info, 0, text, &ok);
        // Text the converter cannot read leaves the parameter at its present value.
        if (ok)
            param->setValue(0, this, lock, value);
        break;
    }
    case CAudioParamStorage::dataRaw: {
        CByteArray bytes;
        store->loadData(dataName, bytes, CAudioParamStorage::rawItemId, false);
        // Raw items have no default: when no bytes were read the parameter stays as it is, whereas
        // a string falls back to defaultText.
        if (bytes.getSize() > 0)
            param->setRawValue(0, 0, bytes, this, lock, none);
        break;
    }
    case CAudioParamStorage::dataString:
        param->setStringValue(0, 0, loadAppDataString(store, dataName, defaultText), this, lock, none);
        break;
    default:
        break;
    }
}

void CAudioParamCollector::addSharedParam(const CString& path, CAppData* store, const CString& dataName)
{
    CSharedParam* shared = sharedParams.addNew();
    shared->store = store;
    shared->dataName = dataName;
    shared->param = findParam(path);
    CAudioParamLock lock;
    // Held until the end, so the parameter cannot change between reading its default, attaching
    // the listener and the first load.
    lock.acquire(shared->param, nullptr);
    const CAudioParamStorage& values = shared->param->getValues();
    if (values.isFormatValid() && values.getElementDefaults().getCount() > 0) {
        const double d = values.getElementDefaults()[0];
        if (values.getDataType() == CAudioParamStorage::dataString)
            shared->defaultText = values.getItems().getString(CAudioParamData::idFromValue(d));
        else if (values.getDataType() == CAudioParamStorage::dataFloat)
            shared->defaultText = valueText(shared->param, d);
    }
    shared->setNotifier(this, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(shared->param)));
    // Passing the lock keeps loadFromAppData from acquiring a second one. The value is set with
    // the link as sender, so onUpdate ignores the notification it brings.
    shared->loadFromAppData(&lock);
    // Attached after the first load. Without a store there is nothing to listen to, and
    // loadFromAppData and savePending both return early.
    if (store != nullptr)
        shared->dataListener.setNotifier(store, CAppData::keyOf(shared->dataName));
    lock.release();
}

} // namespace zel
