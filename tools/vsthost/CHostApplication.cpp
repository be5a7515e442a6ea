#include "vsthost/CHostApplication.h"

#include "pluginterfaces/base/ustring.h"

namespace zel {

using namespace Steinberg;
using namespace Steinberg::Vst;

std::vector<CHostApplication::CCall> CHostApplication::takeCalls()
{
    std::lock_guard<std::mutex> guard(callsMutex);
    std::vector<CCall> taken;
    taken.swap(calls);
    return taken;
}

void CHostApplication::record(CCallKind kind, int32 id, double value)
{
    const CCall call{kind, id, value, std::this_thread::get_id()};
    if (callHook)
        callHook(call);
    std::lock_guard<std::mutex> guard(callsMutex);
    calls.push_back(call);
}

tresult PLUGIN_API CHostApplication::getName(String128 name)
{
    UString(name, 128).fromAscii("vsthost");
    return kResultOk;
}

tresult PLUGIN_API CHostApplication::createInstance(TUID /*cid*/, TUID /*iid*/, void** obj)
{
    if (obj != nullptr)
        *obj = nullptr;
    return kResultFalse;
}

tresult PLUGIN_API CHostApplication::beginEdit(ParamID id)
{
    record(CCallKind::BeginEdit, int32(id), 0);
    return kResultOk;
}

tresult PLUGIN_API CHostApplication::performEdit(ParamID id, ParamValue valueNormalized)
{
    record(CCallKind::PerformEdit, int32(id), valueNormalized);
    return kResultOk;
}

tresult PLUGIN_API CHostApplication::endEdit(ParamID id)
{
    record(CCallKind::EndEdit, int32(id), 0);
    return kResultOk;
}

tresult PLUGIN_API CHostApplication::restartComponent(int32 flags)
{
    record(CCallKind::RestartComponent, flags, 0);
    restartFlags.fetch_or(flags);
    return kResultOk;
}

tresult PLUGIN_API CHostApplication::notifyUnitSelection(UnitID unitId)
{
    record(CCallKind::UnitSelection, unitId, 0);
    return kResultOk;
}

tresult PLUGIN_API CHostApplication::notifyProgramListChange(ProgramListID listId, int32 programIndex)
{
    record(CCallKind::ProgramListChange, listId, programIndex);
    return kResultOk;
}

tresult PLUGIN_API CHostApplication::queryInterface(const TUID iid, void** obj)
{
    QUERY_INTERFACE(iid, obj, FUnknown::iid, IHostApplication)
    QUERY_INTERFACE(iid, obj, IHostApplication::iid, IHostApplication)
    QUERY_INTERFACE(iid, obj, IComponentHandler::iid, IComponentHandler)
    QUERY_INTERFACE(iid, obj, IUnitHandler::iid, IUnitHandler)
    if (runLoop != nullptr && FUnknownPrivate::iidEqual(iid, Linux::IRunLoop_iid))
        return runLoop->queryInterface(iid, obj);
    *obj = nullptr;
    return kNoInterface;
}

} // namespace zel
