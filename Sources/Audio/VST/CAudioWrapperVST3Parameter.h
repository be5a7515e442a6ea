#pragma once

#include "public.sdk/source/vst/vstparameters.h"

#include "Core/CString.h"

namespace zel {

class CAudioExtParam;

// The host's view of one externalised parameter. Its id is the parameter's position in the
// externalised list, so the process call can hand queue ids straight to the core.
class CAudioWrapperVST3Parameter : public Steinberg::Vst::Parameter {
public:
    CAudioWrapperVST3Parameter(CAudioExtParam* extParam, Steinberg::Vst::ParamID id);

    // A host change: the externalised parameter takes it, with the host as sender.
    void changed(Steinberg::int32 message = kChanged) override;
    void toString(Steinberg::Vst::ParamValue normValue, Steinberg::Vst::String128 text) const override;
    bool fromString(const Steinberg::Vst::TChar* text, Steinberg::Vst::ParamValue& normValue) const override;

    // A change reported by the plug-in: stored without calling changed, so nothing goes back.
    void setStoredNormalized(Steinberg::Vst::ParamValue normValue) noexcept { valueNormalized = normValue; }
    CAudioExtParam* getExtParam() const noexcept { return extParam; }

    // Host texts are 8-bit: a character above 255 keeps its low byte; cut to what fits.
    static void toHostText(const CString& from, Steinberg::Vst::String128 to);
    // The UTF-16 text up to its terminator, one character per unit.
    static CString fromHostText(const Steinberg::Vst::TChar* text);

    OBJ_METHODS(CAudioWrapperVST3Parameter, Parameter)

private:
    CAudioExtParam* extParam;
};

} // namespace zel
