#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/CScratchFolder.h"

namespace zel::test {

// Things put beside a file at the names its writes of this process would take if those names
// could be foreseen (".<name>.<pid>-<n>.tmp", n counted from 0): symbolic links to a user's file
// (a write through one would overwrite that file) and leftovers of an earlier process of this
// number. A write of the file must pass all of them by, leave them as they are and succeed.
class CPlantedTemporaries {
public:
    static constexpr int kCount = 256;

    explicit CPlantedTemporaries(const std::string& target) : target(target)
    {
        const std::filesystem::path path(target);
        folder = path.parent_path().string();
        usersFile = folder + "/users-own-file";
        writeFileBytes(usersFile, "the user's own");
        for (int n = 0; n < kCount; ++n) {
            const std::string name = nameAt(n);
            if (n % 2 == 0)
                EXPECT_EQ(::symlink(usersFile.c_str(), name.c_str()), 0) << name;
            else
                writeFileBytes(name, "a killed run's half");
        }
    }

    std::string nameAt(int n) const
    {
        return folder + "/." + std::filesystem::path(target).filename().string() + "." + std::to_string(::getpid()) +
               "-" + std::to_string(n) + ".tmp";
    }

    // Everything planted is as it was and the user's file untouched.
    void expectUntouched() const
    {
        EXPECT_EQ(readFileBytes(usersFile), "the user's own") << "written through a link at a temporary's name";
        int changed = 0;
        for (int n = 0; n < kCount; ++n) {
            struct stat info {};
            const bool there = ::lstat(nameAt(n).c_str(), &info) == 0;
            if (!there || (n % 2 == 0 ? !S_ISLNK(info.st_mode) : readFileBytes(nameAt(n)) != "a killed run's half"))
                ++changed;
        }
        EXPECT_EQ(changed, 0) << "planted nodes changed or gone";
        struct stat info {};
        EXPECT_EQ(::lstat(target.c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode)) << target << " is a regular file, no link renamed over it";
    }

    std::string target;
    std::string folder;
    std::string usersFile;
};

} // namespace zel::test
