#pragma once

#include <cstdint>
#include <string>

namespace zel {

class CHostRunLoop;
class CVstEffect;

// A host that serves its run loop from a thread of its own (its engine thread) and makes the
// view's and the controller's calls from its main thread, the calling thread here: the effect's
// editor is opened and closed again `cycles` times; while open, parameters are set and the
// user resizes the host's window, and the loop (served elsewhere by the caller, e.g. with a
// CLoopThread) is let call the plug-in at least callsPerCycle times.
struct CEditorCyclesOptions {
    int32_t cycles = 200;
    int64_t callsPerCycle = 4;
    // The most a cycle waits for those calls; a loop that calls no more ends the run.
    double maxWaitSeconds = 20.0;
    // Null: $DISPLAY.
    const char* display = nullptr;
};

struct CEditorCyclesResult {
    int32_t opened = 0;
    int32_t refused = 0;
    std::string firstRefusal;
    // Cycles in which the loop did not call in as often as asked within the wait.
    int32_t starved = 0;
    int64_t parameterSets = 0;
    // The longest a setParamNormalized of the main thread took while the editor was open.
    double longestParameterSetMs = 0.0;
    int64_t resizes = 0;
};

CEditorCyclesResult runEditorCycles(CVstEffect& effect, CHostRunLoop& loop, const CEditorCyclesOptions& options);

} // namespace zel
