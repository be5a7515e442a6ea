#pragma once

#include <mutex>
#include <string>

#include "Platform/CClipboard.h"

namespace zel {

// A clipboard that lives inside this process, for when no display can be opened (and for
// tests): text set here is read back here and nowhere else.
class CLocalClipboard : public CClipboard {
public:
    std::string getText() override;
    void setText(const std::string& text) override;

private:
    std::mutex mutex; // guards text; callers may be on any thread
    std::string text;
};

} // namespace zel
