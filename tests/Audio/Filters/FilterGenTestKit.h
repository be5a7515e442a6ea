#pragma once

#include <complex>
#include <cstdint>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Audio/Filters/CAudioFilterDesc.h"
#include "Audio/Filters/CAudioFilterGen.h"
#include "Audio/Filters/CAudioFilterGenParams.h"
#include "Core/CTreeMap.h"
#include "support/CConverterTestKit.h"
#include "support/CObjectTestKit.h"
#include "support/CProductSharedTree.h"

namespace zel::test {

// Named values as a filter module hands them to a generator.
class GenParams {
public:
    GenParams(std::initializer_list<std::pair<const char*, double>> list)
    {
        for (const auto& [name, value] : list) {
            names.findOrInsert(CString(name))->value = int32_t(values.size());
            values.push_back(value);
        }
    }

    CAudioFilterGenParams get() const { return {&names, int32_t(values.size()), values.data(), nullptr}; }

    CTreeMap<CString, int32_t> names;
    std::vector<double> values;
};

inline void build(const CAudioFilterGen* gen, CAudioFilterDesc& desc, const GenParams& params, double sampleRate,
                  CDCDAWKernelContext* context = nullptr)
{
    const CAudioFilterGenParams p = params.get();
    gen->buildStages(&desc, &p, context, sampleRate);
}

// |H| of a biquad stage at f Hz.
inline double magnitude(const CAudioFilterStage* stage, double f, double sampleRate)
{
    const std::complex<double> z1 = std::polar(1.0, -2 * std::numbers::pi * f / sampleRate);
    const std::complex<double> z2 = z1 * z1;
    const std::complex<double> num = stage->coeffA[0] + stage->coeffA[1] * z1 + stage->coeffA[2] * z2;
    const std::complex<double> den = 1.0 + stage->coeffB[0] * z1 + stage->coeffB[1] * z2;
    return std::abs(num / den);
}

// A tree for generator tests: the product's classes registered, a plain "flt" object under the
// root to hold generators.
class FilterGenTest : public ObjectTreeTest {
protected:
    void SetUp() override
    {
        registerProduct();
        ObjectTreeTest::SetUp();
        flt = makeObject(root, "core:object", "flt", {});
    }

    template <class T>
    T* make(CObject* parent, const char* tag, const char* name, const AttrList& attrs)
    {
        return makeObject<T>(parent, tag, name, attrs);
    }

    // The message line of a failing creation.
    std::string failure(CObject* parent, const char* tag, const char* name, const AttrList& attrs)
    {
        std::vector<std::string> lines;
        makeObject(parent, tag, name, attrs, &lines);
        return lines.empty() ? std::string() : lines.front();
    }

    CObject* flt = nullptr;
};

} // namespace zel::test
