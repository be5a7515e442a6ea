#include "Audio/CAudioPort.h"

#include "Audio/CAudioLink.h"

namespace zel {

CAudioPort::~CAudioPort()
{
    for (int32_t i = links.getCount() - 1; i >= 0; --i)
        delete links[i];
}

void CAudioPort::removeLinkAt(int32_t i) noexcept
{
    delete links[i];
    links.removeAt(i);
}

int32_t CAudioPort::findLink(const CAudioLink* link) const noexcept
{
    for (int32_t i = 0; i < links.getCount(); ++i)
        if (links[i] == link)
            return i;
    return -1;
}

} // namespace zel
