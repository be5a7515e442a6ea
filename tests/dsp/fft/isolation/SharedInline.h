#pragma once

// Fixture for the level isolation check: an inline body outside any per-level namespace.
inline double zelIsolationShared(const double* a, int n)
{
  double s = 0.0;
  for (int i = 0; i < n; ++i) {
    s += a[i] * a[i];
  }
  return s;
}
