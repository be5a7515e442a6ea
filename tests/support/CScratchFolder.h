#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

namespace zel::test {

// The bytes of a file, or empty when it cannot be read.
inline std::string readFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces a file's contents with bytes.
inline void writeFileBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A fresh folder under /tmp, removed with its files when the object goes. With enter set it is
// also the working folder while it lives, so relative names find its files.
class CScratchFolder {
public:
    explicit CScratchFolder(bool enter = false)
    {
        char pattern[] = "/tmp/zel-test-XXXXXX";
        const char* made = mkdtemp(pattern);
        EXPECT_NE(made, nullptr);
        path = made != nullptr ? made : "";
        if (enter && !path.empty()) {
            previous = std::filesystem::current_path();
            EXPECT_EQ(chdir(path.c_str()), 0);
        }
    }
    ~CScratchFolder()
    {
        if (!previous.empty()) {
            EXPECT_EQ(chdir(previous.c_str()), 0);
        }
        std::error_code ignored;
        if (!path.empty())
            std::filesystem::remove_all(path, ignored);
    }
    CScratchFolder(const CScratchFolder&) = delete;
    CScratchFolder& operator=(const CScratchFolder&) = delete;

    std::string file(const std::string& name) const { return path + "/" + name; }
    void make(const std::string& name, const std::string& content = "x") const { writeFileBytes(file(name), content); }

    std::string path;

private:
    std::string previous;
};

} // namespace zel::test
