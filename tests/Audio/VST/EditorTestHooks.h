#pragma once

#include <cstdint>

namespace Steinberg {
class FUnknown;
}

// The plain C interface between a test build of the module (EditorTestHooks.cpp compiled into
// it) and the test host: what an editor of an instance would do, so that the host can watch how
// the instance tells it about changes it did not make itself.

namespace zel::test {

struct CEditorTestHooks {
    // Each takes the instance as the host holds it (any of its interfaces); false when it is
    // not one of the module's effects or the index names nothing.

    // A program change made in the editor.
    bool (*selectProgram)(Steinberg::FUnknown* effect, int32_t program);
    // A knob turned in the editor: the gesture around one value in the parameter's own units,
    // for the externalised parameter of that index.
    bool (*editParam)(Steinberg::FUnknown* effect, uint32_t index, double value);
    // A change the plug-in makes by itself, without a gesture, on the calling thread (as a
    // parameter filter does on the audio thread).
    bool (*changeParam)(Steinberg::FUnknown* effect, uint32_t index, double value);
    // A setting the editor has and the host has not (oversampling, linear phase): the
    // parameter of that full name ("plugin.modMain.oversampling"), group 0.
    bool (*setSetting)(Steinberg::FUnknown* effect, const char* name, double value);
    // A factory preset activated in the preset manager or the title bar's menu: the current
    // program takes it, name and all.
    bool (*activateFactoryPreset)(Steinberg::FUnknown* effect, int32_t preset);
    // The editor's paint as the thread that serves the host's loop makes it: the library's host
    // entry held on the calling thread while during(user) runs.
    void (*holdHostEntry)(void (*during)(void* user), void* user);
    // The calling thread's host entries so far that waited for another thread's
    // (CMainLoop::CHostEntry).
    uint64_t (*hostEntryWaits)();
    // The editor's paint as its window system asks for one: during(user) posted to the main
    // loop as a view's call, made by the thread whose turn of the loop takes it.
    void (*postPaint)(void (*during)(void* user), void* user);
    // The module's preparation thread's interval between looks while sound plays and nothing
    // is asked (CPreparationThread::setPlayingInterval).
    void (*setPreparationPlayingInterval)(int32_t ms);
    // Whether a host's points hold that thread's busy pace as what it makes does
    // (CPreparationThread::setPointsHoldBusyPace).
    void (*setPreparationPointsHoldBusyPace)(bool on);
    // That thread's waits at its busy pace so far, and those among them within two blocks after
    // something made (CPreparationThread::getBusyWaits).
    void (*getPreparationBusyWaits)(uint64_t* all, uint64_t* afterMaking);
};

} // namespace zel::test

extern "C" {
// The module's hooks once it has loaded, then null when it is being unloaded.
void zelTestHostAttachEditor(const zel::test::CEditorTestHooks* hooks);
}
