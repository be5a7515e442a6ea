#include "Platform/CProcess.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zel {
namespace {

// The exit status of a forked child that ran `body`: its result as the child's status.
template <class Body> int inChild(Body body)
{
    const pid_t child = fork();
    if (child == 0)
        _exit(body());
    int status = -1;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// The fork generation is counted in the child alone, one more at each fork below (a child's own
// child is two below), and a second registration counts no fork twice.
TEST(Process, AForkedChildCountsItsGeneration)
{
    CProcess::watchForks();
    CProcess::watchForks();
    const uint32_t here = CProcess::getForkGeneration();
    const int status = inChild([here] {
        if (CProcess::getForkGeneration() != here + 1)
            return 1;
        return inChild([here] { return CProcess::getForkGeneration() == here + 2 ? 0 : 1; }) == 0 ? 0 : 2;
    });
    EXPECT_EQ(status, 0) << "1: the child's count, 2: the grandchild's";
    EXPECT_EQ(CProcess::getForkGeneration(), here);
}

} // namespace
} // namespace zel
