#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CObject.h"
#include "Core/CString.h"

namespace zel {

// One wanted connection inside a container: from a child's output group (or the container's
// input, "*") to a child's input port (or the container's output, "*"). Read once when the
// shared tree loads; read-only afterwards.
class CAudioProcessLinkDef : public CObject {
public:
    // Reads "src", "dst", "state-id" and "bypass-state-id"; every malformed text is an error.
    CError* init() override;

    int32_t stateId = -1;
    CArray<int32_t> bypassStateIds; // a link is switched off while any of these states is active
    CString srcName;                // "*" is the container's input
    int32_t srcPort = 0;
    CString dstName;                // "*" is the container's output
    int32_t dstPort = 0;

private:
    // Splits "name/port"; port -1 when the text after the slash is no number.
    static void splitEnd(const CString& text, CString& name, int32_t& port);
};

} // namespace zel
