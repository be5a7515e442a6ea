/*
 * Builds, runs and replaces the chain of child processes that does the switch's work. update
 * rounds the index and count parameters and, when the pair differs from lastIndex and lastCount,
 * calls tearDown and then buildChain; premake stores the pair beforehand, so an update that reads
 * the same one keeps its chain. forwardedPorts records which ports above 0 are linked to the first
 * child, and the methods that make or undo such links must keep it in step.
 */
#include "Audio/Processes/CModProcessSwitch.h"

#include "Audio/CAudioPort.h"
#include "Audio/Processes/CModProcessSwitchDef.h"
#include "Audio/Processes/CProcessParamValue.h"
#include "Core/CError.h"

namespace zel {

CModProcessSwitch::CModProcessSwitch() noexcept
{
    hasOwnOutput = 0;
}

CModProcessSwitch::~CModProcessSwitch()
{
    for (int32_t j = children.getCount() - 1; j >= 0; --j)
        delete children[j];
}

const CModProcessSwitchDef* CModProcessSwitch::switchDef() const noexcept
{
    // Null when def is null or of another type; buildChain then builds nothing.
    return dynamic_cast<const CModProcessSwitchDef*>(def);
}

void CModProcessSwitch::registerParams()
{
    regProcessParam(0, &indexParam, &indexChanged);
    regProcessParam(1, &countParam, &countChanged);
}

void CModProcessSwitch::reset()
{
    CAudioProcessBase::reset();
    for (CAudioProcessBase* child : children)
        child->reset();
}

void CModProcessSwitch::unlinkAll()
{
    for (CAudioProcessBase* child : children)
        child->unlinkAll();
    CAudioProcessBase::unlinkAll();
}

void CModProcessSwitch::process()
{
    acquireInputs();
    // No sample is read between the two calls; work on the signal is left to the children.
    releaseInputs();
    for (CAudioProcessBase* child : children)
        child->process();
}

void CModProcessSwitch::updateForwards()
{
    // Needs a chain that is not empty, which update checks before calling.
    CAudioProcessBase* first = children[0];
    // i stays put after a removal, because another entry then takes the freed place and has to be
    // checked too.
    for (int32_t i = 0; i < forwardedPorts.getCount();) {
        const uint32_t id = forwardedPorts[i];
        bool exists = false;
        for (CAudioPort* port : ports)
            exists = exists || port->id == id;
        if (exists) {
            ++i;
            continue;
        }
        disconnectInput(id, first, id);
        forwardedPorts.removeAt(i);
    }
    for (int32_t p = 0; p < ports.getCount(); ++p) {
        const uint32_t id = ports[p]->id;
        // Port 0 is linked by buildChain and unlinked by tearDown, so it never enters the list.
        if (id < 1)
            continue;
        bool listed = false;
        for (uint32_t f : forwardedPorts)
            listed = listed || f == id;
        if (listed)
            continue;
        connectInput(id, first, id);
        forwardedPorts.add(id);
    }
}

void CModProcessSwitch::tearDown()
{
    if (children.isEmpty())
        return;
    CAudioProcessBase* first = children[0];
    disconnectInput(0, first, 0);
    // Goes by the recorded ids, not by ports, since the record says which links were made.
    for (uint32_t id : forwardedPorts)
        disconnectInput(id, first, id);
    forwardedPorts.clear();
    const int32_t n = children.getCount();
    for (int32_t j = 0; j + 1 < n; ++j)
        children[j]->removeOutputLink(children[j + 1], 0, 0);
    // Only the last child was added as a sub-process, so only it is removed.
    removeSubProcess(children[n - 1]);
    // The whole chain is unlinked before the first delete, so no child is destroyed while a
    // neighbour still links to it.
    for (CAudioProcessBase* child : children)
        child->unlinkAll();
    for (int32_t j = n - 1; j >= 0; --j)
        delete children[j];
    children.clear();
}

void CModProcessSwitch::buildChain(int32_t index, int32_t count)
{
    const CModProcessSwitchDef* sd = switchDef();
    if (sd == nullptr)
        return;
    const CProcessSwitchEntry* entry = sd->findEntry(index);
    // An index that is not listed falls back to defIndex: with entries 0 and 1 and defIndex 0,
    // index 7 builds entry 0.
    if (entry == nullptr)
        entry = sd->findEntry(sd->defIndex);
    if (entry == nullptr || entry->def == nullptr)
        return;
    const bool bank = sd->isAllpassBank != 0;
    // In a bank, count 4 on element 1 gives 4 - 1 - 1 = 2 children, for elements 2 and 3. The
    // 64-bit arithmetic lets count 0 on element 0 come out as -1, which builds nothing.
    const int64_t n = bank ? int64_t(count) - int64_t(elementIndex) - 1 : 1;
    if (n < 1)
        return;
    childName = name;
    if (!entry->childName.isEmpty()) {
        childName.append(".");
        childName.append(entry->childName);
    }
    for (int64_t j = 0; j < n; ++j) {
        CAudioProcessBase* child = nullptr;
        const uint32_t element = elementIndex + uint32_t(j) + (bank ? 1u : 0u);
        if (CError* e = CAudioProcessDefBase::createProcess(entry->def, &child, childName, context, groupIndex,
                                                            element, blockPool, false, false)) {
            printErrors(e);
            releaseError(e);
        }
        // A child that could not be made leaves a gap the chain closes over.
        if (child != nullptr)
            children.add(child);
    }
    if (children.isEmpty())
        return;

    CAudioProcessBase* first = children[0];
    connectInput(0, first, 0);
    // Only the first child gets the ports above 0; later children are fed through port 0 by the
    // one before.
    for (int32_t p = 0; p < ports.getCount(); ++p) {
        const uint32_t id = ports[p]->id;
        if (id == 0)
            continue;
        connectInput(id, first, id);
        forwardedPorts.add(id);
    }
    for (int32_t j = 0; j + 1 < children.getCount(); ++j)
        children[j]->addOutputLink(children[j + 1], 0, 0);
    addSubProcess(children[children.getCount() - 1]);
}

void CModProcessSwitch::premake()
{
    if (!children.isEmpty())
        return;
    readChoice(mainThreadValues(indexParam, &indexChanged), mainThreadValues(countParam, &countChanged), lastIndex,
               lastCount);
    buildChain(lastIndex, lastCount);
}

void CModProcessSwitch::readChoice(const CAudioParamStorage* indexValues, const CAudioParamStorage* countValues,
                                   int32_t& index, int32_t& count) const noexcept
{
    index = CProcessParamValue::nearest(CProcessParamValue::read(indexValues, groupIndex, elementIndex, 0.0));
    count = CProcessParamValue::nearest(CProcessParamValue::read(countValues, groupIndex, elementIndex, 0.0));
}

void CModProcessSwitch::update()
{
    // Comes before the returns below, as ports can change while both parameters stay the same.
    if (inputChanged && !children.isEmpty())
        updateForwards();
    if (indexChanged == 0 && countChanged == 0)
        return;
    int32_t index = 0;
    int32_t count = 0;
    readChoice(indexParam, countParam, index, count);
    // A parameter can move without changing its rounded value, say from 1.2 to 1.4; the chain and
    // its state then stay.
    if (index == lastIndex && count == lastCount)
        return;
    // Stored even if buildChain ends up with no child, so a failing choice is not retried at each
    // update.
    lastIndex = index;
    lastCount = count;
    tearDown();
    buildChain(index, count);
    ++chainsBuiltByUpdates;
}

} // namespace zel
