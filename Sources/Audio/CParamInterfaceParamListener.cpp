/*
 * Defines the listener's virtual destructor out of line, with default behaviour.
 */
#include "Audio/CParamInterfaceParamListener.h"

namespace zel {

CParamInterfaceParamListener::~CParamInterfaceParamListener() = default;

} // namespace zel
