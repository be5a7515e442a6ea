/*
 * Checks and escapes an address, then hands it to xdg-open when the "open-url" event arrives.
 * prepareURL signals a refusal with an empty string, and openURL reports refusals and failed
 * starts on the console instead of returning an error.
 */
#include "UI/CURLOpener.h"

#include <cctype>
#include <cstdio>

#include "Core/CByteArray.h"
#include "Core/CConsole.h"
#include "Platform/CProgramStarter.h"

namespace zel {

void CURLOpener::declareAttributes(CClassDescriptor* descriptor)
{
    CObject::declareAttributes(descriptor);
    static const CSchemaEntry schema[] = {
        ZEL_EVENT(CURLOpener, "open-url", openURL),
    };
    descriptor->declare(schema);
}

std::string CURLOpener::prepareURL(const CString& url)
{
    const CByteArray bytes = url.trimmed().toUtf8();
    // The last byte of the array is not part of the text, hence the size less one.
    std::string text(reinterpret_cast<const char*>(bytes.getData()), size_t(bytes.getSize() - 1));
    std::string scheme;
    for (char c : text) {
        if (c == ':')
            break;
        scheme += char(std::tolower(static_cast<unsigned char>(c)));
    }
    if (scheme.size() == text.size() || (scheme != "http" && scheme != "https" && scheme != "mailto"))
        return std::string();
    std::string out;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == ' ') {
            out += "%20";
        } else if (u < 0x20 || u == 0x7F) {
            // Room for the percent sign, two hex digits and the closing zero; a tab becomes "%09".
            // Percent signs already in the address stay as they are, so existing escapes are not
            // encoded twice.
            char code[4];
            std::snprintf(code, sizeof(code), "%%%02X", unsigned(u));
            out += code;
        } else {
            out += c;
        }
    }
    return out;
}

CError* CURLOpener::openURL()
{
    const std::string url = prepareURL(getAttrString("url"));
    if (url.empty()) {
        consolePrint("URL not opened: only http, https and mailto addresses are.", true);
        return nullptr;
    }
    if (!CProgramStarter::get().start("xdg-open", {url}))
        consolePrint("URL not opened: xdg-open could not be started.", true);
    return nullptr;
}

} // namespace zel
