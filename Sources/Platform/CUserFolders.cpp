/*
 * Works out the base folders for settings and state from environment variables, falling back to
 * the home folder or a fixed path. A value counts only when it starts with a slash, and a
 * non-empty result ends with one, so a file name can be appended directly. Nothing here creates a
 * folder or checks that it exists.
 */
#include "Platform/CUserFolders.h"

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <vector>

namespace zel {

namespace {

std::string withSlash(std::string folder)
{
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

std::string homeFolder()
{
    const char* home = getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return home;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry {};
    passwd* found = nullptr;
    // A user without an entry gives a return of 0 with found left null, so both are tested. The
    // path lies in buffer and is copied into the returned string.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr
        && found->pw_dir != nullptr && found->pw_dir[0] == '/')
        return found->pw_dir;
    return std::string();
}

} // namespace

std::string CUserFolders::getUserConfigFolder()
{
    // Relative values are invalid by the XDG rules and are ignored.
    const char* config = getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/')
        return withSlash(config);
    const std::string home = homeFolder();
    if (home.empty())
        return std::string();
    return withSlash(home) + ".config/";
}

std::string CUserFolders::getUserStateFolder()
{
    const char* state = getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/')
        return withSlash(state);
    const std::string home = homeFolder();
    if (home.empty())
        return std::string();
    return withSlash(home) + ".local/state/";
}

std::string CUserFolders::getSystemConfigFolder()
{
    const char* dirs = getenv("XDG_CONFIG_DIRS");
    if (dirs != nullptr) {
        const std::string list(dirs);
        std::string::size_type start = 0;
        // For "etc::/opt/x" the entries "etc" and "" are skipped and "/opt/x/" is returned. An
        // empty list gives one empty entry, then start passes the size.
        while (start <= list.size()) {
            std::string::size_type end = list.find(':', start);
            if (end == std::string::npos)
                end = list.size();
            const std::string entry = list.substr(start, end - start);
            if (!entry.empty() && entry[0] == '/')
                return withSlash(entry);
            start = end + 1;
        }
    }
    return "/etc/xdg/";
}

} // namespace zel
