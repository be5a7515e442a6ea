#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioProcessDefBase.h"
#include "Audio/Processes/CModResampler.h"
#include "RoutingTestKit.h"
#include "support/CBlockPoolLedger.h"
#include "tests/Audio/ParamTestKit.h"

namespace zel::test {

// The process names of the two resamplers and the instance parameters their modes follow.
struct CResamplerNames {
    std::string up = "plugin.up";
    std::string down = "plugin.down";
    std::string mode = "plugin.oversampling";
    std::string hostMode = "plugin.host-oversampling-mode";
};

// An upsampler and a downsampler in series between a stereo feed and a sink, as the effect's
// graph has them, with "mode" and "host-mode" live as the instance parameters `modeName` and
// `hostModeName`. With `tapUp`, a second sink sees what the upsampler delivers.
class CResamplerRig {
public:
    CResamplerRig(CAudioProcessDefBase* upDef, CAudioProcessDefBase* downDef, const CResamplerNames& names = {},
                  double rate = 44100.0, bool tapUp = false)
    {
        mode = kit.floatParam(names.mode.c_str(), {1.0});
        hostMode = kit.floatParam(names.hostMode.c_str(), {0.0});
        for (const std::string& r : {names.up, names.down}) {
            kit.collector->addRemap(CString((r + ".mode").c_str()), CString(names.mode.c_str()));
            kit.collector->addRemap(CString((r + ".host-mode").c_str()), CString(names.hostMode.c_str()));
        }
        context[0] = kit.env;
        context[1] = set.get();
        context[2] = kit.collector;
        up = make(upDef, names.up.c_str());
        down = make(downDef, names.down.c_str());
        sink = std::make_unique<CSinkProcess>(set.pool());
        up->addOutputLink(down, 0, 0);
        down->addOutputLink(sink.get(), 0, 0);
        if (tapUp) {
            upSink = std::make_unique<CSinkProcess>(set.pool());
            up->addOutputLink(upSink.get(), 0, 0);
        }
        feed = std::make_unique<CFeed>(up, 0, set.pool());
        feed->format({{0, 0, 0}, {1, 0, 0}}, rate);
    }
    ~CResamplerRig()
    {
        if (up != nullptr)
            up->unlinkAll();
        if (down != nullptr)
            down->unlinkAll();
        feed.reset();
        delete up;
        delete down;
    }
    CResamplerRig(const CResamplerRig&) = delete;
    CResamplerRig& operator=(const CResamplerRig&) = delete;

    CModResampler* make(CAudioProcessDefBase* def, const char* name)
    {
        CAudioProcessBase* made = nullptr;
        EXPECT_NE(def, nullptr) << name;
        if (def == nullptr)
            return nullptr;
        EXPECT_EQ(takeErrorMessage(
                      CAudioProcessDefBase::createProcess(def, &made, name, context, 0, 0, set.pool(), false, false)),
                  "");
        return static_cast<CModResampler*>(made);
    }

    // Any instance parameter, set for every group and delivered as at the start of a block.
    void setParam(CAudioParam* param, double v)
    {
        param->setValue(0, nullptr, nullptr, v);
        kit.deliver();
    }

    void setModes(double m, double a)
    {
        mode->setValue(0, nullptr, nullptr, m);
        hostMode->setValue(0, nullptr, nullptr, a);
        kit.deliver();
    }

    // Runs one block with `in` on both channels; the sink's channel 0.
    Samples run(const Samples& in)
    {
        feed->write({in, in});
        up->process();
        down->process();
        sink->process();
        if (upSink != nullptr)
            upSink->process();
        ++blocks;
        return sink->seen.empty() ? Samples{} : sink->seen[0];
    }

    static std::vector<std::string> names(const CModProcessSeq* seq)
    {
        std::vector<std::string> out;
        for (int32_t i = 0; i < seq->getChildCount(); ++i)
            out.push_back(utf8(seq->getChildName(i)));
        return out;
    }

    // The shared definition each child was made from, by short name.
    static std::vector<std::string> defs(const CModProcessSeq* seq)
    {
        std::vector<std::string> out;
        for (int32_t i = 0; i < seq->getChildCount(); ++i)
            out.push_back(utf8(seq->getChild(i)->def->getShortName()));
        return out;
    }

    CLedgeredPoolSet set;
    CParamTestKit kit;
    void* context[4] = {};
    CAudioParam* mode = nullptr;
    CAudioParam* hostMode = nullptr;
    CModResampler* up = nullptr;
    CModResampler* down = nullptr;
    std::unique_ptr<CSinkProcess> sink;
    std::unique_ptr<CSinkProcess> upSink;
    std::unique_ptr<CFeed> feed;
    int64_t blocks = 0;
};

} // namespace zel::test
