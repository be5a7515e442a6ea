#include "Platform/CProgramStarter.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "Platform/CMainLoop.h"

extern char** environ;

namespace zel {

namespace {

class CSpawnStarter : public CProgramStarter {
public:
    bool start(const std::string& program, const std::vector<std::string>& args) override
    {
        std::vector<char*> argv;
        argv.reserve(args.size() + 2);
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
            return false;
        std::lock_guard<std::mutex> guard(mutex);
        children.push_back(pid);
        armReaper();
        return true;
    }

    int pending()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return int(children.size());
    }

private:
    // Every half second, the children that ended are collected; the timer goes with the last.
    void armReaper()
    {
        if (timerArmed)
            return;
        CMainLoop* loop = CMainLoop::getMain();
        if (loop == nullptr)
            return;
        if (loop->addTimer(500000000ull, &CSpawnStarter::reap, this, timer, nullptr) == 0)
            timerArmed = true;
    }

    static void reap(CMainLoop::TimerId, void* user)
    {
        auto* self = static_cast<CSpawnStarter*>(user);
        std::lock_guard<std::mutex> guard(self->mutex);
        auto ended = [](pid_t pid) {
            int status = 0;
            const pid_t r = waitpid(pid, &status, WNOHANG);
            return r == pid || r < 0;
        };
        self->children.erase(std::remove_if(self->children.begin(), self->children.end(), ended),
                             self->children.end());
        if (self->children.empty() && self->timerArmed) {
            self->timerArmed = false;
            if (CMainLoop* loop = CMainLoop::getMain())
                loop->removeTimer(self->timer);
        }
    }

    std::mutex mutex;
    std::vector<pid_t> children;
    CMainLoop::TimerId timer{};
    bool timerArmed = false;
};

CSpawnStarter& spawnStarter()
{
    static CSpawnStarter starter;
    return starter;
}

std::atomic<CProgramStarter*> replacement{nullptr};

} // namespace

CProgramStarter& CProgramStarter::get()
{
    CProgramStarter* r = replacement.load(std::memory_order_acquire);
    return r != nullptr ? *r : spawnStarter();
}

void CProgramStarter::set(CProgramStarter* starter)
{
    replacement.store(starter, std::memory_order_release);
}

int CProgramStarter::pendingChildren()
{
    return spawnStarter().pending();
}

} // namespace zel
