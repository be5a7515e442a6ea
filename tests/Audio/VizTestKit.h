#pragma once

#include <cstdint>
#include <vector>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioVizCollector.h"
#include "Audio/CAudioVizDataMeter.h"
#include "ParamTestKit.h"

namespace zel::test {

// A visualisation collector on a test instance's environment and parameters, outside any tree.
class CVizKit : public CParamTestKit {
public:
    CVizKit()
    {
        enableInfo.name = "enable";
        // One group of one element, 0 by default, as the shared definition has it.
        const std::vector<double> off = {0.0};
        enableInfo.defaultValues.storeUpdate(floatRecord(CAudioParamUpdate::allGroups, 0, off, true));
        textInfo.dataType = CAudioParamInfo::kDataString;
        viz = new CAudioVizCollector;
        viz->setLinks(env, collector, &enableInfo);
    }
    ~CVizKit()
    {
        viz->deinit();
        delete viz;
    }

    CAudioVizDataMeter* meter(double level, uint32_t group = 0)
    {
        auto* m = new CAudioVizDataMeter;
        m->level = level;
        m->group = group;
        return m;
    }

    // The enable value of a key, or -1 when the parameter holds none.
    double enableValue(const char* key)
    {
        CAudioParam* p = collector->findParam(CString::concat(CString(key), "-enable"));
        const double* v = p->getValues().getValues(0);
        return v != nullptr ? v[0] : -1.0;
    }

    // A text parameter of one group whose elements hold the given texts.
    CAudioParam* textParam(const char* name, const std::vector<const char*>& texts)
    {
        CAudioParam* p = collector->findParam(name);
        CAudioParamUpdate format;
        format.group = CAudioParamUpdate::allGroups;
        format.dataType = CAudioParamInfo::kDataString;
        format.truncate = true;
        p->applyUpdate(format, nullptr, CAudioParamUpdateContext{nullptr, nullptr, 1});
        p->setInfo(&textInfo, nullptr, CAudioParamUpdateContext{nullptr, nullptr, 1});
        for (size_t i = 0; i < texts.size(); ++i)
            p->setStringValue(0, int32_t(i), texts[i], nullptr, nullptr, CAudioParamUpdateContext{nullptr, nullptr, 1});
        return p;
    }

    // Sets element values of group 0 of a float parameter, as an editor or the host would.
    void setValues(const char* name, const std::vector<double>& values)
    {
        collector->findParam(name)->applyUpdate(floatRecord(0, 0, values), nullptr,
                                                CAudioParamUpdateContext{nullptr, nullptr, 1});
    }

    // Exports through the process-wide slots: group g's 1-based slot number (0 for none), and the
    // two options, from parameters of this instance; the name texts as given.
    void exportSlots(const std::vector<double>& slotNumbers, const char* instanceName = "", const char* trackName = "",
                     const std::vector<const char*>& groupNames = {"Main"})
    {
        floatParam("export-slots", {0.0});
        floatParam("opt1", {0.0});
        floatParam("opt2", {0.0});
        setValues("export-slots", slotNumbers);
        textParam("plugin.modMain.instance-name", {instanceName});
        textParam("plugin.modMain.host-track-name", {trackName});
        textParam("plugin.modMain.io-params.group-names", groupNames);
        viz->setupExportSlots("export-slots", "opt1", "opt2");
    }

    CAudioParamInfo enableInfo;
    CAudioParamInfo textInfo;
    CAudioVizCollector* viz = nullptr;
};

} // namespace zel::test
