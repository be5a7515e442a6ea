// Fixture for the level isolation check: AVX code, as a baseline unit must never hold.
#include <immintrin.h>

void zelIsolationVexAdd(double* d, const double* a, const double* b)
{
  _mm256_storeu_pd(d, _mm256_add_pd(_mm256_loadu_pd(a), _mm256_loadu_pd(b)));
}
