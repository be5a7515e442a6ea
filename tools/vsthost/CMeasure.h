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

} // namespace zel
