/*
 * Checks how an application object starts up and shuts down, and how it builds the process-wide
 * shared tree and the root objects that depend on it. The fixture loads the resource table, makes
 * a fresh application and clears the shared object afterwards, so each fixture test starts without
 * a shared tree. Root objects can be made only once the shared object exists, so tests that need a
 * root call initSharedObject first. Failures are observed in two ways: init prints them to the
 * console, while initSharedObject and initRootObject return them to the caller. The last test
 * stands apart from the fixture and covers the global identity and the data stores built from it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Core/Application/CAppGlobals.h"
#include "Core/Application/CApplication.h"
#include "Core/CAppData.h"
#include "Core/CClassDescriptor.h"
#include "Core/CCreatorRegistry.h"
#include "Core/CError.h"
#include "Core/CObject.h"
#include "Core/CObjectContext.h"
#include "Core/CResourceMap.h"
#include "Core/CResourceRow.h"
#include "support/CObjectTestKit.h"
#include "support/CRecordingConsole.h"
#include "support/ErrorLines.h"

namespace zel {
// Declared in zel, not in zel::test, because the namespace is part of the name the linker looks
// up.
extern const CResourceRow appTestResourceTable[];
}

namespace zel::test {
namespace {

// Matches part of a line, since error output also holds source locations whose full text the tests
// do not fix.
bool contains(const std::vector<std::string>& lines, const std::string& text)
{
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

// The serial the next context will get, without keeping one.
uint32_t nextContextSerial()
{
    // The probe uses up a serial itself, so each call moves the counter by one. If the probe gets
    // 7, the result is 8; a second call with nothing made in between gets 8 and returns 9. Tests
    // comparing two calls must count that step.
    CObjectContext* probe = new CObjectContext;
    const uint32_t serial = probe->getSerial();
    delete probe;
    return serial + 1;
}

bool contextExists(uint32_t serial)
{
    // The map lock is held for the whole lookup. Only the null test leaves the locked section, so
    // the found pointer is not used after unlocking.
    CObjectContext::lockContextMap();
    const bool found = CObjectContext::findContext(serial) != nullptr;
    CObjectContext::unlockContextMap();
    return found;
}

// An application object of its own for each test, and no shared tree before or after it: the
// shared object is process-wide.
class ApplicationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        registerTestCreators();
        // Tests that call initSharedObject or initRootObject without going through init still need
        // their documents to be found by name.
        CResourceMap::loadTable(appTestResourceTable);
        // Stops here if an earlier test left a shared tree behind, because initSharedObject
        // refuses to make a second one.
        ASSERT_EQ(CObject::getSharedObject(), nullptr);
        application = new CApplication;
    }

    void TearDown() override
    {
        application->finalize();
        // The product tables are set process-wide by one test; resetting them keeps that product
        // out of the init calls of later tests.
        CApplication::setProductTables(nullptr);
        if (CObject* shared = CObject::getSharedObject()) {
            shared->destroy();
            // The shared pointer is cleared separately after destroy, so the null check in the
            // next SetUp holds.
            CObject::setSharedObject(nullptr);
        }
    }

    CApplication* application = nullptr;
};

TEST_F(ApplicationTest, InitRegistersTheProductAndBuildsTheSharedTree)
{
    // The second table repeats a tag of the first: its error is printed, the rest of that
    // table is skipped, and the third table is registered all the same.
    static const CCreatorTableRow first[] = {
        {"test:app-object", &createObjectOf<CObject>, &CObject::declareAttributes},
        {"", nullptr, nullptr},
    };
    static const CCreatorTableRow second[] = {
        {"test:app-object", &createObjectOf<CObject>, &CObject::declareAttributes},
        {"test:app-after-duplicate", &createObjectOf<CObject>, &CObject::declareAttributes},
        {"", nullptr, nullptr},
    };
    static const CCreatorTableRow third[] = {
        {"test:app-third", &createObjectOf<CObject>, &CObject::declareAttributes},
        {"", nullptr, nullptr},
    };
    static const CCreatorTableRow* const tables[] = {first, second, third};
    // The count 3 covers the table list, while each creator table is a bare pointer without a
    // length and is closed by a row with null functions.
    static const CProductTables product{tables, 3, appTestResourceTable};
    CApplication::setProductTables(&product);

    CRecordingConsole console;
    // A null result despite the duplicate tag shows that registration errors are printed and do
    // not make init fail.
    EXPECT_EQ(application->init(), nullptr);

    const std::vector<std::string> lines = console.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Initializing application...");
    EXPECT_TRUE(contains(lines, "Creator for 'test:app-object' has already been registered."));
    EXPECT_TRUE(contains(lines, "Sources/Core/Application/CApplication"));
    EXPECT_NE(CCreatorRegistry::find("test:app-object"), nullptr);
    EXPECT_EQ(CCreatorRegistry::find("test:app-after-duplicate"), nullptr);
    EXPECT_NE(CCreatorRegistry::find("test:app-third"), nullptr);

    // The default schema is in place for roots and objects without a creator.
    EXPECT_NE(CClassDescriptor::getDefault().findEvent("release-child-bridged"), nullptr);

    EXPECT_NE(CResourceMap::find("SharedData.xml"), nullptr);
    CObject* shared = CObject::getSharedObject();
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared->initState, CObject::kStateLoaded);
    // The shared tree belongs to no context and has no object id, unlike a root from
    // initRootObject, which gets a context of its own.
    EXPECT_EQ(shared->context, nullptr);
    EXPECT_EQ(shared->objectId, CObject::kNoObjectId);
    EXPECT_EQ(utf8(shared->getAttrString("marker")), "shared-root");
    CObject* project = shared->findObject("shared::project");
    ASSERT_NE(project, nullptr);
    EXPECT_EQ(utf8(project->getAttrString("app-name")), "Probe");
}

TEST_F(ApplicationTest, InitPrintsAndDropsASharedTreeFailure)
{
    // Building the shared object beforehand makes the attempt inside init fail, which is the
    // failure this test needs.
    ASSERT_EQ(application->initSharedObject(CString::emptyString), nullptr);
    CObject* shared = CObject::getSharedObject();
    CRecordingConsole console;
    EXPECT_EQ(application->init(), nullptr);
    const std::vector<std::string> lines = console.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Initializing application...");
    EXPECT_TRUE(contains(lines, "Shared object already exists."));
    // The failed attempt must keep the existing tree, not replace it.
    EXPECT_EQ(CObject::getSharedObject(), shared);
}

TEST_F(ApplicationTest, FinalizePrintsAndLeavesTheSharedTree)
{
    ASSERT_EQ(application->initSharedObject(CString::emptyString), nullptr);
    // A second application is finalized here, leaving the fixture's own one for TearDown to
    // finalize.
    CApplication* other = new CApplication;
    CRecordingConsole console;
    other->finalize();
    // Compares the whole output, so any additional printed line fails the test.
    EXPECT_EQ(console.lines(), std::vector<std::string>{"Finalizing application..."});
    EXPECT_NE(CObject::getSharedObject(), nullptr);
}

TEST_F(ApplicationTest, SharedObjectIsMadeOnce)
{
    ASSERT_EQ(application->initSharedObject(CString::emptyString), nullptr);
    CObject* shared = CObject::getSharedObject();
    ASSERT_NE(shared, nullptr);
    // With CString::emptyString as the document argument the object stops at kStateChilds; a named
    // document takes it on to kStateLoaded.
    EXPECT_EQ(shared->initState, CObject::kStateChilds);
    EXPECT_EQ(shared->root, shared);
    EXPECT_EQ(shared->context, nullptr);

    const std::vector<std::string> lines = takeErrorLines(application->initSharedObject("AppRootData.xml"));
    // The error gives exactly two lines: the message, then the source location it was raised at.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Shared object already exists.");
    EXPECT_NE(lines[1].find("Sources/Core/Application/CApplication"), std::string::npos) << lines[1];
    EXPECT_EQ(CObject::getSharedObject(), shared);
}

TEST_F(ApplicationTest, RootObjectNeedsTheSharedObject)
{
    const uint32_t serial = nextContextSerial();
    // A non-null marker that no object creation would produce. If it is unchanged after the call,
    // the failure did not write to the output argument.
    CObject* root = reinterpret_cast<CObject*>(this);
    EXPECT_EQ(takeErrorMessage(application->initRootObject(root, CString::emptyString)), "No shared object created.");
    EXPECT_EQ(root, reinterpret_cast<CObject*>(this));
    // No context was made for it.
    EXPECT_EQ(nextContextSerial(), serial + 1);
}

TEST_F(ApplicationTest, EveryRootGetsAContextOfItsOwn)
{
    ASSERT_EQ(application->initSharedObject(CString::emptyString), nullptr);
    CObject* first = nullptr;
    CObject* second = nullptr;
    ASSERT_EQ(application->initRootObject(first, CString::emptyString), nullptr);
    ASSERT_EQ(application->initRootObject(second, CString::emptyString), nullptr);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);

    for (CObject* root : {first, second}) {
        EXPECT_EQ(root->root, root);
        EXPECT_EQ(root->parent, nullptr);
        EXPECT_EQ(root->initState, CObject::kStateChilds);
        ASSERT_NE(root->context, nullptr);
        // Compares addresses: roots point at the event table of the default descriptor and hold no
        // copy.
        EXPECT_EQ(root->events, &CClassDescriptor::getDefault().events);
    }
    // The serials are read while the roots are alive, because they are needed for the lookups
    // after both are destroyed.
    const uint32_t firstSerial = first->getContextSerial();
    const uint32_t secondSerial = second->getContextSerial();
    EXPECT_EQ(secondSerial, firstSerial + 1);
    EXPECT_TRUE(contextExists(firstSerial));

    first->destroy();
    second->destroy();
    // Destroying a root also takes its context out of the map.
    EXPECT_FALSE(contextExists(firstSerial));
    EXPECT_FALSE(contextExists(secondSerial));
}

TEST_F(ApplicationTest, RootObjectFromADocument)
{
    // The shared document holds "project" with app-name "Probe".
    ASSERT_EQ(application->initSharedObject("SharedData.xml"), nullptr);

    CObject* root = nullptr;
    ASSERT_EQ(application->initRootObject(root, "AppRootData.xml"), nullptr);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->initState, CObject::kStateLoaded);
    EXPECT_EQ(utf8(root->getAttrString("title")), "from-document");
    // The value equals app-name of the shared project, so a root document can show data that lives
    // in the shared tree.
    EXPECT_EQ(utf8(root->getAttrString("product")), "Probe");
    EXPECT_NE(root->findChild("child"), nullptr);
    root->destroy();
}

// Every instance reads the shared tree on its own thread: once built, nothing of it may change,
// also not through a scheme link that an instance makes to it.
TEST_F(ApplicationTest, SharedTreeIsReadOnlyOnceBuilt)
{
    ASSERT_EQ(application->initSharedObject("SharedData.xml"), nullptr);
    CObject* shared = CObject::getSharedObject();
    // Walks the tree with an explicit stack: take one object, check it, push its children. The
    // final count of 2, the shared root and its project, guards against a walk that passes because
    // it visited too little.
    std::vector<CObject*> pending{shared};
    int objects = 0;
    while (!pending.empty()) {
        CObject* o = pending.back();
        pending.pop_back();
        ++objects;
        EXPECT_EQ(o->readOnly, 1) << utf8(o->getFullName());
        for (CObject* child : o->children)
            pending.push_back(child);
    }
    EXPECT_EQ(objects, 2);

    CObject* project = shared->findObject("shared::project");
    ASSERT_NE(project, nullptr);
    CObject* root = nullptr;
    ASSERT_EQ(application->initRootObject(root, CString::emptyString), nullptr);
    CObject* view = nullptr;
    ASSERT_EQ(root->addChild(view, "test:probe", "view", false), nullptr);
    EXPECT_EQ(takeErrorMessage(view->processSchemeAttribute("/shared::project", true)),
              "Attaching to read-only scheme '/shared::project' is an error.");
    // Reading a shared attribute through an expression is allowed, but must record no link on
    // either side: the project gains no dependent and the view lists no used scheme.
    ASSERT_EQ(view->setAttr("x", "{*/shared::project app-name}", true), nullptr);
    EXPECT_TRUE(project->schemeDependents.isEmpty());
    EXPECT_TRUE(view->schemesUsed.isEmpty());
    // Writing to a read-only object reports no error, yet the value stays "Probe". A caller cannot
    // tell from the result that the write was dropped.
    ASSERT_EQ(project->setAttr("app-name", "changed", true), nullptr);
    EXPECT_EQ(utf8(project->getAttrString("app-name")), "Probe");
    root->destroy();
}

TEST_F(ApplicationTest, FailedRootLeavesNothing)
{
    ASSERT_EQ(application->initSharedObject(CString::emptyString), nullptr);
    const uint32_t serial = nextContextSerial();
    CObject* root = nullptr;
    const std::vector<std::string> lines = takeErrorLines(application->initRootObject(root, "NoSuchDocument.xml"));
    EXPECT_FALSE(lines.empty());
    EXPECT_TRUE(contains(lines, "Sources/Core/Application/CApplication"));
    EXPECT_EQ(root, nullptr);
    // Its context was made and went with it.
    EXPECT_FALSE(contextExists(serial));
    // Two serials are used since the first probe: one by the failed root's context, one by this
    // probe. If serial is 8, the context had 8, this probe gets 9 and the call returns 10.
    EXPECT_EQ(nextContextSerial(), serial + 2);
}

TEST(AppGlobals, StoresAreMadeFromTheIdentity)
{
    // The identity comes first because the store paths are composed from it: vendor, then group,
    // then product, each path extending the one before.
    CAppGlobals::buildIdentity({"Someone", "Maker", "Family", "Thing", "VST3"});
    EXPECT_EQ(utf8(CAppGlobals::getAuthor()), "Someone");
    EXPECT_EQ(utf8(CAppGlobals::getPluginFormat()), "VST3");
    CAppGlobals::createAppDataGlobal();
    CAppGlobals::createAppDataGroup();
    CAppGlobals::createAppDataLocal();
    ASSERT_NE(CAppGlobals::getAppDataLocal(), nullptr);
    EXPECT_EQ(utf8(CAppGlobals::getAppDataGlobal()->getDataPath()), "Maker/");
    EXPECT_EQ(utf8(CAppGlobals::getAppDataGroup()->getDataPath()), "Maker/Family/");
    EXPECT_EQ(utf8(CAppGlobals::getAppDataLocal()->getDataPath()), "Maker/Family/Thing/");

    // The stores are taken down from the narrowest to the widest, the reverse of their creation,
    // and the identity they were built from goes last.
    CAppGlobals::destroyAppDataLocal();
    CAppGlobals::destroyAppDataGroup();
    CAppGlobals::destroyAppDataGlobal();
    CAppGlobals::releaseIdentity();
    EXPECT_EQ(CAppGlobals::getAppDataGlobal(), nullptr);
    EXPECT_TRUE(CAppGlobals::getVendor().isEmpty());
}

} // namespace
} // namespace zel::test
