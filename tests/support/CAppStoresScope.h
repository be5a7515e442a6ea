#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Core/Application/CAppGlobals.h"
#include "support/CScratchFolder.h"

namespace zel::test {

// The three process-wide application data stores, as the start-up makes them, for the life of
// the object; HOME, XDG_CONFIG_HOME and XDG_STATE_HOME (where spare copies go) point into a
// scratch folder meanwhile, so whatever the stores save stays out of the user's folders.
class CAppStoresScope {
public:
    // Set in the environment of a process the test started, whose fixtures' scopes then take
    // the folder it was handed, as a next start of the host would.
    static constexpr const char* kInheritedVariable = "ZEL_TEST_INHERITED_STORES";
    CAppStoresScope() : CAppStoresScope(std::getenv(kInheritedVariable) != nullptr) {}
    // In a process the test started (CChildProcess): the stores of the folder it was handed.
    struct Inherited {};
    explicit CAppStoresScope(Inherited) : CAppStoresScope(true) {}

private:
    explicit CAppStoresScope(bool inherited)
    {
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"}) {
            const char* value = std::getenv(name);
            saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            if (!inherited)
                setenv(name, (std::string(name) == "XDG_STATE_HOME" ? folder.path + "/state" : folder.path).c_str(), 1);
        }
        CAppGlobals::buildIdentity({"Tester", "Test Maker", "Test Family", "Test Product", "VST3"});
        CAppGlobals::createAppDataGlobal();
        CAppGlobals::createAppDataGroup();
        CAppGlobals::createAppDataLocal();
    }

public:
    ~CAppStoresScope()
    {
        CAppGlobals::destroyAppDataLocal();
        CAppGlobals::destroyAppDataGroup();
        CAppGlobals::destroyAppDataGlobal();
        CAppGlobals::releaseIdentity();
        for (const auto& [name, value] : saved) {
            if (value)
                setenv(name, value->c_str(), 1);
            else
                unsetenv(name);
        }
    }

    CAppStoresScope(const CAppStoresScope&) = delete;
    CAppStoresScope& operator=(const CAppStoresScope&) = delete;

    CScratchFolder folder;

private:
    std::vector<std::pair<const char*, std::optional<std::string>>> saved;
};

} // namespace zel::test
