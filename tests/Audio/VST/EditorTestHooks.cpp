// Compiled into a test build of the module only: stands in for the editor of an instance by
// making the same calls on the instance's parameters and registry that the editor's messages make,
// so that a test can act as the editor without opening one.

#include "EditorTestHooks.h"

#include <dlfcn.h>

#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioExtParamList.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/Preparation/CPreparationThread.h"
#include "Audio/VST/CAudioWrapperVST3.h"
#include "Platform/CMainLoop.h"

namespace zel::test {

namespace {

using namespace Steinberg;

using AttachFn = void (*)(const CEditorTestHooks*);

// Whatever an editor client sends as: anything but the instance's own objects.
const int editorSender = 0;

// Null for a null effect or one that has no IAudioProcessor. queryInterface adds a reference,
// which is given back at once, so the returned pointer is borrowed and lives only as long as the
// caller's own reference.
CAudioWrapperVST3* wrapperOf(FUnknown* effect)
{
    Vst::IAudioProcessor* processor = nullptr;
    if (effect == nullptr ||
        effect->queryInterface(Vst::IAudioProcessor::iid, reinterpret_cast<void**>(&processor)) != kResultOk)
        return nullptr;
    processor->release();
    // Every effect of this module is one.
    return static_cast<CAudioWrapperVST3*>(processor);
}

// Accepts the null that wrapperOf may return, so callers can pass its result straight in. The
// unsigned index is checked against the count before the cast to int32_t, so the cast can't turn a
// huge index negative.
CAudioExtParam* extParamOf(CAudioWrapperVST3* wrapper, uint32_t index)
{
    if (wrapper == nullptr || wrapper->extParamList == nullptr || index >= uint32_t(wrapper->extParamList->getCount()))
        return nullptr;
    return wrapper->extParamList->getParams()[int32_t(index)];
}

bool selectProgram(FUnknown* effect, int32_t program)
{
    CAudioWrapperVST3* wrapper = wrapperOf(effect);
    if (wrapper == nullptr || program < 0 || program >= wrapper->paramRegistry->getProgramCount())
        return false;
    wrapper->paramRegistry->setCurrentProgram(program, &editorSender);
    return true;
}

// The value is set between beginParamEdit and endParamEdit, with the same parameter, group and
// element index given to both, so the gesture that opens is the one that closes.
bool editParam(FUnknown* effect, uint32_t index, double value)
{
    CAudioWrapperVST3* wrapper = wrapperOf(effect);
    CAudioExtParam* ext = extParamOf(wrapper, index);
    if (ext == nullptr || ext->getParam() == nullptr)
        return false;
    wrapper->beginParamEdit(ext->getParam(), ext->getGroup(), ext->getElementIndex());
    ext->getParam()->setValue(ext->getGroup(), &editorSender, nullptr, value);
    wrapper->endParamEdit(ext->getParam(), ext->getGroup(), ext->getElementIndex());
    return true;
}

// Sets the value just as editParam does but without the begin and end calls around it; that is the
// only difference between the two.
bool changeParam(FUnknown* effect, uint32_t index, double value)
{
    CAudioExtParam* ext = extParamOf(wrapperOf(effect), index);
    if (ext == nullptr || ext->getParam() == nullptr)
        return false;
    ext->getParam()->setValue(ext->getGroup(), &editorSender, nullptr, value);
    return true;
}

bool setSetting(FUnknown* effect, const char* name, double value)
{
    CAudioWrapperVST3* wrapper = wrapperOf(effect);
    // A null wrapper gives a null parameter, so the one check below covers both a foreign effect
    // and an unknown name.
    CAudioParam* param = wrapper != nullptr ? wrapper->paramCollector->findParam(CString(name)) : nullptr;
    if (param == nullptr)
        return false;
    param->setValue(0, &editorSender, nullptr, value);
    return true;
}

bool activateFactoryPreset(FUnknown* effect, int32_t preset)
{
    CAudioWrapperVST3* wrapper = wrapperOf(effect);
    if (wrapper == nullptr || preset < 0 || preset >= wrapper->paramRegistry->getProgramCount())
        return false;
    wrapper->paramRegistry->activateFactoryPreset(preset);
    return true;
}

void holdHostEntry(void (*during)(void* user), void* user)
{
    // The entry must be a named local: it lives until the closing brace and so spans during(user),
    // where an unnamed temporary would be gone before the call.
    const CMainLoop::CHostEntry entry;
    during(user);
}

uint64_t hostEntryWaits()
{
    return CMainLoop::CHostEntry::getWaitCount();
}

// Returns before during has run, so user must stay valid until the loop takes the call. With no
// main loop nothing is posted and during doesn't run.
void postPaint(void (*during)(void* user), void* user)
{
    if (CMainLoop* loop = CMainLoop::getMain())
        loop->post([during, user] { during(user); }, CMainLoop::Purpose::view);
}

void setPreparationPlayingInterval(int32_t ms)
{
    CPreparationThread::setPlayingInterval(ms);
}

void setPreparationPointsHoldBusyPace(bool on)
{
    CPreparationThread::setPointsHoldBusyPace(on);
}

void getPreparationBusyWaits(uint64_t* all, uint64_t* afterMaking)
{
    // Both pointers are dereferenced, so neither may be null.
    CPreparationThread::getBusyWaits(*all, *afterMaking);
}

// Filled by position, so the order must match CEditorTestHooks. Swapping selectProgram with
// activateFactoryPreset, or editParam with changeParam, would still compile, as their types are
// equal.
constexpr CEditorTestHooks hooks = {&selectProgram,         &editParam,     &changeParam,    &setSetting,
                                    &activateFactoryPreset, &holdHostEntry, &hostEntryWaits, &postPaint,
                                    &setPreparationPlayingInterval, &setPreparationPointsHoldBusyPace,
                                    &getPreparationBusyWaits};

// Ties the hooks to the module's lifetime: the static instance below is constructed when the
// module is loaded and destroyed when it is unloaded.
struct CHostLink {
    CHostLink()
    {
        // Looked up by name at run time, so the module needs no link to the host. In a process
        // that lacks the function attach is null, and both calls are skipped.
        attach = reinterpret_cast<AttachFn>(dlsym(RTLD_DEFAULT, "zelTestHostAttachEditor"));
        if (attach != nullptr)
            attach(&hooks);
    }
    ~CHostLink()
    {
        if (attach != nullptr)
            attach(nullptr);
    }

    AttachFn attach = nullptr;
};

CHostLink hostLink;

} // namespace

} // namespace zel::test
