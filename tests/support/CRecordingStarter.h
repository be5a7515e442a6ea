#pragma once

#include <string>
#include <vector>

#include "Platform/CProgramStarter.h"

namespace zel::test {

// The process's program starter while it lives: it starts nothing and writes down what would
// have been started, as "program|arg|arg", oldest first.
class CRecordingStarter : public CProgramStarter {
public:
    CRecordingStarter() { CProgramStarter::set(this); }
    ~CRecordingStarter() override { CProgramStarter::set(nullptr); }
    CRecordingStarter(const CRecordingStarter&) = delete;
    CRecordingStarter& operator=(const CRecordingStarter&) = delete;

    bool start(const std::string& program, const std::vector<std::string>& args) override
    {
        std::string line = program;
        for (const std::string& a : args)
            line += "|" + a;
        started.push_back(line);
        return true;
    }

    // The starts since the last take.
    std::vector<std::string> take()
    {
        std::vector<std::string> out;
        out.swap(started);
        return out;
    }

    std::vector<std::string> started;
};

} // namespace zel::test
