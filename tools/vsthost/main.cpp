// vsthost: a headless VST3 host. Loads a plug-in bundle, creates its audio effect, and runs a WAV
// file (or a generated drum-like test signal) through it, printing levels, latency and speed; or,
// with --editor, opens the effect's editor in a window of its own on the desktop.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <signal.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>



#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "vsthost/CDrumSignal.h"
#include "vsthost/CEditorCycles.h"
#include "vsthost/CExportHost.h"
#include "vsthost/CHostApplication.h"
#include "vsthost/CHostRunLoop.h"
#include "vsthost/CLoopThread.h"
#include "vsthost/CMeasure.h"
#include "vsthost/CPluckSignal.h"
#include "vsthost/CVstBundle.h"
#include "vsthost/CVstEditor.h"
#include "vsthost/CVstEffect.h"
#include "vsthost/CHostFile.h"
#include "vsthost/CWavFile.h"

namespace {

using namespace Steinberg;
using zel::CWavFile;

constexpr double kShortestTimedSeconds = 1.0;

volatile std::sig_atomic_t gInterrupted = 0;

struct COptions {
    std::string bundle;
    std::string input;
    std::string output;
    std::string program;
    std::string saveState;
    std::string loadState;
    std::string screenshot;
    std::vector<std::pair<Vst::ParamID, double>> params;
    int32 block = 512;
    double rate = 48000;
    double seconds = 8;
    bool use64 = false;
    bool offline = false;
    bool list = false;
    bool pluck = false;
    bool editor = false;
    bool secondsGiven = false;
    bool measure = false;
    int instances = 1;
    bool noRunLoop = false;
    bool exportHost = false;
    bool blockGiven = false;
    bool loopThread = false;
    int cycles = 200;
    bool checkInput = false;
};

// The blocks of the command-line export host that --export-host imitates, when not told.
constexpr int32 kExportHostBlock = 1024;

void usage()
{
    std::fprintf(stderr,
                 "usage: vsthost BUNDLE [INPUT.wav] [-o OUTPUT.wav] [--program INDEX|NAME] [--param ID=VALUE]...\n"
                 "               [--block FRAMES] [--rate HZ] [--seconds S] [--64] [--offline]\n"
                 "               [--save-state FILE] [--load-state FILE] [--list] [--pluck] [--no-run-loop]\n"
                 "       vsthost BUNDLE [INPUT.wav] --export-host --load-state FILE [-o OUTPUT.wav] [--block FRAMES]\n"
                 "               [--rate HZ] [--seconds S] [--save-state FILE]\n"
                 "       vsthost BUNDLE --editor [--seconds S] [--screenshot FILE.png]\n"
                 "       vsthost BUNDLE --editor --loop-thread [--cycles N]\n"
                 "       vsthost BUNDLE --measure [--instances N] [--seconds S] [--editor]\n"
                 "       vsthost --check-input INPUT.wav\n"
                 "A program is chosen by its number or its name (in any case).\n"
                 "Without INPUT a drum-like test signal is generated (--rate, --seconds; --pluck: a\n"
                 "plucked-string-like one) and written beside the output. VALUE is normalised (0 to 1).\n"
                 "--editor opens the effect's editor on $DISPLAY until its window is closed (or for S\n"
                 "seconds, or Ctrl+C), then writes the window's pixels to FILE.png when asked.\n"
                 "--measure prints the CPU time of loading the module (and the memory it takes), creating an\n"
                 "instance, saving its state and serving N idle instances for S seconds (default 5); with\n"
                 "--editor also of opening the editor up to its first painted window and keeping it open,\n"
                 "idle and with meters moving.\n"
                 "--no-run-loop renders as an offline export does: no run loop offered or served, the\n"
                 "blocks on the main thread, the latency read once after activation, restarts ignored.\n"
                 "--export-host makes the calls of a command-line export host: no run loop, no bus\n"
                 "activated; processing set up for real time (blocks of 1024 frames unless told), the\n"
                 "instance activated, processing switched on, the latency read and silent real-time\n"
                 "blocks; all of it once more, then the state of FILE set once and the parameters it\n"
                 "brings set back as floats; then on a thread of its own silent blocks (the first two\n"
                 "real time, then offline) and the input, fed the latency early, in place, in cycles\n"
                 "cut at the render's start; at the end processing is switched off, the instance\n"
                 "deactivated and activated again, and its latency read.\n"
                 "--loop-thread serves the run loop from a thread of the host's own (as hosts that serve\n"
                 "it from their engine thread do) while the main thread opens and closes the editor N\n"
                 "times (default 200), setting parameters and resizing its window; every refused opening\n"
                 "is counted, and any makes the exit status 1.\n"
                 "--check-input reads INPUT.wav as a run would, loads no bundle, and exits with status 1\n"
                 "and the reason when a run would refuse it.\n");
}

// False with the reason in why when an argument is wrong; every message names what was given and
// what is taken.
bool parseOptions(int argc, char** argv, COptions& options, std::string& why)
{
    std::vector<std::string> positional;
    const auto refuse = [&why](std::string text) {
        why = std::move(text);
        return false;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc)
                return refuse(arg + " needs a value");
            out = argv[++i];
            return true;
        };
        std::string text;
        if (arg == "-o") {
            if (!value(options.output))
                return false;
        } else if (arg == "--program") {
            if (!value(options.program))
                return false;
            if (options.program.empty())
                return refuse("--program takes a program's number or name, not an empty text");
        } else if (arg == "--save-state") {
            if (!value(options.saveState))
                return false;
        } else if (arg == "--load-state") {
            if (!value(options.loadState))
                return false;
        } else if (arg == "--screenshot") {
            if (!value(options.screenshot))
                return false;
        } else if (arg == "--editor") {
            options.editor = true;
        } else if (arg == "--block" || arg == "--rate" || arg == "--seconds") {
            if (!value(text))
                return false;
            struct CRange {
                double lowest, highest;
                const char* what;
            };
            const CRange range = arg == "--block"  ? CRange{1, 65536, "a number of frames from 1 to 65536"}
                                 : arg == "--rate" ? CRange{8000, 1536000, "a sample rate from 8000 to 1536000 Hz"}
                                                   : CRange{0, 3600, "a number of seconds above 0 and up to 3600"};
            char* end = nullptr;
            const double number = std::strtod(text.c_str(), &end);
            if (end == text.c_str() || *end != 0 || !(number > 0) || number < range.lowest || number > range.highest)
                return refuse(arg + " takes " + range.what + ", not \"" + text + "\"");
            if (arg == "--block") {
                options.block = int32(number);
                options.blockGiven = true;
            } else if (arg == "--rate") {
                options.rate = number;
            } else {
                options.seconds = number;
                options.secondsGiven = true;
            }
        } else if (arg == "--param") {
            if (!value(text))
                return false;
            const size_t eq = text.find('=');
            char* end = nullptr;
            const unsigned long id = std::strtoul(text.c_str(), &end, 10);
            char* valueEnd = nullptr;
            const double v = eq == std::string::npos ? 0.0 : std::strtod(text.c_str() + eq + 1, &valueEnd);
            if (eq == std::string::npos || end != text.c_str() + eq || eq == 0 || valueEnd == text.c_str() + eq + 1 ||
                *valueEnd != 0)
                return refuse("--param takes ID=VALUE, a parameter's number and a value from 0 to 1, not \"" + text +
                              "\"");
            options.params.emplace_back(Vst::ParamID(id), std::clamp(v, 0.0, 1.0));
        } else if (arg == "--measure") {
            options.measure = true;
        } else if (arg == "--instances") {
            if (!value(text))
                return false;
            char* end = nullptr;
            const long n = std::strtol(text.c_str(), &end, 10);
            if (end == text.c_str() || *end != 0 || n < 1 || n > 1000)
                return refuse("--instances takes a number from 1 to 1000, not \"" + text + "\"");
            options.instances = int(n);
        } else if (arg == "--64") {
            options.use64 = true;
        } else if (arg == "--offline") {
            options.offline = true;
        } else if (arg == "--list") {
            options.list = true;
        } else if (arg == "--loop-thread") {
            options.loopThread = true;
        } else if (arg == "--cycles") {
            if (!value(text))
                return false;
            char* end = nullptr;
            const long n = std::strtol(text.c_str(), &end, 10);
            if (end == text.c_str() || *end != 0 || n < 1 || n > 100000)
                return refuse("--cycles takes a number from 1 to 100000, not \"" + text + "\"");
            options.cycles = int(n);
        } else if (arg == "--no-run-loop") {
            options.noRunLoop = true;
        } else if (arg == "--export-host") {
            options.exportHost = true;
        } else if (arg == "--pluck") {
            options.pluck = true;
        } else if (arg == "--check-input") {
            options.checkInput = true;
        } else if (!arg.empty() && arg[0] == '-') {
            return refuse("unknown option " + arg);
        } else {
            positional.push_back(arg);
        }
    }
    if (options.checkInput) {
        if (positional.size() != 1)
            return refuse("--check-input takes one input file and no bundle");
        options.input = positional[0];
        return true;
    }
    if (positional.empty())
        return refuse("no bundle given");
    if (positional.size() > 2)
        return refuse("one bundle and at most one input file, not " + std::to_string(positional.size()) + " names");
    if (options.editor && positional.size() > 1)
        return refuse("--editor takes no input file");
    if (!options.screenshot.empty() && !options.editor)
        return refuse("--screenshot goes with --editor");
    if (options.measure && positional.size() > 1)
        return refuse("--measure takes no input file");
    if (options.editor && options.noRunLoop)
        return refuse("--editor needs the run loop that --no-run-loop leaves out");
    if (options.loopThread && (!options.editor || options.measure))
        return refuse("--loop-thread goes with --editor, not with --measure");
    // The export host renders a saved state and nothing else: no program, no parameter, no set-up
    // of its own choosing.
    if (options.exportHost && options.loadState.empty())
        return refuse("--export-host renders a saved state: give it with --load-state FILE");
    if (options.exportHost && (options.editor || options.measure || options.offline || options.noRunLoop ||
                               options.use64 || !options.program.empty() || !options.params.empty()))
        return refuse(
            "--export-host takes none of --editor, --measure, --offline, --no-run-loop, --64, --program, --param");
    if (options.exportHost) {
        options.noRunLoop = true;
        if (!options.blockGiven)
            options.block = kExportHostBlock;
    }
    options.bundle = positional[0];
    if (positional.size() == 2)
        options.input = positional[1];
    return true;
}

void printLevels(const char* what, const CWavFile::CChannels& channels, size_t skip)
{
    double peak = 0;
    double sum = 0;
    size_t count = 0;
    for (const auto& channel : channels) {
        for (size_t f = skip; f < channel.size(); ++f) {
            // Counted on their own (printNonFinite); here they would hide every other sample.
            if (!std::isfinite(channel[f]))
                continue;
            peak = std::max(peak, double(std::fabs(channel[f])));
            sum += double(channel[f]) * channel[f];
            ++count;
        }
    }
    const double rms = count > 0 ? std::sqrt(sum / double(count)) : 0.0;
    auto db = [](double v) { return v > 0 ? 20 * std::log10(v) : -INFINITY; };
    std::printf("%-7s peak %8.2f dBFS   RMS %8.2f dBFS\n", what, db(peak), db(rms));
}

// The samples that are no numbers (NaN or infinite): a plug-in that puts out any is broken,
// whatever its levels say.
void printNonFinite(const char* what, const CWavFile::CChannels& channels)
{
    size_t count = 0;
    for (const auto& channel : channels)
        for (const auto sample : channel)
            count += std::isfinite(sample) ? 0 : 1;
    std::printf("%-7s %zu non-finite samples\n", what, count);
}

// Runs every block through the effect as a real host does: processing on an audio thread of its
// own, while the main thread serves the run loop it offered and answers the plug-in's restart
// requests by reactivating it between blocks, and a third thread (a host's autosave) reads the
// state and writes it back halfway through. When the transport stops, the audio thread sends a
// parameter flush: no frames, no buffers. False when the effect cannot be reactivated; result
// becomes 1 when a block fails.
bool driveAsAHost(zel::CVstEffect& effect, zel::CHostApplication& host, zel::CHostRunLoop& runLoop,
                  const COptions& options, size_t frames, const std::function<tresult(size_t)>& processBlock,
                  int& result)
{
    std::mutex transport; // held for each block and for a reactivation
    std::atomic<bool> done{false};
    std::atomic<size_t> position{0};
    // A restart asked for while the host set the effect up is answered before the transport
    // starts, as a host does that has not started playing yet.
    runLoop.runDue();
    if ((host.takeRestartFlags() & (Vst::kLatencyChanged | Vst::kIoChanged | Vst::kReloadComponent)) != 0) {
        std::string error;
        if (!effect.reactivate(error)) {
            std::fprintf(stderr, "vsthost: %s\n", error.c_str());
            return false;
        }
    }
    std::thread audio([&] {
        for (size_t at = 0; at < frames; at += size_t(options.block)) {
            std::lock_guard<std::mutex> block(transport);
            const tresult processed = processBlock(at);
            position = at;
            if (processed != kResultOk) {
                std::fprintf(stderr, "vsthost: process failed (%d)\n", int(processed));
                result = 1;
                break;
            }
        }
        {
            std::lock_guard<std::mutex> block(transport);
            for (const auto& [id, value] : options.params)
                effect.queueChange(id, 0, value);
            effect.flush();
        }
        done = true;
    });

    std::thread autosave;
    bool reactivated = true;
    std::string error;
    while (!done) {
        runLoop.runDue();
        const int32 restart = host.takeRestartFlags();
        if ((restart & (Vst::kLatencyChanged | Vst::kIoChanged | Vst::kReloadComponent)) != 0) {
            std::lock_guard<std::mutex> block(transport);
            if (!effect.reactivate(error)) {
                std::fprintf(stderr, "vsthost: %s\n", error.c_str());
                reactivated = false;
                done = true;
            }
        }
        if (!autosave.joinable() && position * 2 >= frames) {
            autosave = std::thread([&effect] {
                std::vector<uint8_t> state;
                if (effect.getState(state) != kResultOk || effect.setState(state) != kResultOk)
                    std::fprintf(stderr, "vsthost: the effect did not take back its own state\n");
            });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    audio.join();
    if (autosave.joinable())
        autosave.join();
    runLoop.runDue();
    return reactivated;
}

std::string programName(zel::CVstEffect& effect, const zel::CVstEffect::CParameter& program, int32 index)
{
    return effect.valueText(program.id, program.stepCount > 0 ? double(index) / program.stepCount : 0.0);
}

// A program by its number or its name; names match without regard to case, as a user types them.
int32 findProgram(zel::CVstEffect& effect, const zel::CVstEffect::CParameter* program, const std::string& wanted)
{
    const auto folded = [](std::string text) {
        std::transform(text.begin(), text.end(), text.begin(),
                       [](unsigned char c) { return char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
        return text;
    };
    for (int32 i = 0; program != nullptr && i <= program->stepCount; ++i)
        if (std::to_string(i) == wanted || folded(programName(effect, *program, i)) == folded(wanted))
            return i;
    return -1;
}

// Why a set-up was refused, found by asking again with one thing at a time changed to what every
// effect takes: the rate, then the block size, then the sample size.
std::string refusalReason(zel::CVstEffect& effect, const COptions& options, double rate)
{
    std::string error;
    const auto accepted = [&](double r, int32 block, bool use64) {
        const bool ok = effect.start(r, block, use64, options.offline, error);
        effect.stop();
        return ok;
    };
    char text[200];
    if (rate != 48000 && accepted(48000, options.block, options.use64))
        std::snprintf(text, sizeof text, "it does not take a sample rate of %.0f Hz (it takes 8000 to 1536000 Hz)", rate);
    else if (options.block != 512 && accepted(rate, 512, options.use64))
        std::snprintf(text, sizeof text, "it does not take blocks of %d frames", options.block);
    else if (options.use64 && accepted(rate, options.block, false))
        std::snprintf(text, sizeof text, "it does not take 64-bit samples");
    else
        std::snprintf(text, sizeof text, "%.0f Hz, blocks of up to %d frames, %s samples", rate, options.block,
                      options.use64 ? "64-bit" : "32-bit");
    return text;
}

std::string outputPathFor(const std::string& input)
{
    const size_t slash = input.rfind('/');
    const size_t dot = input.rfind('.');
    const std::string stem = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                                 ? input.substr(0, dot)
                                 : input;
    return stem + "-processed.wav";
}

// A host that serves its run loop from its engine thread while its main thread opens and closes
// the effect's editor, sets parameters and resizes the window.
int runEditorFromLoopThread(const zel::CVstBundle& bundle, const zel::CVstBundle::CClassInfo& effectClass,
                            const COptions& options)
{
    zel::CHostApplication host;
    zel::CHostRunLoop runLoop;
    host.offerRunLoop(&runLoop);
    // The engine serves from before the instance is made, as a host's runs all along.
    zel::CLoopThread engine(runLoop);
    std::string error;
    zel::CVstEffect effect;
    if (!effect.create(bundle, effectClass.cid, host, error)) {
        std::fprintf(stderr, "vsthost: %s\n", error.c_str());
        return 1;
    }
    zel::CEditorCyclesOptions cycles;
    cycles.cycles = options.cycles;
    const zel::CEditorCyclesResult result = zel::runEditorCycles(effect, runLoop, cycles);
    effect.destroy();
    engine.stop();
    std::printf("editor  opened %d of %d times from the main thread, the run loop served from another thread\n",
                result.opened, options.cycles);
    std::printf("editor  %lld parameter sets, %lld resizes, %lld run-loop calls\n", (long long)result.parameterSets,
                (long long)result.resizes, (long long)runLoop.getCalls());
    std::printf("editor  the longest parameter set took %.2f ms\n", result.longestParameterSetMs);
    if (result.refused > 0)
        std::fprintf(stderr, "vsthost: %d openings refused, the first: %s\n", result.refused, result.firstRefusal.c_str());
    if (result.starved > 0)
        std::fprintf(stderr, "vsthost: the run loop stopped calling the plug-in\n");
    return result.refused == 0 && result.starved == 0 ? 0 : 1;
}

// Samples that are no numbers (NaN or infinite) are no audio: a file of nothing else has nothing
// to process and is refused; a file with some is processed as it is, so that what the effect makes
// of them shows in the output's count, with a warning that says how many and where the first is.
// Only the channels that are processed are looked at.
bool checkInputSamples(const std::string& path, const CWavFile::CChannels& input)
{
    const size_t channels = std::min<size_t>(input.size(), 2);
    size_t total = 0;
    size_t count = 0;
    size_t firstChannel = 0;
    size_t firstFrame = 0;
    for (size_t c = 0; c < channels; ++c) {
        total += input[c].size();
        for (size_t f = 0; f < input[c].size(); ++f) {
            if (std::isfinite(input[c][f]))
                continue;
            if (count == 0 || f < firstFrame) {
                firstChannel = c;
                firstFrame = f;
            }
            ++count;
        }
    }
    if (count == 0)
        return true;
    if (count == total) {
        std::fprintf(stderr, "vsthost: %s holds no audio: all %zu samples are non-finite (NaN or infinite)\n",
                     path.c_str(), total);
        return false;
    }
    std::fprintf(stderr,
                 "vsthost: warning: %s holds %zu non-finite samples (NaN or infinite) of %zu, the first in frame "
                 "%zu of channel %zu; they go to the effect as they are\n",
                 path.c_str(), count, total, firstFrame, firstChannel + 1);
    return true;
}

// The input file as a run takes it, with what the run says of it; false, with the reason said,
// for one the run refuses.
bool readInput(const std::string& path, CWavFile::CChannels& input, double& rate)
{
    std::string error;
    std::string notice;
    if (!CWavFile::read(path, input, rate, error, notice)) {
        std::fprintf(stderr, "vsthost: %s\n", error.c_str());
        return false;
    }
    if (input.empty() || input[0].empty()) {
        std::fprintf(stderr, "vsthost: %s holds no audio (0 frames)\n", path.c_str());
        return false;
    }
    if (!notice.empty())
        std::fprintf(stderr, "vsthost: warning: %s\n", notice.c_str());
    std::printf("input   %s, %zu channel%s, %.0f Hz, %.3f s\n", path.c_str(), input.size(),
                input.size() == 1 ? "" : "s", rate, double(input[0].size()) / rate);
    // The effect has a mono and a stereo input; what lies beyond is said, not lost silently.
    if (input.size() > 2)
        std::printf("input   channels 1 and 2 are processed, channels 3 to %zu are left out\n", input.size());
    return checkInputSamples(path, input);
}

// The effect's parameters as the host sees them; nothing is rendered or written.
int listParameters(const zel::CVstBundle& bundle, const zel::CVstBundle::CClassInfo& effectClass)
{
    zel::CHostApplication host;
    std::string error;
    zel::CVstEffect effect;
    if (!effect.create(bundle, effectClass.cid, host, error)) {
        std::fprintf(stderr, "vsthost: %s\n", error.c_str());
        return 1;
    }
    for (const auto& parameter : effect.getParameters())
        std::printf("param %6u %-24s %-6s steps %d default %.4f (%s) flags 0x%x\n", parameter.id,
                    parameter.title.c_str(), parameter.units.c_str(), parameter.stepCount, parameter.defaultValue,
                    effect.valueText(parameter.id, parameter.defaultValue).c_str(), parameter.flags);
    return 0;
}

// The loudest sample of all channels, in dBFS.
double peakDb(const CWavFile::CChannels& channels)
{
    double peak = 0;
    for (const auto& channel : channels)
        for (const auto sample : channel)
            if (std::isfinite(sample))
                peak = std::max(peak, double(std::fabs(sample)));
    return peak > 0 ? 20 * std::log10(peak) : -INFINITY;
}

// The effect's editor in a window of the host's own, served by the host's run loop until the
// user closes it or the time is up; then its pixels into the screenshot file.
int runEditor(const zel::CVstBundle& bundle, const zel::CVstBundle::CClassInfo& effectClass, const COptions& options)
{
    zel::CHostApplication host;
    zel::CHostRunLoop runLoop;
    host.offerRunLoop(&runLoop);
    std::string error;
    zel::CVstEffect effect;
    if (!effect.create(bundle, effectClass.cid, host, error)) {
        std::fprintf(stderr, "vsthost: %s\n", error.c_str());
        return 1;
    }
    zel::CVstEditor editor(&runLoop);
    if (!editor.open(effect.getController(), nullptr, effectClass.name, error)) {
        std::fprintf(stderr, "vsthost: %s\n", error.c_str());
        return 1;
    }
    std::printf("editor  %d x %d px\n", editor.getViewRect().getWidth(), editor.getViewRect().getHeight());
    using Clock = zel::CHostRunLoop::Clock;
    const Clock::time_point end = options.secondsGiven
                                      ? Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                           std::chrono::duration<double>(options.seconds))
                                      : Clock::time_point::max();
    bool closed = false;
    // Ctrl+C (or a polite kill) ends the run as closing the window does: without a window manager
    // there is no close button, and the screenshot and the editor's own shut-down still happen.
    gInterrupted = 0;
    struct sigaction onInterrupt {};
    onInterrupt.sa_handler = [](int) { gInterrupted = 1; };
    sigemptyset(&onInterrupt.sa_mask);
    struct sigaction oldInt {}, oldTerm {};
    sigaction(SIGINT, &onInterrupt, &oldInt);
    sigaction(SIGTERM, &onInterrupt, &oldTerm);
    while (!closed && gInterrupted == 0 && Clock::now() < end) {
        closed = editor.run(0.01);
        runLoop.wait(std::chrono::milliseconds(10), xcb_get_file_descriptor(editor.getConnection()));
        runLoop.runDue();
    }
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
    if (gInterrupted != 0)
        std::printf("editor  closed on an interrupt\n");
    int result = 0;
    if (!options.screenshot.empty()) {
        if (closed) {
            std::fprintf(stderr, "vsthost: the window was closed before the screenshot: no %s written\n",
                         options.screenshot.c_str());
            result = 1;
        } else if (!editor.screenshot(options.screenshot, error)) {
            std::fprintf(stderr, "vsthost: %s\n", error.c_str());
            result = 1;
        } else
            std::printf("screenshot %s\n", options.screenshot.c_str());
    }
    editor.close();
    runLoop.runDue();
    return result;
}

int run(const COptions& options)
{
    // Before anything is built or installed for a run (scripts/run.sh): the input alone.
    if (options.checkInput) {
        CWavFile::CChannels input;
        double rate = options.rate;
        return readInput(options.input, input, rate) ? 0 : 1;
    }
    if (options.measure) {
        zel::CMeasureOptions measure;
        measure.bundle = options.bundle;
        measure.instances = options.instances;
        measure.editor = options.editor;
        if (options.secondsGiven)
            measure.seconds = options.seconds;
        return zel::runMeasure(measure);
    }
    std::string error;
    zel::CVstBundle bundle;
    if (!bundle.open(options.bundle, error)) {
        std::fprintf(stderr, "vsthost: %s\n", error.c_str());
        return 1;
    }
    const zel::CVstBundle::CClassInfo* effectClass = bundle.findAudioEffect();
    if (effectClass == nullptr) {
        std::fprintf(stderr, "vsthost: %s lists no audio effect\n", options.bundle.c_str());
        return 1;
    }
    std::printf("plug-in %s %s by %s (%s)\n", effectClass->name.c_str(), effectClass->version.c_str(),
                bundle.getFactoryInfo().vendor, effectClass->subCategories.c_str());
    if (options.editor && options.loopThread)
        return runEditorFromLoopThread(bundle, *effectClass, options);
    if (options.editor)
        return runEditor(bundle, *effectClass, options);
    if (options.list)
        return listParameters(bundle, *effectClass);

    CWavFile::CChannels input;
    double rate = options.rate;
    std::string inputPath = options.input;
    if (inputPath.empty()) {
        input = options.pluck ? zel::CPluckSignal::make(rate, options.seconds)
                              : zel::CDrumSignal::make(rate, options.seconds);
        inputPath = options.pluck ? "pluck-test-signal.wav" : "drum-test-signal.wav";
        // Beside the output file; not beside a device or pipe (no stray file in /dev for "-o
        // /dev/null"): there it goes to the working folder, as without -o.
        if (!options.output.empty() && !zel::CHostFile::isStream(options.output)) {
            // Its folder missing is the output's fault, and the error names the output.
            if (!zel::CHostFile::folderIsThere(options.output, error)) {
                std::fprintf(stderr, "vsthost: %s\n", error.c_str());
                return 1;
            }
            const size_t slash = options.output.rfind('/');
            if (slash != std::string::npos)
                inputPath = options.output.substr(0, slash + 1) + inputPath;
        }
        const char* inputReplaced = zel::CHostFile::replacedNote(inputPath);
        if (!CWavFile::write(inputPath, input, rate, error)) {
            std::fprintf(stderr, "vsthost: %s\n", error.c_str());
            return 1;
        }
        std::printf("input   generated %s signal, %.1f s at %.0f Hz: %s%s\n", options.pluck ? "pluck" : "drum",
                    options.seconds, rate, inputPath.c_str(), inputReplaced);
    } else if (!readInput(inputPath, input, rate)) {
        return 1;
    }
    const std::string outputPath = options.output.empty() ? outputPathFor(inputPath) : options.output;

    zel::CHostApplication host;
    // Offered with the host context, as desktop hosts offer their UI loop; served below. An
    // offline export host offers none.
    zel::CHostRunLoop runLoop;
    if (!options.noRunLoop)
        host.offerRunLoop(&runLoop);
    int result = 0;
    {
        zel::CVstEffect effect;
        if (!effect.create(bundle, effectClass->cid, host, error)) {
            std::fprintf(stderr, "vsthost: %s\n", error.c_str());
            return 1;
        }
        const Vst::SpeakerArrangement arrangement =
            input.size() == 1 ? Vst::SpeakerArr::kMono : Vst::SpeakerArr::kStereo;
        if (input.size() > 2)
            input.resize(2);
        effect.setBusArrangements({arrangement}, {arrangement});
        std::vector<uint8_t> state;
        if (!options.loadState.empty() && !zel::CHostFile::read(options.loadState, state, error)) {
            std::fprintf(stderr, "vsthost: %s\n", error.c_str());
            return 1;
        }
        if (!options.loadState.empty() && !options.exportHost && effect.setState(state) != kResultOk) {
            std::fprintf(stderr, "vsthost: the effect did not take the state in %s\n", options.loadState.c_str());
            return 1;
        }
        // The export host makes its own calls from here on (CExportHost).
        if (!options.exportHost &&
            !effect.start(rate, options.block, options.use64, options.offline, error, zel::CVstEffect::CStartCalls())) {
            std::fprintf(stderr, "vsthost: %s: %s\n", error.c_str(), refusalReason(effect, options, rate).c_str());
            return 1;
        }
        // What an export host aligns its render by: the latency the instance answered once
        // active.
        uint32 activeLatency = options.exportHost ? 0 : effect.getActivationLatency();
        if (!options.program.empty()) {
            const auto* program = effect.findProgramParameter();
            const int32 index = findProgram(effect, program, options.program);
            if (index < 0 || !effect.selectProgram(index)) {
                std::fprintf(stderr, "vsthost: no program %s; the programs are:\n", options.program.c_str());
                for (int32 i = 0; program != nullptr && i <= program->stepCount; ++i)
                    std::fprintf(stderr, "  %d  %s\n", i, programName(effect, *program, i).c_str());
                return 1;
            }
            std::printf("program %d: %s\n", index,
                        effect.valueText(program->id, program->stepCount > 0 ? double(index) / program->stepCount : 0)
                            .c_str());
        }
        for (const auto& [id, value] : options.params) {
            effect.getController()->setParamNormalized(id, value);
            effect.queueChange(id, 0, value);
        }

        const size_t frames = input[0].size();
        const int32 inChannels = int32(input.size());
        // The export host has not started the effect yet: its buses are arranged as the input.
        const int32 outChannels = options.exportHost ? inChannels : std::max<int32>(effect.getOutputChannels(), 1);
        CWavFile::CChannels output(size_t(outChannels), std::vector<float>(frames, 0.0f));
        std::vector<std::vector<double>> in64, out64;
        if (options.use64) {
            in64.assign(input.size(), std::vector<double>(size_t(options.block)));
            out64.assign(output.size(), std::vector<double>(size_t(options.block)));
        }
        std::vector<const float*> inPointers(input.size());
        std::vector<float*> outPointers(output.size());
        std::vector<const double*> in64Pointers(in64.size());
        std::vector<double*> out64Pointers(out64.size());
        for (size_t c = 0; c < in64.size(); ++c)
            in64Pointers[c] = in64[c].data();
        for (size_t c = 0; c < out64.size(); ++c)
            out64Pointers[c] = out64[c].data();

        // The share of one core counts the audio thread's CPU time, which other work on a busy
        // machine does not inflate; the real-time factor stays the clock's.
        const auto threadCpu = [] {
            timespec ts{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
            return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
        };
        std::chrono::steady_clock::duration busy{};
        double cpuSeconds = 0.0;
        auto processBlock = [&](size_t at) {
            const int32 n = int32(std::min(frames - at, size_t(options.block)));
            tresult processed;
            if (options.use64) {
                for (size_t c = 0; c < input.size(); ++c)
                    std::copy(input[c].begin() + long(at), input[c].begin() + long(at) + n, in64[c].begin());
                const auto t0 = std::chrono::steady_clock::now();
                const double c0 = threadCpu();
                processed = effect.process(in64Pointers.data(), inChannels, out64Pointers.data(), outChannels, n);
                cpuSeconds += threadCpu() - c0;
                busy += std::chrono::steady_clock::now() - t0;
                for (size_t c = 0; c < output.size(); ++c)
                    for (int32 i = 0; i < n; ++i)
                        output[c][at + size_t(i)] = float(out64[c][size_t(i)]);
            } else {
                for (size_t c = 0; c < input.size(); ++c)
                    inPointers[c] = input[c].data() + at;
                for (size_t c = 0; c < output.size(); ++c)
                    outPointers[c] = output[c].data() + at;
                const auto t0 = std::chrono::steady_clock::now();
                const double c0 = threadCpu();
                processed = effect.process(inPointers.data(), inChannels, outPointers.data(), outChannels, n);
                cpuSeconds += threadCpu() - c0;
                busy += std::chrono::steady_clock::now() - t0;
            }
            return processed;
        };
        uint32 finalLatency = 0;
        if (options.exportHost) {
            zel::CExportHost::CResult rendered;
            if (!zel::CExportHost::render(effect, host, state, rate, options.block, input, output, rendered, error)) {
                std::fprintf(stderr, "vsthost: %s\n", error.c_str());
                return 1;
            }
            activeLatency = rendered.latency;
            finalLatency = rendered.finalLatency;
        } else if (options.noRunLoop) {
            for (size_t at = 0; at < frames && result == 0; at += size_t(options.block)) {
                const tresult processed = processBlock(at);
                if (processed != kResultOk) {
                    std::fprintf(stderr, "vsthost: process failed (%d)\n", int(processed));
                    result = 1;
                }
            }
        } else if (!driveAsAHost(effect, host, runLoop, options, frames, processBlock, result)) {
            return 1;
        }
        const uint32 latency = options.noRunLoop ? activeLatency : effect.getLatencySamples();
        if (options.noRunLoop) {
            // Too late for the render: an export host has aligned it by then.
            if (!options.exportHost)
                finalLatency = effect.getLatencySamples();
            if (finalLatency != activeLatency)
                std::printf("latency changed during the render: %u samples before the first block, %u after the "
                            "last\n",
                            activeLatency, finalLatency);
        }
        effect.stop();
        if (!options.saveState.empty()) {
            std::vector<uint8_t> bytes;
            if (effect.getState(bytes) != kResultOk) {
                std::fprintf(stderr, "vsthost: the effect gave no state to save to %s\n", options.saveState.c_str());
                result = 1;
            } else if (!zel::CHostFile::write(options.saveState, bytes, error)) {
                std::fprintf(stderr, "vsthost: %s\n", error.c_str());
                result = 1;
            }
        }
        const char* outputReplaced = zel::CHostFile::replacedNote(outputPath);
        if (result == 0 && !CWavFile::write(outputPath, output, rate, error)) {
            std::fprintf(stderr, "vsthost: %s\n", error.c_str());
            result = 1;
        }
        if (result == 0) {
            const double seconds = std::chrono::duration<double>(busy).count();
            const double audioSeconds = double(frames) / rate;
            printLevels("input", input, 0);
            printLevels("output", output, 0);
            printNonFinite("output", output);
            std::printf("latency %u samples (%.2f ms)\n", latency, 1000.0 * latency / rate);
            // A speed measured over a few blocks says more about the clock than about the effect.
            if (audioSeconds >= kShortestTimedSeconds && seconds > 0)
                std::printf("speed   %.1fx real time (%.2f%% of one core), %d-frame blocks, %s\n",
                            audioSeconds / seconds, 100.0 * cpuSeconds / audioSeconds, options.block,
                            options.use64 ? "64-bit" : "32-bit");
            else
                std::printf("speed   not measured: under %.1f s of audio\n", kShortestTimedSeconds);
            std::printf("output  %s%s\n", outputPath.c_str(), outputReplaced);
            // The file is 32-bit float and keeps what lies above full scale; a host's fixed-point
            // output or a conversion of the file does not.
            // One figure for both, rounded up to the tenth the line shows: lowered by it, the
            // peak is at full scale or below.
            const double peak = peakDb(output);
            if (peak > 0) {
                const double over = std::ceil(peak * 10) / 10;
                std::printf("warning the output peaks %.1f dB above full scale: lower the Output gain by at least "
                            "%.1f dB before anything converts it to fixed point\n",
                            over, over);
            }
        }
    }
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    // Line-buffered, so that in a pipe the report and its errors keep the order they happen in.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::setvbuf(stderr, nullptr, _IOLBF, 0);
    COptions options;
    std::string why;
    if (!parseOptions(argc, argv, options, why)) {
        std::fprintf(stderr, "vsthost: %s\n", why.c_str());
        // A wrong value is said in its message; the whole usage only helps where the command
        // itself was not understood.
        if (why.rfind("unknown option", 0) == 0 || why == "no bundle given")
            usage();
        return 2;
    }
    return run(options);
}
