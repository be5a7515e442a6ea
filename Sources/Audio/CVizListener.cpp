#include "Audio/CVizListener.h"

namespace zel {

CVizListener::~CVizListener() = default;

} // namespace zel
