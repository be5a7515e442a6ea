#include "vsthost/CEditorCycles.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "vsthost/CHostRunLoop.h"
#include "vsthost/CVstEditor.h"
#include "vsthost/CVstEffect.h"

namespace zel {

using namespace Steinberg;

CEditorCyclesResult runEditorCycles(CVstEffect& effect, CHostRunLoop& loop, const CEditorCyclesOptions& options)
{
    CEditorCyclesResult result;
    Vst::IEditController* controller = effect.getController();
    if (controller == nullptr) {
        result.refused = options.cycles;
        result.firstRefusal = "no controller";
        return result;
    }
    // Continuous parameters other than the program: what a user's automation lanes move.
    std::vector<Vst::ParamID> moved;
    const CVstEffect::CParameter* program = effect.findProgramParameter();
    for (const CVstEffect::CParameter& p : effect.getParameters())
        if (p.stepCount == 0 && (program == nullptr || p.id != program->id) && moved.size() < 4)
            moved.push_back(p.id);

    CVstEditor editor(&loop);
    for (int32_t cycle = 0; cycle < options.cycles; ++cycle) {
        std::string error;
        if (!editor.open(controller, options.display, "editor cycles", error)) {
            if (result.refused++ == 0)
                result.firstRefusal = error;
            continue;
        }
        ++result.opened;
        const int64_t callsAtOpen = loop.getCalls();
        const ViewRect opened = editor.getViewRect();
        for (size_t i = 0; i < moved.size(); ++i) {
            const auto start = std::chrono::steady_clock::now();
            controller->setParamNormalized(moved[i], double((cycle * 7 + int32_t(i) * 3) % 11) / 10.0);
            const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
            result.longestParameterSetMs = std::max(result.longestParameterSetMs, took.count());
            ++result.parameterSets;
        }
        const int32_t grow = (cycle % 3) * 16;
        if (editor.resizeByUser(opened.getWidth() + grow, opened.getHeight() + grow / 4))
            ++result.resizes;
        // The engine thread calls in meanwhile: after a few calls the editor works from there.
        const auto until = std::chrono::steady_clock::now() +
                           std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                               std::chrono::duration<double>(options.maxWaitSeconds));
        while (loop.getCalls() - callsAtOpen < options.callsPerCycle) {
            if (std::chrono::steady_clock::now() > until) {
                ++result.starved;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (moved.size() > 0)
            controller->setParamNormalized(moved[0], 0.5);
        editor.resizeByUser(opened.getWidth(), opened.getHeight());
        editor.close();
        if (result.starved > 0)
            break;
    }
    return result;
}

} // namespace zel
