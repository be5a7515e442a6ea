/*
 * Runs CPUID and XGETBV on x86, answers zeros elsewhere, and keeps an atomic pointer to the
 * description that host() returns.
 */
#include "dsp/fft/CCpuId.h"

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace zel {

CpuIdRegs CCpuId::query(std::uint32_t leaf, std::uint32_t subleaf) const {
    CpuIdRegs r{0, 0, 0, 0};
#if defined(__x86_64__) || defined(__i386__)
    __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
#else
    (void)leaf;
    (void)subleaf;
#endif
    return r;
}

std::uint64_t CCpuId::readXcr0() const {
#if defined(__x86_64__) || defined(__i386__)
    // Spelled as assembly so the file needs no -mxsave.
    std::uint32_t lo, hi;
    // XGETBV faults unless the system has set OSXSAVE, so leaf 1 must be checked first.
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (std::uint64_t(hi) << 32) | lo;
#else
    return 0;
#endif
}

namespace {

const CCpuId gRealCpu{};
std::atomic<const CCpuId*> gHostCpu{&gRealCpu};

}  // namespace

const CCpuId& CCpuId::host() { return *gHostCpu.load(std::memory_order_acquire); }

// Release pairs with the acquire in host(), so a reader sees the replacement fully built.
void CCpuId::replaceHost(const CCpuId* replacement) {
    gHostCpu.store(replacement ? replacement : &gRealCpu, std::memory_order_release);
}

}  // namespace zel
