#include "dsp/kernels/CDCDAWFilterWorkspace.h"

#include "dsp/kernels/CDCDAWKernelContext.h"

namespace zel {

CDCDAWFilterWorkspace* CDCDAWFilterWorkspace::get(CDCDAWKernelContext* context)
{
    auto* node = context->workspaces.findOrInsert(filterWorkspaceId);
    if (node->value == nullptr)
        node->value = new CDCDAWFilterWorkspace(context);
    // The id is reserved for this class: nothing else is ever stored under it.
    return static_cast<CDCDAWFilterWorkspace*>(node->value);
}

CDCDAWKernelSet* CDCDAWFilterWorkspace::findKernelSet(int32_t key) const noexcept
{
    auto* node = kernelSets.find(key);
    return node != nullptr ? &node->value : nullptr;
}

CDCDAWKernelSet* CDCDAWFilterWorkspace::findOrAddKernelSet(int32_t key)
{
    return &kernelSets.findOrInsert(key)->value;
}

} // namespace zel
