/*
 * The tests connect a small copying filter to parameters held by a test kit's collector and count
 * how often it runs. init takes the parameter names and checks how many there are, attach hooks
 * the filter to the parameters, and from then on a write to a source calls transfer, which writes
 * the destinations.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioParamLock.h"
#include "Audio/ParamFilters/CAudioParamFilter.h"
#include "ParamTestKit.h"
#include "support/ErrorLines.h"

namespace zel::test {
namespace {

// Copies the record's first value of its first source into every destination.
class CCopyFilter : public CAudioParamFilter {
public:
    int32_t getRequiredSrcCount() const override { return 1; }
    int32_t getRequiredDstCount() const override { return 1; }
    void transfer(CAudioParamFilterEntry* src, CAudioParamFilterEntry* dst, const CAudioParamUpdate&,
                  const CAudioParamUpdateContext& context) override
    {
        ++transfers;
        // The update below only points at this local, so it has to stay alive until the last
        // destination is written.
        double v = CAudioParam::readValue(*src[0].values, 0, 0, 0);
        CAudioParamUpdate r;
        r.elementCount = 1;
        r.truncate = true;
        r.values = &v;
        for (int32_t i = 0; i < destinations.getCount(); ++i) {
            // Every entry holds its lock while the transfer runs.
            EXPECT_EQ(dst[i].lock.getParam(), dst[i].param);
            // The lock already held by the entry is passed on with the update.
            dst[i].param->applyUpdate(r, &dst[i].lock, context);
        }
    }
    int transfers = 0;
};

CPtrArray<CString> names(std::initializer_list<const char*> list)
{
    CPtrArray<CString> out;
    for (const char* n : list)
        out.addCStr(n);
    return out;
}

TEST(ParamFilterLock, NameCountsAreChecked)
{
    CParamTestKit kit;
    CCopyFilter tooMany;
    // Ten sources are refused and nine accepted, which fixes the limit from both sides.
    const CPtrArray<CString> ten = names({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"});
    EXPECT_EQ(takeErrorMessage(tooMany.init(nullptr, kit.collector, ten, names({"x"}))),
              "Too many source parameters 10 defined in the param filter.");
    CCopyFilter none;
    EXPECT_EQ(takeErrorMessage(none.init(nullptr, kit.collector, names({"a"}), names({}))),
              "Not enough destination parameters 0 defined in the param filter (required 1).");
    CCopyFilter nine;
    const CPtrArray<CString> nineNames = names({"a", "b", "c", "d", "e", "f", "g", "h", "i"});
    EXPECT_EQ(nine.init(nullptr, kit.collector, nineNames, names({"x"})), nullptr);
    EXPECT_EQ(nine.getSources().getCount(), 9);
}

TEST(ParamFilterLock, RunsOnSourceUpdatesOnlyAndStopsWhenDestroyed)
{
    CParamTestKit kit;
    CAudioParamInfo info;
    CAudioParam* src = kit.floatParam("src", {0.0});
    src->setInfo(&info, nullptr, {});
    // The parameter is looked up before it has a format; the same pointer is used again after the
    // kit supplies one.
    CAudioParam* dst = kit.collector->findParam("dst");
    // The filter is on the heap so that the test can delete it midway and watch it leave its
    // source.
    auto* filter = new CCopyFilter;
    ASSERT_EQ(filter->init(nullptr, kit.collector, names({"src"}), names({"dst"})), nullptr);
    filter->attach();
    // The destination has no format yet: attaching and writing run nothing.
    EXPECT_EQ(filter->transfers, 0);
    EXPECT_TRUE(src->isFilterMember());
    EXPECT_TRUE(dst->isFilterMember());

    kit.floatParam("dst", {0.0});
    src->setValue(0, nullptr, nullptr, 4.0);
    EXPECT_EQ(filter->transfers, 1);
    EXPECT_EQ(groupValues(dst->getValues(), 0), (std::vector<double>{4}));
    // Writing a destination does not run the filter, so the 5 stays until the end of the test.
    dst->setValue(0, nullptr, nullptr, 5.0);
    EXPECT_EQ(filter->transfers, 1);
    // Every lock taken during the writes has been given back.
    EXPECT_EQ(kit.collector->getLockDepth(), 0);

    delete filter;
    EXPECT_EQ(src->getFilterCount(), 0);
    src->setValue(0, nullptr, nullptr, 6.0);
    EXPECT_EQ(groupValues(dst->getValues(), 0), (std::vector<double>{5}));
}

TEST(ParamFilterLock, AttachRunsOncePerSourceWithInformation)
{
    CParamTestKit kit;
    CAudioParamInfo info;
    CAudioParam* a = kit.floatParam("a", {1.0});
    a->setInfo(&info, nullptr, {});
    // Writing group 1 gives the source a second group, which adds one more record when the filter
    // is attached.
    a->setValue(1, nullptr, nullptr, 2.0);
    kit.floatParam("b", {0.0});
    kit.floatParam("x", {0.0});
    // Declared after the kit, the filter is destroyed before it, while the collector still exists.
    CCopyFilter filter;
    ASSERT_EQ(filter.init(nullptr, kit.collector, names({"a", "b"}), names({"x"})), nullptr);
    filter.attach();
    // "a": the all-groups record, then groups 0 and 1; "b" has no information.
    EXPECT_EQ(filter.transfers, 3);
}

} // namespace
} // namespace zel::test
