#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "Audio/CAudioParamInfo.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "support/CConverterTestKit.h"
#include "support/CObjectTestKit.h"
#include "support/CProductSharedTree.h"

namespace zel::test {

// A test tree with the product's creators registered, and one information to convert with.
class ConverterTest : public ObjectTreeTest {
protected:
    void SetUp() override
    {
        registerProduct();
        ObjectTreeTest::SetUp();
    }

    template <class T = CAudioParamConverter>
    T* make(const char* tag, const AttrList& attributes, std::vector<std::string>* error = nullptr)
    {
        return makeObject<T>(root, tag, "cvt", attributes, error);
    }

    std::string text(const CAudioParamConverter* c, int32_t form, double value, int32_t index = 0)
    {
        CString out("unchanged");
        c->valueToText(out, info, index, nullptr, form, value);
        return utf8(out);
    }

    CAudioParamInfo info;
};

// 20 / ln 10 as the converters use it.
constexpr double kD = 8.685889638065037;

inline double dbToGain(double db)
{
    return std::exp(db / kD);
}

} // namespace zel::test
