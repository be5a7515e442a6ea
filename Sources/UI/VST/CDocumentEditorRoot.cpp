/*
 * Builds the editor's windows by loading an XML document into the object tree the editor supplies,
 * and takes them down again. The static setters choose the window system and the document for
 * later builds; build then makes a root and open fills it, in the order window system, tree
 * pointers, document, main window. Closing reverses that order. Wheel events go from the host to
 * the main window, and scale changes go from the window back to the host's frame.
 */
#include "UI/VST/CDocumentEditorRoot.h"

#include <atomic>

#include "Core/CAttrMap.h"
#include "Core/CError.h"
#include "Core/CObject.h"
#include "Core/CXMLData.h"
#include "Platform/CWindowSystem.h"
#include "UI/CWindowRenderer.h"

namespace zel {

namespace {

std::atomic<CDocumentEditorRoot::WindowSystemMaker> windowSystemMaker{nullptr};
std::atomic<const char*> documentName{nullptr};

} // namespace

void CDocumentEditorRoot::setWindowSystemMaker(WindowSystemMaker maker) noexcept
{
    windowSystemMaker.store(maker, std::memory_order_release);
}

void CDocumentEditorRoot::setDocumentName(const char* name) noexcept
{
    // The pointer is stored, not the text, so the string must outlive every later open.
    documentName.store(name, std::memory_order_release);
}

CError* CDocumentEditorRoot::build(const CFacts& facts, CFrame& frame, std::unique_ptr<CEditorRoot>& root)
{
    if (facts.uiObject == nullptr)
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CDocumentEditorRoot_build_NoObject The editor has no object to build in.");
    // The caller's root is set after open succeeds; on an error the destructor of this local one
    // cleans up.
    std::unique_ptr<CDocumentEditorRoot> made(new CDocumentEditorRoot(facts.uiObject, frame));
    if (CError* e = made->open(facts))
        return e;
    root = std::move(made);
    return nullptr;
}

CDocumentEditorRoot::CDocumentEditorRoot(CObject* object, CFrame& hostFrame) : uiObject(object), frame(hostFrame) {}

CDocumentEditorRoot::~CDocumentEditorRoot()
{
    closeDocument();
}

void CDocumentEditorRoot::closeDocument()
{
    // The windows go while their window system still exists, which then takes the display's
    // watch with it.
    if (uiObject != nullptr) {
        // Children go last first, and the loop ends because destroy takes each one out of the
        // list. The object itself stays, since the editor destroys it after this root.
        while (uiObject->children.getCount() > 0)
            uiObject->children[uiObject->children.getCount() - 1]->destroy();
        // Cleared before the window system is freed, as the object outlives this root and would
        // keep dangling pointers.
        uiObject->attrs.setPtr(CString("WindowSystemPtr"), nullptr);
        uiObject->attrs.setPtr(CString("WindowHostFramePtr"), nullptr);
    }
    mainWindowPath = CString::emptyString;
    windowSystem.reset();
}

CError* CDocumentEditorRoot::open(const CFacts& facts)
{
    WindowSystemMaker maker = windowSystemMaker.load(std::memory_order_acquire);
    windowSystem = maker != nullptr ? maker() : CWindowSystem::openX11();
    if (windowSystem == nullptr)
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CDocumentEditorRoot_open_NoDisplay The display cannot be opened.");
    if (facts.parentWindow == 0)
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CDocumentEditorRoot_open_NoParent The host gave no parent window.");
    // The window shared data takes the window system while it initialises, before the main
    // window shows; the main window finds the host frame when its scale changes.
    uiObject->attrs.setPtr(CString("WindowSystemPtr"), windowSystem.get());
    // The attribute carries no type, so the pointer is converted to the interface first; with
    // several bases its address can differ from that of this object.
    uiObject->attrs.setPtr(CString("WindowHostFramePtr"), static_cast<CWindowHostFrame*>(this));

    const char* name = documentName.load(std::memory_order_acquire);
    if (CError* e = loadXMLData(uiObject, CString(name != nullptr ? name : "UserInterface.xml"), false)) {
        // A failed load may leave part of the tree behind. The destructor closes again later and
        // then finds nothing left to destroy.
        closeDocument();
        return ZEL_PASS_ERROR(e);
    }
    auto* main = dynamic_cast<CWindowRenderer*>(uiObject->findObject(CString("ui.main-window.window-renderer")));
    if (main == nullptr) {
        closeDocument();
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CDocumentEditorRoot_open_NoMainWindow The editor's document has no main window.");
    }
    // The path is kept rather than the pointer, so getMainWindow looks the window up afresh and
    // gives null once it has left the tree.
    mainWindowPath = main->getFullName();
    return nullptr;
}

CWindowRenderer* CDocumentEditorRoot::getMainWindow() const
{
    if (uiObject == nullptr || mainWindowPath.isEmpty())
        return nullptr;
    return dynamic_cast<CWindowRenderer*>(uiObject->findObject(mainWindowPath));
}

void CDocumentEditorRoot::onHostMouseWheel(bool down)
{
    if (CWindowRenderer* main = getMainWindow())
        main->onHostMouseWheel(down);
}

void CDocumentEditorRoot::onEmbeddedScaleChanged(double visualScale)
{
    frame.changeScale(visualScale);
}

} // namespace zel
