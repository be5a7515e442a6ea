/*
 * Reads the attributes common to process definitions and builds live processes from them.
 * createProcess() picks a band splitter, a stack or the definition's own class, fills in the
 * fields, registers renames, parameters and filters, and only then puts the object into the
 * caller's slot and runs its init(). The order matters: renames must be in the collector before
 * registerDefParams() asks about them, and init() relies on the fields set earlier. The definition
 * itself is only read here, so several processes can be made from one.
 */
#include "Audio/CAudioProcessDefBase.h"

#include "Audio/CAudioBlockPoolSet.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamDef.h"
#include "Audio/CAudioParamUpdateContext.h"
#include "Audio/CAudioParamRemapDef.h"
#include "Audio/CAudioParamSharedStorage.h"
#include "Audio/CAudioProcessBase.h"
#include "Audio/CAudioProcessMB.h"
#include "Audio/CAudioProcessStack.h"

namespace zel {

CError* CAudioProcessDefBase::init()
{
    if (CError* e = CObject::init())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    isStacked = getAttrBool("is-stacked") ? 1 : 0;
    isSmoothUpdate = getAttrBool("is-smooth-update") ? 1 : 0;
    multibandFreqParam = getAttrString("multiband-freq-param");
    multibandCountParam = getAttrString("multiband-count-param");
    multibandSettingsCountParam = getAttrString("multiband-settings-count-param");
    stackParam = getAttrString("stack-param");
    stackIndexShift = getAttrInt("stack-index-shift");
    isMultiband = getAttrBool("is-multiband") ? 1 : 0;
    isChannelStack = getAttrBool("is-channel-stack") ? 1 : 0;
    isTerminalWhole = getAttrBool("is-terminal-whole") ? 1 : 0;
    isPrototype = getAttrBool("is-prototype") ? 1 : 0;
    isOutOfOrder = getAttrBool("is-outoforder") ? 1 : 0;
    bypassStateId = getAttrInt("bypass-state-id");
    isCompInput = getAttrBool("is-comp-input") ? 1 : 0;
    waitsForBandLayout = getAttrBool("waits-for-band-layout") ? 1 : 0;
    isLevelOnly = getAttrBool("is-level-only") ? 1 : 0;
    const CString& combo = getAttrString("input-combo-mode");
    // Any text other than "avg" or "max" quietly selects 0, which comboMode() turns into a sum.
    inputComboMode = CString::compare(combo, "avg") == 0 ? 1 : CString::compare(combo, "max") == 0 ? 2 : 0;
    // createProcess() adds the shift to an unsigned element index, where a negative one could wrap
    // round to a huge number.
    if (stackIndexShift < 0)
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CAudioProcessDefBase_init_InvalidStackIndexShift Invalid stack index shift "
                             "value '%1' specified.",
                             CString::fromInt(stackIndexShift));
    return nullptr;
}

EChannelComboMode CAudioProcessDefBase::comboMode() const noexcept
{
    return inputComboMode == 1 ? EChannelComboMode::average
           : inputComboMode == 2 ? EChannelComboMode::maximum
                                 : EChannelComboMode::sum;
}

CError* CAudioProcessDefBase::createProcess(CAudioProcessDefBase* def, CAudioProcessBase** out, const CString& fullName,
                                            void** context, uint32_t groupIndex, uint32_t elementBase,
                                            CAudioBlockPool* blockPool, bool asElement, bool asBand,
                                            bool sharesRegistrations)
{
    // A multiband or stacked definition makes its bands and elements as its own class again,
    // flagged so that they are not split or stacked a second time.
    CAudioProcessBase* process;
    // The split is tested first, so a definition that is both multiband and stacked becomes a
    // CAudioProcessMB. That class passes true for both asElement and asBand, so its bands reach
    // newProcess() directly.
    if (def->isMultiband && !asBand)
        process = new CAudioProcessMB;
    else if (def->isStacked && !asElement)
        process = new CAudioProcessStack;
    else
        process = def->newProcess(fullName, context, groupIndex, elementBase, blockPool, asElement, asBand);
    // These fields must be set before init() below: CAudioProcessMB::init(), for one, resolves its
    // parameter names from name and def and reads context.
    process->name = fullName;
    process->def = def;
    process->context = context;
    process->groupIndex = groupIndex;
    process->isStackElement = asElement ? 1 : 0;
    // With elementBase 2 and a shift of 1 the element reads index 3.
    process->elementIndex = elementBase + uint32_t(def->stackIndexShift);
    // Slot 1 of the context is the block-pool set and slot 2 the parameter collector. Without a
    // context, renames and definition parameters are skipped, but the filters below are still
    // added.
    process->poolSet = context != nullptr ? static_cast<CAudioBlockPoolSet*>(context[1]) : nullptr;
    process->blockPool = blockPool;
    process->isCompInput = def->isCompInput;
    process->inputComboMode = def->comboMode();

    // Bands and elements share the registrations of the process that made them.
    if (!asElement && !asBand && !sharesRegistrations) {
        auto* collector = context != nullptr ? static_cast<CAudioParamCollector*>(context[2]) : nullptr;
        if (collector != nullptr) {
            // Renames go in before registerDefParams(), which leaves out the parameters they
            // cover. Both names are resolved against fullName, and the old one is also noted in
            // the process's remapNames.
            for (const CAudioParamRemapDef* remap : def->remaps) {
                for (const CAudioParamRemapDef::Pair* pair : remap->getPairs()) {
                    CString from = resolveParamName(pair->oldName, fullName);
                    collector->addRemap(from, resolveParamName(pair->newName, fullName));
                    process->remapNames.add(from);
                }
            }
            registerDefParams(def, fullName, collector);
        }
        for (const CNamedChild<CAudioParamFilterDef>* filter : def->paramFilters) {
            // On failure here *out has not been touched, so the caller keeps its older process.
            if (CError* e = process->addParamFilter(filter->child, filter->relativeName)) {
                delete process;
                return ZEL_ADD_ERROR(e, def->getFullName(), CString::emptyString);
            }
        }
    }

    process->registerParams();

    // *out must be null or a process that may be deleted, never uninitialised.
    delete *out;
    *out = process;
    // If init() fails, the new process stays in *out and belongs to the caller, who must check the
    // slot as well as the error.
    if (CError* e = process->init())
        return ZEL_ADD_ERROR(e, def->getFullName(), CString::emptyString);
    return nullptr;
}

void CAudioProcessDefBase::registerDefParams(const CAudioProcessDefBase* def, const CString& fullName,
                                             CAudioParamCollector* collector)
{
    for (const CNamedChild<CAudioParamDef>* entry : def->params) {
        if (entry->child->getInfo().global == 0)
            continue;
        // relativeName brings its own leading dot: "plugin.modMain" and ".gain" give
        // "plugin.modMain.gain".
        const CString full = CString::concat(fullName, entry->relativeName);
        if (collector->isParamRemapped(full))
            continue;
        // Immediate: processes made on the audio thread during an update step listen to these
        // parameters right away and must read the defaults in that same step, not a block later.
        const CAudioParamUpdateContext immediate{nullptr, nullptr, 1};
        collector->findParam(full)->setInfo(&entry->child->getInfo(), nullptr, immediate);
    }
    // Unlike the parameters above, these are added without a check for renames.
    for (const CNamedChild<CAudioParamSharedStorage>* entry : def->sharedStorages) {
        const CAudioParamSharedStorage* storage = entry->child;
        collector->addSharedParam(CString::concat(fullName, entry->relativeName), storage->getStore(),
                                  storage->getDataName());
    }
}

} // namespace zel
