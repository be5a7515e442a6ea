#pragma once

namespace zel {

class CAudioParam;
class CAudioParamLock;
struct CAudioParamUpdate;
struct CAudioParamUpdateContext;

// What the collector's listeners receive for each change. The first two words are the
// notifier's record header: the sender, then the update id (the parameter).
struct CAudioParamNotification {
    const void* sender;
    CAudioParam* param;
    const CAudioParamUpdate* update;
    // The lock the change runs under; a listener that writes this parameter again passes it.
    CAudioParamLock* lock;
    const CAudioParamUpdateContext* context;
};

} // namespace zel
