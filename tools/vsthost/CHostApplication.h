#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivsthostapplication.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivstunits.h"

namespace zel {

// What the headless host tells a plug-in about itself, and what it hears back: the host
// context given to initialize, and the component handler given to the controller. Every call
// from the plug-in is recorded, so that a caller can see the edits and notifications.
class CHostApplication : public Steinberg::Vst::IHostApplication,
                         public Steinberg::Vst::IComponentHandler,
                         public Steinberg::Vst::IUnitHandler {
public:
    enum class CCallKind { BeginEdit, PerformEdit, EndEdit, RestartComponent, UnitSelection, ProgramListChange };
    struct CCall {
        CCallKind kind;
        Steinberg::int32 id;      // parameter, unit or program list id; restart flags
        double value;             // performEdit's value; the program index of a list change
        std::thread::id thread;   // the thread the plug-in called from
    };

    // The calls since the last take, oldest first; the record is emptied.
    std::vector<CCall> takeCalls();
    // The flags of every restartComponent since the last take, or-ed; 0 when none came. Kept
    // apart from takeCalls, for the host's own reaction to restarts.
    Steinberg::int32 takeRestartFlags() noexcept { return restartFlags.exchange(0); }

    // Run inside every call the plug-in makes into the handlers above, on the plug-in's thread,
    // before the call is recorded: what a host does there (takes a lock of its own, reads values
    // back from the controller). Set before the plug-in can call; empty: nothing.
    void setCallHook(std::function<void(const CCall&)> hook) { callHook = std::move(hook); }

    // Offers a run loop with the host context from now on (Linux plug-ins look for one there to
    // run their timers on the host's main thread); null withdraws the offer. Not owned.
    void offerRunLoop(Steinberg::Linux::IRunLoop* loop) noexcept { runLoop = loop; }

    // --- IHostApplication ---
    Steinberg::tresult PLUGIN_API getName(Steinberg::Vst::String128 name) override;
    // The headless host makes no messages or attribute lists.
    Steinberg::tresult PLUGIN_API createInstance(Steinberg::TUID cid, Steinberg::TUID iid, void** obj) override;

    // --- IComponentHandler ---
    Steinberg::tresult PLUGIN_API beginEdit(Steinberg::Vst::ParamID id) override;
    Steinberg::tresult PLUGIN_API performEdit(Steinberg::Vst::ParamID id,
                                              Steinberg::Vst::ParamValue valueNormalized) override;
    Steinberg::tresult PLUGIN_API endEdit(Steinberg::Vst::ParamID id) override;
    Steinberg::tresult PLUGIN_API restartComponent(Steinberg::int32 flags) override;

    // --- IUnitHandler ---
    Steinberg::tresult PLUGIN_API notifyUnitSelection(Steinberg::Vst::UnitID unitId) override;
    Steinberg::tresult PLUGIN_API notifyProgramListChange(Steinberg::Vst::ProgramListID listId,
                                                          Steinberg::int32 programIndex) override;

    // --- FUnknown: owned by the host, so reference counting is a no-op. ---
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

private:
    void record(CCallKind kind, Steinberg::int32 id, double value);

    // The plug-in may call from any of its threads.
    std::mutex callsMutex;
    std::vector<CCall> calls;
    std::atomic<Steinberg::int32> restartFlags{0};
    std::function<void(const CCall&)> callHook;
    Steinberg::Linux::IRunLoop* runLoop = nullptr;
};

} // namespace zel
