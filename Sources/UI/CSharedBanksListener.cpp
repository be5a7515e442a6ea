/*
 * Turns each save notification into an event posted to the owner, ignoring the record.
 */
#include "UI/CSharedBanksListener.h"

#include "Core/CAttrMap.h"

namespace zel {

void CSharedBanksListener::onUpdate(const void*)
{
    CAttrMap params;
    owner->postListenerEvent(CString::emptyString, CString("shared-banks-update"), &params);
}

} // namespace zel
