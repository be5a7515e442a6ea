#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "support/CScratchFolder.h"

namespace zel::test {

// One run of the headless host's command: its exit status and what it wrote to standard output
// and error, in the order written.
struct CVstHostRun {
    int status = -1;
    std::string output;
};

// The command `host arguments` with a private home in the folder, so the plug-in's settings stay
// there: under configHome when given, else the folder's "config". environment holds further
// NAME='value' assignments for the command, when given.
inline CVstHostRun runVstHost(const std::string& host, const CScratchFolder& folder, const std::string& arguments,
                              const std::string& configHome = std::string(),
                              const std::string& environment = std::string())
{
    const std::string log = folder.file("host.log");
    const std::string config = configHome.empty() ? folder.file("config") : configHome;
    const std::string command = "HOME='" + folder.file("") + "' XDG_CONFIG_HOME='" + config + "' " + environment + " '" + host + "' " +
                                arguments + " > '" + log + "' 2>&1 < /dev/null";
    const int raw = std::system(command.c_str());
    CVstHostRun run;
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.output = readFileBytes(log);
    return run;
}

} // namespace zel::test
