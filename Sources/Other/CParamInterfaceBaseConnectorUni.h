#pragma once

#include "Other/CParamInterfaceBaseConnector.h"

namespace zel {

// The in-process base connector: editors of the same process register their client connectors
// with it and take their messages from its queues on their own timers.
class CParamInterfaceBaseConnectorUni : public CParamInterfaceBaseConnector {
public:
    CParamInterfaceBaseConnectorUni();
    ~CParamInterfaceBaseConnectorUni() override;
};

} // namespace zel
