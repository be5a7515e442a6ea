#pragma once

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamChangeList.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamNotification.h"
#include "Audio/CAudioParamQueuedUpdate.h"
#include "Audio/CAudioParamUpdate.h"
#include "Audio/CAudioParamUpdateContext.h"
#include "Core/CString.h"
#include "Core/CUpdateListener.h"

namespace zel::test {

// A float record of one group with its own values.
inline CAudioParamUpdate floatRecord(int32_t group, int32_t first, const std::vector<double>& values,
                                     bool truncate = false, int32_t elementSize = 1)
{
    CAudioParamUpdate r;
    r.group = group;
    r.firstElement = first;
    r.elementCount = int32_t(values.size()) / elementSize;
    r.truncate = truncate;
    r.elementSize = elementSize;
    r.values = values.empty() ? nullptr : values.data();
    return r;
}

// The values of one group of a storage.
inline std::vector<double> groupValues(const CAudioParamStorage& s, int32_t group)
{
    const double* v = s.getValues(group);
    const int32_t n = s.getElementCount(group) * s.getElementSize();
    return v != nullptr ? std::vector<double>(v, v + n) : std::vector<double>();
}

// An instance's environment and parameter collector, outside any object tree.
class CParamTestKit {
public:
    CParamTestKit()
    {
        env = new CAudioEnv;
        collector = new CAudioParamCollector;
        collector->setEnv(env);
    }
    ~CParamTestKit()
    {
        delete collector;
        delete env;
    }
    CParamTestKit(const CParamTestKit&) = delete;
    CParamTestKit& operator=(const CParamTestKit&) = delete;

    // A float parameter with a format and element defaults, its audio copy set at once.
    CAudioParam* floatParam(const char* name, const std::vector<double>& defaults, int32_t elementSize = 1)
    {
        CAudioParam* p = collector->findParam(name);
        const CAudioParamUpdate r = floatRecord(CAudioParamUpdate::allGroups, 0, defaults, true, elementSize);
        p->applyUpdate(r, nullptr, CAudioParamUpdateContext{nullptr, nullptr, 1});
        return p;
    }

    // The audio thread's take, delivery and disposal.
    void deliver()
    {
        CAudioParamChangeList* list = collector->takePendingUpdates();
        CAudioParamCollector::deliverUpdates(&list);
        CAudioParamCollector::destroyChangeList(list);
        delete list;
    }

    // The pending entries as (param, group, first, count) without taking them.
    struct Pending {
        const CAudioParam* param;
        int32_t group;
        int32_t first;
        int32_t count;
        bool truncate;
        std::vector<double> values;
    };
    std::vector<Pending> pending()
    {
        std::vector<Pending> out;
        CAudioParamChangeList* list = collector->takePendingUpdates();
        if (list == nullptr)
            return out;
        for (const CAudioParamQueuedUpdate* e = list->head; e != nullptr; e = e->next) {
            const CAudioParamUpdate& u = e->update;
            std::vector<double> v;
            if (u.values != nullptr)
                v.assign(u.values, u.values + u.elementCount * u.elementSize);
            out.push_back({e->param, u.group, u.firstElement, u.elementCount, u.truncate, v});
        }
        CAudioParamChangeList* back = list;
        collector->queueUpdates(&back);
        if (back != nullptr) {
            CAudioParamCollector::destroyChangeList(back);
            delete back;
        }
        return out;
    }

    CAudioEnv* env = nullptr;
    CAudioParamCollector* collector = nullptr;
};

// Records what the collector announces for one parameter.
class CNotificationLog : public CUpdateListener {
public:
    struct Entry {
        const void* sender;
        int32_t group;
        int32_t first;
        int32_t count;
        bool truncate;
        std::vector<double> values;
    };
    CNotificationLog(CAudioParamCollector* collector, CAudioParam* param)
    {
        setNotifier(collector, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(param)));
    }
    ~CNotificationLog() override { setNotifier(nullptr, 0); }

    void onUpdate(const void* record) override
    {
        const auto* n = static_cast<const CAudioParamNotification*>(record);
        const CAudioParamUpdate& u = *n->update;
        std::vector<double> v;
        if (u.values != nullptr)
            v.assign(u.values, u.values + u.elementCount * u.elementSize);
        entries.push_back({n->sender, u.group, u.firstElement, u.elementCount, u.truncate, v});
    }

    std::vector<Entry> entries;
};

} // namespace zel::test
