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

    // The processor this code runs on.
    static const CCpuId& host();
};

}  // namespace zel
