/*
 * Checks the plug-in factory directly, with no host and no loaded bundle: what it refuses, how it
 * describes its one class, how it cuts texts, how it counts references and how it creates
 * instances. The tests build a factory from the texts of productTexts() and a creator function,
 * and each one that gets a factory gives its reference back at the end. Only the creation test has
 * instances made; it reads liveInstances, which is shared by the whole process, so a test that
 * left an instance alive would upset the counts of a later one.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Audio/VST/CPluginFactory.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "VSTTestKit.h"

namespace {

using namespace Steinberg;
using zel::CPluginFactory;
using zel::CPluginFactoryTexts;
using zel::CString;

// The products's identity as the shared tree gives it.
CPluginFactoryTexts productTexts()
{
    CPluginFactoryTexts texts;
    texts.vendor = "Kelvorn";
    texts.name = "Dravenholt";
    texts.subCategories = "Fx|Dynamics";
    texts.version = "1.0.0";
    // The tests expect this text to parse into the 16 bytes of productCid, so the two have to
    // change together.
    texts.uuid = "C4653DA8-8888-4164-BD1B-33C70EFE0610";
    return texts;
}

using zel::test::productCid;

// An instance that counts itself, to see that the factory hands back exactly the references it
// took.
int liveInstances = 0;

class CCountedInstance : public FUnknown {
public:
    CCountedInstance() { ++liveInstances; }
    virtual ~CCountedInstance() { --liveInstances; }
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual(iid, FUnknown::iid)) {
            // The pointer handed out carries its own reference, which the caller must release.
            addRef();
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return ++refs; }
    uint32 PLUGIN_API release() override
    {
        // The count is kept in a local because refs is gone once the object has deleted itself. It
        // is a plain integer, so an instance must stay on one thread.
        const uint32 left = --refs;
        if (left == 0)
            delete this;
        return left;
    }

private:
    // Starts at one, the reference that belongs to whoever called the creator.
    uint32 refs = 1;
};

FUnknown* createCounted(void*)
{
    return new CCountedInstance;
}

FUnknown* createNothing(void*)
{
    return nullptr;
}

TEST(PluginFactory, RefusesATextThatIsNotAUuid)
{
    // The second text is one digit short in its last group, and the third has the full length but
    // ends in G, which is no hex digit, so neither a length check nor a digit check alone would
    // refuse both.
    for (const char* uuid : {"", "C4653DA8-8888-4164-BD1B-33C70EFE061", "C4653DA8-8888-4164-BD1B-33C70EFE061G",
                             "project"}) {
        CPluginFactoryTexts texts = productTexts();
        texts.uuid = uuid;
        EXPECT_EQ(CPluginFactory::createForProduct(texts, &createCounted), nullptr) << uuid;
    }
}

TEST(PluginFactory, DescribesTheProductInEveryGeneration)
{
    CPluginFactory* factory = CPluginFactory::createForProduct(productTexts(), &createCounted);
    ASSERT_NE(factory, nullptr);

    PFactoryInfo info;
    ASSERT_EQ(factory->getFactoryInfo(&info), kResultOk);
    EXPECT_STREQ(info.vendor, "Kelvorn");
    EXPECT_STREQ(info.url, "");
    EXPECT_STREQ(info.email, "");
    EXPECT_EQ(info.flags, 16);
    ASSERT_EQ(factory->countClasses(), 1);

    PClassInfo2 info2;
    ASSERT_EQ(factory->getClassInfo2(0, &info2), kResultOk);
    // The class id is raw bytes without a terminator, so it is compared by length and not as a
    // string.
    EXPECT_EQ(std::memcmp(info2.cid, productCid, 16), 0);
    EXPECT_EQ(info2.cardinality, 0x7FFFFFFF);
    EXPECT_STREQ(info2.category, "Audio Module Class");
    EXPECT_STREQ(info2.name, "Dravenholt");
    EXPECT_EQ(info2.classFlags, 0u);
    EXPECT_STREQ(info2.subCategories, "Fx|Dynamics");
    // Hosts that list plug-ins by class show its vendor as the maker, whatever the factory's.
    EXPECT_STREQ(info2.vendor, "Kelvorn");
    EXPECT_STREQ(info2.version, "1.0.0");
    EXPECT_STREQ(info2.sdkVersion, "VST 3.6.5");

    PClassInfo info1;
    ASSERT_EQ(factory->getClassInfo(0, &info1), kResultOk);
    EXPECT_EQ(std::memcmp(info1.cid, productCid, 16), 0);
    EXPECT_STREQ(info1.name, "Dravenholt");

    PClassInfoW infoW;
    ASSERT_EQ(factory->getClassInfoUnicode(0, &infoW), kResultOk);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(infoW.name)), u"Dravenholt");
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(infoW.sdkVersion)), u"VST 3.6.5");
    EXPECT_STREQ(infoW.subCategories, "Fx|Dynamics");
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(infoW.vendor)), u"Kelvorn");

    // With one class only index 0 is valid; these are its neighbours on either side.
    for (int32 index : {-1, 1}) {
        EXPECT_EQ(factory->getClassInfo(index, &info1), kInvalidArgument);
        EXPECT_EQ(factory->getClassInfo2(index, &info2), kInvalidArgument);
        EXPECT_EQ(factory->getClassInfoUnicode(index, &infoW), kInvalidArgument);
    }
    // Zero shows that the factory began with one reference and that none of the calls above kept
    // another.
    EXPECT_EQ(factory->release(), 0u);
}

TEST(PluginFactory, TextsBecomeEightBitCharactersCutToTheField)
{
    CPluginFactoryTexts texts = productTexts();
    texts.vendor = CString();
    texts.vendor.appendCodePoint(0x141); // keeps its low byte, 'A'
    texts.vendor.appendCodePoint('b');
    texts.name = CString(std::string(300, 'n').c_str());
    CPluginFactory* factory = CPluginFactory::createForProduct(texts, &createCounted);
    ASSERT_NE(factory, nullptr);
    PFactoryInfo info;
    factory->getFactoryInfo(&info);
    EXPECT_STREQ(info.vendor, "Ab");
    PClassInfo2 info2;
    factory->getClassInfo2(0, &info2);
    // The last place in the field goes to the terminator: of 300 characters, a field of 64 keeps
    // 63.
    EXPECT_EQ(std::string(info2.name), std::string(sizeof info2.name - 1, 'n'));
    factory->release();
}

TEST(PluginFactory, AnswersEveryGenerationWithOneObject)
{
    CPluginFactory* factory = CPluginFactory::createForProduct(productTexts(), &createCounted);
    ASSERT_NE(factory, nullptr);
    void* one = nullptr;
    void* two = nullptr;
    void* three = nullptr;
    ASSERT_EQ(factory->queryInterface(IPluginFactory::iid, &one), kResultOk);
    ASSERT_EQ(factory->queryInterface(IPluginFactory2::iid, &two), kResultOk);
    ASSERT_EQ(factory->queryInterface(IPluginFactory3::iid, &three), kResultOk);
    // A void pointer may only be cast back to the interface type it was queried as, so each result
    // is compared as its own type.
    EXPECT_EQ(static_cast<IPluginFactory*>(one), static_cast<IPluginFactory*>(factory));
    EXPECT_EQ(static_cast<IPluginFactory2*>(two), static_cast<IPluginFactory2*>(factory));
    EXPECT_EQ(static_cast<IPluginFactory3*>(three), static_cast<IPluginFactory3*>(factory));
    // A non-null start value makes it visible that the refused query clears the pointer.
    void* other = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->queryInterface(Vst::IAudioProcessor::iid, &other), kNoInterface);
    EXPECT_EQ(other, nullptr);
    // One reference from creation and three from the successful queries make four, so this is the
    // fifth; the refused query added none.
    EXPECT_EQ(factory->addRef(), 5u);
    for (uint32 left = 4; left > 0; --left)
        EXPECT_EQ(factory->release(), left);
    EXPECT_EQ(factory->release(), 0u);
}

TEST(PluginFactory, CreatesOnlyItsClassAndKeepsNoReference)
{
    CPluginFactory* factory = CPluginFactory::createForProduct(productTexts(), &createCounted);
    ASSERT_NE(factory, nullptr);
    const char* cid = reinterpret_cast<const char*>(productCid);
    void* obj = nullptr;

    ASSERT_EQ(factory->createInstance(cid, FUnknown::iid, &obj), kResultOk);
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(liveInstances, 1);
    // The instance is born with one reference and its queryInterface adds a second, so reaching
    // zero here means the factory dropped the one it held.
    EXPECT_EQ(static_cast<FUnknown*>(obj)->release(), 0u);
    EXPECT_EQ(liveInstances, 0);

    // An interface the instance does not have: the instance goes again, nothing is answered.
    obj = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->createInstance(cid, IPluginFactory::iid, &obj), kNoInterface);
    EXPECT_EQ(obj, nullptr);
    EXPECT_EQ(liveInstances, 0);

    uint8 otherCid[16];
    std::memcpy(otherCid, productCid, 16);
    // One flipped bit in the last byte catches a comparison that stops short of all 16 bytes.
    otherCid[15] ^= 1;
    obj = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->createInstance(reinterpret_cast<const char*>(otherCid), FUnknown::iid, &obj), kNoInterface);
    EXPECT_EQ(obj, nullptr);
    EXPECT_EQ(liveInstances, 0);
    factory->release();

    CPluginFactory* failing = CPluginFactory::createForProduct(productTexts(), &createNothing);
    ASSERT_NE(failing, nullptr);
    obj = reinterpret_cast<void*>(1);
    // Any failure code will do here; what counts is that success is not reported and the pointer
    // is cleared.
    EXPECT_NE(failing->createInstance(cid, FUnknown::iid, &obj), kResultOk);
    EXPECT_EQ(obj, nullptr);
    failing->release();
}

} // namespace
