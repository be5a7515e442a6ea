#pragma once

#include <cstddef>
#include <cstdint>

// The plain C interface between the test build of the module (ModuleTestHooks.cpp compiled into
// it) and the test host. The module exports nothing beyond a host's entry points; instead, while
// it loads, it looks the two host functions below up in the process's global scope.

namespace zel::test {

// What the module offers its host while it is loaded; every pointer is into the module.
struct CModuleTestHooks {
    // A new root object made by the application object (empty resource name) and the serial of
    // its context; null, with the error printed to the console, when refused.
    void* (*createRoot)(uint32_t* contextSerial);
    void (*destroyRoot)(void* root);
    // Copies the UTF-8 text of attribute name of the object at path (as seen from root) into
    // out, cut to size - 1 bytes; false when path names no object.
    bool (*readAttr)(void* root, const char* path, const char* name, char* out, size_t size);
    // Counts one call on the last benchmark counter, so that unloading reports it.
    void (*countBench)();
    bool (*hasApplication)();
    // Copies the bundle path that start-up found; its length.
    size_t (*getBundlePath)(char* out, size_t size);
};

} // namespace zel::test

extern "C" {
// One console line of the module (the text alone, no line end).
void zelTestHostConsoleLine(const char* text);
// The module's hooks once its start-up has run, then null when it is being unloaded.
void zelTestHostAttach(const zel::test::CModuleTestHooks* hooks);
}
