#pragma once

// Double-precision real FFT of N = 2^order points, order 0..28.
//
// Spectra use the packed layout: element 0 holds X_0, element 1 holds X_(N/2), then the pairs
// Re X_k, Im X_k for k = 1 .. N/2 - 1. The caller owns every buffer and sizes it with
// fftGetSize; the operations align each buffer to 64 bytes themselves. Every call is
// dispatched to the code level chosen by cpuDispatchInit.

#include "dsp/fft/FftTypes.h"

namespace zel {

std::int32_t fftGetSize(std::int32_t order, std::int32_t flag, std::int32_t hint,
                        std::int32_t* specBytes, std::int32_t* initBytes,
                        std::int32_t* workBytes);

// The init buffer is needed only for order above 10 and may be freed right after the call.
std::int32_t fftInit(FftSpec** spec, std::int32_t order, std::int32_t flag, std::int32_t hint,
                     std::uint8_t* specBuffer, std::uint8_t* initBuffer);

// A null work buffer makes the call allocate a temporary one. src may equal dst.
std::int32_t fftForward(const double* src, double* dst, const FftSpec* spec, std::uint8_t* work);
std::int32_t fftInverse(const double* src, double* dst, const FftSpec* spec, std::uint8_t* work);

// Element-wise product of two packed spectra of len doubles.
std::int32_t fftMulPacked(const double* a, const double* b, double* dst, std::int32_t len);

// dst += a * b over len complex values (2 * len doubles).
std::int32_t fftAddProduct(const double* a, const double* b, double* dst, std::int32_t len);

}  // namespace zel
