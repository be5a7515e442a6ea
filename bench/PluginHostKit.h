#pragma once

// What the programs that run the plug-in through the headless host share: the editor's calls
// of the test build of the module, the CPU clock of a thread, and a value read from its text.
// Included by one source file of each program, since it defines the function the module looks up.
#include <ctime>

#include "Audio/VST/EditorTestHooks.h"
#include "vsthost/CVstEffect.h"

namespace zel::bench {

// The test build's calls once its module has loaded; null before, or for another module.
inline const test::CEditorTestHooks* editorHooks = nullptr;

// CPU seconds of the calling thread: unlike the wall clock, not inflated by other work on a
// busy machine.
inline double threadSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

// The normalised value whose text the plug-in reads as this one.
inline bool valueOfText(CVstEffect& effect, Steinberg::Vst::ParamID id, const char* text, double& value)
{
    Steinberg::Vst::String128 wide = {};
    for (int i = 0; text[i] != 0 && i < 127; ++i)
        wide[i] = Steinberg::Vst::TChar(text[i]);
    return effect.getController()->getParamValueByString(id, wide, value) == Steinberg::kResultOk;
}

} // namespace zel::bench

// Found by the test build of the module in the global scope while it loads.
extern "C" __attribute__((visibility("default"))) void zelTestHostAttachEditor(const zel::test::CEditorTestHooks* hooks)
{
    zel::bench::editorHooks = hooks;
}
