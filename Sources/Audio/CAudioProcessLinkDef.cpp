/*
 * Reads one link of a container: its two ends, the state it belongs to and the states that switch
 * it off. init() checks in a fixed order and returns at the first error, so a link with several
 * mistakes reports only one, and fields read before that point keep their new values. The
 * container's definition later groups links by stateId, so init() has to finish before that
 * grouping.
 */
#include "Audio/CAudioProcessLinkDef.h"

#include "Core/CPtrArray.h"

namespace zel {

void CAudioProcessLinkDef::splitEnd(const CString& text, CString& name, int32_t& port)
{
    const int32_t slash = text.find("/");
    // Without a slash the whole text is the name: "osc" gives port 0, "osc/2" gives port 2.
    if (slash < 0) {
        name = text;
        port = 0;
        return;
    }
    name = text.mid(0, slash);
    port = text.mid(slash + 1).parseInt(-1);
}

CError* CAudioProcessLinkDef::init()
{
    if (CError* e = CObject::init())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    const CString src = getAttrString("src");
    if (src.isEmpty())
        return ZEL_ADD_ERROR(nullptr, getFullName(), "@zelstr_CAudioProcessLinkDef_init_NoSrc No 'src' attribute defined.");
    const CString dst = getAttrString("dst");
    if (dst.isEmpty())
        return ZEL_ADD_ERROR(nullptr, getFullName(), "@zelstr_CAudioProcessLinkDef_init_NoDst No 'dst' attribute defined.");

    // The source is checked completely before the destination.
    splitEnd(src, srcName, srcPort);
    // Catches both the -1 of an unreadable port and a negative number written out, such as
    // "osc/-3".
    if (srcPort < 0)
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CAudioProcessLinkDef_init_SrcPortError Invalid port in the 'src' attribute "
                             "value '%1' specified.",
                             src);
    // Text such as "/2" has a port but no name. "*" passes as an ordinary name here.
    if (srcName.isEmpty())
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CAudioProcessLinkDef_init_SrcNameError Invalid process in the 'src' attribute "
                             "value '%1' specified.",
                             src);
    splitEnd(dst, dstName, dstPort);
    if (dstPort < 0)
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CAudioProcessLinkDef_init_DstPortError Invalid port in the 'dst' attribute "
                             "value '%1' specified.",
                             dst);
    if (dstName.isEmpty())
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CAudioProcessLinkDef_init_DstNameError Invalid process in the 'dst' attribute "
                             "value '%1' specified.",
                             dst);

    const CString state = getAttrString("state-id");
    // Text that is no number falls back to -1, the same as the default, and is accepted; only -2
    // and below are refused.
    stateId = state.parseInt(-1);
    if (stateId < -1)
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CAudioProcessLinkDef_init_StateError Invalid state identifier '%1' specified.",
                             state);

    // Ids that are negative or no number never name a state; they are dropped quietly.
    bypassStateIds.clear();
    CPtrArray<CString> parts;
    // For example "3 -1 x 5" leaves 3 and 5, in that order. A repeated id is kept twice.
    getAttrString("bypass-state-id").split(parts, ' ', true, true);
    for (const CString* part : parts) {
        bool ok = false;
        const int32_t id = part->parseInt(-1, &ok);
        if (ok && id >= 0)
            bypassStateIds.add(id);
    }
    return nullptr;
}

} // namespace zel
