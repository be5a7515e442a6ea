/*
 * Holds only the out-of-line destructor of an otherwise purely abstract interface.
 */
#include "Audio/CAudioInterfaceVizProcessor.h"

namespace zel {

CAudioInterfaceVizProcessor::~CAudioInterfaceVizProcessor() = default;

} // namespace zel
