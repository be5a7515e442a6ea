#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "Audio/CAudioBlockPool.h"
#include "Audio/CAudioLink.h"
#include "Audio/CAudioPort.h"
#include "Audio/CAudioPortFormat.h"
#include "Audio/CAudioProcessBase.h"
#include "Audio/CAudioProcessDefBase.h"
#include "SignalTestKit.h"
#include "support/CConverterTestKit.h"
#include "support/CLinkTestKit.h"
#include "support/CObjectTestKit.h"
#include "support/CProductSharedTree.h"
#include "support/ErrorLines.h"

namespace zel::test {

// Stands in for a source process on one port of a target: a link with a format, and one block
// a slot for each block.
class CFeed {
public:
    CFeed(CAudioProcessBase* target, uint32_t port, CAudioBlockPool* blockPool)
        : link(target->addInputLink(port, 0)), pool(blockPool)
    {
    }

    void format(std::initializer_list<CAudioChannelDesc> channels, double rate) { giveFormat(link, channels, rate); }

    // One vector a slot of the format, all of the same length.
    void write(const std::vector<Samples>& slots)
    {
        const uint32_t frames = slots.empty() ? 0 : uint32_t(slots[0].size());
        writeLink(link, pool, frames, 0, [&](int32_t k, int64_t t) { return slots[size_t(k)][size_t(t)]; });
    }

    CAudioLink* link;
    CAudioBlockPool* pool;
};

// Stands in for the process a chain feeds: keeps what port 0 offered in the last block.
class CSinkProcess : public CAudioProcessBase {
public:
    explicit CSinkProcess(CAudioBlockPool* pool) { blockPool = pool; }

    void process() override
    {
        acquireInputs();
        if (!capture) {
            releaseInputs();
            return;
        }
        seen.assign(size_t(mainPort->channelCount), {});
        keys.clear();
        latencies.clear();
        for (int32_t k = 0; k < mainPort->channelCount; ++k) {
            const double* data = mainPort->inputs[k]->data;
            if (data != nullptr)
                seen[size_t(k)].assign(data, data + frameCount);
            keys.push_back(mainPort->channels[k].key);
            latencies.push_back(mainPort->channels[k].latency);
        }
        releaseInputs();
    }

    bool capture = true; // off where a test counts system allocations
    std::vector<Samples> seen; // per port-0 channel
    std::vector<int32_t> keys;
    std::vector<int32_t> latencies;
};

// A process with state of its own, standing in for a filter: y[n] = x[n] + 0.5 x[n-1], the
// previous sample carried across blocks; it counts its blocks and resets. Tags
// "test:state-filter" (latency unchanged) and "test:state-filter-lat" (adds 3 samples).
class CStateFilterProcess : public CAudioProcessBase {
public:
    void update() override
    {
        if (!inputChanged)
            return;
        CAudioChannelDesc descs[CAudioPort::kMaxChannels];
        for (int32_t c = 0; c < mainPort->channelCount; ++c)
            descs[c] = CAudioChannelDesc{mainPort->channels[c].key, mainPort->channels[c].group,
                                         inputLatency + addedLatency};
        setOutputFormat(descs, mainPort->channelCount, inputRate);
    }

    void reset() override
    {
        CAudioProcessBase::reset();
        for (double& p : previous)
            p = 0.0;
        ++resets;
    }

    void process() override
    {
        acquireInputs();
        ++blocks;
        for (int32_t c = 0; c < mainPort->channelCount; ++c) {
            const double* in = mainPort->inputs[c]->data;
            double* out = blockPool->alloc(int32_t(frameCount * sizeof(double)));
            for (uint32_t i = 0; i < frameCount; ++i) {
                out[i] = in[i] + 0.5 * previous[c];
                previous[c] = in[i];
            }
            const int32_t links = outLinkCount;
            for (int32_t l = 1; l < links; ++l)
                addSharedBlockRef(out);
            if (links == 0)
                releaseSharedBlock(out);
            for (int32_t l = 0; l < links; ++l) {
                outLinkLinks[l]->format.slotByCode[mainPort->channels[c].key]->data = out;
                outLinkLinks[l]->frameCount = frameCount;
            }
        }
        releaseInputs();
    }

    int32_t addedLatency = 0;
    double previous[CAudioPort::kMaxChannels] = {};
    int64_t blocks = 0;
    int32_t resets = 0;
};

class CStateFilterDef : public CAudioProcessDefBase {
public:
    CAudioProcessBase* newProcess(const CString&, void**, uint32_t, uint32_t, CAudioBlockPool*, bool, bool) override
    {
        auto* p = new CStateFilterProcess;
        p->addedLatency = latency;
        return p;
    }
    int32_t latency = 0;
};

class CStateFilterLatDef : public CStateFilterDef {
public:
    CStateFilterLatDef() { latency = 3; }
};

// The product's tags and the test's own, registered once per process.
inline void registerRoutingCreators()
{
    registerProduct();
    static const bool done = [] {
        static const CCreatorTableRow table[] = {
            {"test:state-filter", &createObjectOf<CStateFilterDef>, &CObject::declareAttributes},
            {"test:state-filter-lat", &createObjectOf<CStateFilterLatDef>, &CObject::declareAttributes},
            {"", nullptr, nullptr},
        };
        registerCreatorTable(table);
        return true;
    }();
    (void)done;
}

// A shared tree (holding the definitions, as "shared::audio" does) and an instance root.
class RoutingTreeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        registerRoutingCreators();
        shared = new CObject;
        shared->initRoot(nullptr);
        CObject::setSharedObject(shared);
        audio = plainChild(shared, "audio");
    }

    void TearDown() override
    {
        CObject::setSharedObject(nullptr);
        shared->destroy();
    }

    static CObject* plainChild(CObject* parent, const char* name)
    {
        CObject* child = nullptr;
        EXPECT_EQ(takeErrorMessage(parent->addChild(child, "core:object", name, false)), "");
        return child;
    }

    // A definition made as the document loader makes it: attributes, then the children that
    // `children` adds, then init, initAttrs and initChilds. error receives the lines of the first
    // failing step (empty on success); without it any error fails the test.
    template <class T = CObject>
    static T* define(CObject* parent, const char* tag, const char* name, const AttrList& attrs,
                     const std::function<void(CObject*)>& children = {}, std::vector<std::string>* error = nullptr)
    {
        CObject* object = nullptr;
        EXPECT_EQ(takeErrorMessage(parent->addChild(object, tag, name, false)), "") << tag;
        if (object == nullptr)
            return nullptr;
        for (const auto& [key, value] : attrs)
            EXPECT_EQ(takeErrorMessage(object->setAttr(key.c_str(), value.c_str(), false)), "");
        if (children)
            children(object);
        std::vector<std::string> lines = takeErrorLines(object->init());
        if (lines.empty())
            lines = takeErrorLines(object->initAttrs());
        if (lines.empty())
            lines = takeErrorLines(object->initChilds());
        if (error != nullptr)
            *error = lines;
        else
            EXPECT_TRUE(lines.empty()) << tag << ": " << (lines.empty() ? "" : lines.front());
        return dynamic_cast<T*>(object);
    }

    // A parameter allocation child.
    static void alloc(CObject* parent, int32_t index, const char* paramName)
    {
        makeObject(parent, "audio:param-alloc", ("alloc" + std::to_string(index)).c_str(),
                   {{"index", std::to_string(index)}, {"param-name", paramName}});
    }

    CObject* shared = nullptr;
    CObject* audio = nullptr;
};

} // namespace zel::test
