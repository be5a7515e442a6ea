#pragma once

// What the programs that run the plug-in through the headless host share: the test build of the
// module opened once and its editor's calls, the CPU clock of a thread, and a value read from
// its text.
// Included by one source file of each program, since it defines the function the module looks up.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "Audio/VST/EditorTestHooks.h"
#include "vsthost/CVstBundle.h"
#include "vsthost/CVstEffect.h"

namespace zel::bench {

// The test build's calls once its module has loaded; null before, or for another module.
inline const test::CEditorTestHooks* editorHooks = nullptr;

#ifdef ZEL_EDITOR_HOOKS_LIBRARY
// The test build of the module, opened once for the program; null, told on stderr under the
// program's name, where it does not load or offers no effect or no editor's calls. The editor's
// settings are kept for the user: here in a folder of the program's own.
inline CVstBundle* openEditorHooksBundle(const char* program)
{
    static CVstBundle* bundle = [program] {
        char folder[] = "/tmp/zel-bench-XXXXXX";
        if (mkdtemp(folder) != nullptr)
            setenv("XDG_CONFIG_HOME", folder, 1);
        auto* b = new CVstBundle;
        std::string error;
        if (!b->open(ZEL_EDITOR_HOOKS_LIBRARY, error) || b->findAudioEffect() == nullptr || editorHooks == nullptr) {
            std::fprintf(stderr, "%s: %s\n", program, error.c_str());
            delete b;
            return static_cast<CVstBundle*>(nullptr);
        }
        return b;
    }();
    return bundle;
}
#endif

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

// Sets the band count as the editor and the host's next block both see it; false when the
// effect has no such parameter or value.
inline bool queueBandCount(CVstEffect& effect, int count)
{
    Steinberg::Vst::ParamID bandsId = 0;
    for (const auto& p : effect.getParameters())
        if (p.title == "Bands")
            bandsId = p.id;
    double bands = 0.0;
    if (!valueOfText(effect, bandsId, std::to_string(count).c_str(), bands))
        return false;
    effect.getController()->setParamNormalized(bandsId, bands);
    effect.queueChange(bandsId, 0, bands);
    return true;
}

} // namespace zel::bench

// Found by the test build of the module in the global scope while it loads.
extern "C" __attribute__((visibility("default"))) void zelTestHostAttachEditor(const zel::test::CEditorTestHooks* hooks)
{
    zel::bench::editorHooks = hooks;
}
