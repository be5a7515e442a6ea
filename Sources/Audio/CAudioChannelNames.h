#pragma once

#include <atomic>
#include <cstdint>

#include "Core/CCheckedObject.h"
#include "Core/CPtrArray.h"
#include "Core/CString.h"

namespace zel {

// The host's short names of the input channels (main bus, then sidechain bus) at one moment.
// Never changed once published: a new bus layout publishes a new set, so that a reader on
// another thread (the routing rebuild runs on the audio thread) never sees a list half
// rewritten. Readers hold a reference while they read; the set goes with its last reference.
class CAudioChannelNames : public CCheckedObject {
public:
    CAudioChannelNames() noexcept = default;
    CAudioChannelNames(const CPtrArray<CString>& mainNames, const CPtrArray<CString>& sidechainNames, bool fromHost);
    CAudioChannelNames(const CAudioChannelNames&) = delete;
    CAudioChannelNames& operator=(const CAudioChannelNames&) = delete;

    void retain() noexcept { references.fetch_add(1, std::memory_order_relaxed); }
    // Deletes the set when this was its last reference.
    void release() noexcept;
    bool isShared() const noexcept { return references.load(std::memory_order_acquire) > 1; }

    int32_t getMainCount() const noexcept { return main.getCount(); }
    int32_t getSidechainCount() const noexcept { return sidechain.getCount(); }
    const CString& getMainName(int32_t i) const { return *main[i]; }
    const CString& getSidechainName(int32_t i) const { return *sidechain[i]; }
    // True once a host face gave the names of an actual bus layout (they may still be empty).
    bool isFromHost() const noexcept { return fromHost; }

private:
    ~CAudioChannelNames() = default;

    CPtrArray<CString> main;
    CPtrArray<CString> sidechain;
    bool fromHost = false;
    // Starts with the reference of whoever made the set.
    std::atomic<int32_t> references{1};
};

} // namespace zel
