// Fixture for the level isolation check: a fused multiply-add, as no level may hold.
#include <immintrin.h>

void zelIsolationFma(double* d, const double* a, const double* b)
{
  __m256d x = _mm256_loadu_pd(a);
  _mm256_storeu_pd(d, _mm256_fmadd_pd(x, _mm256_loadu_pd(b), x));
}
