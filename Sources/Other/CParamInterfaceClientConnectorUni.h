#pragma once

#include <atomic>
#include <cstdint>

#include "Other/CParamInterfaceClientConnector.h"

namespace zel {

class CAttrValue;
class CParamInterfaceBaseConnectorUni;

// The in-process client connector: registered with the instance's base connector, it runs
// client messages directly on the audio side and takes the base messages queued for it on every
// tick of its timer child ("fps" ticks per second, from the template named by "timer-tag").
class CParamInterfaceClientConnectorUni : public CParamInterfaceClientConnector {
public:
    CParamInterfaceClientConnectorUni();
    ~CParamInterfaceClientConnectorUni() override;

    // Finds the base connector named by "base-connector" (from the audio-side root when the
    // root's "BaseConnectorRootPtr" holds one) and registers with it.
    CError* init() override;
    // Leaves the base connector, whose queue for this client is dropped.
    void detachFromParent() override;

    bool sendToBase(CDataBlock& block) override;
    CError* pollBaseData() override;

    // Handler of "fps": makes the timer child, or gives it the new rate.
    virtual CError* initTimer(CAttrValue* value);
    // Handler of "timer".
    virtual CError* onTimer();

    static void declareAttributes(CClassDescriptor* descriptor);

    CParamInterfaceBaseConnectorUni* getBaseConnector() const noexcept { return baseConnector; }

    // The base's news count (CParamInterfaceBaseConnector::readNewsCount).
    bool readBaseNews(uint32_t& count) override;

    // Any thread: whether the caller is the thread that takes this connector's messages (the
    // one of its latest tick, or of its init).
    bool isOwnThread() const noexcept;
    // The base queued a message for this client on the client's own thread: its timer is told
    // (CPaceKeeper), so that an idle editor fetches it at its full rate.
    void onMessageQueued();

private:
    CParamInterfaceBaseConnectorUni* baseConnector = nullptr;
    CObject* timer = nullptr;
    std::atomic<uint64_t> ownThread{0};
};

} // namespace zel
