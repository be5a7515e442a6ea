#pragma once

#include <cstdint>

#include "public.sdk/source/vst/vstparameters.h"

namespace zel {

class CAudioParamRegistry;

// The host's program-change parameter over the registry's programs (id 999, the program list's).
// With fewer than two programs there is no step to divide by: every value is program 0.
class CAudioWrapperVST3ProgramParameter : public Steinberg::Vst::Parameter {
public:
    static constexpr Steinberg::Vst::ParamID kProgramListId = 999;

    // sender: what the registry is told made the change, so its listener can ignore the echo.
    CAudioWrapperVST3ProgramParameter(CAudioParamRegistry* registry, const void* sender);

    Steinberg::Vst::ParamValue toPlain(Steinberg::Vst::ParamValue normValue) const override;
    Steinberg::Vst::ParamValue toNormalized(Steinberg::Vst::ParamValue plainValue) const override;
    void changed(Steinberg::int32 message = kChanged) override;
    void toString(Steinberg::Vst::ParamValue normValue, Steinberg::Vst::String128 text) const override;
    bool fromString(const Steinberg::Vst::TChar* text, Steinberg::Vst::ParamValue& normValue) const override;

    // The host's change, clamped; changed only when the value differs.
    bool setNormalized(Steinberg::Vst::ParamValue normValue) override;
    // A program change made elsewhere: stored without calling changed. Read and written
    // atomically, as the other parameters' values are.
    void setStoredNormalized(Steinberg::Vst::ParamValue normValue) noexcept;
    Steinberg::Vst::ParamValue getStoredNormalized() const noexcept;
    int32_t getProgramCount() const noexcept { return programCount; }
    // The program a normalised value selects, rounded half away from zero; clamped to the list,
    // and program 0 for NaN.
    int32_t programOf(Steinberg::Vst::ParamValue normValue) const;

    OBJ_METHODS(CAudioWrapperVST3ProgramParameter, Parameter)

private:
    CAudioParamRegistry* registry;
    const void* sender;
    int32_t programCount;
};

} // namespace zel
