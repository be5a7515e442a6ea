#pragma once

#include <string>

namespace zel {

// What a session pays for a plug-in outside its audio: loading the module, creating instances,
// saving their state, idle instances on the host's run loop and, with an editor, opening it and
// keeping it open (idle, then with meters moving). Every figure is CPU time of this process,
// which other work on a busy machine does not inflate.
struct CMeasureOptions {
    std::string bundle;
    int instances = 1;   // idle instances served at once
    double seconds = 5;  // how long each idle phase is served
    bool editor = false; // also open the editor (needs $DISPLAY)
};

// Prints one line per figure; 0 on success, 1 when the bundle or an instance fails.
int runMeasure(const CMeasureOptions& options);

class CHostRunLoop;
class CVstEditor;

// Serves the run loop, and the editor's window when there is one, for that long, as a desktop
// host's UI loop does.
void serveEditorLoop(CHostRunLoop& runLoop, CVstEditor* editor, double seconds);
// True once the editor's first paint has reached the X server.
bool isFirstPaintShown(CVstEditor& editor);

// This process's resident memory in bytes: all of it, and the part backed by files (code and
// read-only data, shared with every process that maps them).
struct CResidentMemory {
    double total = 0;
    double fileBacked = 0;
};
CResidentMemory residentMemory();

} // namespace zel
