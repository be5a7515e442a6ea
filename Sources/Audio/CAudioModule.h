#pragma once

#include <cstdint>

#include "Audio/CAudioChannel.h"
#include "Core/CArray.h"
#include "Core/CCheckedObject.h"

namespace zel {

class CAudioBlockPool;
class CAudioBlockPoolSet;
class CAudioParamStorage;
class CAudioProcessTerminalBase;
struct CModuleParamRef;

// The unit of sample computation of the process graph. A terminal process owns its modules,
// places them (inputs, outputs, rate, parameters) and runs them once per block; it is the only
// caller of the virtual operations, always on the thread that runs the graph.
class CAudioModule : public CCheckedObject {
public:
    static constexpr int32_t kMaxInputs = 16;
    static constexpr int32_t kMaxOutputs = 32;

    CAudioModule() noexcept = default;
    CAudioModule(const CAudioModule&) = delete;
    CAudioModule& operator=(const CAudioModule&) = delete;
    // Derived destructors release the work blocks they still hold (one reference each); the
    // outputs of the last block belong to the terminal and the links.
    virtual ~CAudioModule() = default;

    // Each placement: read definition attributes, size per-channel state for inputCount.
    virtual void init() {}
    // Clears signal state.
    virtual void reset() {}
    // Recomputes what depends on the parameters whose flags are set (all of them while
    // isFullUpdate); sets output latencies.
    virtual void update() {}
    // Reads frameCount samples of each input and sets the data of every output.
    virtual void process() = 0;
    // Once, right after creation: bind every parameter (bindParam does both steps).
    virtual void registerParams() {}
    // Once, after registerParams, by the thread that made the module: the set-up that depends
    // on neither the stream nor the parameters' values (lookups in the definitions), so that a
    // terminal not yet linked into a running graph can have it done off the audio thread.
    // A module whose init() needs it does it there when it has not been done.
    virtual void prepare() {}
    // At the start of a crossfade, after this fresh module's placement and full update: a module
    // whose signal state does not depend on what changed takes the state of the one it replaces,
    // so that the two sides of the fade differ only by the change. The base keeps its own.
    virtual void continueFrom(const CAudioModule& previous) { (void)previous; }
    // Main thread, on a prepared spare of a terminal not yet linked into a running graph: the
    // part of the first full update that depends only on the parameters' values and the rate (a
    // filter design), worked out from the main thread's values for a run at `rate`. The next
    // full update takes it when the values it reads and its rate are those, and works it out
    // again otherwise. Answers whether there is such a part; the base has none.
    virtual bool premakeFirstUpdate(double rate)
    {
        (void)rate;
        return false;
    }

    // Binds module parameter `index`: its changed flag goes into paramChanged and the terminal
    // writes the value block into ref.valueBlock. An index beyond paramChanged (the definition
    // binds no such index) still asks the terminal, which reports it.
    void bindParam(int32_t index, CModuleParamRef& ref);

    // The values of this module's element of a value block (elementSize doubles), by the
    // lookup rule: none without values (null block included); group 0 for a single-group and
    // element 0 for a single-element block; the stored element when it exists, else the default
    // of that element number, else default 0.
    const double* findValues(const CAudioParamStorage* block) const noexcept;
    // The first value of findValues, or `fallback` (the module's own default) when there is none.
    double paramValue(const CModuleParamRef& ref, double fallback) const noexcept;
    // Integer-valued parameters: floor(v + 0.5) at or above 0, -floor(0.5 - v) below.
    static int32_t roundParam(double v) noexcept;

    // The data block of input k for the current block.
    double* inputData(int32_t k) const noexcept { return (*inputs[k])->data; }

    // What the module is, the same whenever and by whichever thread it is placed: its
    // terminal's name, group and element, and its own group and channel. Distinct for two
    // modules of one instance's graph that run at once.
    uint64_t placementKey() const noexcept;
    // The place of the module's first frame of this run from the frame at which the input last
    // began to sound (CAudioEnv::soundFrame), in the module's own frames (an oversampled
    // section's run holds as many of them for each host frame as its factor). False outside an
    // instance, which has no such place.
    bool soundFrame(int64_t& frame) const noexcept;

    CAudioProcessTerminalBase* terminal = nullptr; // not owned
    CAudioBlockPoolSet* kernelContext = nullptr;   // not owned
    CAudioBlockPool* blockPool = nullptr;          // not owned
    uint32_t groupIndex = 0;
    int32_t channelKey = 0; // -1 for a module that serves every channel of its terminal
    uint32_t elementIndex = 0;
    // By module-parameter index, the address of that parameter's changed flag (null when the
    // module has no such parameter).
    CArray<uint8_t*> paramChanged;
    uint8_t isFullUpdate = 0;
    uint8_t needsUpdate = 0;
    // Entry k: the address of the terminal's input-port entry that holds input channel k.
    CAudioChannel* const* inputs[kMaxInputs] = {};
    int32_t inputCount = 0;
    CAudioChannel outputs[kMaxOutputs];
    int32_t outputCount = 0;
    double sampleRate = 0.0;
    int32_t inputLatency = 0;
    uint32_t frameCount = 0;
};

} // namespace zel
