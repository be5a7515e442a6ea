/*
 * Resolves the "gen-array" attribute of a process's definition to the array object and reports a
 * failure on the console, so that callers need only test for null.
 */
#include "Audio/Processes/CFilterGenArrayLookup.h"

#include <cstdio>

#include "Audio/CAudioProcessBase.h"
#include "Audio/CAudioProcessDefBase.h"
#include "Audio/Filters/CAudioFilterGenArray.h"
#include "Audio/Processes/CModuleMessage.h"
#include "Core/CByteArray.h"
#include "Core/CError.h"

namespace zel {

CAudioFilterGenArray* CFilterGenArrayLookup::find(const CAudioProcessBase* process)
{
    // A process without a definition gets null with no message; the report below reads the
    // attribute from the definition.
    CAudioProcessDefBase* def = process != nullptr ? process->def : nullptr;
    if (def == nullptr)
        return nullptr;
    CAudioFilterGenArray* array = nullptr;
    if (CError* e = def->findObjectByAttr<CAudioFilterGenArray>(array, "gen-array", false)) {
        // A failed lookup is treated as an absent array, so the message naming the path follows
        // the error.
        array = nullptr;
        printErrorsAndRelease(e);
    }
    if (array == nullptr) {
        const CByteArray path = def->getAttrString("gen-array").toUtf8();
        const char* text = path.getData() != nullptr ? reinterpret_cast<const char*>(path.getData()) : "";
        char message[1024];
        std::snprintf(message, sizeof message, "The 'gen-array' '%s' not found.", text);
        CModuleMessage::print(process, message);
    }
    return array;
}

} // namespace zel
