#pragma once

#include <cstdint>

namespace zel {

class CFIRPreparation;

// Where FIR designs asked for on the processing thread are made, off it: the processing thread
// submits a record and retires what it no longer uses (lock-free pushes, nothing else); the
// plug-in's preparation thread serves both lists, and so do the plug-in core's main-loop turn and
// its destruction, and the end of a block of an offline render.
// Process-wide: any instance's serving serves every instance's requests.
class CFIRWorkshop {
public:
    // While one lives on a thread, filter modules there ask the workshop instead of designing
    // themselves (the plug-in core's block processing), unless it lets them design in place:
    // a block of an offline render has no deadline, and its host may give the main thread no
    // time until the render ends.
    class CDeferScope {
    public:
        explicit CDeferScope(bool designInPlace = false) noexcept;
        ~CDeferScope();
        CDeferScope(const CDeferScope&) = delete;
        CDeferScope& operator=(const CDeferScope&) = delete;

    private:
        uintptr_t outer;
    };
    // Inside the plug-in core's blocks.
    static bool isDeferring() noexcept;
    // Filter designs are left to the main thread: inside a block that may not design in place.
    static bool defersDesigns() noexcept;

    // Any thread, lock-free.
    static void submit(CFIRPreparation* request) noexcept;
    static void retire(CFIRPreparation* record) noexcept;

    // Any thread: whether a design waits to be made or a record to be freed.
    static bool hasWork() noexcept;

    // Off the processing thread (or between the blocks of an offline render, which have no
    // deadline): makes every submitted design that is still
    // wanted, frees what was retired or abandoned. Answers the number of designs made. Without
    // `wait`, nothing while another thread serves (that thread makes them).
    static int32_t serve(bool wait = true);

    // Makes the design of one request on the calling thread, and the FFT plans and kernel
    // spectra its convolution will use.
    static void prepare(CFIRPreparation& request);

private:
    static void reservePlans(CFIRPreparation& request);
};

} // namespace zel
