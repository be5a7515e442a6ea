/*
 * Builds one console line in bounded stack buffers, adding the process name when there is one.
 */
#include "Audio/Processes/CModuleMessage.h"

#include <cstdio>

#include "Audio/CAudioProcessBase.h"
#include "Core/CByteArray.h"
#include "Core/CConsole.h"

namespace zel {

void CModuleMessage::print(const CAudioProcessBase* process, const char* text) noexcept
{
    char message[1024];
    std::snprintf(message, sizeof message, "%s", text);
    if (process == nullptr || process->name.isEmpty()) {
        consolePrint(message, true);
        return;
    }
    const CByteArray name = process->name.toUtf8();
    // A full 1023-byte text and the 4-byte separator still leave 252 bytes for the name.
    char line[1280];
    std::snprintf(line, sizeof line, "%s // %s", message, reinterpret_cast<const char*>(name.getData()));
    consolePrint(line, true);
}

} // namespace zel
