#pragma once

#include <string>

namespace zel {

// The folders where per-user and machine-wide settings live (XDG base directories).
class CUserFolders {
public:
    // $XDG_CONFIG_HOME when it is an absolute path, else ~/.config; ends with "/". Empty when
    // there is no home folder.
    static std::string getUserConfigFolder();

    // $XDG_STATE_HOME when it is an absolute path, else ~/.local/state; ends with "/". Empty
    // when there is no home folder.
    static std::string getUserStateFolder();

    // The first absolute entry of $XDG_CONFIG_DIRS, else /etc/xdg; ends with "/".
    static std::string getSystemConfigFolder();
};

} // namespace zel
