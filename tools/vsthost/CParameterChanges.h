#pragma once

#include <vector>

#include "pluginterfaces/vst/ivstparameterchanges.h"

namespace zel {

// The host side of one block's parameter changes: a queue per parameter, each a list of
// {sample offset, normalised value} points in offset order. Capacity is fixed when made, so
// filling it between blocks never allocates; points beyond the capacity are refused, as the
// interface allows.
class CParameterChanges : public Steinberg::Vst::IParameterChanges {
public:
    CParameterChanges(Steinberg::int32 maxQueues, Steinberg::int32 maxPointsPerQueue);

    // Empties every queue for the next block.
    void clear() noexcept;
    // Adds one point to the queue of id (made when missing); false when full.
    bool addPoint(Steinberg::Vst::ParamID id, Steinberg::int32 sampleOffset, Steinberg::Vst::ParamValue value);

    Steinberg::int32 PLUGIN_API getParameterCount() override;
    Steinberg::Vst::IParamValueQueue* PLUGIN_API getParameterData(Steinberg::int32 index) override;
    Steinberg::Vst::IParamValueQueue* PLUGIN_API addParameterData(const Steinberg::Vst::ParamID& id,
                                                                  Steinberg::int32& index) override;

    // Owned by the host, never by the plug-in: reference counting is a no-op.
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

private:
    class CQueue : public Steinberg::Vst::IParamValueQueue {
    public:
        explicit CQueue(Steinberg::int32 capacity);

        void reset(Steinberg::Vst::ParamID id) noexcept;

        Steinberg::Vst::ParamID PLUGIN_API getParameterId() override { return paramId; }
        Steinberg::int32 PLUGIN_API getPointCount() override { return count; }
        Steinberg::tresult PLUGIN_API getPoint(Steinberg::int32 index, Steinberg::int32& sampleOffset,
                                               Steinberg::Vst::ParamValue& value) override;
        // Keeps the points in offset order: a point at an offset already present replaces it.
        Steinberg::tresult PLUGIN_API addPoint(Steinberg::int32 sampleOffset, Steinberg::Vst::ParamValue value,
                                               Steinberg::int32& index) override;

        Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
        Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
        Steinberg::uint32 PLUGIN_API release() override { return 1; }

    private:
        struct CPoint {
            Steinberg::int32 offset;
            Steinberg::Vst::ParamValue value;
        };
        Steinberg::Vst::ParamID paramId = 0;
        Steinberg::int32 count = 0;
        std::vector<CPoint> points;
    };

    std::vector<CQueue> queues;
    Steinberg::int32 used = 0;
};

} // namespace zel
