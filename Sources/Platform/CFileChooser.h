#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace zel {

// What the user is asked for. Texts and paths are UTF-8.
struct CFileChooserRequest {
    enum class Mode : uint32_t { openFile = 0, saveFile = 1, chooseFolder = 2 };

    Mode mode = Mode::openFile;
    // The folder the chooser starts in; empty for the chooser's own choice.
    std::string startFolder;
    // The file name proposed in save mode; empty for none.
    std::string proposedName;
    // Extension (without the dot) and description, in the order shown; only files with one of
    // these extensions can be picked. Empty: any file.
    std::vector<std::pair<std::string, std::string>> filters;
    // Several files at once (open mode only).
    bool multiple = false;
    // The platform's id of the window the chooser belongs to (CPlatformWindow::getDialogParentId):
    // the chooser is made transient for it and modal, so that the window manager keeps it in
    // front. 0: none.
    uint64_t parentWindow = 0;
};

// The desktop's file chooser, asked without blocking the caller: start() returns at once and
// the answer arrives later, on the thread that started it, through the main loop.
class CFileChooser {
public:
    // The chosen paths, absolute, in the chooser's order; empty when the user cancelled or the
    // chooser failed.
    using Done = std::function<void(std::vector<std::string> paths)>;

    virtual ~CFileChooser();

    // Shows a chooser. True: done runs exactly once, on a later turn of the main loop (never
    // inside start). False: no chooser can be shown (none installed, or it could not be
    // started) and done never runs.
    virtual bool start(const CFileChooserRequest& request, Done done) = 0;

    // The process-wide chooser: the one installed by setInstance, else the desktop's.
    static CFileChooser& get();
    // Installs a chooser in place of the desktop's (tests); null restores the desktop's.
    // Returns the one installed before (null for the desktop's).
    static CFileChooser* setInstance(CFileChooser* chooser) noexcept;
};

} // namespace zel
