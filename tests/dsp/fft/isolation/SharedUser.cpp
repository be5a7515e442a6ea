// Fixture for the level isolation check: each object that includes this emits the shared body.
#include "SharedInline.h"

double (*zelIsolationSharedRef())(const double*, int)
{
  return &zelIsolationShared;
}
