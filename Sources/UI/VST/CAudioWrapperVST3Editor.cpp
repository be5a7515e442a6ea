#include "UI/VST/CAudioWrapperVST3Editor.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "Audio/VST/CAudioWrapperVST3.h"
#include "Audio/VST/CVST3RunLoop.h"
#include "Core/AppDataString.h"
#include "Core/Application/CAppGlobals.h"
#include "Core/Application/CApplication.h"
#include "Core/CAppData.h"
#include "Core/CError.h"
#include "Core/CObject.h"
#include "Core/CObjectContext.h"
#include "Core/CString.h"
#include "Platform/CMainLoop.h"
#include "Platform/CWindowFrame.h"
#include "UI/CUIEventBridge.h"
#include "UI/VST/CPlainEditorRoot.h"

namespace zel {

using namespace Steinberg;

namespace {

std::atomic<CEditorRoot::Builder> rootBuilder{nullptr};

} // namespace

IPlugView* CAudioWrapperVST3Editor::create(CAudioWrapperVST3& wrapper, const ViewRect& rect)
{
    return new CAudioWrapperVST3Editor(wrapper, rect);
}

void CAudioWrapperVST3Editor::setRootBuilder(CEditorRoot::Builder builder) noexcept
{
    rootBuilder.store(builder, std::memory_order_release);
}

CAudioWrapperVST3Editor::CAudioWrapperVST3Editor(CAudioWrapperVST3& owner, const ViewRect& rect)
    : EditorView(&owner, const_cast<ViewRect*>(&rect)), wrapper(owner), uiScale(owner.uiScale)
{
}

CAudioWrapperVST3Editor::~CAudioWrapperVST3Editor()
{
    const CMainLoop::CHostEntry entry;
    // A host that releases the view without removing it first.
    closeEditor();
}

tresult PLUGIN_API CAudioWrapperVST3Editor::isPlatformTypeSupported(FIDString type)
{
    return type != nullptr && std::strcmp(type, kPlatformTypeX11EmbedWindowID) == 0 ? kResultTrue : kResultFalse;
}

tresult PLUGIN_API CAudioWrapperVST3Editor::attached(void* parent, FIDString type)
{
    // The editor is built in one piece: the thread that serves the host's loop waits, and the
    // editor moves to it only after this call (the follower added below hears of it there).
    const CMainLoop::CHostEntry entry;
    if (root != nullptr || uiObject != nullptr || isAttached())
        return kResultFalse;
    if (parent == nullptr || isPlatformTypeSupported(type) != kResultTrue)
        return kResultFalse;
    const tresult result = EditorView::attached(parent, type);
    if (result != kResultOk)
        return result;

    // Everything the editor registers belongs to the instance, and follows it to its thread.
    const CMainLoop::COwnerScope owner(wrapper.mainLoopOwner());
    // The host's loop serves the editor's timers and the display's watch before anything of
    // the editor is made.
    attachRunLoop();
    if (CMainLoop* loop = CMainLoop::getMain()) {
        loop->addThreadFollower(wrapper.mainLoopOwner(), &onLoopThreadMoved, this);
        followsLoopThread = true;
    }

    CError* error = nullptr;
    uiThread = CObjectContext::currentThread();
    CApplication* application = CApplication::getApplication();
    if (application == nullptr)
        error = ZEL_ADD_ERROR(nullptr, CString::emptyString,
                              "@zelstr_CAudioWrapperVST3Editor_attached_NoApp No application object created.");
    else if (CError* e = application->initRootObject(uiObject, CString::emptyString))
        error = ZEL_PASS_ERROR(e);
    if (error == nullptr) {
        printAndRelease(uiObject->setAttrInt(CString("IsVST3"), 1, true));
        printAndRelease(uiObject->setAttrPtr(CString("BaseConnectorRootPtr"), wrapper.root, true));
        printAndRelease(uiObject->setAttrPtr(CString("ParentWindow"), parent, true));
        // The host imposes no scale (the content scale factor is refused): 0 leaves the windows
        // on the stored UI scale, so a scale chosen in the editor re-sizes it at once.
        printAndRelease(uiObject->setAttrDouble(CString("VisualScale"), 0.0, true));
        printAndRelease(uiObject->setAttr(CString("plugin-tech"), CString("VST3 PlugIn Technology by Steinberg"), true));

        CEditorRoot::CFacts facts;
        facts.uiObject = uiObject;
        facts.audioRoot = wrapper.root;
        facts.parentWindow = reinterpret_cast<uintptr_t>(parent);
        facts.visualScale = uiScale;
        facts.width = rect.getWidth();
        facts.height = rect.getHeight();
        CEditorRoot::Builder builder = rootBuilder.load(std::memory_order_acquire);
        if (builder == nullptr)
            builder = &CPlainEditorRoot::build;
        if (CError* e = builder(facts, *this, root))
            error = ZEL_PASS_ERROR(e);
    }
    if (error != nullptr) {
        reportFatalError(error);
        closeEditor();
        EditorView::removed();
        return kResultFalse;
    }
    return kResultOk;
}

tresult PLUGIN_API CAudioWrapperVST3Editor::removed()
{
    // A forked child's copy of the parent's view: its windows, connection and stores are the
    // parent's (CAudioWrapperVST3::isForkedCopy).
    if (wrapper.isForkedCopy())
        return kResultOk;
    const CMainLoop::CHostEntry entry;
    if (!isAttached())
        return kResultFalse;
    closeEditor();
    return EditorView::removed();
}

Steinberg::uint32 PLUGIN_API CAudioWrapperVST3Editor::release()
{
    if (wrapper.isForkedCopy())
        return 1;
    return EditorView::release();
}

void CAudioWrapperVST3Editor::closeEditor()
{
    // What the windows store as they close waits a moment at most, all together, for a lock
    // another program holds.
    const CAppData::CClosingScope closing;
    if (followsLoopThread) {
        if (CMainLoop* loop = CMainLoop::getMain())
            loop->removeThreadFollower(wrapper.mainLoopOwner(), &onLoopThreadMoved, this);
        followsLoopThread = false;
    }
    // The windows go first, while the loop that watches their display still serves them.
    root.reset();
    if (uiObject != nullptr) {
        uiObject->destroy();
        uiObject = nullptr;
    }
    detachRunLoop();
}

void CAudioWrapperVST3Editor::attachRunLoop()
{
    if (runLoop != nullptr || plugFrame == nullptr)
        return;
    Linux::IRunLoop* frameLoop = nullptr;
    if (plugFrame->queryInterface(Linux::IRunLoop_iid, reinterpret_cast<void**>(&frameLoop)) != kResultOk ||
        frameLoop == nullptr)
        return;
    CMainLoop* loop = CMainLoop::getMain();
    if (loop != nullptr && CVST3RunLoop::attach(*loop, frameLoop))
        runLoop = frameLoop;
    else
        frameLoop->release();
}

void CAudioWrapperVST3Editor::onLoopThreadMoved(void* user)
{
    // Runs on the new thread before anything of the editor runs there. The tree's bridges were
    // made on the thread that built it, so the editor knows their thread without looking for them.
    auto* self = static_cast<CAudioWrapperVST3Editor*>(user);
    if (self->uiObject == nullptr)
        return;
    const uint64_t to = CObjectContext::currentThread();
    if (self->uiThread != to)
        CUIEventBridge::moveThread(self->uiThread, to);
    self->uiThread = to;
}

void CAudioWrapperVST3Editor::detachRunLoop()
{
    if (runLoop == nullptr)
        return;
    if (CMainLoop* loop = CMainLoop::getMain())
        CVST3RunLoop::detach(*loop, runLoop);
    runLoop->release();
    runLoop = nullptr;
}

tresult PLUGIN_API CAudioWrapperVST3Editor::onWheel(float distance)
{
    const CMainLoop::CHostEntry entry;
    if (root != nullptr)
        root->onHostMouseWheel(distance < 0.0f);
    return kResultOk;
}

tresult PLUGIN_API CAudioWrapperVST3Editor::onSize(ViewRect* newSize)
{
    const CMainLoop::CHostEntry entry;
    if (newSize == nullptr)
        return kInvalidArgument;
    // Worked out wide: a host's rectangle may span more than an int32 holds.
    const int64_t width = int64_t(newSize->right) - newSize->left;
    const int64_t height = int64_t(newSize->bottom) - newSize->top;
    // Larger than a window can be: the editor would size its drawing for it, not the window.
    if (width < 1 || height < 1 || width > CWindowFrame::maxSide || height > CWindowFrame::maxSide)
        return kInvalidArgument;
    wrapper.storeWindowSize(newSize->getWidth(), newSize->getHeight());
    applySize(*newSize);
    return kResultTrue;
}

void CAudioWrapperVST3Editor::applySize(const ViewRect& size)
{
    ViewRect copy = size;
    EditorView::onSize(&copy);
    if (root != nullptr)
        root->setSize(size.getWidth(), size.getHeight());
}

tresult PLUGIN_API CAudioWrapperVST3Editor::canResize()
{
    const CMainLoop::CHostEntry entry;
    return wrapper.useWindowResizing ? kResultTrue : kResultFalse;
}

tresult PLUGIN_API CAudioWrapperVST3Editor::checkSizeConstraint(ViewRect* size)
{
    const CMainLoop::CHostEntry entry;
    int32_t minWidth = 0;
    int32_t minHeight = 0;
    if (size == nullptr || !wrapper.getMinWindowSize(minWidth, minHeight))
        return kResultFalse;
    // Between the editor's least size and the largest window, worked out wide so that no
    // rectangle a host sends overflows.
    auto fit = [](int32_t start, int32_t& end, int32_t least) {
        const int64_t side = std::clamp<int64_t>(int64_t(end) - start, least, CWindowFrame::maxSide);
        end = int32_t(std::min<int64_t>(INT32_MAX, start + side));
    };
    fit(size->left, size->right, std::min(minWidth, CWindowFrame::maxSide));
    fit(size->top, size->bottom, std::min(minHeight, CWindowFrame::maxSide));
    return kResultOk;
}

tresult PLUGIN_API CAudioWrapperVST3Editor::getSize(ViewRect* size)
{
    // The editor may change its size from the thread that serves the loop (a new UI scale).
    const CMainLoop::CHostEntry entry;
    return EditorView::getSize(size);
}

tresult PLUGIN_API CAudioWrapperVST3Editor::setFrame(IPlugFrame* frame)
{
    const CMainLoop::CHostEntry entry;
    return EditorView::setFrame(frame);
}

tresult PLUGIN_API CAudioWrapperVST3Editor::setContentScaleFactor(ScaleFactor /*factor*/)
{
    return kResultFalse;
}

bool CAudioWrapperVST3Editor::changeScale(double scale)
{
    if (!std::isfinite(scale) || scale <= 0.0)
        return false;
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", scale);
    printAndDrop(saveAppDataString(CAppGlobals::getAppDataLocal(), CString("ui-scale"), CString(text), 0));
    wrapper.updateWindowSize();
    uiScale = wrapper.uiScale;
    ViewRect wanted(0, 0, wrapper.editorWidth, wrapper.editorHeight);
    if (wanted.getWidth() == rect.getWidth() && wanted.getHeight() == rect.getHeight())
        return true;
    if (plugFrame == nullptr) {
        applySize(wanted);
        return true;
    }
    // The host is asked once this thread has left its host entry: the host may answer from
    // inside with onSize, or hold a lock of its own there that its other thread holds while it
    // calls us.
    auto agreed = std::make_shared<bool>(true);
    IPtr<CAudioWrapperVST3Editor> self(this);
    const bool now = CMainLoop::callHost([self, wanted, agreed] { *agreed = self->askHostToResize(wanted); });
    // Asked at once (no entry held): the host's answer is known; else it leaves later.
    return !now || *agreed;
}

bool CAudioWrapperVST3Editor::askHostToResize(const ViewRect& wanted)
{
    IPtr<IPlugFrame> frame;
    {
        const CMainLoop::CHostEntry entry;
        frame = plugFrame;
    }
    ViewRect asked = wanted;
    if (frame == nullptr || frame->resizeView(this, &asked) != kResultTrue)
        return false;
    // The host answers with onSize from inside resizeView; one that does not gets the size it
    // agreed to all the same.
    const CMainLoop::CHostEntry entry;
    if (rect.getWidth() != wanted.getWidth() || rect.getHeight() != wanted.getHeight())
        applySize(wanted);
    return true;
}

} // namespace zel
