#include "Audio/CAudioProcessTerminalBase.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "Audio/CAudioBlockPool.h"
#include "Audio/CAudioEnv.h"
#include "Audio/CAudioLink.h"
#include "Audio/CAudioModule.h"
#include "Audio/CAudioParamAllocDef.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioPort.h"
#include "Audio/CAudioProcessDefBase.h"
#include "Core/CConsole.h"
#include "Core/CSeedCounter.h"

namespace zel {

namespace {

// Halves away from zero, as every frame count derived from seconds.
int32_t roundFrames(double x) noexcept
{
    if (!(x == x))
        return 0;
    const double r = x >= 0.0 ? std::floor(x + 0.5) : -std::floor(0.5 - x);
    return r >= 2147483647.0 ? INT32_MAX : r <= -2147483648.0 ? INT32_MIN : int32_t(r);
}

int32_t outputsOf(const CAudioModule* m) noexcept
{
    return std::clamp(m->outputCount, 0, CAudioModule::kMaxOutputs);
}

int32_t highestOutputLatency(const CAudioModule* m) noexcept
{
    const int32_t n = outputsOf(m);
    if (n == 0)
        return 0;
    int32_t highest = m->outputs[0].latency;
    for (int32_t k = 1; k < n; ++k)
        highest = std::max(highest, m->outputs[k].latency);
    return highest;
}

} // namespace

CAudioProcessTerminalBase::~CAudioProcessTerminalBase()
{
    // The records and modules below are what the listener nodes mark.
    dropParamListeners();
    crossfadingSlots.clear();
    for (int32_t i = spareModules.getCount() - 1; i >= 0; --i)
        delete spareModules[i];
    spareModules.clear();
    runList.clear();
    for (CModuleSlot* slot : slots) {
        delete slot->oldModule;
        slot->oldModule = nullptr;
        delete slot->currentModule;
        slot->currentModule = nullptr;
    }
    slots.clear();
    for (CModuleSlot* slot : spareSlots)
        COwnedItem<CModuleSlot>::destroy(slot);
    spareSlots.clear();
}

CError* CAudioProcessTerminalBase::init()
{
    nameKey = 0;
    for (int32_t i = 0; i < name.length(); ++i)
        nameKey = hashMix64(name.charAt(i), nameKey);
    highestParamIndex = -1;
    paramRecords.clear();
    paramRecordCount = 0;
    if (def != nullptr) {
        // The parameter model keeps the addresses of valueBlock and changeMask: the records are
        // placed once, in storage that never moves afterwards.
        paramRecords.setCapacity(def->paramAllocs.getCount());
        for (const auto& node : def->paramAllocs) {
            const CAudioParamAllocDef* alloc = node.value;
            CModuleParamRecord record;
            record.index = node.key;
            record.isSmoothUpdate = alloc->isSmoothUpdate() ? 1 : 0;
            record.useAllGroups = alloc->usesAllGroups() ? 1 : 0;
            paramRecords.add(record);
            highestParamIndex = std::max(highestParamIndex, node.key);
        }
        paramRecordCount = paramRecords.getCount();
        int32_t i = 0;
        for (const auto& node : def->paramAllocs) {
            CModuleParamRecord& record = paramRecords[i++];
            bindParam(node.value, &record.valueBlock, &record.changeMask);
        }
    }
    runList.clear();
    runListCount = 0;
    isRunListDirty = 0;
    const double seconds = def != nullptr ? def->getAttrDouble("xfade-length") : 0.0;
    crossfadeSeconds = seconds >= kMinCrossfadeSeconds ? seconds : kMinCrossfadeSeconds;
    return nullptr;
}

// --- services for modules -----------------------------------------------------------

const CAudioParamStorage* const* CAudioProcessTerminalBase::recordBlock(int32_t index) const noexcept
{
    for (int32_t i = 0; i < paramRecordCount; ++i)
        if (paramRecords[i].index == index)
            return &paramRecords[i].valueBlock;
    return nullptr;
}

void CAudioProcessTerminalBase::regModuleParam(int32_t index, const CAudioParamStorage** valueBlock)
{
    for (int32_t i = 0; i < paramRecordCount; ++i) {
        if (paramRecords[i].index == index) {
            *valueBlock = paramRecords[i].valueBlock;
            return;
        }
    }
    char message[64];
    std::snprintf(message, sizeof message, "regModuleParam error %i", int(index));
    if (name.length() == 0) {
        consolePrint(message, true);
        return;
    }
    CString narrow;
    narrow.assignNarrowed(name);
    char nameText[1024];
    const int32_t n = std::min(narrow.length(), int32_t(sizeof nameText) - 1);
    for (int32_t i = 0; i < n; ++i)
        nameText[i] = char(narrow.charAt(i));
    nameText[n] = 0;
    char line[1100];
    std::snprintf(line, sizeof line, "%s // %s", message, nameText);
    consolePrint(line, true);
}

void CAudioProcessTerminalBase::findInputChannels(CAudioChannel* const** found, CAudioChannel* const* const* wanted,
                                                  int32_t count, uint32_t portId)
{
    CAudioPort* port = nullptr;
    for (CAudioPort* p : ports)
        if (p->id == portId)
            port = p;
    for (int32_t k = 0; k < count; ++k)
        found[k] = nullptr;
    if (port == nullptr)
        return;
    const int32_t channels = std::clamp(port->channelCount, 0, CAudioPort::kMaxChannels);
    if (count == 1) {
        const CAudioChannel* c = wanted[0] != nullptr ? *wanted[0] : nullptr;
        if (c == nullptr)
            return;
        // An exact key match wins; else the last channel of the same group.
        CAudioChannel* const* sameGroup = nullptr;
        for (int32_t j = 0; j < channels; ++j) {
            const CAudioChannel& ch = port->channels[j];
            if (ch.group != c->group)
                continue;
            if (ch.key == (c->key & 15)) {
                found[0] = &port->inputs[j];
                return;
            }
            sameGroup = &port->inputs[j];
        }
        found[0] = sameGroup;
        return;
    }
    for (int32_t k = 0; k < count; ++k) {
        const CAudioChannel* c = wanted[k] != nullptr ? *wanted[k] : nullptr;
        if (c == nullptr)
            continue;
        for (int32_t j = 0; j < channels; ++j) {
            if (port->channels[j].key == (c->key & 15) && port->channels[j].group == c->group) {
                found[k] = &port->inputs[j];
                break;
            }
        }
    }
}

// --- the update step ----------------------------------------------------------------

void CAudioProcessTerminalBase::update()
{
    if (inputChanged)
        rebuildUpdate();
    else
        updateParams();
}

void CAudioProcessTerminalBase::updateParams()
{
    if (paramRecordCount == 0) {
        finishUpdate();
        return;
    }
    bool anyChange = false;
    bool smooth = def != nullptr && def->isSmoothUpdate != 0;
    for (int32_t r = 0; r < paramRecordCount; ++r) {
        const CModuleParamRecord& record = paramRecords[r];
        if (record.changeMask == 0)
            continue;
        anyChange = true;
        if (record.isSmoothUpdate)
            smooth = true;
        const CAudioParamStorage* block = record.valueBlock;
        const bool groupless = block == nullptr || !block->isFormatValid() || block->isSingleGroup();
        for (CModuleSlot* slot : slots) {
            CAudioModule* m = slot->currentModule;
            const uint32_t bit = groupless ? 0u : (m->groupIndex & 31u);
            if (!record.useAllGroups && (record.changeMask & (1u << bit)) == 0)
                continue;
            if (record.index >= 0 && record.index < m->paramChanged.getCount() && m->paramChanged[record.index] != nullptr)
                *m->paramChanged[record.index] = 1;
            m->needsUpdate = 1;
        }
    }
    if (!anyChange) {
        finishUpdate();
        return;
    }
    for (CModuleSlot* slot : slots) {
        CAudioModule* m = slot->currentModule;
        if (!m->needsUpdate)
            continue;
        if (!smooth) {
            m->update();
            m->isFullUpdate = 0;
            m->needsUpdate = 0;
        } else if (slot->isCrossfading) {
            slot->isRestartPending = 1;
            m->needsUpdate = 0;
        } else if (startCrossfade(slot)) {
            crossfadingSlots.add(slot);
        }
    }
    for (CModuleSlot* slot : slots)
        setAllChangedFlags(slot->currentModule, 0);
    finishUpdate();
}

void CAudioProcessTerminalBase::rebuildUpdate()
{
    abortCrossfades();
    rebuildModules();
    isFormatDirty = 1;
    dropTimedEvents();
    paramsChanged = 0;
    // At least one frame, so that a crossfade always has a length at any rate.
    crossfadeFrames = std::max(roundFrames(inputRate * crossfadeSeconds), 1);
    for (CModuleSlot* slot : slots) {
        CAudioModule* m = slot->currentModule;
        m->needsUpdate = 1;
        fullUpdate(m);
    }
    finishUpdate();
}

void CAudioProcessTerminalBase::finishUpdate()
{
    for (int32_t i = 0; i < crossfadingSlots.getCount();) {
        CModuleSlot* slot = crossfadingSlots[i];
        if (!slot->isCrossfadeDone) {
            ++i;
        } else if (!slot->isRestartPending) {
            endCrossfade(slot);
            crossfadingSlots.removeAt(i);
        } else if (startCrossfade(slot)) {
            ++i;
        } else {
            crossfadingSlots.removeAt(i);
        }
    }
    if (isFormatDirty) {
        isFormatDirty = 0;
        isOutputListDirty = 0;
        publishFormat();
    }
    if (isOutputListDirty) {
        isOutputListDirty = 0;
        rebuildDelivered();
    }
    if (isRunListDirty) {
        isRunListDirty = 0;
        rebuildRunList();
    }
}

void CAudioProcessTerminalBase::rebuildModules()
{
    CAudioModule* placed[CAudioPort::kMaxChannels];
    int32_t placedCount = 0;
    const int32_t channels = std::clamp(mainPort->channelCount, 0, CAudioPort::kMaxChannels);

    if (def != nullptr && def->isTerminalWhole) {
        if (slots.isEmpty()) {
            CModuleSlot* slot = addSlot();
            CAudioModule* m = obtainModule();
            slot->currentModule = m;
            m->groupIndex = groupIndex;
            m->channelKey = -1;
            placed[placedCount++] = m;
            isRunListDirty = 1;
        }
        CAudioModule* m = slots[0]->currentModule;
        m->inputCount = channels;
        for (int32_t k = 0; k < channels; ++k)
            m->inputs[k] = &mainPort->inputs[k];
        for (int32_t k = channels; k < CAudioModule::kMaxInputs; ++k)
            m->inputs[k] = nullptr;
    } else {
        bool present[CAudioChannel::kKeyCount] = {};
        bool taken[CAudioChannel::kKeyCount] = {};
        uint32_t groupOf[CAudioChannel::kKeyCount] = {};
        int32_t channelOf[CAudioChannel::kKeyCount] = {};
        for (int32_t j = 0; j < channels; ++j) {
            const CAudioChannel& ch = mainPort->channels[j];
            if (ch.key < 0 || ch.key >= CAudioChannel::kKeyCount)
                continue;
            present[ch.key] = true;
            groupOf[ch.key] = ch.group;
            channelOf[ch.key] = j;
        }
        for (int32_t i = 0; i < slots.getCount();) {
            CModuleSlot* slot = slots[i];
            CAudioModule* m = slot->currentModule;
            const int32_t c = m->channelKey;
            if (c >= 0 && c < CAudioChannel::kKeyCount && present[c] && !taken[c]) {
                m->groupIndex = groupOf[c];
                taken[c] = true;
                ++i;
                continue;
            }
            retireModule(m);
            slot->currentModule = nullptr;
            removeSlot(i);
            isRunListDirty = 1;
        }
        for (int32_t c = 0; c < CAudioChannel::kKeyCount; ++c) {
            if (!present[c] || taken[c])
                continue;
            CModuleSlot* slot = addSlot();
            CAudioModule* m = obtainModule();
            slot->currentModule = m;
            m->groupIndex = groupOf[c];
            m->channelKey = c;
            placed[placedCount++] = m;
            isRunListDirty = 1;
        }
        for (CModuleSlot* slot : slots) {
            CAudioModule* m = slot->currentModule;
            m->inputs[0] = &mainPort->inputs[channelOf[m->channelKey]];
            for (int32_t k = 1; k < CAudioModule::kMaxInputs; ++k)
                m->inputs[k] = nullptr;
            m->inputCount = 1;
        }
    }

    for (CModuleSlot* slot : slots) {
        CAudioModule* m = slot->currentModule;
        m->sampleRate = inputRate;
        m->inputLatency = inputLatency;
        setOutputsFromInputs(m);
    }
    for (int32_t i = 0; i < placedCount; ++i)
        placed[i]->init();
}

void CAudioProcessTerminalBase::setOutputsFromInputs(CAudioModule* m)
{
    m->outputCount = std::clamp(m->inputCount, 0, CAudioModule::kMaxInputs);
    for (int32_t k = 0; k < m->outputCount; ++k) {
        const CAudioChannel* in = m->inputs[k] != nullptr ? *m->inputs[k] : nullptr;
        CAudioChannel& out = m->outputs[k];
        out.key = in != nullptr ? (in->key & 15) : -1;
        out.group = in != nullptr ? in->group : 0;
        out.latency = m->inputLatency;
    }
}

CAudioModule* CAudioProcessTerminalBase::obtainModule()
{
    if (!spareModules.isEmpty()) {
        CAudioModule* m = spareModules[spareModules.getCount() - 1];
        spareModules.setCount(spareModules.getCount() - 1);
        return m;
    }
    ++modulesMadeInPlace;
    return makeModule();
}

CModuleSlot* CAudioProcessTerminalBase::addSlot()
{
    if (spareSlots.isEmpty())
        return slots.addNew();
    CModuleSlot* slot = spareSlots[spareSlots.getCount() - 1];
    spareSlots.setCount(spareSlots.getCount() - 1);
    return slots.adopt(slot);
}

void CAudioProcessTerminalBase::removeSlot(int32_t i)
{
    if (spareSlots.getCount() >= spareSlots.getCapacity()) {
        slots.removeAt(i);
        return;
    }
    CModuleSlot* slot = slots.detachAt(i);
    slot->currentModule = nullptr;
    slot->oldModule = nullptr;
    slot->isCrossfading = 0;
    slot->isCrossfadeDone = 0;
    slot->isRestartPending = 0;
    slot->holdFrames = 0;
    slot->crossfadeFramesLeft = 0;
    slot->oscillators.clear();
    spareSlots.add(slot);
}

int32_t CAudioProcessTerminalBase::modulesFor(int32_t channels) const noexcept
{
    return def != nullptr && def->isTerminalWhole ? 1 : std::clamp(channels, 0, int32_t(CAudioPort::kMaxChannels));
}

bool CAudioProcessTerminalBase::crossfadesUpdates() const noexcept
{
    if (def != nullptr && def->isSmoothUpdate != 0)
        return true;
    for (int32_t r = 0; r < paramRecordCount; ++r)
        if (paramRecords[r].isSmoothUpdate)
            return true;
    return false;
}

int32_t CAudioProcessTerminalBase::stockModules(int32_t channels)
{
    const int32_t placed = modulesFor(channels);
    stockedPlacements = placed;
    // A layout that plays on while another is asked for holds its settings and takes them all
    // back when the other is not wanted after all: every slot crossfades then.
    const bool fades = crossfadesUpdates();
    const int32_t wanted = fades ? 2 * placed : placed;
    if (spareModules.getCapacity() < wanted)
        spareModules.setCapacity(wanted);
    while (spareModules.getCount() < wanted)
        spareModules.add(makeModule());
    // The slots and their room, made here rather than by the first placement on the audio thread.
    slots.reserve(placed);
    if (spareSlots.getCapacity() < placed)
        spareSlots.setCapacity(placed);
    // A whole terminal's module fades every channel; one of a channel, that one.
    const bool whole = def != nullptr && def->isTerminalWhole;
    const int32_t faded = whole ? std::clamp(channels, 1, CAudioModule::kMaxOutputs) : 1;
    while (spareSlots.getCount() + slots.getCount() < placed) {
        CModuleSlot* slot = COwnedItem<CModuleSlot>::create();
        if (fades)
            slot->oscillators.setCapacity(faded);
        spareSlots.add(slot);
    }
    if (fades) {
        if (crossfadingSlots.getCapacity() < placed)
            crossfadingSlots.setCapacity(placed);
        // Each slot with its fading module, and the closing null.
        if (runList.getCapacity() < wanted + 1)
            runList.setCapacity(wanted + 1);
        stockTimedEvents();
    }
    return wanted;
}

int32_t CAudioProcessTerminalBase::stockCrossfade()
{
    if (!crossfadesUpdates() || slots.isEmpty())
        return 0;
    const int32_t placed = slots.getCount();
    // The old modules come back as spares as their crossfades end, and one restarted retires
    // the module it faded from before it takes a fresh one: never more spares than twice the slots.
    if (spareModules.getCapacity() < 2 * placed)
        spareModules.setCapacity(2 * placed);
    int32_t made = 0;
    for (; spareModules.getCount() < placed; ++made)
        spareModules.add(makeModule());
    for (CModuleSlot* slot : slots) {
        const int32_t outputs = outputsOf(slot->currentModule);
        if (slot->oscillators.getCapacity() < outputs)
            slot->oscillators.setCapacity(outputs);
    }
    if (crossfadingSlots.getCapacity() < placed)
        crossfadingSlots.setCapacity(placed);
    if (runList.getCapacity() < 2 * placed + 1)
        runList.setCapacity(2 * placed + 1);
    stockTimedEvents();
    return made;
}

int32_t CAudioProcessTerminalBase::prepareFirstUpdate(double rate)
{
    // The first update takes spares last-in first-out.
    const int32_t count = spareModules.getCount();
    const int32_t first = std::max(count - stockedPlacements, 0);
    int32_t prepared = 0;
    for (int32_t i = first; i < count; ++i) {
        CAudioModule* m = spareModules[i];
        // The group its placement most likely gives it; another group reads other values, which
        // the module tells apart.
        m->groupIndex = groupIndex;
        if (m->premakeFirstUpdate(rate))
            ++prepared;
    }
    return prepared;
}

const CAudioParamStorage* CAudioProcessTerminalBase::mainThreadBlock(const CAudioParamStorage* block) const noexcept
{
    for (int32_t r = 0; r < paramRecordCount; ++r)
        if (paramRecords[r].valueBlock == block)
            return mainThreadValues(block, &paramRecords[r].changeMask);
    return block;
}

CAudioParam* CAudioProcessTerminalBase::mainThreadBlockParam(const CAudioParamStorage* block) const noexcept
{
    for (int32_t r = 0; r < paramRecordCount; ++r)
        if (paramRecords[r].valueBlock == block)
            return mainThreadParam(&paramRecords[r].changeMask);
    return nullptr;
}

CAudioModule* CAudioProcessTerminalBase::makeModule()
{
    CAudioModule* m = createModule();
    m->terminal = this;
    m->kernelContext = poolSet;
    m->blockPool = blockPool;
    m->elementIndex = elementIndex;
    const int32_t n = highestParamIndex + 1;
    m->paramChanged.setCapacity(n);
    m->paramChanged.setCount(n);
    for (int32_t i = 0; i < n; ++i)
        m->paramChanged[i] = nullptr;
    m->registerParams();
    m->prepare();
    return m;
}

void CAudioProcessTerminalBase::retireModule(CAudioModule* module)
{
    if (module != nullptr)
        spareModules.add(module);
}

void CAudioProcessTerminalBase::setAllChangedFlags(CAudioModule* m, uint8_t value)
{
    for (int32_t r = 0; r < paramRecordCount; ++r) {
        const int32_t index = paramRecords[r].index;
        if (index >= 0 && index < m->paramChanged.getCount() && m->paramChanged[index] != nullptr)
            *m->paramChanged[index] = value;
    }
}

void CAudioProcessTerminalBase::fullUpdate(CAudioModule* m)
{
    setAllChangedFlags(m, 1);
    m->isFullUpdate = 1;
    m->update();
    m->isFullUpdate = 0;
    m->needsUpdate = 0;
    setAllChangedFlags(m, 0);
}

// --- crossfades -----------------------------------------------------------------------

bool CAudioProcessTerminalBase::startCrossfade(CModuleSlot* slot)
{
    if (slot->oldModule != nullptr) {
        retireModule(slot->oldModule);
        slot->oldModule = nullptr;
    }
    CAudioModule* old = slot->currentModule;
    slot->oldModule = old;
    CAudioModule* fresh = obtainModule();
    slot->currentModule = fresh;
    isOutputListDirty = 1;
    isRunListDirty = 1;

    fresh->groupIndex = old->groupIndex;
    fresh->channelKey = old->channelKey;
    fresh->sampleRate = old->sampleRate;
    fresh->inputLatency = old->inputLatency;
    fresh->inputCount = old->inputCount;
    for (int32_t k = 0; k < CAudioModule::kMaxInputs; ++k)
        fresh->inputs[k] = old->inputs[k];
    setOutputsFromInputs(fresh);
    fresh->init();
    fullUpdate(fresh);
    fresh->continueFrom(*old);
    // The old side keeps running as it was; what it was asked to do is now the fresh one's.
    setAllChangedFlags(old, 0);
    old->needsUpdate = 0;

    const int32_t count = outputsOf(fresh);
    bool sameLayout = count == outputsOf(old);
    for (int32_t k = 0; k < count && sameLayout; ++k)
        sameLayout = fresh->outputs[k].key == old->outputs[k].key && fresh->outputs[k].group == old->outputs[k].group;
    bool sameLatency = sameLayout;
    for (int32_t k = 0; k < count && sameLatency; ++k)
        sameLatency = fresh->outputs[k].latency == old->outputs[k].latency;
    if (!sameLatency)
        isFormatDirty = 1;
    if (!sameLayout) {
        // Nothing to fade between: the fresh module takes over at once.
        slot->oscillators.clear();
        retireModule(old);
        slot->oldModule = nullptr;
        slot->isCrossfading = 0;
        return false;
    }

    slot->isCrossfading = 1;
    slot->isCrossfadeDone = 0;
    slot->isRestartPending = 0;
    const int32_t length = std::max(crossfadeFrames, 1);
    const double x = std::numbers::pi / double(length);
    slot->oscillators.clear();
    if (slot->oscillators.getCapacity() < count)
        slot->oscillators.setCapacity(count);
    for (int32_t k = 0; k < count; ++k)
        slot->oscillators.add(CCrossfadeOscillator{0.5, 0.5 * std::cos(x), 2.0 * std::cos(x)});
    // A module cannot be earlier than its input; a negative hold would cut the fade short.
    slot->holdFrames = std::max(highestOutputLatency(fresh) - inputLatency, 0);
    slot->crossfadeFramesLeft = length;
    // Done at the first update from the frame it ends at: this run's frames are its first.
    addTimedEvent(int64_t(slot->holdFrames) + length - int64_t(frameCount), &slot->isCrossfadeDone);
    paramsChanged = 1;
    return true;
}

void CAudioProcessTerminalBase::endCrossfade(CModuleSlot* slot)
{
    slot->isCrossfading = 0;
    slot->isCrossfadeDone = 0;
    slot->isRestartPending = 0;
    slot->oscillators.clear();
    retireModule(slot->oldModule);
    slot->oldModule = nullptr;
    isRunListDirty = 1;
}

void CAudioProcessTerminalBase::abortCrossfades()
{
    for (CModuleSlot* slot : crossfadingSlots)
        endCrossfade(slot);
    crossfadingSlots.clear();
}

void CAudioProcessTerminalBase::dropTimedEvents()
{
    while (timedEvents != nullptr) {
        CAudioTimedEvent* event = timedEvents;
        timedEvents = event->next;
        event->next = timedEventFree;
        timedEventFree = event;
    }
    timedEventsTail = nullptr;
}

void CAudioProcessTerminalBase::mixCrossfade(CModuleSlot* slot, int32_t n)
{
    CAudioModule* old = slot->oldModule;
    CAudioModule* cur = slot->currentModule;
    const int32_t count = std::min(outputsOf(cur), slot->oscillators.getCount());
    int32_t hold = 0;
    int32_t left = 0;
    for (int32_t k = 0; k < count; ++k) {
        double* out = blockPool->allocRun(n * int32_t(sizeof(double)));
        const double* a = old->outputs[k].data;
        const double* b = cur->outputs[k].data;
        CCrossfadeOscillator& osc = slot->oscillators[k];
        hold = slot->holdFrames;
        left = slot->crossfadeFramesLeft;
        int32_t i = 0;
        if (hold > 0) {
            const int32_t c = std::min(n - i, hold);
            for (int32_t t = 0; t < c; ++t)
                out[i + t] = a[i + t];
            hold -= c;
            i += c;
        }
        if (i < n && left > 0) {
            const int32_t c = std::min(n - i, left);
            double w = osc.weight;
            double wPrevious = osc.previousWeight;
            const double coefficient = osc.coefficient;
            for (int32_t t = i; t < i + c; ++t) {
                out[t] = (0.5 + w) * a[t] + (0.5 - w) * b[t];
                const double next = coefficient * w - wPrevious;
                wPrevious = w;
                w = next;
            }
            osc.weight = w;
            osc.previousWeight = wPrevious;
            left -= c;
            i += c;
        }
        for (; i < n; ++i)
            out[i] = b[i];
        releaseSharedBlockRef(&old->outputs[k].data);
        old->outputs[k].data = nullptr;
        releaseSharedBlockRef(&cur->outputs[k].data);
        cur->outputs[k].data = out;
    }
    // Outputs beyond the fade's (a module that changed its count) still belong to the old side.
    for (int32_t k = count; k < outputsOf(old); ++k) {
        releaseSharedBlockRef(&old->outputs[k].data);
        old->outputs[k].data = nullptr;
    }
    if (count > 0) {
        slot->holdFrames = hold;
        slot->crossfadeFramesLeft = left;
    }
}

// --- outputs --------------------------------------------------------------------------

void CAudioProcessTerminalBase::publishFormat()
{
    outputRate = inputRate;
    CAudioChannelDesc descs[kMaxDelivered];
    rebuildDelivered();
    for (uint32_t i = 0; i < deliveredChannelCount; ++i) {
        const CAudioChannel* ch = deliveredChannels[i];
        descs[i] = CAudioChannelDesc{ch->key, ch->group, ch->latency};
    }
    setOutputFormat(descs, int32_t(deliveredChannelCount), inputRate);
}

void CAudioProcessTerminalBase::rebuildDelivered()
{
    uint32_t n = 0;
    bool excess = false;
    for (CModuleSlot* slot : slots) {
        CAudioModule* m = slot->currentModule;
        for (int32_t k = 0; k < outputsOf(m); ++k) {
            if (n < uint32_t(kMaxDelivered))
                deliveredChannels[n++] = &m->outputs[k];
            else
                excess = true;
        }
    }
    for (uint32_t i = n; i < uint32_t(kMaxDelivered); ++i)
        deliveredChannels[i] = nullptr;
    deliveredChannelCount = n;
    if (excess && !hasUndelivered)
        consolePrint("A terminal delivers at most 32 channels; the rest are left out.", true);
    hasUndelivered = excess ? 1 : 0;
}

void CAudioProcessTerminalBase::rebuildRunList()
{
    runList.clear();
    for (CModuleSlot* slot : slots) {
        runList.add(slot->currentModule);
        if (slot->isCrossfading && slot->oldModule != nullptr)
            runList.add(slot->oldModule);
    }
    runListCount = runList.getCount();
    if (runListCount > 0)
        runList.add(nullptr);
}

void CAudioProcessTerminalBase::releaseUndelivered()
{
    uint32_t n = 0;
    for (CModuleSlot* slot : slots) {
        CAudioModule* m = slot->currentModule;
        for (int32_t k = 0; k < outputsOf(m); ++k, ++n) {
            if (n < uint32_t(kMaxDelivered))
                continue;
            releaseSharedBlockRef(&m->outputs[k].data);
            m->outputs[k].data = nullptr;
        }
    }
}

void CAudioProcessTerminalBase::writeOutputs(int32_t n)
{
    const uint32_t m = deliveredChannelCount;
    if (outLinkCount <= 0) {
        for (uint32_t i = 0; i < m; ++i) {
            releaseSharedBlockRef(&deliveredChannels[i]->data);
            deliveredChannels[i]->data = nullptr;
        }
        return;
    }
    if (m == 0)
        return;
    const int32_t links = std::min(outLinkCount, kMaxOutLinks);
    for (uint32_t i = 0; i < m; ++i) {
        double* block = deliveredChannels[i]->data;
        if (block == nullptr)
            continue;
        for (int32_t d = 1; d < links; ++d)
            addSharedBlockRef(block);
    }
    for (int32_t d = 0; d < links; ++d) {
        CAudioLink* link = outLinkLinks[d];
        for (uint32_t i = 0; i < m; ++i) {
            double* block = deliveredChannels[i]->data;
            if (block == nullptr)
                continue;
            const int32_t code = deliveredChannels[i]->key;
            CAudioChannel* slot = code >= 0 && code < CAudioPortFormat::kMaxSlots ? link->format.slotByCode[code] : nullptr;
            if (slot == nullptr) {
                // The link's format left this channel out: its reference is dropped here.
                releaseSharedBlock(block);
                continue;
            }
            // A block the consumer never took (it did not run) would otherwise be lost.
            releaseSharedBlockRef(&slot->data);
            slot->data = block;
        }
        link->frameCount = uint32_t(n);
    }
}

void CAudioProcessTerminalBase::runModules()
{
    for (int32_t i = 0; i < runListCount; ++i) {
        CAudioModule* m = runList[i];
        m->frameCount = frameCount;
        m->process();
    }
}

void CAudioProcessTerminalBase::process()
{
    acquireInputs();
    if (runListCount > 0)
        runModules();
    finishBlock();
}

void CAudioProcessTerminalBase::finishBlock()
{
    if (runListCount > 0) {
        for (CModuleSlot* slot : crossfadingSlots)
            mixCrossfade(slot, int32_t(frameCount));
        if (hasUndelivered)
            releaseUndelivered();
        writeOutputs(int32_t(frameCount));
    }
    // A crossfade ends on its own time, which a skipped graph would not give it: one that goes
    // on past this run, or starts again, is told by the frames it leaves, at whatever frame the
    // run ends (the graph may rest from a frame its grid fixes, whatever the host's cut); and a
    // sub-block begins where it ends, so that the old module goes at a fixed frame too.
    auto* env = context != nullptr ? static_cast<CAudioEnv*>(context[0]) : nullptr;
    bool unrested = false;
    for (const CModuleSlot* slot : crossfadingSlots) {
        const int64_t left = int64_t(slot->holdFrames) + slot->crossfadeFramesLeft;
        unrested = unrested || runListCount == 0 || left > 0 || slot->isRestartPending != 0;
        if (env != nullptr && runListCount > 0)
            env->cutSubBlockAfterRun(left, frameCount);
    }
    if (unrested)
        noteUnrestedIn(context);
    releaseInputs();
}

void CAudioProcessTerminalBase::reset()
{
    CAudioProcessBase::reset();
    dropTimedEvents();
    paramsChanged = 0;
    for (CModuleSlot* slot : slots)
        slot->currentModule->reset();
    abortCrossfades();
    if (isRunListDirty) {
        isRunListDirty = 0;
        rebuildRunList();
    }
}

} // namespace zel
