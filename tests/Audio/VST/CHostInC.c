/* A host written in C. Its interface objects are plain structs whose first member points at a
 * table of function pointers, laid out as the VST3 C interface lays them: no C++ type
 * information stands before those tables, as none does in any host that is not written in C++.
 * It loads the module named on its command line, gets the factory, creates the audio component
 * and initializes it with the host's context, then terminates and releases everything.
 *
 * Exit status 0 and the line "component initialized and terminated" on success; otherwise the
 * step that failed. */

#include <dlfcn.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

typedef int32_t tresult;

/* The results on this platform (not COM-compatible). */
enum { kNoInterface = -1, kResultOk = 0, kResultFalse = 1, kInvalidArgument = 2, kNotImplemented = 3 };

/* An interface identifier: its four 32-bit words, each most significant byte first. */
#define UID(l1, l2, l3, l4)                                                                                          \
    {                                                                                                                \
        (char)((l1) >> 24), (char)((l1) >> 16), (char)((l1) >> 8), (char)(l1), (char)((l2) >> 24), (char)((l2) >> 16), \
            (char)((l2) >> 8), (char)(l2), (char)((l3) >> 24), (char)((l3) >> 16), (char)((l3) >> 8), (char)(l3),      \
            (char)((l4) >> 24), (char)((l4) >> 16), (char)((l4) >> 8), (char)(l4)                                      \
    }

static const char FUnknown_iid[16] = UID(0x00000000u, 0x00000000u, 0xC0000000u, 0x00000046u);
static const char IHostApplication_iid[16] = UID(0x58E595CCu, 0xDB2D4969u, 0x8B6AAF8Cu, 0x36A664E5u);
static const char IComponent_iid[16] = UID(0xE831FF31u, 0xF2D54301u, 0x928EBBEEu, 0x25697802u);

struct PClassInfo {
    char cid[16];
    int32_t cardinality;
    char category[32];
    char name[64];
};

/* The tables begin with FUnknown's three calls. */
struct FUnknownVtbl {
    tresult (*queryInterface)(void* self, const char iid[16], void** object);
    uint32_t (*addRef)(void* self);
    uint32_t (*release)(void* self);
};

struct IPluginFactoryVtbl {
    struct FUnknownVtbl unknown;
    tresult (*getFactoryInfo)(void* self, void* info);
    int32_t (*countClasses)(void* self);
    tresult (*getClassInfo)(void* self, int32_t index, struct PClassInfo* info);
    tresult (*createInstance)(void* self, const char* cid, const char* iid, void** object);
};

struct IComponentVtbl {
    struct FUnknownVtbl unknown;
    tresult (*initialize)(void* self, void* context);
    tresult (*terminate)(void* self);
    /* IComponent's own calls follow; this host makes none of them. */
};

struct IHostApplicationVtbl {
    struct FUnknownVtbl unknown;
    tresult (*getName)(void* self, uint16_t name[128]);
    tresult (*createInstance)(void* self, const char cid[16], const char iid[16], void** object);
};

struct Object {
    const void* vtbl;
};

/* The host's context: one static object, counted but never freed. */
struct Host {
    const struct IHostApplicationVtbl* vtbl;
    uint32_t references;
    uint32_t nameCalls;
};

static tresult hostQueryInterface(void* self, const char iid[16], void** object)
{
    if (memcmp(iid, FUnknown_iid, 16) == 0 || memcmp(iid, IHostApplication_iid, 16) == 0) {
        ((struct Host*)self)->references++;
        *object = self;
        return kResultOk;
    }
    *object = NULL;
    return kNoInterface;
}

static uint32_t hostAddRef(void* self)
{
    return ++((struct Host*)self)->references;
}

static uint32_t hostRelease(void* self)
{
    return --((struct Host*)self)->references;
}

static tresult hostGetName(void* self, uint16_t name[128])
{
    static const char text[] = "Host in C";
    size_t i;
    ((struct Host*)self)->nameCalls++;
    for (i = 0; i < sizeof text; ++i)
        name[i] = (uint16_t)text[i];
    return kResultOk;
}

static tresult hostCreateInstance(void* self, const char cid[16], const char iid[16], void** object)
{
    (void)self;
    (void)cid;
    (void)iid;
    *object = NULL;
    return kNotImplemented;
}

static const struct IHostApplicationVtbl hostVtbl = {
    {hostQueryInterface, hostAddRef, hostRelease},
    hostGetName,
    hostCreateInstance,
};

static struct Host host = {&hostVtbl, 1, 0};

#define CALL(object, Table, method, ...) (((const struct Table*)((struct Object*)(object))->vtbl)->method((object), __VA_ARGS__))
#define CALL0(object, Table, method) (((const struct Table*)((struct Object*)(object))->vtbl)->method((object)))

int main(int argc, char** argv)
{
    void* module;
    bool (*moduleEntry)(void*);
    bool (*moduleExit)(void);
    void* (*getPluginFactory)(void);
    void* factory;
    void* component = NULL;
    int32_t count;
    int32_t i;
    tresult result;

    if (argc != 2) {
        fprintf(stderr, "usage: %s MODULE.so\n", argv[0]);
        return 2;
    }
    module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (module == NULL) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 1;
    }
    *(void**)&moduleEntry = dlsym(module, "ModuleEntry");
    *(void**)&moduleExit = dlsym(module, "ModuleExit");
    *(void**)&getPluginFactory = dlsym(module, "GetPluginFactory");
    if (moduleEntry == NULL || moduleExit == NULL || getPluginFactory == NULL) {
        fprintf(stderr, "the module lacks an entry point\n");
        return 1;
    }
    if (!moduleEntry(module)) {
        fprintf(stderr, "ModuleEntry failed\n");
        return 1;
    }
    factory = getPluginFactory();
    if (factory == NULL) {
        fprintf(stderr, "no factory\n");
        return 1;
    }
    count = CALL0(factory, IPluginFactoryVtbl, countClasses);
    for (i = 0; i < count && component == NULL; ++i) {
        struct PClassInfo info;
        memset(&info, 0, sizeof info);
        if (CALL(factory, IPluginFactoryVtbl, getClassInfo, i, &info) != kResultOk)
            continue;
        if (strncmp(info.category, "Audio Module Class", sizeof info.category) != 0)
            continue;
        if (CALL(factory, IPluginFactoryVtbl, createInstance, info.cid, IComponent_iid, &component) != kResultOk)
            component = NULL;
    }
    if (component == NULL) {
        fprintf(stderr, "no audio component among %d classes\n", (int)count);
        return 1;
    }
    result = CALL(component, IComponentVtbl, initialize, &host);
    if (result != kResultOk) {
        fprintf(stderr, "initialize: %d\n", (int)result);
        return 1;
    }
    result = CALL0(component, IComponentVtbl, terminate);
    if (result != kResultOk) {
        fprintf(stderr, "terminate: %d\n", (int)result);
        return 1;
    }
    CALL0(component, FUnknownVtbl, release);
    CALL0(factory, FUnknownVtbl, release);
    if (!moduleExit()) {
        fprintf(stderr, "ModuleExit failed\n");
        return 1;
    }
    dlclose(module);
    if (host.references != 1) {
        fprintf(stderr, "the module left %u references to the host\n", (unsigned)(host.references - 1));
        return 1;
    }
    printf("component initialized and terminated\n");
    return 0;
}
