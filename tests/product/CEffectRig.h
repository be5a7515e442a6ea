#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Audio/CAudioLink.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamChangeList.h"
#include "Audio/CAudioParamDef.h"
#include "Audio/CAudioPort.h"
#include "Audio/CAudioProcess.h"
#include "Audio/CAudioProcessStack.h"
#include "Audio/CAudioProcessDefBase.h"
#include "Audio/CAudioVizCollector.h"
#include "Audio/Processes/CModOutput.h"
#include "Core/CObject.h"
#include "support/CBlockPoolLedger.h"
#include "support/ErrorLines.h"
#include "tests/Audio/ParamTestKit.h"

namespace zel::test {

// One instance of the effect as the plug-in core makes it, without the core: "plugin.modMain"
// and "plugin.modOutput" from the shared tree's definitions, a visualisation collector, stereo
// blocks fed on the main process's input link and collected from the output process's main
// port, with the core's exchange of listens and parameter updates at the start of each block.
class CEffectRig {
public:
    static std::string text(const CString& s)
    {
        CByteArray bytes = s.toUtf8();
        return std::string(reinterpret_cast<const char*>(bytes.getData()), size_t(bytes.getSize() - 1));
    }

    explicit CEffectRig(CObject* shared)
    {
        context[0] = params.env;
        context[1] = set.get();
        context[2] = params.collector;
        context[3] = viz;
        auto* enableDef =
            dynamic_cast<CAudioParamDef*>(shared->findObject(CString("shared::audio.param-enable-viz")));
        viz->setLinks(params.env, params.collector, enableDef != nullptr ? &enableDef->getInfo() : nullptr);
        auto* mainDef = dynamic_cast<CAudioProcessDefBase*>(shared->findObject(CString("shared::audio.modMain")));
        auto* outDef = dynamic_cast<CAudioProcessDefBase*>(shared->findObject(CString("shared::audio.modOutput")));
        if (mainDef == nullptr || outDef == nullptr) {
            ADD_FAILURE() << "the shared tree has no effect graph";
            return;
        }
        CAudioProcessBase* made = nullptr;
        EXPECT_EQ(takeErrorMessage(CAudioProcessDefBase::createProcess(mainDef, &made, "plugin.modMain", context, 0, 0,
                                                                       set.pool(), false, false)),
                  "");
        main = dynamic_cast<CAudioProcess*>(made);
        made = nullptr;
        EXPECT_EQ(takeErrorMessage(CAudioProcessDefBase::createProcess(outDef, &made, "plugin.modOutput", context, 0,
                                                                       0, set.pool(), false, false)),
                  "");
        output = dynamic_cast<CModOutput*>(made);
        if (main == nullptr || output == nullptr) {
            ADD_FAILURE() << "the effect's processes were not made";
            return;
        }
        input = main->addInputLink(0, 0);
        main->addOutputLink(output, 0, 0);
    }

    ~CEffectRig()
    {
        if (main != nullptr) {
            main->unlinkAll();
            delete main;
        }
        if (output != nullptr) {
            output->unlinkAll();
            delete output;
        }
        // After the meters, which keep their listener entries.
        viz->deinit();
        delete viz;
        set.finish();
    }

    CEffectRig(const CEffectRig&) = delete;
    CEffectRig& operator=(const CEffectRig&) = delete;

    bool ok() const { return main != nullptr && output != nullptr; }

    void stereo(double rate)
    {
        const CAudioChannelDesc descs[2] = {{0, 0, 0}, {1, 0, 0}};
        CAudioPortFormat::assign(input, descs, 2, rate);
    }

    // Sets a parameter of the instance (full name) for every group and delivers it as the
    // audio thread would at the start of the next block.
    void setParam(const char* name, double value)
    {
        CAudioParam* p = params.collector->findParam(CString(name));
        if (p->getValues().getGroupCount() == 0) {
            params.floatParam(name, {value});
            return;
        }
        p->setValue(0, nullptr, nullptr, value);
        params.deliver();
    }

    // What the core does on the audio thread before the main process runs: takes the listen
    // changes and the pending parameter updates under the environment's lock, lets the
    // visualisation collector apply the listens, then delivers the updates.
    void exchange()
    {
        CAudioVizCollector::CListenChanges* listens = nullptr;
        uint8_t rebind = 0;
        params.env->lock.lock();
        viz->takeBlockChanges(listens, rebind);
        params.env->lock.unlock();
        CAudioParamChangeList* updates = params.collector->takePendingUpdates(); // takes the lock itself
        viz->process(listens, rebind);
        CAudioParamCollector::deliverUpdates(&updates);
        CAudioVizCollector::destroyListenChanges(listens);
        CAudioParamCollector::destroyChangeList(updates);
        delete updates;
    }

    // One block: channel k gets source(k, t) for the block's absolute frames t. What the output
    // process's main port then holds is in out[k] (by key), appended to the history.
    template <typename F>
    void run(uint32_t frames, F source)
    {
        exchange();
        for (int32_t k = 0; k < input->format.channelCount; ++k) {
            double* data = set.pool()->alloc(int32_t(frames) * 8);
            for (uint32_t i = 0; i < frames; ++i)
                data[i] = source(k, frame + i);
            input->format.slots[k].data = data;
        }
        input->frameCount = frames;
        main->process();
        output->acquireInputs();
        for (int32_t k = 0; k < 2; ++k)
            out[k].resize(size_t(frame + frames), std::nan(""));
        for (int32_t c = 0; c < output->mainPort->channelCount; ++c) {
            const int32_t key = output->mainPort->channels[c].key;
            const double* data = output->mainPort->inputs[c]->data;
            if (key < 0 || key > 1 || data == nullptr)
                continue;
            for (uint32_t i = 0; i < frames; ++i)
                out[key][size_t(frame + i)] = data[i];
        }
        output->releaseInputs();
        frame += frames;
    }

    uint32_t latency() const { return params.env->latency.load(); }

    // The process of a child of the main process by short name; null when it has none.
    static CAudioProcessBase* child(const CAudioProcess* container, const char* shortName)
    {
        for (int32_t i = 0; i < container->childList.getCount(); ++i) {
            const CAudioProcessChild* c = container->childList[i];
            const std::string full = text(c->fullName);
            const std::string tail = std::string(".") + shortName;
            if (full.size() >= tail.size() && full.compare(full.size() - tail.size(), tail.size(), tail) == 0)
                return c->process;
        }
        return nullptr;
    }

    // Short names of the main process's run sequence.
    std::vector<std::string> runOrder() const
    {
        std::vector<std::string> names;
        for (int32_t i = 0; i < main->runSequence.getCount(); ++i) {
            const std::string full = text(main->runSequence[i]->name);
            names.push_back(full.substr(full.rfind('.') + 1));
        }
        return names;
    }

    CLedgeredPoolSet set;
    CParamTestKit params;
    CAudioVizCollector* viz = new CAudioVizCollector;
    void* context[4] = {};
    CAudioProcess* main = nullptr;
    CModOutput* output = nullptr;
    CAudioLink* input = nullptr;
    int64_t frame = 0;
    std::vector<double> out[2];
};

} // namespace zel::test
