#pragma once

#include "Core/CCheckedObject.h"

namespace zel {

class CAudioVizData;
class CString;

// What a view that shows measurements implements to take records from the exchange.
class CVizListener : public CCheckedObject {
public:
    virtual ~CVizListener();
    // Data stopped arriving (or was cleared).
    virtual void onVizInactive() = 0;
    // One record; it belongs to the exchange and lives only during the call.
    virtual void onVizData(const CString& key, const CAudioVizData* record) = 0;
};

} // namespace zel
