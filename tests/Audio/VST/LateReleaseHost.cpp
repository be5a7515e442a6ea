// A host whose object owning the instance is a static made before the module is loaded, as hosts,
// test harnesses and plug-in caches have it: the instance goes when that object does, in exit,
// after every static object the module made at its load.
//
//   late-release-host BUNDLE exit          plays, returns from main; the static stops, terminates
//                                          and releases the instance, then unloads the module
//   late-release-host BUNDLE module-exit   the same, with the factory released and ModuleExit
//                                          called before main returns
//   late-release-host BUNDLE leak          plays with a band count changing, leaks the instance and
//                                          unloads the module at once, its thread serving it
//
// Exit status 0 and "host done" when every step went through.

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "vsthost/CHostApplication.h"
#include "vsthost/CVstBundle.h"
#include "vsthost/CVstEffect.h"

namespace {

struct CHostAtExit {
    zel::CHostApplication host;
    zel::CVstBundle bundle;
    std::unique_ptr<zel::CVstEffect> effect;

    // The instance first, then the module (its members in reverse).
    ~CHostAtExit() { effect.reset(); }
};

CHostAtExit held;

void play(zel::CVstEffect& effect, int blocks, const zel::CVstEffect::CParameter* bands)
{
    std::vector<float> left(256), right(256);
    for (int block = 0; block < blocks; ++block) {
        for (size_t i = 0; i < left.size(); ++i)
            left[i] = right[i] = (i % 64) < 2 ? 0.8f : 0.0f;
        if (bands != nullptr)
            effect.queueChange(bands->id, 0, (block % 28) / 27.0);
        float* channels[] = {left.data(), right.data()};
        effect.process(channels, 2, channels, 2, 256);
    }
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc == 3 ? argv[2] : "";
    if (mode != "exit" && mode != "module-exit" && mode != "leak") {
        std::fprintf(stderr, "usage: %s BUNDLE exit|module-exit|leak\n", argv[0]);
        return 2;
    }
    std::string error;
    if (!held.bundle.open(argv[1], error) || held.bundle.findAudioEffect() == nullptr) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    held.effect = std::make_unique<zel::CVstEffect>();
    if (!held.effect->create(held.bundle, held.bundle.findAudioEffect()->cid, held.host, error) ||
        !held.effect->start(48000.0, 256, false, false, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const zel::CVstEffect::CParameter* bands = nullptr;
    for (const zel::CVstEffect::CParameter& p : held.effect->getParameters())
        if (p.title == "Bands")
            bands = &p;
    play(*held.effect, 40, mode == "leak" ? bands : nullptr);
    if (mode == "module-exit")
        held.bundle.exitModule();
    if (mode == "leak") {
        // Never released: the module goes from under it while its thread still looks at it.
        (void)held.effect.release();
        held.bundle.close();
    }
    std::printf("host done\n");
    std::fflush(stdout);
    return 0;
}
