/*
 * Adds only a defaulted constructor and destructor to the connector it inherits.
 */
#include "Other/CParamInterfaceBaseConnectorUni.h"

namespace zel {

CParamInterfaceBaseConnectorUni::CParamInterfaceBaseConnectorUni() = default;

CParamInterfaceBaseConnectorUni::~CParamInterfaceBaseConnectorUni() = default;

} // namespace zel
