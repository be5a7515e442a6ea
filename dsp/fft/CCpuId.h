#pragma once

#include <cstdint>

namespace zel {

struct CpuIdRegs {
    std::uint32_t eax, ebx, ecx, edx;
};

// The processor identification instruction and the read of extended control register 0.
// The FFT's feature and cache queries go through this class so that tests can describe any
// processor by overriding both.
class CCpuId {
public:
    virtual ~CCpuId() = default;

    virtual CpuIdRegs query(std::uint32_t leaf, std::uint32_t subleaf) const;
    // Only meaningful when leaf 1 reports OSXSAVE.
    virtual std::uint64_t readXcr0() const;

    // The processor description every query uses: the real processor unless a replacement
    // is installed.
    static const CCpuId& host();
    // Installs a description in place of the real processor (null restores it), so that the
    // paths that depend on the vendor and the cache descriptors can be run on any machine.
    // The caller keeps the object alive while it is installed. The remembered feature and
    // cache queries keep what they computed first; only uncached readers see the change.
    static void replaceHost(const CCpuId* replacement);
};

}  // namespace zel
