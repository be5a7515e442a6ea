/*
 * Gathers the chains of the modules in the run list so that one kernel call can advance many.
 * runModules does the whole job, while startBanked and finishBanked leave the kernel work to the
 * caller's bank in between. On both paths prepareOutput comes before the kernel and finishChannel
 * after it.
 */
#include "Audio/Processes/CModThetaComp.h"

#include "Audio/CAudioBlockPool.h"
#include "dsp/kernels/CThetaChainBank.h"
#include "dsp/kernels/DCDAWThetaKernels.h"

namespace zel {

void CModThetaComp::runModules()
{
    // Room for every channel's module and the one it fades out; a longer list runs in turns.
    constexpr int32_t kBatch = 2 * CAudioModule::kMaxInputs;
    CThetaChainState* chains[kBatch];
    const double* in[kBatch];
    double* out[kBatch];
    int32_t count = 0;
    for (int32_t i = 0; i < runListCount; ++i) {
        auto* m = static_cast<CModThetaCompModule*>(runList[i]);
        m->frameCount = frameCount;
        // A module that declines adds no chain, but finishChannel below still runs for it.
        if (!m->prepareOutput())
            continue;
        chains[count] = &m->channel;
        in[count] = m->inputData(0);
        out[count] = m->outputs[0].data;
        // A full batch runs at once, which keeps count within the arrays.
        if (++count == kBatch) {
            thetaChainsProcess(chains, in, out, count, int32_t(frameCount));
            count = 0;
        }
    }
    // The downcast holds because each pointer was taken from a module's channel member.
    if (count == 1)
        static_cast<CThetaCompChannel*>(chains[0])->process(in[0], out[0], int32_t(frameCount));
    else
        thetaChainsProcess(chains, in, out, count, int32_t(frameCount));
    for (int32_t i = 0; i < runListCount; ++i)
        static_cast<CModThetaCompModule*>(runList[i])->finishChannel();
}

void CModThetaComp::startBanked(CThetaChainBank& bank)
{
    acquireInputs();
    for (int32_t i = 0; i < runListCount; ++i) {
        auto* m = static_cast<CModThetaCompModule*>(runList[i]);
        m->frameCount = frameCount;
        if (m->prepareOutput())
            bank.add(&m->channel, m->inputData(0), m->outputs[0].data, int32_t(frameCount));
    }
}

void CModThetaComp::finishBanked()
{
    for (int32_t i = 0; i < runListCount; ++i)
        static_cast<CModThetaCompModule*>(runList[i])->finishChannel();
    finishBlock();
}

} // namespace zel
