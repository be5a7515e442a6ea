#pragma once

#include "Core/CCheckedObject.h"

namespace zel {

class CError;
class CInputStream;

// The editor's visualisation exchange as the interface client sees it: the client hands it the
// five visualisation messages of the audio side, the reader positioned after the event name.
class CAudioInterfaceVizProcessor : public CCheckedObject {
public:
    virtual ~CAudioInterfaceVizProcessor();
    virtual void startViz() = 0;
    virtual void stopViz() = 0;
    virtual void clearViz() = 0;
    virtual CError* processVizData(CInputStream* stream) = 0;
    virtual CError* processExportSlotNames(CInputStream* stream) = 0;
};

} // namespace zel
