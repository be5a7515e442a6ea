/*
 * Checks the filter data the product ships instead of generators made for a test. Arrays are
 * fetched from the shared tree by name, their slots are cast to the expected generator classes,
 * and some of those generators are run to compare the resulting stages with known responses. Slot
 * order matters, since a generator is picked by its index.
 */
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "Audio/Filters/CAudioFilterFIRLPGen.h"
#include "Audio/Filters/CAudioFilterGenArray.h"
#include "Audio/Filters/CAudioFilterHBFGen.h"
#include "Audio/Filters/CAudioFilterMagnusGen.h"
#include "Audio/Filters/CAudioFilterRBJGen.h"
#include "Audio/Filters/CAudioFilterSerialGen.h"
#include "FilterGenTestKit.h"
#include "support/CBlockPoolLedger.h"

namespace zel {
namespace {

using test::build;
using test::magnitude;

// The generators and arrays as the product ships them in the embedded SharedData.xml.
class ProductFilterData : public test::ProductSharedTreeTest {
protected:
    // Looks below shared::audio.fltarray for the name; the tests treat null as a failed lookup and
    // assert against it before use.
    CAudioFilterGenArray* array(const char* name)
    {
        return CObject::castObject<CAudioFilterGenArray>(
            shared->findObject(CString::concat(CString("shared::audio.fltarray."), name)));
    }
};

TEST_F(ProductFilterData, BandPassArrayHoldsTheFiveDesigns)
{
    ASSERT_TRUE(loadError.empty()) << loadError.front();
    CAudioFilterGenArray* bandpass = array("bandpass");
    ASSERT_NE(bandpass, nullptr);
    // The cast gives null for an empty slot as well as for a wrong class, so the single assertion
    // below covers both.
    auto* rbj2 = dynamic_cast<CAudioFilterRBJGen*>(bandpass->getGen(0));
    auto* rbj3 = dynamic_cast<CAudioFilterRBJGen*>(bandpass->getGen(1));
    auto* magnusA = dynamic_cast<CAudioFilterMagnusGen*>(bandpass->getGen(2));
    auto* magnusB = dynamic_cast<CAudioFilterMagnusGen*>(bandpass->getGen(3));
    auto* fixed = dynamic_cast<CAudioFilterSerialGen*>(bandpass->getGen(4));
    ASSERT_TRUE(rbj2 && rbj3 && magnusA && magnusB && fixed);
    EXPECT_EQ(bandpass->getGen(5), nullptr);
    EXPECT_EQ(rbj2->type, 2);
    EXPECT_EQ(rbj3->type, 3);
    EXPECT_EQ(rbj2->isType2 + rbj3->isType2, 2);
    EXPECT_EQ(rbj2->isQ + rbj2->isInverted + rbj2->isGainQ, 0);
    EXPECT_EQ(magnusA->type, 3);
    EXPECT_EQ(magnusB->type, 4);

    // The default band (index 4) at 1 kHz, one octave, with an instance's kernel context.
    test::CLedgeredPoolSet pools;
    CAudioFilterDesc desc;
    const double fs = 44100;
    build(fixed, desc, {{"freq", 1000}, {"gain", 1}, {"bw", 1}}, fs, pools.get());
    ASSERT_EQ(desc.stages.getCount(), 1);
    EXPECT_NEAR(magnitude(desc.stages[0], 1000, fs), 1.0, 1e-3);
    // 1000 / sqrt(2) is about 707 Hz, half an octave below the centre and thus the lower edge of a
    // one octave band, where the gain should be close to -3 dB (0.707).
    EXPECT_NEAR(magnitude(desc.stages[0], 1000 / std::sqrt(2.0), fs), 0.713, 2e-3);
    ASSERT_NE(desc.stages[0]->kernelSet, nullptr);
    EXPECT_STREQ(desc.stages[0]->kernelSet->process->kernelName, "DCDAW_fltbiqcommon");
}

TEST_F(ProductFilterData, OversamplingArrays)
{
    ASSERT_TRUE(loadError.empty()) << loadError.front();
    CAudioFilterGenArray* hbf = array("hbf-oversample");
    ASSERT_NE(hbf, nullptr);
    auto* steep = dynamic_cast<CAudioFilterHBFGen*>(hbf->getGen(0));
    auto* soft = dynamic_cast<CAudioFilterHBFGen*>(hbf->getGen(1));
    ASSERT_TRUE(steep && soft);
    // A generator's init demands lists of equal length, so checking a single list of each is
    // enough.
    EXPECT_EQ(steep->listA.getCount(), 5);
    EXPECT_EQ(soft->listB.getCount(), 4);
    // Compared exactly: the text in the data must parse to the same double as the literal.
    EXPECT_EQ(steep->listA[0], 0.017201989192148732);
    EXPECT_EQ(soft->listB[3], 0.897254635373222920);

    CAudioFilterGenArray* fir = array("firlp");
    ASSERT_NE(fir, nullptr);
    auto* firlp = dynamic_cast<CAudioFilterFIRLPGen*>(fir->getGen(0));
    ASSERT_NE(firlp, nullptr);
    CAudioFilterDesc desc;
    build(firlp, desc, {{"length", 0.015}, {"freq", 11025}, {"beta", 18}}, 44100);
    ASSERT_EQ(desc.stages.getCount(), 1);
    EXPECT_EQ(desc.stages[0]->coeffA.getCount(), 661);
    EXPECT_EQ(desc.latency, 330);
}

} // namespace
} // namespace zel
