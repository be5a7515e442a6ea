/*
 * Forwards a store notification to the owning attribute and ignores the record.
 */
#include "Core/CSharedAttributeListener.h"

#include "Core/CSharedAttribute.h"

namespace zel {

void CSharedAttributeListener::onUpdate(const void*)
{
    owner->postUpdate();
}

} // namespace zel
