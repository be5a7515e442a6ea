#pragma once

#include <cstdint>

#include "Core/CObject.h"
#include "Core/CString.h"

namespace zel {

class CAudioParamData;
class CAudioParamInfo;

// How one value of a parameter reads to people and to the host: plain values (what the
// parameter stores), normalised values (0 to 1, what knobs and the host move) and display
// values (the unit the user reads), and the texts of each. A converter holds no range: every
// operation takes the parameter's information and the value index whose bounds it uses, so
// one converter serves every parameter that names it. Immutable once initialised, so it is
// read from any thread without a lock.
class CAudioParamConverter : public CObject {
public:
    // Text forms chosen by the callers of the text operations; any other number reads as full.
    static constexpr int32_t kFormFull = 0;
    static constexpr int32_t kFormCompact = 1;
    static constexpr int32_t kFormHost = 2;
    static constexpr int32_t kFormPrecise = 3;

    // Reads "label" and "is-discrete" after the children exist, so a subclass's init cannot
    // see them.
    CError* initChilds() override;

    // A typed or host text to a plain value clamped to the range; a refused text gives the
    // class's fallback and *ok false (ok may be null).
    virtual double textToValue(const CAudioParamInfo& info, int32_t index, const CString& text, bool* ok) const = 0;
    // A text of the product's data (limits) to a plain value without clamping.
    virtual double textToRawValue(const CAudioParamInfo& info, int32_t index, const CString& text,
                                  bool* ok) const = 0;
    // Prints a plain value; items is the parameter's data item set (only the text converter reads it).
    virtual void valueToText(CString& out, const CAudioParamInfo& info, int32_t index, CAudioParamData* items,
                             int32_t form, double value) const = 0;
    // Linear by default; no clamping either way.
    virtual double normToValue(const CAudioParamInfo& info, int32_t index, double norm) const;
    virtual double valueToNorm(const CAudioParamInfo& info, int32_t index, double value) const;
    // The class's own normToValue by default.
    virtual double normToDisplay(const CAudioParamInfo& info, int32_t index, double norm) const;
    // Clamps, then the class's own valueToNorm.
    virtual double displayToNorm(const CAudioParamInfo& info, int32_t index, double display) const;

    const CString& getLabel() const noexcept { return label; }
    bool isDiscrete() const noexcept { return discrete != 0; }

    // The information's minimum and maximum of a value index (0 for an index it has no limit
    // for, as while its limits are still being parsed).
    static double lowerBound(const CAudioParamInfo& info, int32_t index) noexcept;
    static double upperBound(const CAudioParamInfo& info, int32_t index) noexcept;
    // v limited to the interval between the two bounds, whichever is larger; NaN, which lies
    // in no interval, gives the lower bound.
    static double clampToRange(const CAudioParamInfo& info, int32_t index, double v) noexcept;

    // Half away from zero as a whole f64 (NaN and infinities pass through).
    static double roundHalfAway(double x) noexcept;
    // The same as an integer, saturating at the type's limits; NaN gives 0.
    static int64_t round64(double x) noexcept;
    static int32_t round32(double x) noexcept;
    // n / 10^decimals with exactly that many decimals.
    static CString fixed(int64_t n, int32_t decimals);
    // 10^0 .. 10^11.
    static double powerOfTen(int32_t decimals) noexcept;
    // Forms outside 0 to 3 read as full.
    static int32_t normaliseForm(int32_t form) noexcept;

protected:
    CString label;
    uint8_t discrete = 0;
};

} // namespace zel
