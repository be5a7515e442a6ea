#pragma once

#include <atomic>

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

    // The host's change, clamped; changed only when the value differs.
    bool setNormalized(Steinberg::Vst::ParamValue normValue) override;
    // A change reported by the plug-in: stored without calling changed, so nothing goes back.
    // The value is read and written atomically: the host's controller calls and the instance's
    // main thread (which may be the thread that serves the host's loop) come at once.
    void setStoredNormalized(Steinberg::Vst::ParamValue normValue) noexcept { storeValue(valueNormalized, normValue); }
    // The host's value, clamped, stored without calling changed (the plug-in takes it another
    // way); true when it differs from the value stored.
    bool exchangeStoredNormalized(Steinberg::Vst::ParamValue normValue) noexcept
    {
        return exchangeValue(valueNormalized, normValue);
    }
    Steinberg::Vst::ParamValue getStoredNormalized() const noexcept { return loadValue(valueNormalized); }
    CAudioExtParam* getExtParam() const noexcept { return extParam; }

    // Host texts are 8-bit: a character above 255 keeps its low byte; cut to what fits.
    static void toHostText(const CString& from, Steinberg::Vst::String128 to);
    // The UTF-16 text up to its terminator, one character per unit.
    static CString fromHostText(const Steinberg::Vst::TChar* text);

    OBJ_METHODS(CAudioWrapperVST3Parameter, Parameter)

    // The value of a parameter of this face (the SDK base's field) as an atomic object, for
    // both parameter classes.
    static Steinberg::Vst::ParamValue loadValue(const Steinberg::Vst::ParamValue& value) noexcept
    {
        return std::atomic_ref<Steinberg::Vst::ParamValue>(const_cast<Steinberg::Vst::ParamValue&>(value)).load();
    }
    static void storeValue(Steinberg::Vst::ParamValue& value, Steinberg::Vst::ParamValue normValue) noexcept
    {
        std::atomic_ref<Steinberg::Vst::ParamValue>(value).store(normValue);
    }
    // Stores normValue clamped to 0..1 as the SDK's setNormalized does; true when it differs
    // from the value it replaces.
    static bool exchangeValue(Steinberg::Vst::ParamValue& value, Steinberg::Vst::ParamValue normValue) noexcept;

private:
    CAudioExtParam* extParam;
};

} // namespace zel
