#include "Platform/CFileChooser.h"

#include <atomic>

#include "Platform/CDesktopFileChooser.h"

namespace zel {

namespace {

std::atomic<CFileChooser*> installed{nullptr};

} // namespace

CFileChooser::~CFileChooser() = default;

CFileChooser& CFileChooser::get()
{
    if (CFileChooser* chooser = installed.load(std::memory_order_acquire))
        return *chooser;
    // Destroyed when the module unloads, which ends the programs still running.
    static CDesktopFileChooser desktop;
    return desktop;
}

CFileChooser* CFileChooser::setInstance(CFileChooser* chooser) noexcept
{
    return installed.exchange(chooser, std::memory_order_acq_rel);
}

} // namespace zel
