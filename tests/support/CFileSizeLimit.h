#pragma once

#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

namespace zel::test {

// Lowers the file size limit for its lifetime so that writes beyond it fail (also for root),
// with the signal that would end the process ignored.
class CFileSizeLimit {
public:
    explicit CFileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &previous);
        oldHandler = signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = previous;
        lowered.rlim_cur = bytes;
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &lowered), 0);
    }
    ~CFileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &previous);
        signal(SIGXFSZ, oldHandler);
    }

    CFileSizeLimit(const CFileSizeLimit&) = delete;
    CFileSizeLimit& operator=(const CFileSizeLimit&) = delete;

private:
    rlimit previous{};
    sighandler_t oldHandler;
};

} // namespace zel::test
