#pragma once

#include <string>
#include <vector>

namespace zel {

// Starts a helper program of the desktop (a browser through xdg-open) without a shell: the
// program is looked up on the absolute entries of PATH and gets exactly the arguments given,
// one argv element each, the standard descriptors only, and every signal at its default and
// unblocked. Nothing waits for it: it runs detached from the host's process (an intermediate
// process starts it and is reaped at once), so it never stays behind as the host's zombie.
//
// Main thread.
class CProgramStarter {
public:
    virtual ~CProgramStarter() = default;

    // False when the program could not be started.
    virtual bool start(const std::string& program, const std::vector<std::string>& args) = 0;

    // The process's starter: the real one, unless a test put another in place.
    static CProgramStarter& get();
    // Tests record what would be started; null puts the real starter back.
    static void set(CProgramStarter* starter);
    // The path the real starter runs for a program name: the first executable file of that
    // name in an absolute PATH entry (empty and relative entries are the working folder, whose
    // files a plug-in does not run); a name holding a '/' is taken only as an absolute path.
    // Empty when there is no such file.
    static std::string findProgram(const std::string& program);
};

} // namespace zel
