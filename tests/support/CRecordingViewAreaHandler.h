#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Core/CError.h"
#include "UI/CViewAreaUpdateHandler.h"

namespace zel::test {

// Stands in for a view below a layout area: keeps every report and compact-size request, can
// fail either on demand, can act inside a report, and can write its name into a log shared by several handlers to show
// the order in which the layout pass reached them. Space for the reports is reserved up front,
// so recording allocates nothing until that many reports have come.
class CRecordingViewAreaHandler : public CViewAreaUpdateHandler {
public:
    struct Report {
        double total[4];
        double clip[4];
    };

    explicit CRecordingViewAreaHandler(std::string name_ = {}, std::vector<std::string>* log_ = nullptr)
        : name(std::move(name_)), log(log_)
    {
        reports.reserve(64);
    }

    CError* handleViewAreaUpdate(const double* total, const double* clip) override
    {
        Report r;
        for (int i = 0; i < 4; ++i) {
            r.total[i] = total[i];
            r.clip[i] = clip[i];
        }
        reports.push_back(r);
        if (log != nullptr)
            log->push_back(name);
        if (onReport)
            onReport();
        if (failUpdates)
            return ZEL_ADD_ERROR(nullptr, CString::emptyString, "@zelstr_test_handleViewAreaUpdate_Fail Report refused");
        return CViewAreaUpdateHandler::handleViewAreaUpdate(total, clip);
    }

    CError* updateCompactSize() override
    {
        ++compactSizeCalls;
        if (log != nullptr)
            log->push_back(name + ":compact");
        if (failCompactSize)
            return ZEL_ADD_ERROR(nullptr, CString::emptyString, "@zelstr_test_updateCompactSize_Fail Size refused");
        return nullptr;
    }

    const Report& last() const { return reports.back(); }
    std::vector<double> lastTotal() const { return {last().total, last().total + 4}; }
    std::vector<double> lastClip() const { return {last().clip, last().clip + 4}; }

    std::string name;
    std::vector<std::string>* log;
    std::vector<Report> reports;
    int compactSizeCalls = 0;
    bool failUpdates = false;
    bool failCompactSize = false;
    // Runs inside each report, as a view that changes the layout in its reaction would.
    std::function<void()> onReport;
};

} // namespace zel::test
