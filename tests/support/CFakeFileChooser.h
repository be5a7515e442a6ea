#pragma once

#include <string>
#include <utility>
#include <vector>

#include "Platform/CFileChooser.h"

namespace zel::test {

// A chooser for tests, installed as the process's chooser while it lives: it keeps every
// request and its answer callback; the test answers (or cancels) the oldest one when it likes,
// as the user would. With available false it refuses to start, as a desktop without a dialog
// program does.
class CFakeFileChooser : public CFileChooser {
public:
    CFakeFileChooser() : previous(CFileChooser::setInstance(this)) {}
    ~CFakeFileChooser() override { CFileChooser::setInstance(previous); }
    CFakeFileChooser(const CFakeFileChooser&) = delete;
    CFakeFileChooser& operator=(const CFakeFileChooser&) = delete;

    bool start(const CFileChooserRequest& request, Done done) override
    {
        requests.push_back(request);
        if (!available)
            return false;
        pending.push_back(std::move(done));
        return true;
    }

    // Answers the oldest chooser still open; false when none is.
    bool answer(std::vector<std::string> paths)
    {
        if (pending.empty())
            return false;
        Done done = std::move(pending.front());
        pending.erase(pending.begin());
        done(std::move(paths));
        return true;
    }
    bool cancel() { return answer({}); }

    bool available = true;
    std::vector<CFileChooserRequest> requests;
    std::vector<Done> pending;

private:
    CFileChooser* previous;
};

} // namespace zel::test
