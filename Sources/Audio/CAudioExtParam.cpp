#include "Audio/CAudioExtParam.h"

#include <algorithm>
#include <bit>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioParamLock.h"
#include "Audio/CAudioParamNotification.h"
#include "Audio/CAudioParamUpdate.h"
#include "Audio/CAudioParamUpdateContext.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "Audio/Converters/CAudioParamConverterEnum.h"
#include "Core/CArray.h"
#include "Core/CError.h"

namespace zel {

namespace {

// The converter of value index 0, or null for a parameter without information (or one whose
// information names no converter).
const CAudioParamConverter* converterOf(const CAudioParamInfo* info) noexcept
{
    if (info == nullptr || info->converters.getCount() < 1)
        return nullptr;
    return info->converters[0];
}

// Equal as stored: -0.0 over 0.0 would still change the stored bits.
bool sameBits(double a, double b) noexcept
{
    return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

std::atomic<CAudioExtParam::CPointTakenHook> pointTakenHook{nullptr};

double clampNorm(double norm) noexcept
{
    // NaN, which lies in no range, reads as the lower end.
    if (!(norm >= 0.0))
        return 0.0;
    return norm > 1.0 ? 1.0 : norm;
}

} // namespace

CAudioExtParam::~CAudioExtParam()
{
    // Notifications come from any writer's thread: leave before the parts they touch go.
    setNotifier(nullptr, 0);
}

CError* CAudioExtParam::init()
{
    if (CError* e = CObject::init())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    hostBridge.store(nullptr, std::memory_order_relaxed);
    normValue.store(0.0, std::memory_order_relaxed);
    CAudioParamCollector* found = nullptr;
    if (CError* e = findObjectByAttr<CAudioParamCollector>(found, CString("param-collector"), true))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    collector = found;
    if (CError* e = attrExtName(getAttrString("ext-name")))
        return e;
    elementIndex = getAttrInt("element-index");
    group = getAttrInt("group");
    param = collector->findParam(getAttrString("param-name"));
    setNotifier(collector, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(param)));
    CAudioParamLock lock;
    lock.acquire(param, nullptr);
    refreshNormValue();
    return nullptr;
}

void CAudioExtParam::deinit()
{
    setNotifier(nullptr, 0);
    CObject::deinit();
}

CError* CAudioExtParam::attrExtName(const CString& name)
{
    if (name.length() < 1 || name.length() > kMaxExtNameLength)
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CAudioExtParam_attrExtName_LongName Externalized parameter name '%1' is too long",
                             name);
    extName = name;
    return nullptr;
}

double CAudioExtParam::defaultValue() const
{
    const CAudioParamStorage& values = param->getValues();
    const int32_t size = std::max(values.getElementSize(), 1);
    const CArray<double>& defaults = values.getElementDefaults();
    if (defaults.isEmpty())
        return 0.0;
    const int32_t count = defaults.getCount() / size;
    return elementIndex >= 0 && elementIndex < count ? defaults[elementIndex * size] : defaults[0];
}

void CAudioExtParam::refreshNormValue(bool told)
{
    const CAudioParamInfo* info = param->getInfo();
    const CAudioParamConverter* cvt = converterOf(info);
    if (cvt == nullptr)
        return;
    const CAudioParamStorage& values = param->getValues();
    const double current = values.isFormatValid() ? CAudioParam::readValue(values, group, elementIndex, 0) : 0.0;
    const double norm = cvt->valueToNorm(*info, 0, current);
    normValue.store(norm, std::memory_order_relaxed);
    if (CAudioExtParamHostBridge* bridge = getHostBridge())
        collector->deferNotification(bridge, getHostIndex(), norm, told);
}

bool CAudioExtParam::isNormCurrent() const
{
    const CAudioParamInfo* info = param->getInfo();
    const CAudioParamConverter* cvt = converterOf(info);
    const CAudioParamStorage& values = param->getValues();
    if (cvt == nullptr || !values.isFormatValid())
        return false;
    return cvt->normToValue(*info, 0, getNormValue()) == CAudioParam::readValue(values, group, elementIndex, 0);
}

void CAudioExtParam::setNormValue(double norm)
{
    if (param == nullptr)
        return;
    CAudioParamLock lock;
    lock.acquire(param, nullptr);
    CAudioParamUpdateContext context;
    context.hostsOwn = 1;
    writeNorm(clampNorm(norm), lock, context);
}

void CAudioExtParam::writeNorm(double clamped, CAudioParamLock& lock, const CAudioParamUpdateContext& context)
{
    normValue.store(clamped, std::memory_order_relaxed);
    const CAudioParamInfo* info = param->getInfo();
    const CAudioParamConverter* cvt = converterOf(info);
    if (cvt == nullptr)
        return;
    const double v = cvt->normToValue(*info, 0, clamped);
    // A write past the group's end is widened by the parameter, which fills the gap with the
    // element defaults in the same record.
    param->applyUpdate(CAudioParam::recordOf(param->getValues(), group, elementIndex, 1, false, this, &v), &lock,
                       context);
}

void CAudioExtParam::automate(double norm)
{
    if (param == nullptr)
        return;
    const double clamped = clampNorm(norm);
    normValue.store(clamped, std::memory_order_relaxed);
    uint64_t seen = kNotQueued;
    const CAudioParamInfo* info = param->getInfo();
    const CAudioParamConverter* cvt = converterOf(info);
    // The audio copy is the processing thread's own: read without a lock.
    const CAudioParamStorage& audio = param->getAudioValues();
    const int32_t count = audio.isFormatValid() ? audio.getElementCount(group) : -1;
    if (cvt != nullptr && elementIndex >= 0 && elementIndex <= count) {
        const double v = cvt->normToValue(*info, 0, clamped);
        // The value the audio copy holds, with nothing queued to change it, is the value the
        // editors' side holds too, or one written there that will follow (and would win over
        // the point anyway): a point that repeats it would only set the processes updating,
        // and smoothly updated ones crossfading.
        const CAudioParamUpdate record = CAudioParam::recordOf(audio, group, elementIndex, 1, false, this, &v);
        if (elementIndex < count && sameBits(v, CAudioParam::readValue(audio, group, elementIndex, 0))) {
            if (!collector->queueAutomationOverPendingWrite(param, record, seen))
                return;
        } else {
            seen = collector->queueAutomation(param, record);
        }
        // What filters make of the point is heard with it, where they can make it here: the
        // main thread may turn late, or never in an offline render.
        param->queueHostPointOfFilters(record);
    }
    // A point past the group's end needs its gap filled (an allocation): the main thread writes
    // that one the whole way.
    automationLock.lock();
    pendingAutomation = CPendingAutomation{clamped, seen, ++pointsSent, true};
    automationLock.unlock();
}

void CAudioExtParam::setPointTakenHook(CPointTakenHook hook) noexcept
{
    pointTakenHook.store(hook, std::memory_order_release);
}

void CAudioExtParam::applyPendingAutomation()
{
    if (param == nullptr)
        return;
    automationLock.lock();
    const CPendingAutomation point = pendingAutomation;
    pendingAutomation.pending = false;
    automationLock.unlock();
    if (!point.pending)
        return;
    if (CPointTakenHook hook = pointTakenHook.load(std::memory_order_acquire))
        hook(this);
    CAudioParamLock lock;
    lock.acquire(param, nullptr);
    // A newer point, taken after this one by another thread, was written first: it stands.
    if (point.number <= pointWritten)
        return;
    pointWritten = point.number;
    CAudioParamUpdateContext context;
    context.hostsOwn = 1;
    if (point.writesSeen == kNotQueued) {
        writeNorm(point.norm, lock, context);
        return;
    }
    if (!collector->isLatestWrite(param, point.writesSeen)) {
        // A later write of another writer holds on both sides. The host's value is refreshed
        // only where the dropped point left it standing for another value: a host edit keeps
        // the very value the host set (a stepped parameter's would read back as its step's, a
        // jump the host would see after the user set it), and the host hears of nothing then.
        // The write that stands was told as it was made (a state the host loaded as its own,
        // a user's change as an edit); the thread that applies the point now is neither's, and
        // the host hears the value again only as one to take, never as an edit.
        if (!isNormCurrent())
            refreshNormValue(true);
        return;
    }
    // A point that leaves the value as it stands (a host resending a flat lane every block)
    // would run the filters again and have every destination's processes start crossfades on
    // the audio thread for nothing. The host keeps the very value it sent.
    if (holdsNorm(point.norm)) {
        normValue.store(point.norm, std::memory_order_relaxed);
        return;
    }
    context.audioCopyQueued = 1;
    writeNorm(point.norm, lock, context);
}

bool CAudioExtParam::holdsNorm(double clamped) const
{
    const CAudioParamInfo* info = param->getInfo();
    const CAudioParamConverter* cvt = converterOf(info);
    const CAudioParamStorage& values = param->getValues();
    if (cvt == nullptr || !values.isFormatValid() || CAudioParamStorage::isItemType(values.getDataType()) || elementIndex < 0
        || elementIndex >= values.getElementCount(group))
        return false;
    return sameBits(cvt->normToValue(*info, 0, clamped), CAudioParam::readValue(values, group, elementIndex, 0));
}

double CAudioExtParam::getDefaultNormValue()
{
    if (param == nullptr)
        return 0.5;
    CAudioParamLock lock;
    lock.acquire(param, nullptr);
    const CAudioParamInfo* info = param->getInfo();
    const CAudioParamConverter* cvt = converterOf(info);
    return cvt != nullptr ? cvt->valueToNorm(*info, 0, defaultValue()) : 0.5;
}

CString CAudioExtParam::getUnitLabel()
{
    if (param == nullptr)
        return CString();
    CAudioParamLock lock;
    lock.acquire(param, nullptr);
    const CAudioParamConverter* cvt = converterOf(param->getInfo());
    return cvt != nullptr ? cvt->getLabel() : CString();
}

int32_t CAudioExtParam::getStepCount()
{
    if (param == nullptr)
        return 0;
    CAudioParamLock lock;
    lock.acquire(param, nullptr);
    const CAudioParamInfo* info = param->getInfo();
    const CAudioParamConverter* cvt = converterOf(info);
    if (cvt == nullptr || !cvt->isDiscrete())
        return 0;
    // The normalised scale is linear from the lower bound to the upper one: a whole number of
    // values between them puts every step on a multiple of 1 / span, as hosts draw them.
    const double span = CAudioParamConverter::upperBound(*info, 0) - CAudioParamConverter::lowerBound(*info, 0);
    if (!(span >= 1.0 && span <= double(kMaxStepCount)) || span != double(int32_t(span)))
        return 0;
    return int32_t(span);
}

bool CAudioExtParam::isList()
{
    if (getStepCount() < 1 || param == nullptr)
        return false;
    CAudioParamLock lock;
    lock.acquire(param, nullptr);
    const CAudioParamInfo* info = param->getInfo();
    const auto* cvt = dynamic_cast<const CAudioParamConverterEnum*>(converterOf(info));
    if (cvt == nullptr || cvt->isBoolean())
        return false;
    return cvt->getStateNames().getCount() > 0 || info->stateNames.getCount() > 0;
}

CString CAudioExtParam::getValueText(double norm)
{
    if (param == nullptr)
        return CString();
    CAudioParamLock lock;
    lock.acquire(param, nullptr);
    const CAudioParamInfo* info = param->getInfo();
    const CAudioParamConverter* cvt = converterOf(info);
    CString text;
    if (cvt == nullptr)
        return text;
    const double v = cvt->normToValue(*info, 0, clampNorm(norm));
    // The text converter reads the items; nothing writes them here.
    auto* items = const_cast<CAudioParamData*>(&param->getValues().getItems());
    cvt->valueToText(text, *info, 0, items, CAudioParamConverter::kFormHost, v);
    return text;
}

CString CAudioExtParam::getCurrentValueText()
{
    if (param == nullptr)
        return CString();
    CAudioParamLock lock;
    lock.acquire(param, nullptr);
    const CAudioParamInfo* info = param->getInfo();
    const CAudioParamConverter* cvt = converterOf(info);
    CString text;
    if (cvt == nullptr)
        return text;
    const double v = cvt->normToValue(*info, 0, getNormValue());
    auto* items = const_cast<CAudioParamData*>(&param->getValues().getItems());
    cvt->valueToText(text, *info, 0, items, CAudioParamConverter::kFormHost, v);
    return text;
}

double CAudioExtParam::parseValueText(const CString& text)
{
    if (param == nullptr)
        return 0.5;
    CAudioParamLock lock;
    lock.acquire(param, nullptr);
    const CAudioParamInfo* info = param->getInfo();
    const CAudioParamConverter* cvt = converterOf(info);
    if (cvt == nullptr)
        return 0.5;
    bool ok = false;
    double v = cvt->textToValue(*info, 0, text, &ok);
    if (!ok)
        v = defaultValue();
    return cvt->valueToNorm(*info, 0, v);
}

void CAudioExtParam::onUpdate(const void* record)
{
    if (record != nullptr)
        onParamChanged(*static_cast<const CAudioParamNotification*>(record));
}

void CAudioExtParam::onParamChanged(const CAudioParamNotification& n)
{
    const CAudioParamUpdate& r = *n.update;
    // All-groups records (preset loads) always refresh, even the host's own.
    if (r.group != CAudioParamUpdate::allGroups) {
        if (n.sender == this || r.group != group || r.firstElement > elementIndex
            || int64_t(r.firstElement) + r.elementCount <= elementIndex)
            return;
    }
    if (n.param != param || param == nullptr)
        return;
    refreshNormValue();
}

} // namespace zel
