/*
 * Checks that the shared tree supplied by the fixture holds the expected parameter converters, set
 * up as parameter definitions rely on. The test stops at once if loading reported an error, then
 * walks a table that pins path, class, label and discreteness, and finally casts single converters
 * to their own classes to read settings the table has no column for. Objects are looked up by path
 * and only read here.
 */
#include <gtest/gtest.h>

#include <typeinfo>

#include "Audio/Converters/CAudioParamConverterBW.h"
#include "Audio/Converters/CAudioParamConverterEnum.h"
#include "Audio/Converters/CAudioParamConverterFreq.h"
#include "Audio/Converters/CAudioParamConverterGain.h"
#include "Audio/Converters/CAudioParamConverterPercent.h"
#include "Audio/Converters/CAudioParamConverterReal.h"
#include "Audio/Converters/CAudioParamConverterText.h"
#include "Audio/Converters/CAudioParamConverterTime.h"
#include "support/CObjectTestKit.h"
#include "support/CProductSharedTree.h"

namespace zel::test {
namespace {

using ProductConverters = ProductSharedTreeTest;

// The ten converters of the product's data, found where parameter definitions name them.
TEST_F(ProductConverters, LoadFromTheEmbeddedSharedData)
{
    // The message is built only when the assertion fails, so front() is never called on an empty
    // list.
    ASSERT_TRUE(loadError.empty()) << loadError.front();
    struct Expected {
        const char* name;
        // Held by reference because std::type_info can't be copied; the objects typeid refers to
        // live until the program ends.
        const std::type_info& type;
        const char* label;
        bool discrete;
    } expected[] = {
        {"gain", typeid(CAudioParamConverterGain), "dB", false},
        {"freq", typeid(CAudioParamConverterFreq), "Hz", false},
        {"bw", typeid(CAudioParamConverterBW), "Oct", false},
        {"text", typeid(CAudioParamConverterText), "", true},
        {"real", typeid(CAudioParamConverterReal), "", false},
        {"percent", typeid(CAudioParamConverterPercent), "%", false},
        {"time", typeid(CAudioParamConverterTime), "ms", false},
        {"time-sec", typeid(CAudioParamConverterTime), "s", false},
        {"enum", typeid(CAudioParamConverterEnum), "", true},
        {"enum-enable", typeid(CAudioParamConverterEnum), "", true},
    };
    CObject* folder = shared->findObject("shared::audio.paramcvt");
    ASSERT_NE(folder, nullptr);
    // Together with the lookups by name below, the count makes an added converter fail the test as
    // well as a missing one.
    EXPECT_EQ(folder->children.getCount(), 10);
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.name);
        CObject* found = shared->findObject(CString::concat("shared::audio.paramcvt.", e.name));
        ASSERT_NE(found, nullptr);
        // Compares the exact dynamic type: an object of a derived class would pass the
        // dynamic_cast below but fail here.
        EXPECT_TRUE(typeid(*found) == e.type) << typeid(*found).name();
        auto* c = dynamic_cast<CAudioParamConverter*>(found);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(utf8(c->getLabel()), e.label);
        EXPECT_EQ(c->isDiscrete(), e.discrete);
        EXPECT_EQ(found->initState, CObject::kStateLoaded);
    }

    auto* gain = dynamic_cast<CAudioParamConverterGain*>(shared->findObject("shared::audio.paramcvt.gain"));
    ASSERT_NE(gain, nullptr);
    EXPECT_EQ(gain->getDecimals(), 1);
    EXPECT_EQ(gain->getScalePower(), 1.0);
    EXPECT_EQ(gain->getScaleThreshold(), -1.0);
    auto* freq = dynamic_cast<CAudioParamConverterFreq*>(shared->findObject("shared::audio.paramcvt.freq"));
    ASSERT_NE(freq, nullptr);
    EXPECT_EQ(freq->getScalePower(), 1.0);
    EXPECT_EQ(freq->getScaleThreshold(), -1.0);
    auto* real = dynamic_cast<CAudioParamConverterReal*>(shared->findObject("shared::audio.paramcvt.real"));
    ASSERT_NE(real, nullptr);
    EXPECT_EQ(real->getDecimals(), 2);
    for (const char* name : {"time", "time-sec"}) {
        auto* time = dynamic_cast<CAudioParamConverterTime*>(
            shared->findObject(CString::concat("shared::audio.paramcvt.", name)));
        ASSERT_NE(time, nullptr);
        // Index 4 is the terminator in "time" and '-' in "time-sec", so the millisecond converter
        // must have 0.001 and the seconds one 1.0. The comparison is exact, with no tolerance.
        EXPECT_EQ(time->getScale(), name[4] == 0 ? 0.001 : 1.0);
        EXPECT_FALSE(time->isLog());
        EXPECT_FALSE(time->isExact());
        EXPECT_EQ(time->getPrecise(), 0);
    }
    auto* plainEnum = dynamic_cast<CAudioParamConverterEnum*>(shared->findObject("shared::audio.paramcvt.enum"));
    ASSERT_NE(plainEnum, nullptr);
    EXPECT_FALSE(plainEnum->isBoolean());
    EXPECT_EQ(plainEnum->getStateNames().getCount(), 0);
    auto* enable = dynamic_cast<CAudioParamConverterEnum*>(shared->findObject("shared::audio.paramcvt.enum-enable"));
    ASSERT_NE(enable, nullptr);
    EXPECT_TRUE(enable->isBoolean());
    // Fatal on a wrong count, since the next line indexes into this list.
    ASSERT_EQ(enable->getStateNames().getCount(), 2);
    EXPECT_EQ(utf8(*enable->getStateNames()[0]), "Off");
    EXPECT_EQ(utf8(*enable->getShortStateNames()[1]), "On");
}

} // namespace
} // namespace zel::test
