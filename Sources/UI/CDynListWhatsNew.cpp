/*
 * Builds the version history rows by walking the shared tree: version objects, their paragraphs,
 * and the lines in those, each turned into marked-up text.
 */
#include "UI/CDynListWhatsNew.h"

#include "Core/CSystem.h"

namespace zel {

void CDynListWhatsNew::getItemTitles(int32_t, CPtrArray<CString>& titles)
{
    // The rows replace what titles held, and without a shared tree it comes back empty.
    titles.clear();
    const CObject* root = getSharedObject();
    if (root == nullptr)
        return;
    bool isFirst = true;
    for (const CObject* version : root->children) {
        const bool wasFirst = isFirst;
        isFirst = false;
        if (!wildcardMatch(version->getShortName(), "whatsnew*", 0))
            continue;
        if (!wasFirst)
            titles.addCStr("[IMG=is.button#HR:Action]");
        // The bold tag opened here is closed when the row is added.
        CString header("[B]Version ");
        header.append(version->getAttrString("version"));
        header = CString::concat(header, ", ");
        header.append(version->getAttrString("date"));
        titles.add(CString::concat(header, "[/B]"));
        for (const CObject* paragraph : version->children) {
            // Paragraphs leave no row of their own; their lines simply follow one another.
            for (const CObject* line : paragraph->children)
                titles.add(CString::concatFromCStr("[IMG=is.button#DynListCircle:ListItemMarker] ",
                                                   line->getAttrString("value")));
        }
    }
}

} // namespace zel
