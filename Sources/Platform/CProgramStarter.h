#pragma once

#include <string>
#include <vector>

namespace zel {

// Starts a helper program of the desktop (a browser through xdg-open) without a shell: the
// program is looked up on PATH and gets exactly the arguments given, one argv element each.
// Nothing waits for it; the children are reaped from the main loop, so none is left a zombie.
//
// Main thread.
class CProgramStarter {
public:
    virtual ~CProgramStarter() = default;

    // False when the program could not be started.
    virtual bool start(const std::string& program, const std::vector<std::string>& args) = 0;

    // The process's starter: posix_spawnp, unless a test put another in place.
    static CProgramStarter& get();
    // Tests record what would be started; null puts the real starter back.
    static void set(CProgramStarter* starter);
    // Children started and not reaped yet.
    static int pendingChildren();
};

} // namespace zel
