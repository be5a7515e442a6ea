#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "Core/Application/CAppGlobals.h"
#include "Core/CAppData.h"
#include "Core/CAttrMap.h"
#include "Core/CObject.h"
#include "Core/CObjectContext.h"
#include "Core/CObjectEventBridgeHandler.h"
#include "Core/CSharedAttribute.h"
#include "support/CObjectTestKit.h"
#include "support/CTestEventBridge.h"
#include "support/ErrorLines.h"

namespace zel {
namespace {

using test::CTestEventBridge;
using test::takeErrorLines;
using test::utf8;
using Strings = std::vector<std::string>;

// 'dstr', the container of a text item, as its header holds it.
constexpr uint32_t kTextItemId = uint32_t('d') | uint32_t('s') << 8 | uint32_t('t') << 16 | uint32_t('r') << 24;

void registerSharedAttribute()
{
    static const bool done = [] {
        test::registerTestCreators();
        static const CCreatorTableRow table[] = {
            {"test:shared-attribute", &createObjectOf<CSharedAttribute>, &CSharedAttribute::declareAttributes},
            {"", nullptr, nullptr},
        };
        test::registerCreatorTable(table);
        return true;
    }();
    (void)done;
}

// One object tree: a root with its own context and a bridge holder ("ui") attached to a test
// bridge. Everything in it is made, used and destroyed on the bridge's owner thread.
struct CTree {
    explicit CTree(CTestEventBridge::Mode mode) : bridge(mode)
    {
        bridge.run([this] {
            root = new CObject;
            root->initRoot(new CObjectContext);
            CObject* made = nullptr;
            CError* e = root->addChild(made, "test:bridge-handler", "ui", false);
            EXPECT_EQ(e, nullptr);
            holder = static_cast<CObjectEventBridgeHandler*>(made);
            bridge.attach(holder);
        });
    }

    ~CTree()
    {
        bridge.run([this] {
            // Calls still queued for this tree are dropped from now on.
            bridge.attach(nullptr);
            root->destroy();
        });
    }

    // A shared attribute under the holder, made as the document loader makes it.
    CError* make(CSharedAttribute*& out, const char* name, std::vector<std::pair<const char*, const char*>> attrs)
    {
        CError* error = nullptr;
        bridge.run([&] {
            CAttrMap map;
            for (const auto& a : attrs)
                map.setText(a.first, a.second);
            error = holder->createChild(out, "test:shared-attribute", name, false, nullptr, &map);
        });
        return error;
    }

    std::string read(CObject* object, const char* attr)
    {
        std::string value;
        bridge.run([&] { value = utf8(object->getAttrString(attr)); });
        return value;
    }

    CTestEventBridge bridge;
    CObject* root = nullptr;
    CObjectEventBridgeHandler* holder = nullptr;
};

// The three stores in a temporary folder: the vendor's settings folder beside a fake bundle,
// and a user settings folder of its own, so that nothing outside the folder is read.
class SharedAttributes : public ::testing::Test {
protected:
    void SetUp() override
    {
        registerSharedAttribute();
        char pattern[] = "/tmp/zel-shared-attr-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        std::filesystem::create_directories(folder / "bundle" / "Kelvorn Settings");
        std::filesystem::create_directories(folder / "config");
        const char* old = std::getenv("XDG_CONFIG_HOME");
        hadConfigHome = old != nullptr;
        if (hadConfigHome)
            oldConfigHome = old;
        setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);

        // The stores as the start-up makes them.
        CAppGlobals::buildIdentity({"Kelvorn", "Kelvorn", "Audio Plug-Ins", "Dravenholt", "VST3"});
        CAppGlobals::createAppDataGlobal();
        CAppGlobals::createAppDataGroup();
        CAppGlobals::createAppDataLocal();
        global = CAppGlobals::getAppDataGlobal();
        group = CAppGlobals::getAppDataGroup();
        local = CAppGlobals::getAppDataLocal();
        const CString bundle((folder / "bundle").c_str());
        for (CAppData* store : {global, group, local})
            store->setBundleFolder(bundle);

        // As in the plug-in, the shared tree exists before any instance tree, which leaves
        // instance objects writable after initialisation.
        shared = new CObject;
        shared->initRoot(nullptr);
        CObject::setSharedObject(shared);
    }

    void TearDown() override
    {
        CObject::setSharedObject(nullptr);
        shared->destroy();
        CAppGlobals::destroyAppDataLocal();
        CAppGlobals::destroyAppDataGroup();
        CAppGlobals::destroyAppDataGlobal();
        CAppGlobals::releaseIdentity();
        if (hadConfigHome)
            setenv("XDG_CONFIG_HOME", oldConfigHome.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        std::filesystem::remove_all(folder);
    }

    std::filesystem::path folder;
    CObject* shared = nullptr;
    bool hadConfigHome = false;
    std::string oldConfigHome;
    CAppData* global = nullptr;
    CAppData* group = nullptr;
    CAppData* local = nullptr;
};

TEST_F(SharedAttributes, InitialisationErrors)
{
    struct Case {
        const char* storage;
        const char* attribute;
        const char* message;
    };
    const Case cases[] = {
        {"Global", "value", "Invalid storage type \"Global\" specified."},
        {"", "value", "Invalid storage type \"\" specified."},
        {"global", "", "No attached attribute name specified."},
    };
    CTree tree(CTestEventBridge::Mode::Pumped);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        CSharedAttribute* sa = nullptr;
        const Strings lines = takeErrorLines(
            tree.make(sa, "pref", {{"storage-type", c.storage}, {"attribute", c.attribute}, {"def-value", "1"}}));
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[0], c.message);
        EXPECT_EQ(lines[1].rfind("Sources/Core/CSharedAttribute( ", 0), 0u) << lines[1];
        EXPECT_EQ(lines[1].substr(lines[1].size() - 13), " ) // ui.pref");
        // Failed before attaching: nothing listens, nothing was set.
        ASSERT_NE(sa, nullptr);
        EXPECT_EQ(sa->getListener().getNotifier(), nullptr);
        EXPECT_TRUE(sa->getAttrString("value").isEmpty());
        sa->destroy();
    }
}

TEST_F(SharedAttributes, StoreItemNameAndDefault)
{
    CTree tree(CTestEventBridge::Mode::Pumped);
    CSharedAttribute* fps = nullptr;
    ASSERT_EQ(tree.make(fps, "frames-per-second", {{"storage-type", "global"}, {"attribute", "value"}, {"def-value", "40"}}),
              nullptr);
    EXPECT_EQ(fps->getStore(), global);
    EXPECT_EQ(utf8(fps->getDataName()), "frames-per-second");
    EXPECT_EQ(fps->getListener().getNotifier(), global);
    EXPECT_EQ(utf8(fps->getAttrString("value")), "40"); // never saved: the default

    CSharedAttribute* named = nullptr;
    ASSERT_EQ(tree.make(named, "os", {{"storage-type", "group"}, {"attribute", "level"}, {"data-name", "oversampling-level"}}),
              nullptr);
    EXPECT_EQ(named->getStore(), group);
    EXPECT_EQ(utf8(named->getDataName()), "oversampling-level");
    EXPECT_TRUE(named->getAttrString("level").isEmpty()); // no default: the empty text
    EXPECT_NE(named->attrs.find("level"), nullptr);

    CSharedAttribute* mine = nullptr;
    ASSERT_EQ(tree.make(mine, "mine", {{"storage-type", "local"}, {"attribute", "v"}}), nullptr);
    EXPECT_EQ(mine->getStore(), local);

    // A value saved before an instance starts is what it loads.
    ASSERT_EQ(fps->saveValue("60"), nullptr);
    CSharedAttribute* later = nullptr;
    ASSERT_EQ(tree.make(later, "late", {{"storage-type", "global"}, {"attribute", "value"}, {"data-name", "frames-per-second"},
                                        {"def-value", "40"}}),
              nullptr);
    EXPECT_EQ(utf8(later->getAttrString("value")), "60");

    // Detached by deinit, before the object goes.
    later->deinit();
    EXPECT_EQ(later->getListener().getNotifier(), nullptr);
}

TEST_F(SharedAttributes, SaveComesBackThroughEachBridge)
{
    CTree a(CTestEventBridge::Mode::Pumped);
    CTree b(CTestEventBridge::Mode::Pumped);
    CSharedAttribute* sa = nullptr;
    CSharedAttribute* sb = nullptr;
    const std::vector<std::pair<const char*, const char*>> attrs = {
        {"storage-type", "global"}, {"attribute", "value"}, {"def-value", "0.5"}};
    ASSERT_EQ(a.make(sa, "mouse-wheel-precision", attrs), nullptr);
    ASSERT_EQ(b.make(sb, "mouse-wheel-precision", attrs), nullptr);
    // A view in a follows the attribute through a scheme link.
    CObject* view = nullptr;
    ASSERT_EQ(a.holder->addChild(view, "content", "view", false), nullptr);
    ASSERT_EQ(view->setAttr("precision", "{*/^mouse-wheel-precision value}", true), nullptr);
    EXPECT_EQ(utf8(view->getAttrString("precision")), "0.5");

    ASSERT_EQ(sa->saveValue("0.25"), nullptr);
    // Nothing changes before the bridges deliver, not even in the saver's own tree.
    EXPECT_EQ(utf8(sa->getAttrString("value")), "0.5");
    EXPECT_EQ(a.bridge.getPostCount(), 1);
    EXPECT_EQ(b.bridge.getPostCount(), 1);

    EXPECT_EQ(a.bridge.pump(), 1);
    EXPECT_EQ(utf8(sa->getAttrString("value")), "0.25");
    EXPECT_EQ(utf8(view->getAttrString("precision")), "0.25");
    EXPECT_EQ(utf8(sb->getAttrString("value")), "0.5");
    EXPECT_EQ(b.bridge.pump(), 1);
    EXPECT_EQ(utf8(sb->getAttrString("value")), "0.25");
    EXPECT_TRUE(a.bridge.takeErrors().empty());
    EXPECT_TRUE(b.bridge.takeErrors().empty());

    // Another item of the same store is not heard.
    CSharedAttribute* other = nullptr;
    ASSERT_EQ(a.make(other, "other", {{"storage-type", "global"}, {"attribute", "value"}}), nullptr);
    ASSERT_EQ(other->saveValue("x"), nullptr);
    EXPECT_EQ(a.bridge.pump(), 1);
    EXPECT_EQ(b.bridge.getPostCount(), 1);

    // A text the readers would refuse is not saved: the save says why, nothing is announced and
    // the old value stays.
    EXPECT_EQ(test::takeErrorMessage(sb->saveValue(CString(std::string(61441, 'w').c_str()))),
              "A text of 61441 bytes is too long to be stored.");
    EXPECT_EQ(a.bridge.pump() + b.bridge.pump(), 0);
    CSharedAttribute* fresh = nullptr;
    ASSERT_EQ(b.make(fresh, "fresh", {{"storage-type", "global"}, {"attribute", "value"},
                                      {"data-name", "mouse-wheel-precision"}}),
              nullptr);
    EXPECT_EQ(utf8(fresh->getAttrString("value")), "0.25");
}

TEST_F(SharedAttributes, TreeWithoutBridgeIsNotUpdated)
{
    CObject* root = new CObject;
    root->initRoot(new CObjectContext);
    CSharedAttribute* lone = nullptr;
    CAttrMap map;
    map.setText("storage-type", "local");
    map.setText("attribute", "value");
    map.setText("def-value", "a");
    ASSERT_EQ(root->createChild(lone, "test:shared-attribute", "lone", false, nullptr, &map), nullptr);
    ASSERT_EQ(lone->saveValue("b"), nullptr);
    EXPECT_EQ(utf8(lone->getAttrString("value")), "a");
    ASSERT_EQ(lone->loadValue(), nullptr);
    EXPECT_EQ(utf8(lone->getAttrString("value")), "b");
    root->destroy();
}

TEST_F(SharedAttributes, WithoutTheStoreTheDefaultStays)
{
    CAppGlobals::destroyAppDataLocal();
    CTree tree(CTestEventBridge::Mode::Pumped);
    CSharedAttribute* sa = nullptr;
    ASSERT_EQ(tree.make(sa, "pref", {{"storage-type", "local"}, {"attribute", "value"}, {"def-value", "d"}}), nullptr);
    EXPECT_EQ(sa->getStore(), nullptr);
    EXPECT_EQ(sa->getListener().getNotifier(), nullptr);
    EXPECT_EQ(utf8(sa->getAttrString("value")), "d");
    ASSERT_EQ(sa->saveValue("e"), nullptr);
    EXPECT_EQ(tree.bridge.pump(), 0);
    EXPECT_EQ(utf8(sa->getAttrString("value")), "d");
}

// Two trees, each owned by its own bridge thread, save the same item from their own threads
// while the other tree loads and follows it; both end with the last value saved. Trees come
// and go on a third thread's bridge meanwhile. Run under ThreadSanitizer.
TEST_F(SharedAttributes, TwoTreesOnTwoThreadsStayEqual)
{
    constexpr int kRounds = 120;
    const std::vector<std::pair<const char*, const char*>> attrs = {
        {"storage-type", "group"}, {"attribute", "value"}, {"data-name", "oversampling-level"}, {"def-value", "1"}};

    CTree a(CTestEventBridge::Mode::OwnThread);
    CTree b(CTestEventBridge::Mode::OwnThread);
    CSharedAttribute* sa = nullptr;
    CSharedAttribute* sb = nullptr;
    ASSERT_EQ(a.make(sa, "os", attrs), nullptr);
    ASSERT_EQ(b.make(sb, "os", attrs), nullptr);
    CObject* view = nullptr;
    b.bridge.run([&] {
        ASSERT_EQ(b.holder->addChild(view, "content", "view", false), nullptr);
        ASSERT_EQ(view->setAttr("level", "{*/^os value}", true), nullptr);
    });

    CTree churn(CTestEventBridge::Mode::OwnThread);
    int made = 0;
    for (int i = 0; i < kRounds; ++i) {
        a.bridge.postTask([sa, i] { sa->saveValue(CString::fromInt(2 * i)); });
        // The owning thread may give its object new attributes at any time, while saves on
        // the other thread reach it.
        b.bridge.postTask([sb, i] {
            sb->saveValue(CString::fromInt(2 * i + 1));
            EXPECT_EQ(sb->setAttr(CString::concat("note-", CString::fromInt(i)), "n", true), nullptr);
        });
        churn.bridge.postTask([&churn, &attrs, &made] {
            CSharedAttribute* extra = nullptr;
            CAttrMap map;
            for (const auto& attr : attrs)
                map.setText(attr.first, attr.second);
            CError* e = churn.holder->createChild(extra, "test:shared-attribute", "extra", false, nullptr, &map);
            EXPECT_EQ(e, nullptr);
            if (e != nullptr)
                releaseError(e);
            else if (++made % 2 == 0)
                extra->destroy();
        });
    }
    // Saves posted no more updates once both save loops are over; drain until all is quiet.
    for (int i = 0; i < 3; ++i) {
        a.bridge.pump();
        b.bridge.pump();
        churn.bridge.pump();
    }

    const std::string last = a.read(sa, "value");
    EXPECT_EQ(b.read(sb, "value"), last);
    EXPECT_EQ(b.read(view, "level"), last);
    CByteArray stored;
    group->loadData("oversampling-level", stored, kTextItemId, false);
    ASSERT_GT(stored.getSize(), 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(stored.getData()) + 4, size_t(stored.getSize() - 4)), last);
    EXPECT_TRUE(a.bridge.takeErrors().empty());
    EXPECT_TRUE(b.bridge.takeErrors().empty());
    EXPECT_TRUE(churn.bridge.takeErrors().empty());
    EXPECT_GT(a.bridge.getPostCount(), 0);
}

} // namespace
} // namespace zel
