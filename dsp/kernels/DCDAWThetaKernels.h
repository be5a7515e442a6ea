#pragma once

#include <cstdint>

namespace zel {

struct CThetaChainState;

// The transient gain computer over many chains at once, one chain per vector lane: chain c
// reads frameCount samples of in[c] and writes as many gains to out[c], and its state moves on
// by as many samples. Each output is bit for bit the scalar recurrence's for that chain alone,
// at every code level and over any split of the blocks. No output may overlap an input.
//
// The level follows the FFT's code level unless one was forced below: 4 (AVX) runs groups of
// four lanes, every lower level groups of two (SSE2, the baseline). Chains of different output
// laws run in different groups; a partial group repeats its last chain.
void thetaChainsProcess(CThetaChainState* const* chains, const double* const* in, double* const* out,
                        int32_t count, int32_t frameCount) noexcept;

// The lanes of one group at the code level in force.
int32_t thetaChainLanes() noexcept;

// Tests and benchmarks: runs the kernels at `requested` (clamped to the levels the processor
// has, as the FFT's forcing does) and returns the level taken; a negative request follows the
// FFT's level again. The FFT's own level is left alone: its plans keep the layout they were
// made for. Not while another thread runs the kernels.
int32_t thetaChainsForceLevel(int32_t requested) noexcept;

// The levels themselves, for tests and benchmarks; the AVX one only where the processor has AVX.
void thetaChainsProcessSse2(CThetaChainState* const* chains, const double* const* in, double* const* out,
                            int32_t count, int32_t frameCount) noexcept;
void thetaChainsProcessAvx(CThetaChainState* const* chains, const double* const* in, double* const* out,
                           int32_t count, int32_t frameCount) noexcept;

} // namespace zel
