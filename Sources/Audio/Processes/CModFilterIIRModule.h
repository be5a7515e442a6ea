#pragma once

#include <cstdint>

#include "Audio/CAudioModule.h"
#include "Audio/CModuleParamRef.h"
#include "Audio/Filters/CAudioFilterDesc.h"
#include "Core/CArray.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"
#include "dsp/kernels/CDCDAWKernelSet.h"

namespace zel {

class CAudioFilterGen;
class CBiquadBank;
class CAudioFilterGenArray;
class CAudioParamStorage;

// The filter memory of one stage and the kernels it was made for.
struct CIIRStageState {
    double* state; // work block, one reference held
    CDCDAWKernelSet kernels;
};

// A cascade of recursive filter stages on one channel. The design comes from a generator of the
// array named by "gen-array", chosen by parameter 0 ("index"); every other parameter goes to the
// generator by name. Stage memories survive coefficient changes of the same generator, so
// parameter moves run the kernels' update (crossfading) path instead of restarting the filter.
class CModFilterIIRModule : public CAudioModule {
public:
    CModFilterIIRModule() noexcept = default;
    ~CModFilterIIRModule() override;

    void init() override;
    void reset() override;
    void update() override;
    void process() override;
    void registerParams() override;
    // The generator array and the positions of the generator's parameters.
    void prepare() override;
    // The design for the main thread's values at `rate`, kept for the first build.
    bool premakeFirstUpdate(double rate) override;
    // Takes the output block and hands the filter to the bank, when it is a single common-form
    // biquad with no crossfade running; false (nothing done) otherwise.
    bool startBanked(CBiquadBank& bank) noexcept;

    CModuleParamRef indexParam;
    uint8_t needsInit = 1;
    CTreeMap<CString, int32_t> genParamPositions;
    CAudioFilterGenArray* genArray = nullptr; // shared tree; not owned
    CArray<const CAudioParamStorage*> genParams;
    uint8_t genParamsChanged = 0;
    uint8_t firstBuild = 0;
    int32_t genIndex = 0;
    CAudioFilterGen* generator = nullptr; // shared tree; not owned
    CArray<double> genValues;
    CArray<CIIRStageState> stageStates;
    CAudioFilterDesc filterDesc;
    // A design made ahead of the first build (premakeFirstUpdate): the generator index, values
    // and rate it was made for.
    CAudioFilterDesc premadeDesc;
    CArray<double> premadeValues;
    int32_t premadeIndex = 0;
    double premadeRate = 0.0;
    uint8_t hasPremade = 0;

private:
    // Empties filterDesc and releases every stage state.
    void clearStages() noexcept;
    void releaseStates() noexcept;
    void rebuild();
    // Runs the designed stages of filterDesc: a stage memory kept when its kernels stay, else a
    // fresh one.
    void buildStates();
    // The first build's design, when the premade one was made for what it reads now; the
    // premade one is let go either way.
    bool takePremade() noexcept;
    // A work block holding the stage's coeffA followed by its coeffB; count receives their number.
    double* makeCoefficients(const CAudioFilterStage* stage, int32_t& count) noexcept;
    // A fresh state block for kernels, set up from the coefficients by the init kernel.
    void initState(CIIRStageState& s, const double* coefficients, int32_t count) noexcept;
    // The number of stages that run: a rebuild with fewer stages keeps the extra memories for a
    // later rebuild but does not run them.
    int32_t runningStages() const noexcept;
};

} // namespace zel
