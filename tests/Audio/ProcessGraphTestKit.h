#pragma once

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "Audio/CAudioBlockHeader.h"
#include "Audio/CAudioBlockPool.h"
#include "Audio/CAudioLink.h"
#include "Audio/CAudioPort.h"
#include "Audio/CAudioPortFormat.h"
#include "Audio/CAudioProcessBase.h"
#include "Audio/CAudioModule.h"
#include "Audio/CAudioProcessDefBase.h"
#include "Audio/CAudioProcessTerminal.h"
#include "Core/CObjectContext.h"
#include "ParamTestKit.h"
#include "support/CBlockPoolLedger.h"
#include "support/CLinkTestKit.h"
#include "support/CObjectTestKit.h"
#include "support/CProcessTestKit.h"

namespace zel::test {

// A process that multiplies every channel of port 0 by a factor and writes the result to its
// output links, with the channels' keys and groups. Unity passes the input block on by
// reference, as a unity-gain module would.
class CScaleProcess : public CAudioProcessBase {
public:
    explicit CScaleProcess(double factor) : scale(factor), serial(++made()) { ++alive(); }
    ~CScaleProcess() override { --alive(); }

    static int& alive()
    {
        static int count = 0;
        return count;
    }
    // Every process made gets the next number, so a remade process is told from the old one
    // even when it lands at the same address.
    static int& made()
    {
        static int count = 0;
        return count;
    }

    void update() override
    {
        if (inputChanged == 0)
            return;
        CAudioChannelDesc descs[CAudioPort::kMaxChannels];
        for (int32_t k = 0; k < mainPort->channelCount; ++k)
            descs[k] = CAudioChannelDesc{mainPort->channels[k].key, mainPort->channels[k].group, inputLatency};
        setOutputFormat(descs, mainPort->channelCount, inputRate);
    }

    void reset() override
    {
        CAudioProcessBase::reset();
        ++resets;
    }

    void process() override
    {
        acquireInputs();
        ++blocks;
        for (int32_t k = 0; k < mainPort->channelCount; ++k) {
            double* in = mainPort->inputs[k]->data;
            double* out = in;
            if (scale == 1.0) {
                addSharedBlockRef(in);
            } else {
                out = blockPool->alloc(int32_t(frameCount) * 8);
                for (uint32_t i = 0; i < frameCount; ++i)
                    out[i] = in[i] * scale;
            }
            const int32_t key = mainPort->channels[k].key;
            for (int32_t l = 0; l < outLinkCount; ++l) {
                CAudioLink* link = outLinkLinks[l];
                CAudioChannel* slot = link->format.slotByCode[key & 31];
                if (slot == nullptr)
                    continue;
                addSharedBlockRef(out);
                slot->data = out;
                link->frameCount = frameCount;
            }
            releaseSharedBlock(out);
        }
        releaseInputs();
    }

    double scale;
    int serial;
    int blocks = 0;
    int resets = 0;
};

// Makes CScaleProcess; the factor is the "scale" attribute (1 when absent).
class CScaleDef : public CAudioProcessDefBase {
public:
    CAudioProcessBase* newProcess(const CString&, void**, uint32_t, uint32_t, CAudioBlockPool*, bool, bool) override
    {
        const double factor = getAttrString("scale").isEmpty() ? 1.0 : getAttrDouble("scale");
        return new CScaleProcess(factor);
    }
};

// A unity-gain module: every output is its input block, handed on with one more reference.
class CUnityModule : public CAudioModule {
public:
    void process() override
    {
        for (int32_t k = 0; k < outputCount && k < inputCount; ++k) {
            double* block = inputData(k);
            addSharedBlockRef(block);
            outputs[k].data = block;
        }
    }
};

class CUnityTerminal : public CAudioProcessTerminal<CUnityModule> {};

class CUnityDef : public CAudioProcessDefBase {
public:
    CAudioProcessBase* newProcess(const CString&, void**, uint32_t, uint32_t, CAudioBlockPool*, bool, bool) override
    {
        return new CUnityTerminal;
    }
};

using GraphAttrs = std::vector<std::pair<const char*, const char*>>;

// Definitions in an object tree of their own, as the shared tree holds them: children are
// made by tag, given their attributes and initialised; finish runs initChilds bottom-up.
class CDefTree {
public:
    CDefTree()
    {
        registerTags();
        root = new CObject;
        root->initRoot(new CObjectContext);
    }
    ~CDefTree() { root->destroy(); }
    CDefTree(const CDefTree&) = delete;
    CDefTree& operator=(const CDefTree&) = delete;

    template <class T = CObject>
    T* add(CObject* parent, const char* tag, const char* name, const GraphAttrs& attrs = {})
    {
        CObject* child = nullptr;
        CError* e = (parent != nullptr ? parent : root)->addChild(child, tag, name, false);
        EXPECT_EQ(e, nullptr) << tag;
        releaseError(e);
        if (child == nullptr)
            return nullptr;
        for (const auto& [attr, value] : attrs)
            EXPECT_EQ(child->setAttr(attr, value, true), nullptr) << attr;
        e = child->init();
        EXPECT_EQ(e, nullptr) << name;
        releaseError(e);
        return dynamic_cast<T*>(child);
    }

    void finish() { finish(root); }

    // Tags of the test binary: "test:scale" makes a CScaleDef. Further rows (the container's
    // tags) come from registerTable before the first tree.
    static void registerTags()
    {
        static const bool done = [] {
            registerTestCreators();
            static const CCreatorTableRow table[] = {
                {"test:scale", &createObjectOf<CScaleDef>, &CObject::declareAttributes},
                {"test:unity", &createObjectOf<CUnityDef>, &CObject::declareAttributes},
                {"", nullptr, nullptr},
            };
            registerCreatorTable(table);
            return true;
        }();
        (void)done;
    }

    CObject* root;

private:
    static void finish(CObject* node)
    {
        for (CObject* child : node->children)
            finish(child);
        CError* e = node->initChilds();
        EXPECT_EQ(e, nullptr);
        releaseError(e);
    }
};

// Sample i of the channel with that key that the probe saw last; NaN when there was none.
inline double sampleOf(const CProbeProcess& probe, int32_t key, uint32_t i)
{
    const std::vector<double>* samples = probe.ofKey(key);
    return samples != nullptr && i < samples->size() ? (*samples)[i] : std::numeric_limits<double>::quiet_NaN();
}

// An instance's pieces for a process tree: pool set with ledger, parameters, context.
struct CGraphKit {
    CGraphKit() : context{params.env, set.get(), params.collector, nullptr} {}

    // Creates the process of def as a root.
    CAudioProcessBase* make(CAudioProcessDefBase* def, const char* name = "plugin.root")
    {
        CAudioProcessBase* p = nullptr;
        CError* e = CAudioProcessDefBase::createProcess(def, &p, name, context, 0, 0, set.pool(), false, false);
        EXPECT_EQ(e, nullptr);
        releaseError(e);
        return p;
    }

    // Gives a root its input link with the channels (key, group) at 48 kHz.
    CAudioLink* feed(CAudioProcessBase* root, std::initializer_list<std::pair<int32_t, uint32_t>> channels,
                     uint32_t portId = 0)
    {
        CAudioLink* link = root->addInputLink(portId, 0);
        setChannels(link, channels);
        return link;
    }

    void setChannels(CAudioLink* link, std::initializer_list<std::pair<int32_t, uint32_t>> channels)
    {
        std::vector<CAudioChannelDesc> descs;
        for (const auto& [key, group] : channels)
            descs.push_back(CAudioChannelDesc{key, group, 0});
        CAudioPortFormat::assign(link, descs.data(), int32_t(descs.size()), 48000.0);
    }

    // Writes one block into every slot of the link: sample i of key k is k + 1 + i / 1000.
    void write(CAudioLink* link, uint32_t frames)
    {
        writeLink(link, set.pool(), frames, 0,
                  [link](int32_t slot, int64_t i) { return input(link->format.slots[slot].key, uint32_t(i)); });
    }

    static double input(int32_t key, uint32_t i) { return double(key + 1) + double(i) / 1000.0; }

    CLedgeredPoolSet set;
    CParamTestKit params;
    void* context[4];
};

} // namespace zel::test
