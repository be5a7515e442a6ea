#include "Platform/CLocalClipboard.h"

namespace zel {

std::string CLocalClipboard::getText()
{
    std::lock_guard<std::mutex> guard(mutex);
    return text;
}

void CLocalClipboard::setText(const std::string& newText)
{
    std::lock_guard<std::mutex> guard(mutex);
    text = newText;
}

} // namespace zel
