#include <gtest/gtest.h>

#include <string>

#include "Core/CCreatorRegistry.h"
#include "Core/CError.h"
#include "Core/CString.h"
#include "Other/CFont.h"
#include "Other/CImageSet.h"
#include "UI/Resources/CFontObject.h"
#include "UI/Resources/CImageSetObject.h"
#include "support/CObjectTestKit.h"
#include "support/CRecordingConsole.h"
#include "support/CScratchFolder.h"
#include "support/ErrorLines.h"

namespace zel {
namespace {

// Image-set and font objects over sets saved into a scratch folder (resource names may be
// absolute file paths).
class ResourceObjects : public test::ObjectTreeTest {
protected:
    void SetUp() override
    {
        test::ObjectTreeTest::SetUp();
        static const bool registered = [] {
            static const CCreatorTableRow table[] = {
                {"font", &createObjectOf<CFontObject>, &CObject::declareAttributes},
                {"imageset", &createObjectOf<CImageSetObject>, &CImageSetObject::declareAttributes},
                {"", nullptr, nullptr},
            };
            test::registerCreatorTable(table);
            return true;
        }();
        (void)registered;
    }

    // A set of `images` empty images (slots listed in `empty` left out) with the given ranges,
    // saved under name; returns the file's path.
    std::string saveSet(const std::string& name, int32_t images, std::initializer_list<std::pair<const char*, uint32_t>> ranges,
                        std::initializer_list<int32_t> empty = {})
    {
        CImageSet set;
        for (int32_t i = 0; i < images; ++i)
            if (std::find(empty.begin(), empty.end(), i) == empty.end())
                set.setImage(i, new CImage);
        for (const auto& [range, first] : ranges)
            set.setRange(range, first, first);
        const std::string path = scratch.file(name);
        EXPECT_EQ(test::takeErrorMessage(set.saveFile(CString(path.c_str()))), "");
        return path;
    }

    std::string saveFont(const std::string& name, double ascent)
    {
        CFont font;
        font.setImage(32, new CImage);
        font.ascent = ascent;
        const std::string path = scratch.file(name);
        EXPECT_EQ(test::takeErrorMessage(font.saveFile(CString(path.c_str()))), "");
        return path;
    }

    template <class T>
    T* make(CObject* parent, const char* tag, const char* name)
    {
        CObject* child = nullptr;
        EXPECT_EQ(test::takeErrorMessage(parent->addChild(child, tag, name, false)), "");
        return dynamic_cast<T*>(child);
    }

    std::vector<std::string> setFile(CObject* object, const std::string& file)
    {
        return test::takeErrorLines(object->setAttr("file", CString(file.c_str()), true));
    }

    test::CScratchFolder scratch;
};

TEST_F(ResourceObjects, ImageSetKeepsItsSetOnAFailedOrEmptyFile)
{
    CImageSetObject* object = make<CImageSetObject>(shared, "imageset", "button");
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->getImageSet(), nullptr);
    ASSERT_TRUE(setFile(object, saveSet("button.is", 3, {{"Active", 2}})).empty());
    CImageSet* loaded = object->getImageSet();
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->getImageCount(), 3);

    const std::vector<std::string> lines = setFile(object, scratch.file("missing.is"));
    ASSERT_FALSE(lines.empty());
    bool named = false;
    for (const std::string& line : lines)
        named = named || line.find("button") != std::string::npos;
    EXPECT_TRUE(named) << "the object's full name is the error's context";
    EXPECT_EQ(object->getImageSet(), loaded) << "a missing file keeps the set";

    std::string damaged = test::readFileBytes(saveSet("damaged.is", 4, {}));
    damaged.resize(damaged.size() - 2);
    test::writeFileBytes(scratch.file("damaged.is"), damaged);
    EXPECT_FALSE(setFile(object, scratch.file("damaged.is")).empty());
    EXPECT_EQ(object->getImageSet(), loaded) << "so does a damaged one";

    EXPECT_TRUE(setFile(object, "").empty());
    EXPECT_EQ(object->getImageSet(), loaded) << "an empty name is no change";

    ASSERT_TRUE(setFile(object, saveSet("other.is", 7, {})).empty());
    EXPECT_EQ(object->getImageSet()->getImageCount(), 7);

    // A read-only object (a shared tree once loaded) changes nothing, without an error.
    loaded = object->getImageSet();
    object->readOnly = 1;
    EXPECT_TRUE(setFile(object, saveSet("third.is", 2, {})).empty());
    EXPECT_EQ(object->getImageSet(), loaded);
    object->readOnly = 0;
}

TEST_F(ResourceObjects, FindImageByRangeWithAndWithoutFallback)
{
    CObject* is = plain(shared, "is");
    CImageSetObject* button = make<CImageSetObject>(is, "imageset", "button");
    ASSERT_TRUE(setFile(button, saveSet("button.is", 4, {{"Active", 2}, {"Beyond", 9}, {"Hole", 3}}, {3})).empty());
    CImageSetObject* hollow = make<CImageSetObject>(is, "imageset", "hollow");
    ASSERT_TRUE(setFile(hollow, saveSet("hollow.is", 3, {{"Two", 2}}, {0})).empty());
    make<CImageSetObject>(is, "imageset", "unloaded");
    probe(is, "probe");
    const CImageSet& set = *button->getImageSet();

    test::CRecordingConsole console;
    struct Case {
        const char* path;
        const char* name;
        bool fallback;
        CImage* want;
    };
    const Case cases[] = {
        {"is.button", "Active", false, set.getImage(2)},
        {"is.button", "Missing", false, set.getImage(0)},
        {"is.button", "Missing", true, set.getImage(0)},
        {"is.button", "Beyond", true, set.getImage(0)},
        {"is.button", "Beyond", false, nullptr},
        {"is.button", "Hole", true, set.getImage(0)},
        {"is.button", "Hole", false, nullptr},
        {"is.hollow", "Missing", true, nullptr},
        {"is.hollow", "Two", false, hollow->getImageSet()->getImage(2)},
        {"is.unloaded", "Active", true, nullptr},
        {"is.probe", "Active", true, nullptr},
        {"is.nothing", "Active", true, nullptr},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CImageSetObject::findImage(c.path, c.name, c.fallback), c.want)
            << c.path << "#" << c.name << (c.fallback ? " with fallback" : "");
    EXPECT_NE(set.getImage(0), nullptr);
    const std::vector<std::string> lines = console.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Range not found <Missing>"), 3);
}

TEST_F(ResourceObjects, FontStylesFromTheChildren)
{
    const std::string regular = saveFont("regular.fnt", 14.5);
    const std::string bold = saveFont("bold.fnt", 15.5);

    CFontObject* onlyRegular = make<CFontObject>(shared, "font", "micro");
    CObject* child = plain(onlyRegular, "regular");
    ASSERT_EQ(child->setAttr("is-font-style", "true", true), nullptr);
    ASSERT_EQ(child->setAttr("file", CString(regular.c_str()), true), nullptr);
    CObject* ignored = plain(onlyRegular, "underline");
    ASSERT_EQ(ignored->setAttr("file", CString(bold.c_str()), true), nullptr);
    ASSERT_EQ(test::takeErrorMessage(onlyRegular->initChilds()), "");
    for (int32_t style = 0; style < CFontObject::styleCount; ++style)
        EXPECT_EQ(onlyRegular->getFont(style) != nullptr, style == CFontObject::regular) << style;
    EXPECT_EQ(onlyRegular->getFont(CFontObject::regular)->ascent, 14.5);
    EXPECT_EQ(onlyRegular->getFont(5), nullptr);

    CFontObject* broken = make<CFontObject>(shared, "font", "broken");
    const std::pair<const char*, const std::string*> children[] = {
        {"bold", &bold}, {"underline", &regular}, {"regular", &regular}};
    for (const auto& [name, file] : children) {
        CObject* c = plain(broken, name);
        ASSERT_EQ(c->setAttr("is-font-style", "true", true), nullptr);
        ASSERT_EQ(c->setAttr("file", CString(file->c_str()), true), nullptr);
    }
    EXPECT_EQ(test::takeErrorMessage(broken->initChilds()), "Unknown font style 'underline'.");
    EXPECT_NE(broken->getFont(CFontObject::bold), nullptr) << "styles before the failing child stay";
    EXPECT_EQ(broken->getFont(CFontObject::bold)->ascent, 15.5);
    EXPECT_EQ(broken->getFont(CFontObject::regular), nullptr) << "the loop stops at the failing child";

    CFontObject* missing = make<CFontObject>(shared, "font", "missing");
    CObject* c = plain(missing, "italic");
    ASSERT_EQ(c->setAttr("is-font-style", "true", true), nullptr);
    ASSERT_EQ(c->setAttr("file", CString(scratch.file("none.fnt").c_str()), true), nullptr);
    EXPECT_NE(test::takeErrorMessage(missing->initChilds()), "");
    EXPECT_NE(missing->getFont(CFontObject::italic), nullptr) << "the slot keeps the new, empty font";
}

} // namespace
} // namespace zel
