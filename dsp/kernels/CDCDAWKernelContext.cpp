/*
 * Recycles kernel call records through an intrusive free list and tears down the workspaces cached
 * for an instance. A record is taken, filled, run and returned; only returned records are freed at
 * teardown.
 */
#include "dsp/kernels/CDCDAWKernelContext.h"

#include <cstring>

namespace zel {

namespace {

// Children go first, and the nodes themselves stay until the map is cleared.
void deleteWorkspaces(CTreeMap<uint32_t, CDCDAWContextWorkspace*>::Node* node) noexcept
{
    if (node == nullptr)
        return;
    deleteWorkspaces(static_cast<CTreeMap<uint32_t, CDCDAWContextWorkspace*>::Node*>(node->left));
    deleteWorkspaces(static_cast<CTreeMap<uint32_t, CDCDAWContextWorkspace*>::Node*>(node->right));
    delete node->value;
    node->value = nullptr;
}

} // namespace

CDCDAWKernelContext::~CDCDAWKernelContext()
{
    releaseKernelMembers();
}

CDCDAWInvocation* CDCDAWKernelContext::takeInvocation() noexcept
{
    CDCDAWInvocation* record = invocationFreeList;
    // A recycled record keeps its old fields except next; only a new one is zeroed.
    if (record != nullptr) {
        invocationFreeList = record->next;
        record->next = nullptr;
        return record;
    }
    record = static_cast<CDCDAWInvocation*>(allocBlock(sizeof(CDCDAWInvocation)));
    std::memset(static_cast<void*>(record), 0, sizeof(CDCDAWInvocation));
    return record;
}

void CDCDAWKernelContext::returnInvocation(CDCDAWInvocation* invocation) noexcept
{
    invocation->next = invocationFreeList;
    invocationFreeList = invocation;
}

void CDCDAWKernelContext::releaseKernelMembers() noexcept
{
    // The values must be deleted before clear drops the nodes that point to them.
    deleteWorkspaces(workspaces.getRoot());
    workspaces.clear();
    while (invocationFreeList != nullptr) {
        CDCDAWInvocation* record = invocationFreeList;
        invocationFreeList = record->next;
        freePoolBlock(record);
    }
}

} // namespace zel
