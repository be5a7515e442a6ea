/*
 * Parses the list of alternatives into a map from index to entry, where the switches look up what
 * to build. initChilds lets the base class go first, reads the attributes and passes the items one
 * by one to readItem, stopping at the first error. The map owns its entries through raw pointers,
 * which the destructor deletes.
 */
#include "Audio/Processes/CModProcessSwitchDef.h"

#include "Audio/Processes/CModProcessSwitch.h"
#include "Core/CError.h"
#include "Core/CPtrArray.h"

namespace zel {

CModProcessSwitchDef::~CModProcessSwitchDef()
{
    for (auto& node : entries)
        delete node.value;
}

CAudioProcessBase* CModProcessSwitchDef::newProcess(const CString&, void**, uint32_t, uint32_t, CAudioBlockPool*, bool,
                                                    bool)
{
    return new CModProcessSwitch;
}

const CProcessSwitchEntry* CModProcessSwitchDef::findEntry(int32_t index) const noexcept
{
    auto* node = entries.find(index);
    return node != nullptr ? node->value : nullptr;
}

CError* CModProcessSwitchDef::initChilds()
{
    if (CError* e = CAudioProcessDefBase::initChilds())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    const CString defChildName = getAttrString("def-child-name");
    defIndex = getAttrInt("def-index");
    isAllpassBank = getAttrBool("is-allpass-bank") ? 1 : 0;

    CPtrArray<CString> items;
    getAttrString("process-list").split(items, ';', true, true);
    for (int32_t k = 0; k < items.getCount(); ++k)
        if (CError* e = readItem(*items[k], k, defChildName))
            return e;
    return nullptr;
}

CError* CModProcessSwitchDef::readItem(const CString& item, int32_t number, const CString& defChildName)
{
    // Splits "1:.flt2=name" into index 1, path ".flt2" and child name "name".
    const int32_t colon = item.find(":");
    if (colon < 0)
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CModProcessSwitchDef_init_NoIndex No index delimiter ':' found in item #%1.",
                             CString::fromInt(number));
    const CString indexText = item.mid(0, colon);
    const int32_t index = indexText.parseInt(-1);
    // Catches a negative number as well as the -1 passed to parseInt.
    if (index < 0)
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CModProcessSwitchDef_init_IndexError Invalid index value '%1' in item #%2.",
                             indexText, CString::fromInt(number));
    bool isNew = false;
    auto* node = entries.findOrInsert(index, &isNew);
    // A repeated index is an error and does not replace the earlier entry: "0:.a;0:.b" fails at
    // item #1, as items count from 0.
    if (!isNew)
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CModProcessSwitchDef_init_IndexDupeError Duplicate index value '%1' used in "
                             "item #%2.",
                             indexText, CString::fromInt(number));
    CProcessSwitchEntry* entry = new CProcessSwitchEntry;
    // Stored before the path is resolved, so the destructor also frees the entry of an item that
    // fails below.
    node->value = entry;

    CString path = item.mid(colon + 1);
    const int32_t equals = path.find("=");
    if (equals >= 0) {
        entry->childName = path.mid(equals + 1);
        path = path.mid(0, equals);
    }
    // Covers both an item without "=" and one with nothing after it.
    if (entry->childName.isEmpty())
        entry->childName = defChildName;
    if (CError* e = findObjectChecked(entry->def, path))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

} // namespace zel
