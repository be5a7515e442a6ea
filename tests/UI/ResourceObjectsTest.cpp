/*
 * Points image-set and font objects at small sets through their "file" attribute and checks which
 * set, image or font they then give. A set in a file is read while the attribute is set, or while
 * a font object goes through its children, so errors come back from that call. An embedded set is
 * only noted at that point and is read on the first ask, so its failure shows up on the console
 * instead. The read counter and the resource map belong to the process, which is why the tests
 * compare counter differences and embed their fixed names once. Sets are told apart by their image
 * count and fonts by their ascent.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Core/CByteArray.h"
#include "Core/CCreatorRegistry.h"
#include "Core/CResourceMap.h"
#include "Core/CResourceRow.h"
#include "Core/CError.h"
#include "Core/CString.h"
#include "Other/CFont.h"
#include "Other/CImageSet.h"
#include "UI/Resources/CDeferredDataSet.h"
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
        // The base builds the object tree first; the types registered below are then created by
        // tag inside it.
        test::ObjectTreeTest::SetUp();
        static const bool registered = [] {
            // A font object declares no attributes of its own because its files are named on its
            // children, whereas an image set takes "file" directly. The empty row closes the
            // table.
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
        // A slot listed in `empty` is skipped, never set to null. With 4 images and {3}, slots 0
        // to 2 are filled and slot 3 is left without an image.
        for (int32_t i = 0; i < images; ++i)
            if (std::find(empty.begin(), empty.end(), i) == empty.end())
                set.setImage(i, new CImage);
        // Each range covers a single image, so {"Active", 2} runs from 2 to 2. The number isn't
        // checked against the image count, which lets a test save a range that points past the
        // end.
        for (const auto& [range, first] : ranges)
            set.setRange(range, first, first);
        const std::string path = scratch.file(name);
        // EXPECT and not ASSERT, because ASSERT can't be used in a function that returns a value.
        // The path is returned even if the save failed, and the load that follows then fails as
        // well.
        EXPECT_EQ(test::takeErrorMessage(set.saveFile(CString(path.c_str()))), "");
        return path;
    }

    std::string saveFont(const std::string& name, double ascent)
    {
        CFont font;
        // One image, at index 32, is enough content to check later that a shared font is still
        // whole. The ascent is the mark that tells one test font from another.
        font.setImage(32, new CImage);
        font.ascent = ascent;
        const std::string path = scratch.file(name);
        EXPECT_EQ(test::takeErrorMessage(font.saveFile(CString(path.c_str()))), "");
        return path;
    }

    // Gives null both when the child couldn't be created and when the tag made an object of
    // another type, so one null check covers the two cases.
    template <class T>
    T* make(CObject* parent, const char* tag, const char* name)
    {
        CObject* child = nullptr;
        EXPECT_EQ(test::takeErrorMessage(parent->addChild(child, tag, name, false)), "");
        return dynamic_cast<T*>(child);
    }

    // An empty result means the attribute was accepted. That doesn't prove that the set changed:
    // an empty name and a read-only object also give no lines.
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
    // Kept as the identity of the loaded set. The checks below compare pointers, as an equal image
    // count could also come from a set that was read again.
    CImageSet* loaded = object->getImageSet();
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->getImageCount(), 3);

    const std::vector<std::string> lines = setFile(object, scratch.file("missing.is"));
    ASSERT_FALSE(lines.empty());
    bool named = false;
    // The error may have several lines, and the object's name can be in any one of them.
    for (const std::string& line : lines)
        named = named || line.find("button") != std::string::npos;
    EXPECT_TRUE(named) << "the object's full name is the error's context";
    EXPECT_EQ(object->getImageSet(), loaded) << "a missing file keeps the set";

    std::string damaged = test::readFileBytes(saveSet("damaged.is", 4, {}));
    // Cutting two bytes off the end leaves a file that opens and starts correctly but ends too
    // early, so the failure comes in the middle of reading. The object must not be left with a
    // half-read set.
    damaged.resize(damaged.size() - 2);
    test::writeFileBytes(scratch.file("damaged.is"), damaged);
    EXPECT_FALSE(setFile(object, scratch.file("damaged.is")).empty());
    EXPECT_EQ(object->getImageSet(), loaded) << "so does a damaged one";

    EXPECT_TRUE(setFile(object, "").empty());
    EXPECT_EQ(object->getImageSet(), loaded) << "an empty name is no change";

    // A good file still replaces the set after the failures, so they leave the object usable.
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
    // Three ranges for three outcomes: "Active" points at an image, "Beyond" at 9 in a set of 4,
    // and "Hole" at slot 3, which got no image.
    ASSERT_TRUE(setFile(button, saveSet("button.is", 4, {{"Active", 2}, {"Beyond", 9}, {"Hole", 3}}, {3})).empty());
    // A set without an image in slot 0, to see what happens when the fallback itself is missing.
    CImageSetObject* hollow = make<CImageSetObject>(is, "imageset", "hollow");
    ASSERT_TRUE(setFile(hollow, saveSet("hollow.is", 3, {{"Two", 2}}, {0})).empty());
    make<CImageSetObject>(is, "imageset", "unloaded");
    probe(is, "probe");
    const CImageSet& set = *button->getImageSet();

    // Created after the tree is built, so it records only what the lookups below write.
    test::CRecordingConsole console;
    struct Case {
        const char* path;
        const char* name;
        bool fallback;
        CImage* want;
    };
    // An unknown range name gives image 0 even without fallback. The flag matters when the range
    // exists but its image doesn't: "Beyond" gives image 0 with it and null without it. In
    // "hollow" image 0 is missing, so the fallback gives null too. A path to an object without a
    // set, of another type, or to nothing gives null in every case here.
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
    // Without this the rows that expect image 0 could pass by comparing null with null.
    EXPECT_NE(set.getImage(0), nullptr);
    const std::vector<std::string> lines = console.lines();
    // Three rows ask for "Missing", two on "button" and one on "hollow", and each must log once.
    // Ranges that exist but point nowhere don't write this line.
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
    // This child has a file but no "is-font-style" mark, so it must be passed over. With the mark,
    // its name would be an error, as the next object shows.
    CObject* ignored = plain(onlyRegular, "underline");
    ASSERT_EQ(ignored->setAttr("file", CString(bold.c_str()), true), nullptr);
    ASSERT_EQ(test::takeErrorMessage(onlyRegular->initChilds()), "");
    // Goes through every style, so a font put into the wrong slot is noticed as well as a missing
    // one.
    for (int32_t style = 0; style < CFontObject::styleCount; ++style)
        EXPECT_EQ(onlyRegular->getFont(style) != nullptr, style == CFontObject::regular) << style;
    EXPECT_EQ(onlyRegular->getFont(CFontObject::regular)->ascent, 14.5);
    EXPECT_EQ(onlyRegular->getFont(5), nullptr);

    CFontObject* broken = make<CFontObject>(shared, "font", "broken");
    // The order is the point: "bold" loads, "underline" fails, and "regular" is never reached. The
    // file given to "underline" is a good one, so only the name can be the cause.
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
    // The font is put into its slot before the file is read, so a slot that isn't null doesn't
    // prove that the load succeeded. Only the error from initChilds tells the two apart.
    EXPECT_NE(missing->getFont(CFontObject::italic), nullptr) << "the slot keeps the new, empty font";
}

// Sets embedded as the module embeds its own: a block of the u32 payload size and the payload,
// on a 16-byte boundary, entered in the process's resource map under a name of its own.
class EmbeddedResourceObjects : public ResourceObjects {
protected:
    static void embed(const char* name, const CByteArray& payload) { embedShared({name}, payload); }
    // Several names on one block, as the module embeds files of equal bytes.
    static void embedShared(std::initializer_list<const char*> names, const CByteArray& payload)
    {
        // The resource map is given addresses inside these blocks, and a set may be read from them
        // much later, so they are kept until the process ends.
        static std::vector<std::unique_ptr<uint8_t[]>> blocks;
        const uint32_t size = uint32_t(payload.getSize());
        // The 20 extra bytes hold the 4-byte size and up to 15 bytes skipped for alignment, 19 at
        // the most.
        auto block = std::make_unique<uint8_t[]>(size + 20);
        // Rounds up to the next multiple of 16. A block at 0x1008 gives 0x1010 and skips 8 bytes;
        // one at 0x1010 stays where it is.
        uint8_t* at = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(block.get()) + 15) & ~uintptr_t(15));
        // Writes the size with its lowest byte first, whatever the machine's own order: 300
        // becomes 2C 01 00 00.
        for (int i = 0; i < 4; ++i)
            at[i] = uint8_t(size >> (8 * i));
        std::memcpy(at + 4, payload.getData(), size);
        // Every name gets the same address, and that makes them names of one block. The null row
        // ends the table, as loadTable is given no length.
        std::vector<CResourceRow> rows;
        for (const char* name : names)
            rows.push_back({at, name});
        rows.push_back({nullptr, ""});
        CResourceMap::loadTable(rows.data());
        // Moving the owner doesn't move the bytes, so the address already entered in the map stays
        // valid, even when the vector grows.
        blocks.push_back(std::move(block));
    }
    static CByteArray setBytes(int32_t images)
    {
        CImageSet set;
        for (int32_t i = 0; i < images; ++i)
            set.setImage(i, new CImage);
        // "Active" is the last image, so a set of 3 has it at 2. The argument must be at least 1,
        // or the range would start at -1.
        set.setRange("Active", images - 1, images - 1);
        CByteArray bytes;
        EXPECT_EQ(test::takeErrorMessage(set.saveData(bytes)), "");
        return bytes;
    }
    static CByteArray fontBytes(double ascent)
    {
        CFont font;
        font.setImage(32, new CImage);
        // The ascent is the value read back later to recognise this font.
        font.ascent = ascent;
        CByteArray bytes;
        EXPECT_EQ(test::takeErrorMessage(font.saveData(bytes)), "");
        return bytes;
    }
};

// Loading a tree reads none of its embedded sets; the first ask reads each once, and two threads
// asking at once (two editors opening) get the one set read between them.
TEST_F(EmbeddedResourceObjects, AnEmbeddedSetIsReadOnceWhenFirstAskedForFromAnyThread)
{
    // Embedded once for the process, since the map keeps its entries after the test's tree is
    // gone.
    static const bool embedded = [] {
        embed("test-embedded/button.is", setBytes(3));
        embed("test-embedded/knob.is", setBytes(5));
        embed("test-embedded/regular.fnt", fontBytes(11.5));
        return true;
    }();
    (void)embedded;

    // Taken before the objects exist, so a read caused by creating them, naming their files or
    // running initChilds would be counted.
    const int64_t before = CDeferredDataSet::getReadCount();
    CObject* is = plain(shared, "is");
    CImageSetObject* button = make<CImageSetObject>(is, "imageset", "button");
    CImageSetObject* knob = make<CImageSetObject>(is, "imageset", "knob");
    ASSERT_TRUE(setFile(button, "test-embedded/button.is").empty());
    ASSERT_TRUE(setFile(knob, "test-embedded/knob.is").empty());
    CFontObject* font = make<CFontObject>(shared, "font", "base");
    CObject* regular = plain(font, "regular");
    ASSERT_EQ(regular->setAttr("is-font-style", "true", true), nullptr);
    ASSERT_EQ(regular->setAttr("file", "test-embedded/regular.fnt", true), nullptr);
    ASSERT_EQ(test::takeErrorMessage(font->initChilds()), "");
    EXPECT_EQ(CDeferredDataSet::getReadCount(), before) << "nothing is read before it is asked for";

    // A race may stay hidden in a single try, so it is repeated with a fresh set each time.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        // A set not asked for yet, on every round: bytes of its own, as a set read before would be
        // shared rather than read.
        const std::string freshName = "test-embedded/fresh" + std::to_string(round) + ".is";
        // Rounds 0 to 19 give 6 to 25 images, which also differ from the 3 and 5 embedded above.
        embed(freshName.c_str(), setBytes(6 + round));
        CImageSetObject* fresh = make<CImageSetObject>(is, "imageset", ("fresh" + std::to_string(round)).c_str());
        ASSERT_TRUE(setFile(fresh, freshName.c_str()).empty());
        const int64_t roundStart = CDeferredDataSet::getReadCount();
        // A starting gate: each thread adds itself and spins until both have arrived, so the two
        // asks fall as close together as possible. Without it the first thread could be finished
        // before the second one starts.
        std::atomic<int> ready{0};
        // Each thread writes only its own element, and both are read after the joins, so no lock
        // is needed.
        CImageSet* seen[2] = {};
        auto ask = [&](int i) {
            ready.fetch_add(1);
            while (ready.load() < 2) {
            }
            seen[i] = fresh->getImageSet();
        };
        std::thread first(ask, 0);
        std::thread second(ask, 1);
        first.join();
        second.join();
        ASSERT_NE(seen[0], nullptr);
        EXPECT_EQ(seen[0], seen[1]);
        EXPECT_EQ(seen[0]->getImageCount(), 6 + round);
        // Equal pointers alone would not exclude a second read whose result was thrown away; the
        // counter does.
        EXPECT_EQ(CDeferredDataSet::getReadCount(), roundStart + 1);
    }

    const int64_t asked = CDeferredDataSet::getReadCount();
    CImageSet* set = button->getImageSet();
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->getImageCount(), 3);
    // The lookup by path goes through the same object, so it must find the set already read and
    // add nothing to the counter.
    EXPECT_EQ(CImageSetObject::findImage("is.button", "Active", false), set->getImage(2));
    ASSERT_NE(font->getFont(CFontObject::regular), nullptr);
    EXPECT_EQ(font->getFont(CFontObject::regular)->ascent, 11.5);
    EXPECT_EQ(font->getFont(CFontObject::bold), nullptr);
    // One read for the button and one for the regular font. Asking for the bold style, which has
    // no child, reads nothing.
    EXPECT_EQ(CDeferredDataSet::getReadCount(), asked + 2);
    // Asked again: the sets read stay, nothing is read twice.
    EXPECT_EQ(button->getImageSet(), set);
    EXPECT_NE(knob->getImageSet(), nullptr);
    font->getFont(CFontObject::regular);
    // Only the knob is new here, which makes three. The repeated asks for the button and the font
    // add none.
    EXPECT_EQ(CDeferredDataSet::getReadCount(), asked + 3);

    // A file named later replaces a pending set; an embedded name replaces a set read.
    ASSERT_TRUE(setFile(knob, saveSet("knob-file.is", 2, {})).empty());
    EXPECT_EQ(knob->getImageSet()->getImageCount(), 2);
    ASSERT_TRUE(setFile(knob, "test-embedded/button.is").empty());
    // The counts tell the sources apart: 5 was the knob's first set, 2 the file and 3 the button's
    // embedded set.
    EXPECT_EQ(knob->getImageSet()->getImageCount(), 3);
}

// Names whose resources are one block (fonts rendered alike under several names) give one set,
// read once; it stays whole for the other holders when one of them goes or takes another set.
TEST_F(EmbeddedResourceObjects, NamesOfOneBlockShareOneReadSet)
{
    static const bool embedded = [] {
        embedShared({"test-embedded/shared-a.fnt", "test-embedded/shared-b.fnt"}, fontBytes(9.5));
        embedShared({"test-embedded/shared-a.is", "test-embedded/shared-b.is"}, setBytes(7));
        return true;
    }();
    (void)embedded;

    // Builds a font object with one regular style. The child must have its mark and file before
    // initChilds runs, as that call collects the styles.
    auto fontObject = [&](const char* name, const char* file) {
        CFontObject* font = make<CFontObject>(shared, "font", name);
        CObject* regular = plain(font, "regular");
        EXPECT_EQ(regular->setAttr("is-font-style", "true", true), nullptr);
        EXPECT_EQ(regular->setAttr("file", file, true), nullptr);
        EXPECT_EQ(test::takeErrorMessage(font->initChilds()), "");
        return font;
    };
    // The first and second use different names of one block, the third repeats the first name.
    // Both ways must lead to the same set.
    CFontObject* first = fontObject("shared-first", "test-embedded/shared-a.fnt");
    CFontObject* second = fontObject("shared-second", "test-embedded/shared-b.fnt");
    CFontObject* third = fontObject("shared-third", "test-embedded/shared-a.fnt");
    // Taken once all three objects are ready, so the single read counted below comes from the
    // first ask.
    const int64_t before = CDeferredDataSet::getReadCount();
    CFont* font = first->getFont(CFontObject::regular);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->ascent, 9.5);
    EXPECT_EQ(second->getFont(CFontObject::regular), font);
    EXPECT_EQ(third->getFont(CFontObject::regular), font);
    EXPECT_EQ(CDeferredDataSet::getReadCount(), before + 1);

    // The first holder goes; the others keep the set, whole.
    first->destroy();
    EXPECT_EQ(second->getFont(CFontObject::regular), font);
    EXPECT_EQ(font->ascent, 9.5);
    // Looks inside the font after its first holder is gone, since an equal pointer says nothing
    // about the content.
    EXPECT_NE(font->getImage(32), nullptr);

    CObject* is = plain(shared, "shared-is");
    CImageSetObject* a = make<CImageSetObject>(is, "imageset", "a");
    CImageSetObject* b = make<CImageSetObject>(is, "imageset", "b");
    ASSERT_TRUE(setFile(a, "test-embedded/shared-a.is").empty());
    ASSERT_TRUE(setFile(b, "test-embedded/shared-b.is").empty());
    ASSERT_NE(a->getImageSet(), nullptr);
    EXPECT_EQ(a->getImageSet(), b->getImageSet());
    EXPECT_EQ(a->getImageSet()->getImageCount(), 7);
    // Two reads since the start: one for the font block and one for the image-set block, however
    // many names and objects use them.
    EXPECT_EQ(CDeferredDataSet::getReadCount(), before + 2);
    // Another name on b replaces its share only: a's set stays whole.
    CImageSet* kept = a->getImageSet();
    ASSERT_TRUE(setFile(b, saveSet("b-file.is", 2, {})).empty());
    EXPECT_EQ(b->getImageSet()->getImageCount(), 2);
    EXPECT_EQ(a->getImageSet(), kept);
    // Read through the old pointer, to show that the images survived the change on b and not just
    // the address.
    EXPECT_EQ(kept->getImageCount(), 7);
}

// An embedded set that does not read (a broken build) is said once on the console, and the
// object gives no set rather than reading it again on every ask.
TEST_F(EmbeddedResourceObjects, ADamagedEmbeddedSetIsReportedOnceAndGivesNoSet)
{
    static const bool embedded = [] {
        CByteArray bytes = setBytes(4);
        // The cut comes before embedding, so the size stored with the block matches the shortened
        // bytes. The block itself is in order, and the failure comes from the set ending too
        // early.
        const CByteArray damaged(bytes.getData(), bytes.getSize() - 2);
        embed("test-embedded/damaged.is", damaged);
        return true;
    }();
    (void)embedded;

    CImageSetObject* object = make<CImageSetObject>(shared, "imageset", "damaged");
    // Naming the damaged set succeeds, because nothing is read yet. The failure can appear only at
    // the first ask.
    ASSERT_TRUE(setFile(object, "test-embedded/damaged.is").empty());
    const int64_t before = CDeferredDataSet::getReadCount();
    // Has to exist before the first ask, as that is when the report is written.
    test::CRecordingConsole console;
    EXPECT_EQ(object->getImageSet(), nullptr);
    EXPECT_EQ(object->getImageSet(), nullptr);
    // The failed read counts as one, and the second ask must not try again: the object remembers
    // the failure just as it would remember a set.
    EXPECT_EQ(CDeferredDataSet::getReadCount(), before + 1);
    bool named = false;
    // The report has to carry the resource's name, so that the damaged file can be found from the
    // console alone.
    for (const std::string& line : console.lines())
        named = named || line.find("test-embedded/damaged.is") != std::string::npos;
    EXPECT_TRUE(named) << ::testing::PrintToString(console.lines());
}

} // namespace
} // namespace zel
