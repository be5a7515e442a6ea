/*
 * Holds only the out-of-line destructor of an otherwise purely abstract interface.
 */
#include "Audio/CAudioInterfaceDataProvider.h"

namespace zel {

CAudioInterfaceDataProvider::~CAudioInterfaceDataProvider() = default;

} // namespace zel
