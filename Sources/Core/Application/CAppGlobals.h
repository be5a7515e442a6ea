#pragma once

#include <cstdint>

#include "Core/CString.h"

namespace zel {

class CAppData;

// Who the product is, as its start-up hands it to the framework.
struct CAppIdentity {
    const char* author;
    const char* vendor;
    const char* productGroup;
    const char* productName;
    const char* pluginFormat;
};

// The process-wide values that the module's start-up builds for the rest of the framework, each
// by its own call in the start-up's order, and tears down in reverse at unload: the start time,
// the processor count, the identity texts and the three application data stores.
//
// Written only by the start-up and the shut-down, on the thread that loads or unloads the
// library; read freely in between. Before they are built (and after they are released) the
// getters give 0, 1, empty texts and null stores.
class CAppGlobals {
public:
    CAppGlobals() = delete;

    // The monotonic raw clock in nanoseconds, read before anything else at load: timing lines
    // print seconds since it.
    static uint64_t getStartTime() noexcept;
    static void setStartTime(uint64_t nanoseconds) noexcept;

    // The number of processors online when the library was loaded.
    static int32_t getProcessorCount() noexcept;
    static void setProcessorCount(int32_t count) noexcept;

    static void buildIdentity(const CAppIdentity& identity);
    // The texts go in the reverse order of their building.
    static void releaseIdentity() noexcept;
    static const CString& getAuthor() noexcept;
    static const CString& getVendor() noexcept;
    static const CString& getProductGroup() noexcept;
    static const CString& getProductName() noexcept;
    static const CString& getPluginFormat() noexcept;

    // The stores, made from the identity texts (which must be built first).
    static void createAppDataGlobal();
    static void createAppDataGroup();
    static void createAppDataLocal();
    static void destroyAppDataGlobal() noexcept;
    static void destroyAppDataGroup() noexcept;
    static void destroyAppDataLocal() noexcept;
    static CAppData* getAppDataGlobal() noexcept;
    static CAppData* getAppDataGroup() noexcept;
    static CAppData* getAppDataLocal() noexcept;
};

} // namespace zel
