#include "UI/CUIParamUpdateHandler.h"

#include "Core/CObject.h"
#include "UI/CUIParam.h"

namespace zel {

int32_t CUIParamUpdateHandler::registerUIParam(const CString& name, int32_t flag)
{
    const int32_t id = nextId++;
    auto* node = registrations.findOrInsert(id);
    node->value.name = name;
    node->value.flag = flag;
    anyRegistered = true;
    return id;
}

void CUIParamUpdateHandler::bindUIParams(CObject* owner)
{
    for (auto* node = registrations.first(); node != nullptr; node = registrations.next(node)) {
        CUIParam* param = dynamic_cast<CUIParam*>(owner->findObject(node->value.name));
        if (param != nullptr)
            bound.findOrInsert(node->key)->value = param;
        else
            bound.removeKey(node->key);
    }
}

void CUIParamUpdateHandler::checkUIParamActivity()
{
    active = !bound.isEmpty();
}

CUIParam* CUIParamUpdateHandler::findUIParam(int32_t id) const
{
    if (!active || !anyRegistered)
        return nullptr;
    const auto* node = bound.find(id);
    return node != nullptr ? node->value : nullptr;
}

CError* CUIParamUpdateHandler::afterUIParamUpdate(const CUIParamUpdate&)
{
    return nullptr;
}

} // namespace zel
