#pragma once

#include <cstdint>

#include "Core/CObject.h"
#include "Core/CString.h"

namespace zel {

// A range of parameter values in whole steps: "[low;high]" or "(low;high;step)", "*" for an
// open end. Bounds are held in steps so that a tested value, rounded to its step, compares
// exactly.
struct CBypassRange {
    uint8_t valid = 0;
    int32_t low = 0;
    uint8_t lowOpen = 0;
    uint8_t lowInclusive = 0;
    int32_t high = 0;
    uint8_t highOpen = 0;
    uint8_t highInclusive = 0;
    double step = 0.0;

    // Whether the value, in whole steps, lies in the range.
    bool contains(double value) const noexcept;
};

// A condition on one or two parameter values that, while it holds (or, inverted, while it does
// not), takes children and links of a container out of the routing. Read once when the shared
// tree loads; read-only afterwards.
class CAudioProcessBypassStateDef : public CObject {
public:
    // Reads "id", "param" (required), "range" or "value", "and-range" or "and-value",
    // "and-param" and "is-inverted".
    CError* init() override;

    // Parses a range text; false (range left invalid) for a malformed one, a step of 0 or bounds
    // beyond 32 bits in steps.
    static bool parseRange(const CString& text, CBypassRange& range);

    int32_t id = 0;
    CString param;
    double value = 0.0;
    CBypassRange range;
    CString andParam;
    double andValue = 0.0;
    CBypassRange andRange;
    uint8_t isInverted = 0;
};

} // namespace zel
