/*
 * Tests the way of an XML document from text through the compiler to bytes, and from there to an
 * object tree, to template instances or back to text. Bytes reach the loader either as an embedded
 * resource or as a file in a temporary folder, and several tests run both ways and expect the same
 * outcome. Results are compared as text: dump() prints a tree, the object log gives the order of
 * the handler calls, and takeErrorLines() turns an error into lines, with an empty list for
 * success. Fixed samples pin exact trees and messages, while a seeded generator supplies documents
 * along with a model from which the expected dump is computed. The last part damages compiled
 * bytes and expects the structure check and the loader to agree on what they refuse.
 */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "Core/CObject.h"
#include "Core/CResourceMap.h"
#include "Core/CResourceRow.h"
#include "Core/CTemplateRecord.h"
#include "Core/CXMLData.h"
#include "Core/CXMLFormat.h"
#include "support/CObjectTestKit.h"
#include "support/CRecordingConsole.h"
#include "support/ErrorLines.h"
#include "xmlc/CXMLCompiler.h"
#include "xmlc/CXMLDecompiler.h"

namespace zel {

// Built from tests/Core/data/XmlDataSample.xml by the XML compiler and the resource embedding
// tool (see tests/Core/CMakeLists.txt).
extern const CResourceRow testXmlTable[];

namespace {

using test::CProbeObject;
using test::objectLog;
using test::takeErrorLines;
using test::utf8;
using Bytes = std::vector<uint8_t>;
using Strings = std::vector<std::string>;

constexpr const char* kSample = "XmlDataSample.xml";

// The conversion goes through c_str(), so the text ends at its first zero byte. The template names
// passed to createChild take this way.
CString fromZeroTerminatedUtf8(const std::string& text)
{
    CString s;
    s.assignUtf8(text.c_str());
    return s;
}

// Uses EXPECT, since ASSERT cannot be used in a function that returns a value. After a failed
// compile the caller therefore still gets bytes back, and callers that depend on them check for an
// empty result first.
Bytes compileText(const std::string& xml, const char* file = "test.xml")
{
    Bytes out;
    std::string error;
    EXPECT_TRUE(CXMLCompiler::compile(xml, file, out, error)) << error;
    return out;
}

// Registers bytes as an embedded resource. Every block is kept for the whole run: template
// records of loaded trees point into them.
void registerResource(const std::string& name, const Bytes& bytes)
{
    // A deque leaves its elements where they are when it grows at the end, so pointers handed out
    // for earlier resources stay valid. The static lifetime lets them outlast the test that
    // registered them.
    static std::deque<Bytes> blocks;
    // An embedded block is a four-byte length followed by the data, hence the four extra bytes.
    Bytes& block = blocks.emplace_back(4 + bytes.size());
    CXMLFormat::writeU32(block.data(), uint32_t(bytes.size()));
    // The data pointer of an empty vector may be null, which memcpy must not get even for zero
    // bytes. Empty documents do come here, from the "empty" case and from a truncation to size 0.
    if (!bytes.empty())
        std::memcpy(block.data() + 4, bytes.data(), bytes.size());
    // The row with the null pointer closes the table. loadMutated registers the same name over and
    // over and counts on the lookup giving the bytes registered last.
    const CResourceRow rows[] = {{block.data(), name.c_str()}, {nullptr, ""}};
    CResourceMap::loadTable(rows);
}

// Returns a copy without the length prefix, ready to be written to a file or changed. An unknown
// name gives an empty vector.
Bytes embeddedBytes(const char* name)
{
    const CResourceEntry* entry = CResourceMap::find(name);
    if (entry == nullptr)
        return {};
    return Bytes(entry->data(), entry->data() + entry->size());
}

// A folder under the system's temporary folder, removed with its files at the end.
class TempFolder {
public:
    TempFolder()
    {
        // mkdtemp writes the final name over the X characters, so the pattern has to be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/zel-xmldata-XXXXXX";
        const char* made = mkdtemp(pattern);
        path = made != nullptr ? made : "";
    }
    // rmdir removes only an empty folder, so the files have to go first.
    ~TempFolder()
    {
        for (const std::string& f : files)
            std::remove(f.c_str());
        rmdir(path.c_str());
    }
    // Returns the full path, which the tests hand to loadXMLData as the source. The stream is
    // closed when the function returns, so the bytes are complete on disk before the caller loads
    // them.
    std::string write(const std::string& name, const Bytes& bytes)
    {
        const std::string file = path + "/" + name;
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        files.push_back(file);
        return file;
    }

private:
    std::string path;
    std::vector<std::string> files;
};

// One line per object: short name, tag, state, attributes (without "full-name") in name order,
// the template map, the base tag of a template; children indented below.
void dumpObject(const CObject* o, std::string& out, int depth)
{
    // Two spaces of indent for each level: an object two levels below the dumped one starts with
    // four spaces, as in "    inner [test:probe] s4".
    out += std::string(size_t(depth) * 2, ' ') + utf8(o->getShortName()) + " [" + utf8(o->tag) + "] s" +
           std::to_string(o->initState);
    // The value is read back through getAttrString, so the dump shows what the object holds and
    // not whether its handler has run. A target loaded without init therefore lists its attributes
    // while it is still in state 0.
    for (const auto& attr : o->attrs) {
        if (attr.key == "full-name")
            continue;
        out += " " + utf8(attr.key) + "=" + utf8(o->getAttrString(attr.key));
    }
    // The key is the name under which createChild finds the template, the part after the arrow is
    // the object it leads to. Two templates called "button" show up as "button" and "button#1".
    for (const auto& t : o->templates)
        out += " T:" + utf8(t.key) + "->" + (t.value != nullptr ? utf8(t.value->getShortName()) : "null");
    if (o->templateRecord != nullptr)
        out += " base=" + utf8(o->templateRecord->baseTag);
    out += "\n";
    for (int32_t i = 0; i < o->children.getCount(); ++i)
        dumpObject(o->children[i], out, depth + 1);
}

// The dumped object itself stands at depth 0 wherever it is in the tree, so instances and whole
// documents can be compared with text that starts at the left margin.
std::string dump(const CObject* o)
{
    std::string out;
    dumpObject(o, out, 0);
    return out;
}

// Gives each test a fresh tree with the sample registered and one uninitialised target called
// "doc". Tests that need further targets get them from freshTarget.
class XmlData : public test::ObjectTreeTest {
protected:
    void SetUp() override
    {
        // The base class has to run first, because freshTarget puts its probe under the root.
        test::ObjectTreeTest::SetUp();
        CResourceMap::loadTable(testXmlTable);
        doc = freshTarget("doc");
    }

    // A probe object under the root that is not initialised yet, as start-up makes targets.
    CProbeObject* freshTarget(const char* name)
    {
        // The log is emptied after the probe is made, so what a test reads from it afterwards
        // begins with the load.
        CProbeObject* target = probe(root, name);
        objectLog().clear();
        return target;
    }

    test::CRecordingConsole console;
    CProbeObject* doc = nullptr;
};

// --- The hand-written document -------------------------------------------------------------

TEST_F(XmlData, SampleLoadsToTheExpectedTreeAndStopsAtTheFailingElement)
{
    // The sample holds an element that fails on purpose, so this load ends with an error and
    // leaves a partly built tree. The checks below cover the error lines, that tree and the order
    // of the calls.
    const Strings lines = takeErrorLines(loadXMLData(doc, kSample, true));

    // The failing element's error, one pass-on line per enclosing element, then the load's.
    ASSERT_FALSE(lines.empty());
    // The innermost cause comes first. Lines added while the error passes outwards follow it.
    EXPECT_EQ(lines.front(), "Attribute refused.");
    // Keeps the lines that begin with the reader's source path and cuts them at the closing
    // bracket. The number inside the brackets is dropped, so the test does not depend on where the
    // reader's code stands, and ") // doc.holder.bad" remains.
    Strings readerLines;
    for (const std::string& l : lines)
        if (l.rfind("Sources/Core/CXMLNodeReader(", 0) == 0)
            readerLines.push_back(l.substr(l.find(')')));
    EXPECT_EQ(readerLines, (Strings{") // doc.holder.bad", ") // doc.holder", ") // doc"}));
    EXPECT_EQ(lines.back().rfind("Sources/Core/CXMLData(", 0), 0u) << lines.back();

    // "false" and "" never applied, "False" and "0" are; the holder of the failing element is
    // gone with its subtree, the element after it was never made; templates hold no children.
    EXPECT_EQ(dump(doc), "doc [test:probe] s2 a=doc-a T:button->button T:button#1->button#1\n"
                         "  first [test:probe] s4 a=1\n"
                         "    inner [test:probe] s4 a=False b=0 x=\xC3\xBC\xE2\x82\xAC & <tag>\n"
                         "    values [content] s4 colour=#FF8000\n"
                         "  button [template] s4 base=test:probe\n"
                         "  button#1 [template] s4 base=test:other\n"
                         "  first#1 [test:probe] s4 a=again\n");

    // Attributes of an object come before its children, and a child is complete with its subtree
    // before the next one starts. On failure the holder is deinitialised before its child "ok",
    // yet deleted after it. "initChilds doc" is missing because the load never got that far, which
    // is why the dump shows doc in state 2.
    EXPECT_EQ(objectLog(), (Strings{
                               "init doc", "initAttrs doc", "attr a=doc-a @doc",
                               "init doc.first", "initAttrs doc.first", "attr a=1 @doc.first",
                               "init doc.first.inner", "initAttrs doc.first.inner",
                               // queued in document order, run most recent first
                               "attr x=\xC3\xBC\xE2\x82\xAC & <tag> @doc.first.inner",
                               "attr b=0 @doc.first.inner", "attr a=False @doc.first.inner",
                               "initChilds doc.first.inner", "initChilds doc.first",
                               "init doc.first#1", "initAttrs doc.first#1", "attr a=again @doc.first#1",
                               "initChilds doc.first#1",
                               "init doc.holder", "initAttrs doc.holder", "attr a=holder-a @doc.holder",
                               "init doc.holder.ok", "initAttrs doc.holder.ok", "attr a=ok-a @doc.holder.ok",
                               "initChilds doc.holder.ok",
                               "init doc.holder.bad", "initAttrs doc.holder.bad",
                               "deinit doc.holder.bad", "delete doc.holder.bad",
                               "deinit doc.holder", "deinit doc.holder.ok", "delete doc.holder.ok",
                               "delete doc.holder",
                           }));
    // No load line for a failed load, no creation line for "template" and "content".
    EXPECT_TRUE(console.lines().empty()) << console.lines().front();
}

TEST_F(XmlData, SampleTemplatesBuildInstancesFromTheirBodies)
{
    // This load ends with the sample's error too. The lines are dropped because both templates
    // stand before the failing element and stay in the tree.
    takeErrorLines(loadXMLData(doc, kSample, true));
    CObject* first = doc->findChild("button");
    CObject* second = doc->findChild("button#1");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Embedded: the bodies stay in the resource's bytes.
    ASSERT_NE(first->templateRecord, nullptr);
    // inPlace tells whose memory the body is: 1 means that it points into the resource, so the
    // record is usable only as long as those bytes exist. The two bounds below prove it.
    EXPECT_EQ(first->templateRecord->inPlace, 1);
    const CResourceEntry* entry = CResourceMap::find(kSample);
    ASSERT_NE(entry, nullptr);
    EXPECT_GE(first->templateRecord->body, entry->data());
    EXPECT_LT(first->templateRecord->body, entry->data() + entry->size());

    // The plain name finds the first template, the unique name the second.
    objectLog().clear();
    // An instance is built from the template's body and goes through the same order of calls as a
    // loaded element: attributes, then children, then initChilds. Its top object stays at state 3
    // while the objects below it reach 4, so the dumps of instances begin with s3.
    CProbeObject* b1 = nullptr;
    ASSERT_EQ(takeErrorLines(doc->createChild(b1, "button", "b1", true)), Strings{});
    ASSERT_NE(b1, nullptr);
    EXPECT_EQ(dump(b1), "b1 [test:probe] s3 a=from-template T:glyph->glyph\n"
                        "  label [test:probe] s4 x=label-x\n"
                        "  glyph [template] s4 base=content\n");
    EXPECT_EQ(objectLog(), (Strings{"init doc.b1", "initAttrs doc.b1", "attr a=from-template @doc.b1",
                                    "init doc.b1.label", "initAttrs doc.b1.label", "attr x=label-x @doc.b1.label",
                                    "initChilds doc.b1.label", "initChilds doc.b1"}));

    // The second template has the base test:other, so the result fits a pointer of that class. The
    // expected marker=second shows that the body of "button#1" was used and not that of "button".
    test::COtherObject* other = nullptr;
    ASSERT_EQ(takeErrorLines(doc->createChild(other, "button#1", "o1", true)), Strings{});
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(dump(other), "o1 [test:other] s3 marker=second\n");

    // A template inside an instance is a template too, visible from below the instance.
    CObject* g = nullptr;
    ASSERT_EQ(takeErrorLines(b1->createChild(g, "glyph", "g", true)), Strings{});
    ASSERT_NE(g, nullptr);
    // The base of glyph is "content", which has no creator of its own. The instance therefore
    // carries the name asked for, "glyph", as its tag.
    EXPECT_EQ(dump(g), "g [glyph] s3 shape=round\n");
}

TEST_F(XmlData, SampleFromAFileMatchesTheEmbeddedLoadAndKeepsBodyCopies)
{
    takeErrorLines(loadXMLData(doc, kSample, true));
    const std::string embedded = dump(doc);

    TempFolder folder;
    // The file gets the resource's data without its length prefix, so both loads read the same
    // bytes.
    const std::string path = folder.write("sample.bin", embeddedBytes(kSample));
    CProbeObject* fromFile = freshTarget("doc2");
    takeErrorLines(loadXMLData(fromFile, path.c_str(), true));
    std::string loaded = dump(fromFile);
    // The two targets differ only in their names. The dump starts with "doc2", and putting "doc"
    // over those four characters makes the texts comparable.
    loaded.replace(0, 4, "doc");
    EXPECT_EQ(loaded, embedded);

    // The node bytes are gone after the load: the template keeps its own copy of the body.
    CObject* button = fromFile->findChild("button");
    ASSERT_NE(button, nullptr);
    ASSERT_NE(button->templateRecord, nullptr);
    // Here the body must be the record's own copy, since the buffer read from the file does not
    // outlive the load. The instance made below is built from that copy after the load has ended.
    EXPECT_EQ(button->templateRecord->inPlace, 0);
    EXPECT_EQ(button->templateRecord->body, button->templateRecord->bodyCopy.getData());
    CProbeObject* b1 = nullptr;
    ASSERT_EQ(takeErrorLines(fromFile->createChild(b1, "button", "b1", true)), Strings{});
    EXPECT_EQ(dump(b1), "b1 [test:probe] s3 a=from-template T:glyph->glyph\n"
                        "  label [test:probe] s4 x=label-x\n"
                        "  glyph [template] s4 base=content\n");
}

// --- Loading ---------------------------------------------------------------------------------

TEST_F(XmlData, SuccessfulLoadPrintsOneLoadLine)
{
    // The target takes the place of the document element: it receives a="1" itself, and the tag
    // "d" appears nowhere in the dump.
    registerResource("ok.xml", compileText(R"(<d a="1"><test:probe name="p" b="2"/></d>)"));
    ASSERT_EQ(takeErrorLines(loadXMLData(doc, "ok.xml", true)), Strings{});
    EXPECT_EQ(dump(doc), "doc [test:probe] s4 a=1\n  p [test:probe] s4 b=2\n");
    const Strings printed = console.lines();
    ASSERT_EQ(printed.size(), 1u);
    // The measured times change from run to run, so only the fixed parts of the line are compared:
    // its start, the separator and its end. The last nine characters are " s // doc".
    EXPECT_EQ(printed[0].rfind("loadXMLData \"ok.xml\" init time: ", 0), 0u) << printed[0];
    EXPECT_NE(printed[0].find(" s @ "), std::string::npos);
    EXPECT_EQ(printed[0].substr(printed[0].size() - 9), " s // doc");

    // A root has no full name: the plain line.
    console.clear();
    // A root made by hand stands outside the fixture's tree. Without a full name the line ends
    // after the unit, with no "// doc" part.
    CObject* plainRoot = new CObject;
    plainRoot->initRoot(nullptr);
    ASSERT_EQ(takeErrorLines(loadXMLData(plainRoot, "ok.xml", true)), Strings{});
    plainRoot->destroy();
    ASSERT_EQ(console.lines().size(), 1u);
    EXPECT_EQ(console.lines()[0].substr(console.lines()[0].size() - 2), " s");
}

TEST_F(XmlData, WithoutInitTheTargetKeepsItsHandlersPendingButChildrenAreComplete)
{
    registerResource("noinit.xml",
                     compileText(R"(<d a="1" x="2"><test:probe name="c" a="3"><content name="v"/></test:probe></d>)"));
    // With false as the last argument the target stays in state 0. Its attribute values are stored
    // but their handlers wait, and the log therefore names only the child. The child is
    // initialised to the end all the same.
    ASSERT_EQ(takeErrorLines(loadXMLData(doc, "noinit.xml", false)), Strings{});
    EXPECT_EQ(objectLog(), (Strings{"init doc.c", "initAttrs doc.c", "attr a=3 @doc.c", "initChilds doc.c"}));
    EXPECT_EQ(doc->initState, CObject::kStateMade);
    EXPECT_NE(doc->pendingHandlers, nullptr);
    EXPECT_EQ(dump(doc), "doc [test:probe] s0 a=1 x=2\n  c [test:probe] s4 a=3\n    v [content] s4\n");

    objectLog().clear();
    // The caller finishes the target later. The waiting handlers then run most recent first, so x
    // comes before a although the document has a first.
    ASSERT_EQ(takeErrorLines(doc->initAttrs()), Strings{});
    EXPECT_EQ(objectLog(), (Strings{"initAttrs doc", "attr x=2 @doc", "attr a=1 @doc"}));
}

TEST_F(XmlData, MissingResourceIsAnErrorAndBuildsNothing)
{
    // A name that is neither a resource nor a file fails before the target is touched: the log
    // stays empty and no child is made.
    const Strings lines = takeErrorLines(loadXMLData(doc, "no-such-document.xml", true));
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.front().find("no-such-document.xml"), std::string::npos) << lines.front();
    EXPECT_EQ(doc->children.getCount(), 0);
    EXPECT_TRUE(objectLog().empty());
}

TEST_F(XmlData, DocumentsNestedToTheDepthLimitLoadAndDeeperOnesAreRefused)
{
    // Builds one chain of elements. The document element "d" is not counted in levels, so
    // nested(2) gives d with two content elements inside each other.
    auto nested = [](uint32_t levels) {
        std::string xml = "<d>";
        for (uint32_t i = 0; i < levels; ++i)
            xml += "<content>";
        for (uint32_t i = 0; i < levels; ++i)
            xml += "</content>";
        return xml + "</d>";
    };
    registerResource("deep.xml", compileText(nested(CXMLFormat::kMaxDepth)));
    ASSERT_EQ(takeErrorLines(loadXMLData(doc, "deep.xml", true)), Strings{});
    uint32_t depth = 0;
    // Follows the chain down as long as there is exactly one child. The count must equal the
    // limit, which shows that no level was dropped on the way.
    for (CObject* o = doc; o->children.getCount() == 1; o = o->children[0])
        ++depth;
    EXPECT_EQ(depth, CXMLFormat::kMaxDepth);

    Bytes out;
    std::string error;
    // One level more is stopped by the compiler, so such a document never becomes bytes. The whole
    // text stands on one line, hence the ":1:" in the message.
    EXPECT_FALSE(CXMLCompiler::compile(nested(CXMLFormat::kMaxDepth + 1), "deep.xml", out, error));
    EXPECT_EQ(error.rfind("deep.xml:1: elements nested more than", 0), 0u) << error;
}

// --- Random documents: compiling and loading are a round trip -------------------------------

struct Element {
    // The model of one XML element. writeXml turns it into text and expectObject into the dump
    // that loading this text must give, so both have to read its fields the same way.
    std::string tag;
    // Stays empty for the document element, for which writeXml writes no name. The compiler
    // refuses one there.
    std::string name;
    std::string base; // templates only
    // In document order and with no key twice, since XML forbids a repeated attribute.
    std::vector<std::pair<std::string, std::string>> attrs;
    std::vector<Element> children;
    bool isTemplate() const { return tag == "template"; }
};

// Makes random documents that are valid by construction, so a compile or load error always means a
// failed test. A seed repeats its document with the same standard library; distributions and
// shuffle may give other results with another one.
class Generator {
public:
    explicit Generator(uint32_t seed) : rng(seed) {}

    Element document()
    {
        Element root;
        root.tag = "d";
        fill(root, 0);
        return root;
    }

private:
    // Gives 0 to n - 1. n must be at least 1, because 0 - 1 wraps around to the largest value.
    uint32_t pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng); }

    std::string value()
    {
        // One value in three comes from this list, which mixes the two that loading leaves out, ""
        // and "false", with close relatives that it must apply, such as "False" and "0".
        static const char* const fixed[] = {"", "false", "False", "0", "1", "true", "-2.5"};
        if (pick(3) == 0)
            return fixed[pick(7)];
        // Whole characters and not single bytes, so that a value stays valid UTF-8 however the
        // pieces are joined. They cover markup characters, whitespace and sequences of two, three
        // and four bytes. The count in pick(18) must follow the list.
        static const char* const pieces[] = {"a", "Z", "9", " ", "&", "<", ">", "\"", "'", "\t", "\n",
                                             "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9D\x84\x9E", "#", ".", "=", "/"};
        std::string s;
        for (uint32_t n = 1 + pick(12); n > 0; --n)
            s += pieces[pick(18)];
        return s;
    }

    // Fills attributes first and then children, calling itself for each child. Templates are
    // filled in the same way, and what they get becomes their body.
    void fill(Element& e, int depth)
    {
        static const char* const attrNames[] = {"a", "b", "x", "k1", "k2", "colour", "size"};
        std::vector<std::string> names(std::begin(attrNames), std::end(attrNames));
        std::shuffle(names.begin(), names.end(), rng);
        // n runs from at most 4 down to 1 and picks entries of the shuffled list, so an element
        // gets up to four attributes with different names.
        for (uint32_t n = pick(5); n > 0; --n)
            e.attrs.emplace_back(names[n], value());
        // Ends the recursion: elements four levels below the document element have attributes but
        // no children.
        if (depth >= 4)
            return;
        static const char* const tags[] = {"test:probe", "content", "test:other"};
        // Up to five children below the document element and up to three further down, which keeps
        // the documents small.
        for (uint32_t i = 0, n = pick(depth == 0 ? 6 : 4); i < n; ++i) {
            Element child;
            // The index makes the name unique among its siblings. The model can then expect names
            // as written, without the "#1" that a repeated name receives. One name in four ends in
            // a character beyond ASCII.
            child.name = "n" + std::to_string(i) + (pick(4) == 0 ? "\xC3\xA9" : "");
            if (pick(6) == 0) {
                child.tag = "template";
                child.base = tags[pick(3)];
            } else {
                child.tag = tags[pick(3)];
            }
            fill(child, depth + 1);
            e.children.push_back(std::move(child));
        }
    }

    std::mt19937 rng;
};

// Makes a value fit between double quotes. Tab and newline have to be written as references,
// because an XML parser turns the raw characters in an attribute into spaces. ">" and the
// apostrophe may stand as they are.
std::string escaped(const std::string& s)
{
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '"': out += "&quot;"; break;
        case '\t': out += "&#9;"; break;
        case '\n': out += "&#10;"; break;
        // Bytes of longer UTF-8 sequences pass through one by one and stay together in the output.
        default: out += c;
        }
    }
    return out;
}

// Writes the element and its subtree. The line breaks between elements are whitespace that the
// compiler accepts, whereas it refuses other text content.
void writeXml(const Element& e, std::string& out, bool isRoot)
{
    out += "<" + e.tag;
    if (!isRoot)
        out += " name=\"" + escaped(e.name) + "\"";
    if (e.isTemplate())
        out += " class=\"" + e.base + "\"";
    for (const auto& [k, v] : e.attrs)
        out += " " + k + "=\"" + escaped(v) + "\"";
    out += ">\n";
    for (const Element& c : e.children)
        writeXml(c, out, false);
    out += "</" + e.tag + ">\n";
}

// Tells which of the generator's tags have a class of their own. "content" does not, so an
// instance of a template based on it gets the template's name as its tag.
bool hasCreator(const std::string& tag)
{
    return tag == "test:probe" || tag == "test:other";
}

// What dump() shows for an element loaded from a document (state 4), or made from a template
// (the top at state 3, its tag the base tag when the base has a creator, else the name asked for).
void expectObject(const Element& e, const std::string& shownName, const std::string& shownTag, int state,
                  std::string& out, int depth)
{
    out += std::string(size_t(depth) * 2, ' ') + shownName + " [" + shownTag + "] s" + std::to_string(state);
    // In a loaded tree a template shows only its base. Its attributes and children lie in the
    // record's body and not in objects, so nothing below it is printed.
    if (e.isTemplate() && state == 4) {
        out += " base=" + e.base + "\n";
        return;
    }
    // The map sorts by key, as dump() prints attributes in name order, while the model has them in
    // document order. With x=1, a=false and b=2 the expected text is " b=2 x=1".
    std::map<std::string, std::string> attrs;
    for (const auto& [k, v] : e.attrs)
        if (!v.empty() && v != "false")
            attrs[k] = v;
    for (const auto& [k, v] : attrs)
        out += " " + k + "=" + v;
    // The parent lists its templates on its own line, before the line break. They appear again
    // below it as children. Key and name are the same here because the generator repeats no name
    // among siblings.
    for (const Element& c : e.children)
        if (c.isTemplate())
            out += " T:" + c.name + "->" + c.name;
    out += "\n";
    // Children are expected in state 4 even below an instance whose top is in state 3.
    for (const Element& c : e.children)
        expectObject(c, c.name, c.tag, 4, out, depth + 1);
}

// Makes an instance of every template directly below the element at o and compares it.
void checkInstances(const Element& e, CObject* o, const char* label)
{
    int k = 0;
    for (const Element& c : e.children) {
        if (!c.isTemplate())
            continue;
        const std::string instanceName = "inst" + std::to_string(k++);
        CObject* instance = nullptr;
        ASSERT_EQ(takeErrorLines(o->createChild(instance, fromZeroTerminatedUtf8(c.name), fromZeroTerminatedUtf8(instanceName), true)), Strings{})
            << label;
        ASSERT_NE(instance, nullptr);
        // The copy gets the tag of the instance in place of "template". expectObject then treats
        // it as an ordinary element and prints the attributes and children of the body, which it
        // would leave out for a template.
        Element body = c;
        body.tag = hasCreator(c.base) ? c.base : c.name;
        std::string expected;
        expectObject(body, instanceName, body.tag, 3, expected, 0);
        EXPECT_EQ(dump(instance), expected) << label;
        // Removed before the next instance is made, so that the instances do not pile up in the
        // target.
        instance->destroy();
    }
}

TEST_F(XmlData, RandomDocumentsCompileLoadAndDecompileAsRoundTrips)
{
    doc->destroy(); // each round makes its own "doc"
    doc = nullptr;
    TempFolder folder;
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        // The same model serves the whole round: it produces the text and the expected dumps for
        // both ways of loading.
        const Element model = Generator(seed).document();
        std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
        writeXml(model, xml, true);
        const Bytes compiled = compileText(xml);
        ASSERT_FALSE(compiled.empty()) << xml;
        const std::string label = "seed " + std::to_string(seed);

        std::string expected;
        // The loaded object is a probe, whatever tag the document element has. Only the tag
        // changes in this copy; attributes and children are those of the model.
        Element top = model;
        top.tag = "test:probe";
        expectObject(top, "doc", "test:probe", 4, expected, 0);

        // In place.
        const std::string name = "random-" + std::to_string(seed) + ".xml";
        // The seed is part of the name, so a round cannot find the document of another one.
        registerResource(name, compiled);
        CProbeObject* embedded = freshTarget("doc");
        ASSERT_EQ(takeErrorLines(loadXMLData(embedded, name.c_str(), true)), Strings{}) << label;
        EXPECT_EQ(dump(embedded), expected) << label;
        checkInstances(model, embedded, label.c_str());
        // Frees the name "doc" for the target of the file load, whose dump is compared with the
        // same expected text.
        embedded->destroy();

        // From a file.
        CProbeObject* fromFile = freshTarget("doc");
        const std::string path = folder.write(name, compiled);
        ASSERT_EQ(takeErrorLines(loadXMLData(fromFile, path.c_str(), true)), Strings{}) << label;
        EXPECT_EQ(dump(fromFile), expected) << label;
        // The instances are made after the load has returned, so they come from the body copies
        // that a file load keeps.
        checkInstances(model, fromFile, label.c_str());
        fromFile->destroy();

        // Back to text and compiled again: the same bytes.
        std::string text;
        std::string error;
        ASSERT_TRUE(CXMLDecompiler::decompile(compiled.data(), compiled.size(), text, error)) << error;
        // The bytes are compared and not the text, because one document can be written in several
        // ways, for example with other line breaks.
        EXPECT_EQ(compileText(text), compiled) << label << "\n" << text;
    }
}

// --- The decompiler ----------------------------------------------------------------------------

// Compiled, decompiled and compiled again: the same bytes.
void expectRoundTrip(const std::string& xml, const std::string& label)
{
    // The label is passed as the file name too, so a compile error names the document it belongs
    // to.
    const Bytes compiled = compileText(xml, label.c_str());
    ASSERT_FALSE(compiled.empty()) << label;
    std::string text;
    std::string error;
    ASSERT_TRUE(CXMLDecompiler::decompile(compiled.data(), compiled.size(), text, error)) << label << ": " << error;
    EXPECT_EQ(compileText(text, label.c_str()), compiled) << label << "\n" << text;
}

TEST(XmlDecompiler, ProductAndTestDocumentsRoundTrip)
{
    int documents = 0;
    for (const char* folder : {"/product", "/tests/Core/data"}) {
        const std::string path = std::string(ZEL_SOURCE_DIR) + folder;
        // Looks only at the files directly in the folder, not in folders below it.
        for (const auto& entry : std::filesystem::directory_iterator(path)) {
            if (entry.path().extension() != ".xml")
                continue;
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            expectRoundTrip(xml, entry.path().string());
            ++documents;
        }
    }
    // Without a lower bound the test would pass even if the folders held no XML files and nothing
    // had been checked.
    EXPECT_GE(documents, 4);
}

TEST(XmlDecompiler, HandMadeDocumentsRoundTrip)
{
    // None of these has an XML declaration, and XML reads such a text as UTF-8.
    const char* const documents[] = {
        // Names and values beyond ASCII, as XML allows them.
        "<d caf\xC3\xA9=\"\xE2\x82\xAC \xF0\x9D\x84\x9E\"><x:na\xC3\xAFve-1.\xC2\xB7 name=\"\xC3\xB1\"/></d>",
        // Characters written as references, and markup characters in values.
        "<d a=\"tab&#9;nl&#10;cr&#13;\" b=\"&lt;&amp;&gt;&quot;'\"><t name=\"\" c=\"\x7F\"/></d>",
        // Templates with bodies, nested, and empty strings.
        "<d><template name=\"tp\" class=\"t\" v=\"\"><t><u name=\"in\"/></t></template><t name=\"tp\"/></d>",
    };
    for (const char* xml : documents)
        expectRoundTrip(xml, xml);
}

// Replaces the pool string `from` by `to` of the same length in a compiled document.
void patchString(Bytes& compiled, const std::string& from, const std::string& to)
{
    // The strings after the patched one are found through stored offsets, so a different length
    // would shift them and damage the structure instead of the text alone.
    ASSERT_EQ(from.size(), to.size());
    // The zero bytes on both sides make the search match a whole string: looking for "vv" does not
    // stop inside "vvv".
    const std::string needle = std::string(1, '\0') + from + std::string(1, '\0');
    const auto at = std::search(compiled.begin(), compiled.end(), needle.begin(), needle.end());
    ASSERT_NE(at, compiled.end()) << from;
    // Skips the zero byte in front, which belongs to the entry before.
    std::copy(to.begin(), to.end(), at + 1);
}

TEST(XmlDecompiler, RefusesWhatTheTextFormCannotExpress)
{
    struct Case {
        const char* from;
        const char* to;
        const char* error;
    };
    // Each case swaps one pool string for another, so the document stays structurally intact and
    // only its text is at fault. The byte number in a message is counted from 0: in "n\xE2" the
    // incomplete sequence starts at byte 1. For a tag or an attribute name the message reports a
    // bad name even where the bytes are not valid UTF-8.
    const Case cases[] = {
        {"vv", "\xFF\xFE", "attribute \"aa\" is not valid UTF-8 (byte 0)"},
        {"vv", "\xC0\xAF", "attribute \"aa\" is not valid UTF-8 (byte 0)"},      // overlong "/"
        {"vvv", "\xED\xA0\x80", "attribute \"bb\" is not valid UTF-8 (byte 0)"}, // a surrogate
        {"vvv", "\xEF\xBF\xBE", "attribute \"bb\" holds a character XML does not allow"}, // U+FFFE
        {"vv", "v\x01", "attribute \"aa\" holds a character XML does not allow"},
        {"nn", "n\xE2", "attribute \"name\" is not valid UTF-8 (byte 1)"},
        {"tt", "\xC3\x97", "tag \"\xC3\x97\" is no XML name"},                  // U+00D7
        {"tt", "1t", "tag \"1t\" is no XML name"},
        {"tt", "t\xFF", "tag \"t\xFF\" is no XML name"},
        {"aa", "a ", "attribute name \"a \" is no XML name"},
        {"bb", "\xCD\xBE", "attribute name \"\xCD\xBE\" is no XML name"},           // U+037E
    };
    const Bytes good = compileText("<d aa=\"vv\" bb=\"vvv\"><tt name=\"nn\"/></d>");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to);
        Bytes bad = good;
        patchString(bad, c.from, c.to);
        // The old content must be gone afterwards, which shows that a refusal leaves no partial
        // text behind.
        std::string text = "left over";
        std::string error;
        EXPECT_FALSE(CXMLDecompiler::decompile(bad.data(), bad.size(), text, error));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(text, "");
    }

    // A valid document whose string pool is not in the compiler's order: the document node's
    // one attribute takes its key and value the other way round (bb="aa").
    Bytes reordered = compileText("<d aa=\"bb\"/>");
    // Steps over the header, the pool, whose size is stored at byte 4, and the node's own tag.
    // From there come the flag byte, the two-byte attribute count and, from node + 3, the indices
    // of key and value with two bytes each.
    uint8_t* node = reordered.data() + CXMLFormat::kHeaderSize + CXMLFormat::readU32(reordered.data() + 4)
                    + CXMLFormat::kOwnTagSize;
    ASSERT_EQ(node[0], CXMLFormat::kPlainNode);
    ASSERT_EQ(CXMLFormat::readU16(node + 1), 1u);
    // Exchanges key and value index. The text form would be bb="aa", and compiling that puts "bb"
    // into the pool before "aa", so the bytes differ.
    std::swap_ranges(node + 3, node + 5, node + 5);
    // Confirms that the structure is still valid, so the refusal below can only come from the
    // comparison after compiling again.
    ASSERT_TRUE(CXMLFormat::checkDocument(reordered.data(), reordered.size()).ok());
    std::string text;
    std::string error;
    EXPECT_FALSE(CXMLDecompiler::decompile(reordered.data(), reordered.size(), text, error));
    EXPECT_EQ(error, "the text form cannot express this document: compiling it again gives other bytes");
}

// --- The compiled form -----------------------------------------------------------------------

TEST_F(XmlData, CompiledPoolHoldsEachStringOnceInOrderOfFirstUse)
{
    const Bytes b =
        compileText(R"(<d a="v"><t name="a" v="x"/><template name="tp" class="t" v="y"><t/></template></d>)");
    ASSERT_GE(b.size(), 8u);
    // The header is the number of strings and the pool size in bytes. The pool begins with a table
    // of four-byte offsets, counted from the start of the pool.
    const uint32_t n = CXMLFormat::readU32(b.data());
    const uint32_t s = CXMLFormat::readU32(b.data() + 4);
    const uint8_t* pool = b.data() + 8;
    Strings strings;
    // The first string lies right behind the table. With the eight strings expected here that is
    // 32; the empty string takes one byte, so "a" is at 33, "v" at 35 and "t" at 37, and the pool
    // ends at 55.
    uint32_t expectedOffset = n * 4;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t offset = CXMLFormat::readU32(pool + i * 4);
        EXPECT_EQ(offset, expectedOffset); // ascending, no gaps
        strings.emplace_back(reinterpret_cast<const char*>(pool + offset));
        expectedOffset += uint32_t(strings.back().size()) + 1;
    }
    EXPECT_EQ(expectedOffset, s); // the last string ends the pool
    // document attribute, child tag and name, its attribute, the template's tag, name and
    // class, its body
    EXPECT_EQ(strings, (Strings{"", "a", "v", "t", "x", "template", "tp", "y"}));
    // Index 0 is the empty string: the tag "d" of the document element is not stored, which fits
    // the pool listing above.
    EXPECT_EQ(CXMLFormat::readU32(pool + s), 0u); // the document node's own tag
    const CXMLFormat::Check check = CXMLFormat::checkDocument(b.data(), b.size());
    EXPECT_TRUE(check.ok()) << CXMLFormat::describe(check.fault);
}

TEST_F(XmlData, CompilerRefusesWhatCannotBeLoadedWithFileAndLine)
{
    struct Case {
        std::string xml;
        const char* expected; // prefix of the error
    };
    // The loop includes kMaxCount itself and so writes one attribute more than the limit. Their
    // names differ, since a repeated one would fail for another reason.
    std::string manyAttributes = "<d>\n<content";
    for (uint32_t i = 0; i <= CXMLFormat::kMaxCount; ++i)
        manyAttributes += " a" + std::to_string(i) + "=\"\"";
    manyAttributes += "/></d>";
    std::string manyChildren = "<d>\n<content>";
    for (uint32_t i = 0; i <= CXMLFormat::kMaxCount; ++i)
        manyChildren += "<c/>";
    manyChildren += "</content></d>";
    std::string manyStrings = "<d>";
    for (int half = 0; half < 2; ++half) {
        manyStrings += "\n<content>";
        for (uint32_t i = 0; i < CXMLFormat::kMaxStrings / 2; ++i)
            manyStrings += "<c name=\"" + std::to_string(half) + "-" + std::to_string(i) + "\"/>";
        manyStrings += "</content>";
    }
    manyStrings += "</d>";

    const Case cases[] = {
        {"<d>\n<a>\n</b></d>", "bad.xml:3: mismatched tag"},
        {"<d>\n<content name=\"v\">text</content></d>", "bad.xml:2: text content is not allowed"},
        {"<d>\n\n<template name=\"t\"/></d>", "bad.xml:3: <template name=\"t\"> needs a \"class\""},
        {"<d>\n<template class=\"x\"/></d>", "bad.xml:2: <template> needs a \"name\""},
        {"<d name=\"n\"/>", "bad.xml:1: the document element has no name"},
        {"", "bad.xml:1: no element found"},
        {"<d>&#0;</d>", "bad.xml:1: reference to invalid character number"},
        {manyAttributes, "bad.xml:2: more than 65535 attributes on <content>"},
        {manyChildren, "bad.xml:2: more than 65535 children in <content>"},
        {manyStrings, "bad.xml:3: more than 65536 different strings"},
    };
    for (const Case& c : cases) {
        // Filled in advance, so that the empty result below proves that the compiler clears the
        // output when it fails.
        Bytes out{1, 2, 3};
        std::string error;
        EXPECT_FALSE(CXMLCompiler::compile(c.xml, "bad.xml", out, error)) << c.expected;
        // Only the start is compared, so a message may go on with further detail.
        EXPECT_EQ(error.rfind(c.expected, 0), 0u) << error;
        EXPECT_TRUE(out.empty());
    }
}

// --- Malformed compiled documents ------------------------------------------------------------

// A compiled document with a template followed by a sibling, and where its fields lie.
struct Layout {
    // The positions below are byte offsets into these bytes and hold only as long as nothing is
    // inserted or removed in front of them.
    Bytes bytes;
    // Number of strings in the pool, and so the first string index that is out of range.
    uint32_t n = 0;
    // Size of the pool in bytes, offset table included.
    uint32_t s = 0;
    size_t nodes = 0;        // the document node's own tag index
    size_t templateFlag = 0; // the template's flag byte
    // Position of the four-byte length field, not the length itself.
    size_t bodyLength = 0;
    size_t afterBody = 0; // the next child record
};

Layout sampleLayout()
{
    Layout l;
    l.bytes = compileText(R"(<d a="v"><template name="t" class="content" k="w"><content name="c"/></template>)"
                          R"(<content name="after"/></d>)");
    l.n = CXMLFormat::readU32(l.bytes.data());
    l.s = CXMLFormat::readU32(l.bytes.data() + 4);
    l.nodes = 8 + l.s;
    // own tag, flag, A = 1, one pair, C = 2, tag and name of the template
    l.templateFlag = l.nodes + 4 + 1 + 2 + 4 + 2 + 4;
    // The flag byte and the two-byte index of the base tag come first, so the length field lies
    // three bytes after the flag.
    l.bodyLength = l.templateFlag + 3;
    // The body starts behind its four-byte length. Adding the stored length leads to the sibling
    // after the template.
    l.afterBody = l.bodyLength + 4 + CXMLFormat::readU32(l.bytes.data() + l.bodyLength);
    return l;
}

TEST_F(XmlData, MalformedDocumentsAreRefusedWithTheirFault)
{
    using Fault = CXMLFormat::Fault;
    const Layout base = sampleLayout();
    // The positions are worked out by hand, so this and the next check make sure that they fit the
    // compiler's output before any case relies on them.
    ASSERT_EQ(base.bytes[base.templateFlag], CXMLFormat::kDeferredNode);
    // The last child is its tag and name index (4), the flag (1) and two counts of zero (2 + 2),
    // nine bytes in all.
    ASSERT_EQ(base.afterBody + 4 + 1 + 2 + 2, base.bytes.size()); // the last child: an empty plain node

    auto put32 = [](Bytes& b, size_t at, uint32_t v) { CXMLFormat::writeU32(b.data() + at, v); };
    auto put16 = [](Bytes& b, size_t at, uint16_t v) { CXMLFormat::writeU16(b.data() + at, v); };
    struct Case {
        const char* what;
        std::function<void(Bytes&)> edit;
        Fault fault;
    };
    const uint32_t n = base.n;
    const uint32_t s = base.s;
    // The edits sit right at the limits. Offset n * 4 - 1 is the last byte of the offset table,
    // one below the first place a string may start, and s / 4 + 1 entries need more room than the
    // pool has. Byte 8 + 4 is the table entry of the second string. In front of the template's
    // flag lie its name (-2), its tag (-4) and the child count of the parent (-6). At bodyLength +
    // 8, behind the length and the body's own tag, is the flag of the body node.
    const Case cases[] = {
        {"empty", [](Bytes& b) { b.clear(); }, Fault::truncated},
        {"header cut", [](Bytes& b) { b.resize(7); }, Fault::truncated},
        {"pool beyond the end", [&](Bytes& b) { put32(b, 4, uint32_t(b.size())); }, Fault::truncated},
        {"pool above 2 GB", [&](Bytes& b) { put32(b, 4, 0x80000000u); }, Fault::truncated},
        {"more strings than indices", [&](Bytes& b) { put32(b, 0, CXMLFormat::kMaxStrings + 1); }, Fault::stringCount},
        {"offset table beyond the pool", [&](Bytes& b) { put32(b, 0, s / 4 + 1); }, Fault::stringCount},
        {"offset into the table", [&](Bytes& b) { put32(b, 8 + 4, n * 4 - 1); }, Fault::stringOffset},
        {"offset at the pool's end", [&](Bytes& b) { put32(b, 8 + 4, s); }, Fault::stringOffset},
        {"negative offset", [&](Bytes& b) { put32(b, 8 + 4, 0xFFFFFFF0u); }, Fault::stringOffset},
        {"last string unterminated", [&](Bytes& b) { b[8 + s - 1] = 'z'; }, Fault::unterminatedString},
        {"own tag index", [&](Bytes& b) { put32(b, base.nodes, n); }, Fault::stringIndex},
        {"attribute value index", [&](Bytes& b) { put16(b, base.nodes + 4 + 1 + 2 + 2, uint16_t(n)); },
         Fault::stringIndex},
        {"child tag index", [&](Bytes& b) { put16(b, base.templateFlag - 4, 0xFFFF); }, Fault::stringIndex},
        {"base tag index", [&](Bytes& b) { put16(b, base.templateFlag + 1, uint16_t(n)); }, Fault::stringIndex},
        {"body one byte longer",
         [&](Bytes& b) { put32(b, base.bodyLength, CXMLFormat::readU32(b.data() + base.bodyLength) + 1); },
         Fault::bodyLength},
        {"body one byte shorter",
         [&](Bytes& b) { put32(b, base.bodyLength, CXMLFormat::readU32(b.data() + base.bodyLength) - 1); },
         Fault::bodyLength},
        {"body beyond the end", [&](Bytes& b) { put32(b, base.bodyLength, 0x7FFFFFF0u); }, Fault::truncated},
        {"body length above 2 GB", [&](Bytes& b) { put32(b, base.bodyLength, 0xFFFFFFFFu); }, Fault::tooLarge},
        {"deferred body", [&](Bytes& b) { b[base.bodyLength + 8] = 1; }, Fault::bodyNotPlain},
        {"more children than present", [&](Bytes& b) { put16(b, base.templateFlag - 6, 3); }, Fault::truncated},
        {"trailing byte", [](Bytes& b) { b.push_back(0); }, Fault::trailingBytes},
        {"last byte cut", [](Bytes& b) { b.pop_back(); }, Fault::truncated},
    };

    TempFolder folder;
    int k = 0;
    for (const Case& c : cases) {
        // Each case starts again from the intact document, so the edits do not add up.
        Bytes bytes = base.bytes;
        c.edit(bytes);
        const CXMLFormat::Check check = CXMLFormat::checkDocument(bytes.data(), bytes.size());
        EXPECT_EQ(check.fault, c.fault) << c.what << ": " << CXMLFormat::describe(check.fault);

        const std::string name = "malformed-" + std::to_string(k++) + ".xml";
        registerResource(name, bytes);
        const std::string path = folder.write(name, bytes);
        // The loader has to refuse the document both in place and from a file, with the same fault
        // in its message.
        for (const std::string& source : {name, path}) {
            CProbeObject* target = freshTarget("m");
            const Strings lines = takeErrorLines(loadXMLData(target, source.c_str(), true));
            ASSERT_FALSE(lines.empty()) << c.what << " via " << source;
            // Below eight bytes there is not even a complete header. For those documents the test
            // asks for an error but leaves its wording open.
            if (bytes.size() >= 8) {
                EXPECT_NE(lines.front().find(CXMLFormat::describe(c.fault)), std::string::npos)
                    << c.what << " via " << source << ": " << lines.front();
            }
            // State 0, no attributes and no children: the structure is checked before the target
            // is changed.
            EXPECT_EQ(dump(target), "m [test:probe] s0\n") << c.what << " via " << source;
            target->destroy();
        }
    }
}

// Loads bytes in place and from a file: a document that fails the check builds nothing, one that
// passes may load or fail on its content, and neither may crash.
void loadMutated(CObject* rootObject, const Bytes& bytes, const std::string& name,
                 const std::string* path, int& refused)
{
    // Decided before loading, as the measure for the loader: what the check refuses has to give an
    // error there as well.
    const bool valid = CXMLFormat::checkDocument(bytes.data(), bytes.size()).ok();
    registerResource(name, bytes);
    std::vector<std::string> sources{name};
    if (path != nullptr)
        sources.push_back(*path);
    for (const std::string& source : sources) {
        CObject* target = nullptr;
        CError* e = rootObject->addChild(target, "test:probe", "m", false);
        ASSERT_EQ(e, nullptr);
        const Strings lines = takeErrorLines(loadXMLData(target, source.c_str(), true));
        if (!valid) {
            ASSERT_FALSE(lines.empty()) << source;
            EXPECT_EQ(target->children.getCount(), 0) << source;
            // Counts sources and not documents, so a refused document that is loaded from a file
            // as well adds two.
            ++refused;
        } else if (lines.empty()) {
            // Templates of a changed document still build without touching foreign bytes.
            std::vector<std::string> templateNames;
            // The names are collected first, because making instances changes the target while the
            // loop runs.
            for (const auto& t : target->templates)
                templateNames.push_back(utf8(t.key));
            for (const std::string& t : templateNames) {
                CObject* instance = nullptr;
                // An instance may fail here, as the changed body can hold refused content. The
                // error is taken and dropped; what counts is that the call returns.
                takeErrorLines(target->createChild(instance, fromZeroTerminatedUtf8(t), "i", true));
            }
        }
        // Takes the instances with it and frees the name "m" for the next source.
        target->destroy();
    }
}

TEST_F(XmlData, TruncatedAndMutatedDocumentsAreRefusedWithoutHarm)
{
    // Fixed seeds here and for the edits make a failing run repeatable.
    Generator generator(4242);
    std::string xml;
    writeXml(generator.document(), xml, true);
    const Bytes documents[] = {embeddedBytes(kSample), sampleLayout().bytes, compileText(xml)};
    TempFolder folder;
    std::mt19937 rng(20240611);
    // n must not be 0, which is why the edits below stop once the bytes have run out.
    auto pick = [&](size_t n) { return size_t(std::uniform_int_distribution<size_t>(0, n - 1)(rng)); };
    int refused = 0;
    int loads = 0;

    for (const Bytes& original : documents) {
        ASSERT_FALSE(original.empty());
        // Truncations at regular steps.
        for (size_t size = 0; size < original.size(); size += 1 + original.size() / 500) {
            // No proper prefix may pass the check, the empty one included. The step grows with the
            // size: a document of 1200 bytes is cut at every third byte, which gives 400 cuts,
            // while one below 500 bytes is cut at each length.
            Bytes cut(original.begin(), original.begin() + std::ptrdiff_t(size));
            EXPECT_FALSE(CXMLFormat::checkDocument(cut.data(), cut.size()).ok()) << size;
            loadMutated(root, cut, "cut.xml", nullptr, refused);
            ++loads;
        }
        // Seeded mutations; a few through the file path.
        for (int i = 0; i < 1200; ++i) {
            Bytes b = original;
            // Up to three edits to one copy, so that damage in one place can meet damage in
            // another.
            const int edits = 1 + int(pick(3));
            for (int j = 0; j < edits; ++j) {
                const size_t at = pick(b.size());
                // The choices are one flipped bit, a random byte, a byte of zeros or ones, a
                // number at a typical limit, an inserted byte and a removed byte. The last two
                // shift what follows, so counts and lengths no longer fit.
                switch (pick(6)) {
                case 0: b[at] ^= uint8_t(1u << pick(8)); break;
                case 1: b[at] = uint8_t(pick(256)); break;
                case 2: b[at] = pick(2) ? 0x00 : 0xFF; break;
                case 3: {
                    // Near the end of the data only the low 16 bits are written: 0x7FFFFFFF
                    // becomes 0xFFFF, and 0x10000 becomes 0. On the last byte there is no room for
                    // either width and nothing changes.
                    static const uint32_t values[] = {0,      1,          2,           0xFF,       0xFFFF,
                                                      0x10000, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu};
                    if (at + 4 <= b.size())
                        CXMLFormat::writeU32(b.data() + at, values[pick(9)]);
                    else if (at + 2 <= b.size())
                        CXMLFormat::writeU16(b.data() + at, uint16_t(values[pick(9)]));
                    break;
                }
                case 4: b.insert(b.begin() + std::ptrdiff_t(at), uint8_t(pick(256))); break;
                default: b.erase(b.begin() + std::ptrdiff_t(at)); break;
                }
                if (b.empty())
                    break;
            }
            std::string path;
            // One document in eight also goes through a file, 150 for each original. The running
            // count in the file name keeps the files apart.
            const bool viaFile = i % 8 == 0;
            if (viaFile)
                path = folder.write("mutated-" + std::to_string(loads) + ".bin", b);
            loadMutated(root, b, "mutated.xml", viaFile ? &path : nullptr, refused);
            ++loads;
        }
    }
    // Most mutations break the structure; the rest loaded or failed on content.
    EXPECT_GT(refused, loads / 2);
    // The mutations alone make 3 * 1200 = 3600 loads, so this fails if the loops end early.
    EXPECT_GT(loads, 3000);
}

} // namespace
} // namespace zel
