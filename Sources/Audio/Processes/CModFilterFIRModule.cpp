#include "Audio/Processes/CModFilterFIRModule.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "Audio/CAudioBlockHeader.h"
#include "Audio/CAudioBlockPool.h"
#include "Audio/CAudioBlockPoolSet.h"
#include "Audio/CAudioParamAllocDef.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioProcessDefBase.h"
#include "Audio/CAudioProcessTerminalBase.h"
#include "Audio/Filters/CAudioFilterDesc.h"
#include "Audio/Filters/CAudioFilterGen.h"
#include "Audio/Filters/CAudioFilterGenArray.h"
#include "Audio/Filters/CAudioFilterGenParams.h"
#include "Audio/Processes/CFIRHeadFilter.h"
#include "Audio/Processes/CFIRPreparation.h"
#include "Audio/Processes/CFIRWorkshop.h"
#include "Audio/Processes/CFilterGenArrayLookup.h"
#include "Audio/Processes/CModuleMessage.h"
#include "Core/CMemPool.h"
#include "dsp/convolution/CFFTConvolverBank.h"

namespace zel {

namespace {

bool isOneOf(const CString& name, std::initializer_list<const char*> names) noexcept
{
    for (const char* n : names)
        if (CString::compare(name, n) == 0)
            return true;
    return false;
}

// Banks are not framework objects; they live in pool blocks like every other record of a module.
CFFTConvolverBank* newBank()
{
    return new (allocBlock(sizeof(CFFTConvolverBank))) CFFTConvolverBank;
}

void deleteBank(CFFTConvolverBank* bank) noexcept
{
    bank->~CFFTConvolverBank();
    freePoolBlock(bank);
}

// A value list position that exists (an extra entry a definition parameter suppressed has none).
void setValue(CArray<double>& values, int32_t slot, double v) noexcept
{
    if (slot >= 0 && slot < values.getCount())
        values[slot] = v;
}

} // namespace

CModFilterFIRModule::~CModFilterFIRModule()
{
    dropPending();
    resizeChannels(0);
}

void CModFilterFIRModule::dropPending() noexcept
{
    if (pending != nullptr && pending->abandon())
        CFIRWorkshop::retire(pending);
    pending = nullptr;
}

int32_t CModFilterFIRModule::partitionOf(int32_t order) noexcept
{
    return 1 << std::clamp(order, kMinLatencyOrder, kMaxLatencyOrder);
}

void CModFilterFIRModule::registerParams()
{
    bindParam(0, countParam);
    bindParam(1, indexParam);
    bindParam(2, latencyParam);
    bindParam(3, fixsrParam);
}

void CModFilterFIRModule::init()
{
    prepare();
}

void CModFilterFIRModule::prepare()
{
    if (!needsInit)
        return;
    needsInit = 0;
    CAudioProcessDefBase* def = terminal != nullptr ? terminal->def : nullptr;
    if (def == nullptr)
        return;
    isZeroLatency = def->getAttrBool("is-zero-latency") ? 1 : 0;
    genArray = CFilterGenArrayLookup::find(terminal);

    pointsSlot = points2Slot = points3Slot = -1;
    for (const auto& node : def->paramAllocs) {
        const CString& name = node.value->getParamName();
        if (isOneOf(name, {"count", "index", "latency", "fixsr"}))
            continue;
        const int32_t position = genParams.getCount();
        if (CString::compare(name, "points") == 0)
            pointsSlot = position;
        else if (CString::compare(name, "points2") == 0)
            points2Slot = position;
        else if (CString::compare(name, "points3") == 0)
            points3Slot = position;
        genParamPositions.findOrInsert(name)->value = position;
        if (node.key >= 0 && node.key < paramChanged.getCount())
            paramChanged[node.key] = &genParamsChanged;
        genParams.add(nullptr);
        terminal->regModuleParam(node.key, &genParams[position]);
    }

    extraCount = 0;
    elementSizeSlot = elementCountSlot = elementCount2Slot = elementCount3Slot = -1;
    if (pointsSlot == -1)
        return;
    auto addExtra = [&](const char* name, int32_t& slot) {
        bool isNew = false;
        auto* entry = genParamPositions.findOrInsert(CString(name), &isNew);
        if (!isNew)
            return; // a definition parameter of that name holds the position
        slot = genParams.getCount() + extraCount;
        entry->value = slot;
        ++extraCount;
    };
    addExtra("element-size", elementSizeSlot);
    addExtra("element-count", elementCountSlot);
    if (points2Slot != -1)
        addExtra("element-count2", elementCount2Slot);
    if (points3Slot != -1)
        addExtra("element-count3", elementCount3Slot);
}

void CModFilterFIRModule::destroyChannel(int32_t c) noexcept
{
    if (convolverBanks[c] != nullptr) {
        deleteBank(convolverBanks[c]);
        convolverBanks[c] = nullptr;
    }
    delete headFilters[c];
    headFilters[c] = nullptr;
}

void CModFilterFIRModule::resizeChannels(int32_t count) noexcept
{
    for (int32_t c = count; c < convolverBanks.getCount(); ++c)
        destroyChannel(c);
    const int32_t old = std::min(convolverBanks.getCount(), count);
    if (count > convolverBanks.getCapacity()) {
        convolverBanks.setCapacity(count);
        headFilters.setCapacity(count);
    }
    convolverBanks.setCount(count);
    headFilters.setCount(count);
    for (int32_t c = old; c < count; ++c) {
        convolverBanks[c] = nullptr;
        headFilters[c] = nullptr;
    }
}

void CModFilterFIRModule::reset()
{
    // Every filter starts again as on silence (see CFIRHeadFilter::needsClear).
    for (CFFTConvolverBank* bank : convolverBanks)
        if (bank != nullptr)
            bank->restartSilent();
    for (CFIRHeadFilter* head : headFilters)
        if (head != nullptr)
            head->needsClear = 1;
}

void CModFilterFIRModule::update()
{
    if (isFullUpdate)
        resizeChannels(inputCount);
    const int32_t oldLatency = outputs[0].latency;
    // A design kept through a full update (only what comes before the filter changed, its
    // latency) keeps filtering the stream it filtered.
    if (!rebuild() && isFullUpdate)
        reset();
    if (!isFullUpdate && outputs[0].latency != oldLatency && terminal != nullptr)
        terminal->isFormatDirty = 1;
}

double CModFilterFIRModule::valueAt(const CAudioParamStorage* block, uint32_t element, double fallback) const noexcept
{
    if (block == nullptr || !block->isFormatValid())
        return fallback;
    const int32_t size = block->getElementSize() > 0 ? block->getElementSize() : 1;
    const uint32_t g = block->isSingleGroup() ? 0u : groupIndex;
    const uint32_t e = block->isSingleElement() ? 0u : element;
    if (g < uint32_t(block->getGroupCount()) && e < uint32_t(block->getElementCount(int32_t(g)))) {
        const double* values = block->getValues(int32_t(g));
        if (values != nullptr)
            return values[size_t(e) * size_t(size)];
    }
    const CArray<double>& defaults = block->getElementDefaults();
    const uint32_t defaultCount = uint32_t(defaults.getCount() / size);
    if (defaultCount == 0)
        return fallback;
    return defaults[int32_t((e < defaultCount ? e : 0u) * uint32_t(size))];
}

void CModFilterFIRModule::appendPoints(int32_t slot, CArray<double>& values)
{
    if (slot < 0 || slot >= genParams.getCount())
        return;
    const CAudioParamStorage* p = genParams[slot];
    const uint32_t g = p != nullptr && p->isSingleGroup() ? 0u : groupIndex;
    const double* data = p != nullptr ? p->getValues(int32_t(g)) : nullptr;
    const int32_t e = data != nullptr ? p->getElementCount(int32_t(g)) : 0;
    const int32_t s = p != nullptr && p->getElementSize() > 0 ? p->getElementSize() : 1;
    const int64_t total = int64_t(pointsTotal + e) * s;
    if (total > INT32_MAX / 8) // never larger than a work block can be addressed
        return;

    if (pointsPass == 0) {
        setValue(values, elementSizeSlot, double(s));
        pointsData = e > 0 ? data : nullptr;
        pointsCount = e * s;
        setValue(values, elementCountSlot, double(e));
    } else {
        // Parameters of different element sizes: copy no more than the earlier data holds.
        const int32_t keep = std::min(pointsTotal * s, pointsCount);
        if (pointsPass == 1) {
            CArray<double> fresh;
            fresh.setCapacity(int32_t(total));
            fresh.setCount(int32_t(total));
            if (keep > 0)
                std::memcpy(fresh.data(), pointsData, size_t(keep) * 8);
            pointsScratch = std::move(fresh);
        } else {
            if (total > pointsScratch.getCapacity())
                pointsScratch.setCapacity(int32_t(total));
            pointsScratch.setCount(int32_t(total));
        }
        for (int32_t i = keep; i < pointsTotal * s && i < total; ++i)
            pointsScratch[i] = 0.0;
        if (e > 0)
            std::memcpy(pointsScratch.data() + size_t(pointsTotal) * size_t(s), data, size_t(e) * size_t(s) * 8);
        pointsData = total > 0 ? pointsScratch.data() : nullptr;
        pointsCount = int32_t(total);
        setValue(values, pointsPass == 1 ? elementCount2Slot : elementCount3Slot, double(e));
    }
    ++pointsPass;
    pointsTotal += e;
}

void CModFilterFIRModule::dropDesign() noexcept
{
    dropPending();
    for (int32_t c = 0; c < inputCount; ++c) {
        if (c < convolverBanks.getCount())
            destroyChannel(c);
        outputs[c].latency = inputLatency;
    }
    designKey.clear();
    designAddedLatency = 0;
}

bool CModFilterFIRModule::hasDesign() const noexcept
{
    if (pending != nullptr)
        return true;
    for (int32_t c = 0; c < inputCount && c < convolverBanks.getCount(); ++c)
        if (convolverBanks[c] != nullptr || headFilters[c] != nullptr)
            return true;
    return false;
}

bool CModFilterFIRModule::rebuild()
{
    // What the design is made of decides whether it must be made again: a change of the input
    // latency alone (a filter before this one got its own design) leaves it as it is. Made
    // again, the convolution would start on silence and pass its input unfiltered meanwhile,
    // once for every filter before it in a chain.
    if (genArray == nullptr) {
        dropDesign();
        return false;
    }
    for (const CAudioParamStorage* block : genParams)
        if (findValues(block) == nullptr) {
            dropDesign();
            return false;
        }

    CArray<double> values;
    const int32_t valueCount = genParams.getCount() + extraCount;
    values.setCapacity(valueCount);
    values.setCount(valueCount);
    for (int32_t k = 0; k < valueCount; ++k)
        values[k] = 0.0;
    pointsData = nullptr;
    pointsCount = 0;
    pointsPass = 0;
    pointsTotal = 0;
    // The second and third lists only extend the first; without "points" they have no slots.
    if (pointsSlot != -1) {
        appendPoints(pointsSlot, values);
        appendPoints(points2Slot, values);
        appendPoints(points3Slot, values);
    }

    const int32_t count = roundParam(valueAt(countParam.valueBlock, elementIndex, 1.0));
    const bool hasFixsr = findValues(fixsrParam.valueBlock) != nullptr;
    CArray<double> key;
    key.setCapacity(5 + 2 * inputCount + std::max(count, 0) * (2 + genParams.getCount()) + values.getCount() +
                    (pointsData != nullptr ? pointsCount : 0));
    key.add(double(inputCount));
    for (int32_t k = 0; k < inputCount; ++k) {
        const CAudioChannel* in = inputs[k] != nullptr ? *inputs[k] : nullptr;
        key.add(in != nullptr ? double(in->key) : -1.0);
        key.add(in != nullptr ? double(in->group) : -1.0);
    }
    key.add(sampleRate);
    key.add(double(convolutionPartition()));
    key.add(double(count));
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t element = elementIndex + uint32_t(i);
        const int32_t gen = roundParam(valueAt(indexParam.valueBlock, element, 0.0));
        key.add(double(gen));
        key.add(hasFixsr ? valueAt(fixsrParam.valueBlock, element, 0.0) : -1.0);
        for (int32_t k = 0; k < genParams.getCount(); ++k)
            key.add(valueAt(genParams[k], element, 0.0));
    }
    for (int32_t k = 0; k < values.getCount(); ++k)
        key.add(values[k]);
    key.add(double(pointsCount));
    for (int32_t k = 0; pointsData != nullptr && k < pointsCount; ++k)
        key.add(pointsData[k]);
    // A NaN equals nothing, so a design made of one is always made again.
    if (hasDesign() && std::equal(key.begin(), key.end(), designKey.begin(), designKey.end())) {
        for (int32_t c = 0; c < inputCount; ++c)
            outputs[c].latency = inputLatency + designAddedLatency;
        pointsScratch.clear();
        return true;
    }
    dropDesign();
    designKey = std::move(key);
    if (CFIRWorkshop::defersDesigns()) {
        // The design is the main thread's: everything it reads is copied for it here.
        auto* request = new CFIRPreparation;
        request->valueCount = values.getCount();
        request->channelCount = inputCount;
        request->partition = convolutionPartition();
        request->directTaps = isZeroLatency ? kZeroLatencyHead : 0;
        request->pool = blockPool;
        for (const auto& node : genParamPositions)
            request->positions.findOrInsert(node.key)->value = node.value;
        if (pointsData != nullptr && pointsCount > 0) {
            request->points.setCapacity(pointsCount);
            request->points.setCount(pointsCount);
            std::memcpy(request->points.data(), pointsData, size_t(pointsCount) * 8);
            request->hasPoints = true;
        }
        for (int32_t i = 0; i < count; ++i) {
            const uint32_t element = elementIndex + uint32_t(i);
            CAudioFilterGen* gen = genArray->getGen(roundParam(valueAt(indexParam.valueBlock, element, 0.0)));
            if (gen == nullptr)
                continue;
            for (int32_t k = 0; k < genParams.getCount(); ++k)
                values[k] = valueAt(genParams[k], element, 0.0);
            request->gens.add(gen);
            request->rates.add(hasFixsr && valueAt(fixsrParam.valueBlock, element, 0.0) >= 0.5 ? 44100.0 : sampleRate);
            for (int32_t k = 0; k < values.getCount(); ++k)
                request->values.add(values[k]);
        }
        pointsScratch.clear();
        pending = request;
        CFIRWorkshop::submit(request);
        return false;
    }

    CAudioFilterDesc desc;
    desc.tapPool = blockPool;
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t element = elementIndex + uint32_t(i);
        CAudioFilterGen* gen = genArray->getGen(roundParam(valueAt(indexParam.valueBlock, element, 0.0)));
        if (gen == nullptr)
            continue;
        for (int32_t k = 0; k < genParams.getCount(); ++k)
            values[k] = valueAt(genParams[k], element, 0.0);
        const double rate = hasFixsr && valueAt(fixsrParam.valueBlock, element, 0.0) >= 0.5 ? 44100.0 : sampleRate;
        const CAudioFilterGenParams params{&genParamPositions, values.getCount(), values.data(), pointsData};
        gen->buildStages(&desc, &params, kernelContext, rate);
    }

    int32_t firCount = 0;
    CAudioFilterStage* fir = nullptr;
    for (CAudioFilterStage* stage : desc.stages) {
        if (stage->kernelSet != nullptr || !stage->coeffB.isEmpty())
            continue;
        if (stage->firBlock == nullptr && !stage->coeffA.isEmpty()) {
            stage->firLen = stage->coeffA.getCount();
            stage->firBlock = blockPool->alloc(stage->firLen * 8);
            std::memcpy(stage->firBlock, stage->coeffA.data(), size_t(stage->firLen) * 8);
        }
        ++firCount;
        fir = stage;
    }
    if (firCount > 1) {
        // The channels pass through and keep the input latency.
        CModuleMessage::print(terminal, "FIR filter combining was not implemented yet!");
    }
    if (firCount == 1 && fir->firBlock != nullptr && fir->firLen > 0)
        installKernel(fir->firBlock, fir->firLen, desc.latency);
    pointsScratch.clear();
    return false;
}

int32_t CModFilterFIRModule::convolutionPartition() const noexcept
{
    return isZeroLatency ? kZeroLatencyHead
                         : partitionOf(roundParam(valueAt(latencyParam.valueBlock, elementIndex, 7.0)));
}

void CModFilterFIRModule::installKernel(const double* kernel, int32_t taps, int32_t designLatency,
                                        CFIRPreparation* reserved)
{
    for (int32_t c = 0; c < inputCount; ++c)
        outputs[c].latency += designLatency;
    int32_t head = 0;
    const int32_t partition = convolutionPartition();
    if (isZeroLatency) {
        head = std::min(taps, kZeroLatencyHead);
        for (int32_t c = 0; c < inputCount; ++c) {
            headFilters[c] = new CFIRHeadFilter;
            headFilters[c]->setup(blockPool, kernel, head);
        }
    } else {
        for (int32_t c = 0; c < inputCount; ++c)
            outputs[c].latency += partition;
    }
    designAddedLatency = outputs[0].latency - inputLatency;
    const int32_t tail = taps - head;
    if (tail > 0) {
        sampleSource = CAudioBlockSampleSource(blockPool);
        for (int32_t c = 0; c < inputCount; ++c) {
            CFFTPlan** plans = nullptr;
            const double* spectra = nullptr;
            if (reserved != nullptr && c < reserved->channelCount && reserved->plansPerChannel > 0 &&
                reserved->plans.getCount() >= reserved->channelCount * reserved->plansPerChannel) {
                plans = reserved->plans.data() + size_t(c) * size_t(reserved->plansPerChannel);
                // Only spectra of the very scheme this bank searches are its own.
                if (!reserved->spectra.isEmpty() && reserved->partition == partition && reserved->spectraTaps == tail)
                    spectra = reserved->spectra.data();
            }
            convolverBanks[c] = newBank();
            convolverBanks[c]->setup(&sampleSource, partition, kernel + head, tail, plans, spectra);
            convolverBanks[c]->restartSilent();
        }
    }
}

void CModFilterFIRModule::designNow()
{
    // The request stays the workshop's to free; the same values are designed here.
    const int32_t oldLatency = outputs[0].latency;
    // The request waiting is the very design: it is made here rather than kept waiting.
    designKey.clear();
    rebuild();
    if (terminal != nullptr && outputs[0].latency != oldLatency) {
        terminal->isFormatDirty = 1;
        terminal->paramsChanged = 1;
    }
}

void CModFilterFIRModule::adoptPrepared()
{
    CFIRPreparation* ready = pending;
    pending = nullptr;
    if (ready->firStageCount > 1)
        CModuleMessage::print(terminal, "FIR filter combining was not implemented yet!");
    if (!ready->taps.isEmpty() && inputCount <= convolverBanks.getCount()) {
        adoptReservedBlocks(*ready);
        installKernel(ready->taps.data(), ready->taps.getCount(), ready->designLatency, ready);
        // The new latency is published by the terminal's next update, at the next block.
        if (terminal != nullptr) {
            terminal->isFormatDirty = 1;
            terminal->paramsChanged = 1;
        }
    }
    // The taps go back to the system on the main thread.
    CFIRWorkshop::retire(ready);
}

void CModFilterFIRModule::adoptReservedBlocks(CFIRPreparation& ready) noexcept
{
    if (blockPool == nullptr)
        return;
    // A size is topped up to what the banks take beside the playing graph's own stock of it:
    // the free blocks of a bank set up earlier (the section this one replaces) serve again,
    // and the pool does not grow with every new section. Large blocks are each of their own
    // size: all of them join.
    int32_t wanted[CAudioBlockPool::kListCount] = {};
    for (const double* block : ready.blocks)
        if (block != nullptr && audioBlockHeader(block)->ownerPool == blockPool)
            ++wanted[audioBlockHeader(block)->sizeClass];
    for (int32_t k = 0; k < CAudioBlockPool::kLargeClass; ++k)
        if (wanted[k] > 0)
            wanted[k] += blockPool->censusStockOf(k);
    for (double*& block : ready.blocks) {
        if (block == nullptr || audioBlockHeader(block)->ownerPool != blockPool)
            continue;
        const int32_t k = audioBlockHeader(block)->sizeClass;
        if (k == CAudioBlockPool::kLargeClass || blockPool->freeCountOf(k) < wanted[k]) {
            blockPool->adoptLoose(block);
            block = nullptr;
        }
    }
}

void CModFilterFIRModule::process()
{
    if (pending != nullptr) {
        if (pending->isReady())
            adoptPrepared();
        else if (!CFIRWorkshop::defersDesigns())
            designNow();
    }
    const int32_t frames = int32_t(frameCount);
    for (int32_t c = 0; c < inputCount; ++c) {
        double* x = inputData(c);
        CFFTConvolverBank* bank = c < convolverBanks.getCount() ? convolverBanks[c] : nullptr;
        CFIRHeadFilter* head = c < headFilters.getCount() ? headFilters[c] : nullptr;
        if (bank == nullptr && head == nullptr) {
            addSharedBlockRef(x);
            outputs[c].data = x;
            continue;
        }
        double* out = blockPool->allocRun(frames * 8);
        if (bank != nullptr) {
            bank->process(x, out, frames);
            if (head != nullptr)
                head->process(x, out, frames, true);
        } else {
            head->process(x, out, frames, false);
        }
        outputs[c].data = out;
    }
}

} // namespace zel
