/*
 * Runs a channel through a cascade of recursive filter stages that a generator designs from the
 * current parameter values. prepare() ties the definition's parameters to positions the generator
 * looks up by name, update() redesigns when a value or the generator index changed, and process()
 * chains the stages. The design in filterDesc and the memories in stageStates are matched by
 * position, and only positions present in both run. The first design can be made ahead on a main
 * thread, then swapped in by the first update if it still fits. A terminal can also hand eligible
 * filters to a bank.
 */
#include "Audio/Processes/CModFilterIIRModule.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

#include "Audio/CAudioBlockHeader.h"
#include "Audio/CAudioBlockPool.h"
#include "Audio/CAudioBlockPoolSet.h"
#include "Audio/CAudioParamAllocDef.h"
#include "Audio/CAudioParamLock.h"
#include "Audio/CAudioProcessDefBase.h"
#include "Audio/CAudioProcessTerminalBase.h"
#include "Audio/Filters/CAudioFilterGen.h"
#include "Audio/Filters/CAudioFilterGenArray.h"
#include "Audio/Filters/CAudioFilterGenParams.h"
#include "Audio/Processes/CFilterGenArrayLookup.h"
#include "Audio/Processes/CModFilterIIR.h"
#include "dsp/kernels/DCDAWBiquadLanes.h"

namespace zel {

namespace {

// A state block may be carried over only when all four match, because the update kernel reads
// memory laid out by init and advanced by process.
bool sameKernels(const CDCDAWKernelSet& a, const CDCDAWKernelSet& b) noexcept
{
    return a.init == b.init && a.update == b.update && a.process == b.process && a.stateBytes == b.stateBytes;
}

// Designs made on main threads choose their kernel sets here, not in an instance's context,
// which only its audio thread touches. A set is the same in every context and entries never
// move, so a stage may keep the address for as long as it lives.
std::mutex designLock;

CDCDAWKernelContext* designContext()
{
    // Allocated and not deleted, so the set addresses held by stages stay valid even while statics
    // are destroyed at exit.
    static CDCDAWKernelContext* const context = new CDCDAWKernelContext;
    return context;
}

} // namespace

CModFilterIIRModule::~CModFilterIIRModule()
{
    releaseStates();
}

void CModFilterIIRModule::registerParams()
{
    bindParam(0, indexParam);
}

void CModFilterIIRModule::prepare()
{
    if (!needsInit)
        return;
    // Cleared before the lookup, so the walk below happens once even when no array or definition
    // is found; a second walk would append every parameter again.
    needsInit = 0;
    genArray = CFilterGenArrayLookup::find(terminal);
    CAudioProcessDefBase* def = terminal != nullptr ? terminal->def : nullptr;
    if (def == nullptr)
        return;
    for (const auto& node : def->paramAllocs) {
        const CAudioParamAllocDef* alloc = node.value;
        const CString& name = alloc->getParamName();
        if (CString::compare(name, "count") == 0 || CString::compare(name, "index") == 0
            || CString::compare(name, "points") == 0)
            continue;
        // The count before the add is the position the entry is about to take: the third parameter
        // kept gets 2. genValues uses the same positions, so a name leads to its value.
        genParamPositions.findOrInsert(name)->value = genParams.getCount();
        if (node.key >= 0 && node.key < paramChanged.getCount())
            paramChanged[node.key] = &genParamsChanged;
        genParams.add(nullptr);
        terminal->regModuleParam(node.key, &genParams[genParams.getCount() - 1]);
    }
}

void CModFilterIIRModule::init()
{
    prepare();
    clearStages();
    firstBuild = 1;
}

void CModFilterIIRModule::releaseStates() noexcept
{
    for (CIIRStageState& s : stageStates)
        releaseSharedBlockRef(&s.state);
    stageStates.clear();
}

void CModFilterIIRModule::clearStages() noexcept
{
    filterDesc.truncateStages(0);
    filterDesc.latency = 0;
    releaseStates();
}

int32_t CModFilterIIRModule::runningStages() const noexcept
{
    // With four memories and a two-stage design this gives 2; the last two memories stay allocated
    // but idle.
    return std::min(stageStates.getCount(), filterDesc.stages.getCount());
}

void CModFilterIIRModule::update()
{
    if (isFullUpdate) {
        clearStages();
        firstBuild = 1;
    }
    if (genArray == nullptr)
        return;
    // Nothing is designed until every generator parameter has a value. firstBuild is untouched
    // here, so a later update still makes the full first build.
    for (const CAudioParamStorage* block : genParams)
        if (findValues(block) == nullptr)
            return;

    bool changed = false;
    const int32_t count = genParams.getCount();
    if (firstBuild) {
        firstBuild = 0;
        genIndex = roundParam(paramValue(indexParam, 0.0));
        generator = genArray->getGen(genIndex);
        genValues.setCapacity(count);
        genValues.setCount(count);
        for (int32_t k = 0; k < count; ++k)
            genValues[k] = *findValues(genParams[k]);
        // Must come after the index and values are read, since the premade design is compared with
        // them. When it fits, the generator is not called at all.
        if (takePremade()) {
            buildStates();
            return;
        }
        changed = true;
    } else {
        const int32_t i = roundParam(paramValue(indexParam, 0.0));
        if (i != genIndex) {
            genIndex = i;
            generator = genArray->getGen(i);
            // The previous generator's memories go too, so buildStates() starts each stage with
            // the init kernel instead of updating from an unrelated filter.
            clearStages();
            changed = true;
        }
        for (int32_t k = 0; k < count; ++k) {
            const double v = *findValues(genParams[k]);
            if (v != genValues[k]) {
                genValues[k] = v;
                changed = true;
            }
        }
    }

    // An index without a generator leaves no stages, which process() turns into a pass-through.
    if (generator == nullptr)
        clearStages();
    else if (changed)
        rebuild();
}

double* CModFilterIIRModule::makeCoefficients(const CAudioFilterStage* stage, int32_t& count) noexcept
{
    const int32_t na = stage->coeffA.getCount();
    const int32_t nb = stage->coeffB.getCount();
    count = na + nb;
    // Two A and three B coefficients make a 40-byte block with B starting at index 2. The caller
    // holds the reference and releases it once the kernel has run.
    double* block = blockPool->alloc(count * 8);
    if (na > 0)
        std::memcpy(block, stage->coeffA.data(), size_t(na) * 8);
    if (nb > 0)
        std::memcpy(block + na, stage->coeffB.data(), size_t(nb) * 8);
    return block;
}

void CModFilterIIRModule::initState(CIIRStageState& s, const double* coefficients, int32_t count) noexcept
{
    releaseSharedBlockRef(&s.state);
    s.state = blockPool->alloc(s.kernels.stateBytes);
    double* const blocks[2] = {s.state, const_cast<double*>(coefficients)};
    kernelContext->runKernel(s.kernels.init, count, sampleRate, blocks);
}

void CModFilterIIRModule::rebuild()
{
    // Only the design is emptied; stageStates stays, so that buildStates() can continue from the
    // running memories.
    filterDesc.truncateStages(0);
    filterDesc.latency = 0;
    const CAudioFilterGenParams params{&genParamPositions, genValues.getCount(), genValues.data(), nullptr};
    generator->buildStages(&filterDesc, &params, kernelContext, sampleRate);

    // buildStates() dereferences the kernel set of each stage, so a single stage without one drops
    // the whole cascade and the channel passes through.
    for (const CAudioFilterStage* stage : filterDesc.stages)
        if (stage->kernelSet == nullptr) {
            clearStages();
            return;
        }
    buildStates();
}

void CModFilterIIRModule::buildStates()
{
    for (int32_t i = 0; i < filterDesc.stages.getCount(); ++i) {
        const CAudioFilterStage* stage = filterDesc.stages[i];
        int32_t n = 0;
        double* coefficients = makeCoefficients(stage, n);
        if (i == stageStates.getCount()) {
            CIIRStageState& s = stageStates.addSlot();
            // initState() releases whatever pointer it finds, so a new slot must hold null first.
            s.state = nullptr;
            s.kernels = *stage->kernelSet;
            initState(s, coefficients, n);
        } else if (!sameKernels(stageStates[i].kernels, *stage->kernelSet)) {
            // A design whose stage i changed kind: the old memory has another layout, so the
            // update kernel must not read it.
            CIIRStageState& s = stageStates[i];
            s.kernels = *stage->kernelSet;
            initState(s, coefficients, n);
        } else {
            // The old memory meets the new coefficients here. Going from three stages to two and
            // back to three also brings the third stage here if its kernels are the same, as its
            // memory was kept.
            double* const blocks[2] = {stageStates[i].state, coefficients};
            kernelContext->runKernel(stageStates[i].kernels.update, n, sampleRate, blocks);
        }
        releaseSharedBlock(coefficients);
    }
}

bool CModFilterIIRModule::premakeFirstUpdate(double rate)
{
    prepare();
    // Any earlier premade design is discarded first, so each failing return below leaves
    // hasPremade at 0 and the first update designs for itself.
    hasPremade = 0;
    premadeDesc.truncateStages(0);
    premadeDesc.latency = 0;
    if (genArray == nullptr || terminal == nullptr)
        return false;
    const int32_t count = genParams.getCount();
    premadeValues.setCapacity(count);
    premadeValues.setCount(count);
    // Each value is read under its parameter's lock: a state or program loaded on another thread
    // replaces the main thread's values under it.
    auto read = [this](const CAudioParamStorage* block, double& out) {
        CAudioParamLock lock;
        lock.acquire(terminal->mainThreadBlockParam(block), nullptr);
        const double* v = findValues(terminal->mainThreadBlock(block));
        if (v != nullptr)
            out = *v;
        return v != nullptr;
    };
    for (int32_t k = 0; k < count; ++k)
        if (!read(genParams[k], premadeValues[k]))
            return false;
    double index = 0.0;
    // The result is ignored: a missing index stays 0, the default update() uses, so both pick the
    // same generator.
    read(indexParam.valueBlock, index);
    premadeIndex = roundParam(index);
    const CAudioFilterGen* gen = genArray->getGen(premadeIndex);
    if (gen == nullptr)
        return false;
    const CAudioFilterGenParams params{&genParamPositions, count, premadeValues.data(), nullptr};
    {
        // All modules share the one design context, so their designs take turns.
        const std::lock_guard<std::mutex> hold(designLock);
        gen->buildStages(&premadeDesc, &params, designContext(), rate);
    }
    for (const CAudioFilterStage* stage : premadeDesc.stages)
        if (stage->kernelSet == nullptr) {
            premadeDesc.truncateStages(0);
            return false;
        }
    premadeRate = rate;
    hasPremade = 1;
    return true;
}

bool CModFilterIIRModule::takePremade() noexcept
{
    if (!hasPremade)
        return false;
    hasPremade = 0;
    // Equality is exact: a design made for 44100 is dropped when the module runs at 48000, as is
    // one with a single differing value.
    bool same = generator != nullptr && genIndex == premadeIndex && sampleRate == premadeRate
                && premadeValues.getCount() == genValues.getCount();
    for (int32_t k = 0; same && k < genValues.getCount(); ++k)
        same = genValues[k] == premadeValues[k];
    if (!same) {
        premadeDesc.truncateStages(0);
        return false;
    }
    // filterDesc is empty here (a full update cleared it): the swap leaves nothing to delete.
    std::swap(filterDesc.stages, premadeDesc.stages);
    filterDesc.latency = premadeDesc.latency;
    premadeDesc.latency = 0;
    if (terminal != nullptr)
        ++terminal->firstUpdatesPremade;
    return true;
}

void CModFilterIIRModule::reset()
{
    const int32_t count = runningStages();
    for (int32_t i = 0; i < count; ++i) {
        int32_t n = 0;
        double* coefficients = makeCoefficients(filterDesc.stages[i], n);
        CIIRStageState& s = stageStates[i];
        // A block that is large enough is set up again in place; otherwise initState() replaces
        // it. Memories beyond the running stages are left alone.
        if (s.state == nullptr || audioBlockHeader(s.state)->capacityBytes < s.kernels.stateBytes) {
            initState(s, coefficients, n);
        } else {
            double* const blocks[2] = {s.state, coefficients};
            kernelContext->runKernel(s.kernels.init, n, sampleRate, blocks);
        }
        releaseSharedBlock(coefficients);
    }
}

void CModFilterIIRModule::process()
{
    const int32_t count = runningStages();
    double* in = inputData(0);
    if (count == 0) {
        // The input block itself becomes the output, so the output takes a reference of its own
        // instead of a copy.
        addSharedBlockRef(in);
        outputs[0].data = in;
        return;
    }
    const int32_t frames = int32_t(frameCount);
    for (int32_t i = 0; i < count; ++i) {
        double* out = blockPool->allocRun(frames * 8);
        double* const blocks[3] = {out, stageStates[i].state, in};
        kernelContext->runKernel(stageStates[i].kernels.process, frames, sampleRate, blocks);
        // With two stages, the first writes block A from the input and the second writes B from A;
        // then A is released and B becomes the output. The input is not released here, as this
        // loop did not allocate it.
        if (i > 0)
            releaseSharedBlock(in);
        in = out;
    }
    outputs[0].data = in;
}

bool CModFilterIIRModule::startBanked(CBiquadBank& bank) noexcept
{
    if (runningStages() != 1 || !biquadIsCommonProcess(stageStates[0].kernels.process))
        return false;
    auto* state = reinterpret_cast<CBiquadState*>(stageStates[0].state);
    // While a crossfade has samples left, the filter must go through process().
    if (state->rampLeft != 0)
        return false;
    const int32_t frames = int32_t(frameCount);
    double* out = blockPool->allocRun(frames * 8);
    bank.add(state, inputData(0), out, frames);
    // Set before the block holds any samples: the bank fills it when flushed, so the output must
    // not be read earlier.
    outputs[0].data = out;
    return true;
}

void CModFilterIIR::startBanked(CBiquadBank& bank)
{
    acquireInputs();
    for (int32_t i = 0; i < runListCount; ++i) {
        auto* m = static_cast<CModFilterIIRModule*>(runList[i]);
        // Both paths size their output from the module's own frameCount, so it must be set before
        // either runs.
        m->frameCount = frameCount;
        if (!m->startBanked(bank))
            m->process();
    }
}

} // namespace zel
