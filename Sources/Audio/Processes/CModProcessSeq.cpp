/*
 * Runs its children one after another and keeps them linked while children come and go. Port 0
 * feeds the first child, each child feeds the next, and the last is registered as a sub-process of
 * the sequence. insertChild() and removeChild() change only the links beside the position
 * concerned. The array must stay in the order of the links, since process() runs the children in
 * array order.
 */
#include "Audio/Processes/CModProcessSeq.h"

#include "Audio/CAudioProcessDefBase.h"
#include "Core/CError.h"

namespace zel {

CModProcessSeq::CModProcessSeq() noexcept
{
    hasOwnOutput = 0;
}

CModProcessSeq::~CModProcessSeq()
{
    for (int32_t i = children.getCount() - 1; i >= 0; --i) {
        delete children[i]->process;
        delete children[i];
    }
}

void CModProcessSeq::reset()
{
    CAudioProcessBase::reset();
    for (CProcessSeqEntry* entry : children)
        entry->process->reset();
}

void CModProcessSeq::process()
{
    acquireInputs();
    // The sequence reads no samples itself, so it gives the inputs back at once.
    releaseInputs();
    for (CProcessSeqEntry* entry : children)
        entry->process->process();
}

void CModProcessSeq::unlinkAll()
{
    for (CProcessSeqEntry* entry : children)
        entry->process->unlinkAll();
    CAudioProcessBase::unlinkAll();
}

bool CModProcessSeq::insertChild(int32_t index, const char* shortName, CAudioProcessDefBase* childDef,
                                 int32_t elementOverride)
{
    const int32_t count = children.getCount();
    if (childDef == nullptr || index < 0 || index > count)
        return false;
    CProcessSeqEntry* entry = new CProcessSeqEntry;
    entry->name = CString::concat(name, ".");
    entry->name.append(shortName);
    // With the name a, the short name b and a counter of 3 the child is called a.b3; a failed
    // creation still uses up its number.
    if (isNumbered)
        entry->name.append(CString::fromInt(childCounter++));
    const uint32_t element = elementOverride == -1 ? elementIndex : uint32_t(elementOverride);
    if (CError* e = CAudioProcessDefBase::createProcess(childDef, &entry->process, entry->name, context, groupIndex,
                                                        element, blockPool, false, false)) {
        printErrors(e);
        releaseError(e);
    }
    // Made before the chain is opened, so that a child that cannot be made leaves it whole.
    if (entry->process == nullptr) {
        delete entry;
        return false;
    }

    // Opens the chain where the child goes in; an empty chain has nothing to open.
    if (index == 0 && count >= 1)
        disconnectInput(0, children[0]->process, 0);
    else if (index == count && count >= 1)
        removeSubProcess(children[count - 1]->process);
    else if (index > 0 && index < count)
        children[index - 1]->process->removeOutputLink(children[index]->process, 0, 0);

    children.add(nullptr);
    // Moves entries from the end so that none is overwritten; the child formerly at index is then
    // at index + 1, where the linking below expects it.
    for (int32_t i = children.getCount() - 1; i > index; --i)
        children[i] = children[i - 1];
    children[index] = entry;
    CAudioProcessBase* child = entry->process;
    if (index != 0)
        children[index - 1]->process->addOutputLink(child, 0, 0);
    else
        connectInput(0, child, 0);
    if (index + 1 < children.getCount())
        child->addOutputLink(children[index + 1]->process, 0, 0);
    else
        addSubProcess(child);
    return true;
}

void CModProcessSeq::removeChild(int32_t index)
{
    const int32_t count = children.getCount();
    if (index < 0 || index >= count)
        return;
    CProcessSeqEntry* entry = children[index];
    CAudioProcessBase* child = entry->process;
    const bool last = index == count - 1;
    if (index == 0) {
        disconnectInput(0, child, 0);
        if (count >= 2)
            connectInput(0, children[1]->process, 0);
    } else {
        children[index - 1]->process->removeOutputLink(child, 0, 0);
        if (!last)
            children[index - 1]->process->addOutputLink(children[index + 1]->process, 0, 0);
    }
    if (last) {
        removeSubProcess(child);
        // The last of two or more children has an index of at least 1, so index - 1 is valid.
        if (count >= 2)
            addSubProcess(children[index - 1]->process);
    }
    // The branches above do not cut the child's own link to its successor; that is left to
    // unlinkAll(), which must therefore come before the delete.
    child->unlinkAll();
    delete child;
    delete entry;
    children.removeAt(index);
}

} // namespace zel
