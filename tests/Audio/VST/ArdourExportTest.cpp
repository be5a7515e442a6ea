// The plug-in rendered by a desktop host's own command-line exporter, as a user renders a project:
// Debian's Ardour makes a session with ardour7-lua (one track playing a generated file through
// the product bundle with a given state) and ardour7-export renders it. Its render is compared
// with the headless host's imitation of that exporter (vsthost --export-host) and with an
// all-offline render of the same state, each aligned by the latency the settings call for, and a
// bypassed render with the dry input. The states and the machine-wide linear-phase setting are
// made by a test build of the module in this process, through the editor's hooks. Ardour's Lua
// interface also loads presets into the plug-in, as a user's script does and as a user chooses one
// from Ardour's preset list, and draws a Bands lane that Ardour plays while it exports, with no
// call on its main thread in the whole render. Ardour also plays a session live, its engine
// rolling in real time with the editor never opened, while a second track records the plug-in's
// output: a Bands lane, and a preset with another oversampling factor chosen as it rolls.

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "EditorTestHooks.h"
#include "support/CNoiseHead.h"
#include "support/CScratchFolder.h"
#include "support/CVstHostCommand.h"
#include "support/CWatchedCommand.h"
#include "vsthost/CHostApplication.h"
#include "vsthost/CVstBundle.h"
#include "vsthost/CVstEffect.h"
#include "vsthost/CWavFile.h"

using zel::test::CEditorTestHooks;

namespace {
const CEditorTestHooks* editorHooks = nullptr;
}

// Found by the test build of the module in the global scope while it loads.
extern "C" __attribute__((visibility("default"))) void zelTestHostAttachEditor(const CEditorTestHooks* hooks)
{
    editorHooks = hooks;
}

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
using zel::CWavFile;
using zel::test::CScratchFolder;
using zel::test::CWatchedRun;

constexpr double kRate = 48000;
constexpr double kSeconds = 2;
// The quiet noise (-100 dBFS) the input begins with, a second of it; renders are compared from its
// end on. Ardour plays silence through the plug-in for as long as its transport stands and its
// exporter prepares (its own time, some 100 blocks here), and the headless renders play none or
// less. The transient detector's state at a fresh start is not the one silence leads it to, and a
// graph at rest in silence takes up the first sound at the start of the host's block that brings
// it: renders of a signal that begins after digital silence differ by -73 dB (fresh against
// rested) or -100 dB (rested on another block grid). After a second of noise every render is in
// the same state when the drums begin.
constexpr size_t kNoiseHead = 48000;
constexpr float kNoiseHeadPeak = 1e-5f;
constexpr const char* kLinearPhase = "plugin.modMain.lp-oversampling-enable";
constexpr const char* kOversampling = "plugin.modMain.oversampling";
// Ardour's plug-in scanner, run as Ardour runs it for a plug-in it has not seen.
constexpr const char* kArdourLibraries = "/usr/lib/ardour7";
constexpr const char* kArdourScanner = "/usr/lib/ardour7/ardour-vst3-scanner";
// An export takes some 4 s here, and as long as a loaded machine gives it there (eight at once
// took 46 to 53 s each, all correct): Ardour's runs are judged hung by their progress, never by
// their time (support/CWatchedCommand.h). On a loaded machine a quarter of Ardour's runs hang or
// die (with or without the plug-in in the session), and some leave silence or nothing: five
// attempts make a case that fails for Ardour alone rare.
constexpr int kExportAttempts = 5;
// Renders agree when they differ by less than this.
constexpr double kAgreeDb = -100.0;
// A render that peaks no higher than the noise head holds none of the drums: Ardour rendered
// silence.
constexpr double kSilentDbfs = -100.0;

struct CExportCase {
    const char* name;
    int oversampling; // the setting's value: 1 for 1X up to 4 for 8X
    bool linearPhase;
    bool m3With30Bands;
    bool bypass; // Punchy Drums, bypassed: the render is the dry input
    int bands = 0; // the band count set, when not 0
};

const CExportCase kExportCases[] = {
    {"Oversampling1X", 1, false, false, false},
    {"Oversampling2X", 2, false, false, false},
    {"Oversampling4X", 3, false, false, false},
    {"Oversampling8X", 4, false, false, false},
    {"Oversampling1XLinearPhase", 1, true, false, false},
    {"Oversampling2XLinearPhase", 2, true, false, false},
    {"Oversampling4XLinearPhase", 3, true, false, false},
    {"Oversampling8XLinearPhase", 4, true, false, false},
    {"M3With30Bands4XLinearPhase", 3, true, true, false},
    {"Bypass1X", 1, false, false, true},
    {"Bypass1XLinearPhase", 1, true, false, true},
    {"Bypass4XLinearPhase", 3, true, false, true},
};

// A Bands lane drawn in Ardour in a drum session: the count steps from one value to the other at
// kLaneStep (as a user draws it: the old value up to a millisecond before, the new one from
// there), the plug-in at the factor and linear-phase setting given; the render equals the
// headless host's static renders of the old count before the step and of the new one once the new
// layout could be made, joined, settled and crossed over (kLaneHeard).
struct CLaneCase {
    const char* name;
    int oversampling;
    bool linearPhase;
    int fromBands;
    int toBands;
};

const CLaneCase kLaneCases[] = {
    {"Bands3To30At8X", 4, false, 3, 30},
    {"Bands30To3At8X", 4, false, 30, 3},
    {"Bands3To30At2XLinearPhase", 2, true, 3, 30},
    {"Bands30To3At2XLinearPhase", 2, true, 30, 3},
};
// The session: the noise head, then drums to a second past the step.
constexpr double kLaneSeconds = 4.6;
constexpr size_t kLaneStep = 216960; // 4.52 s
constexpr size_t kLaneRamp = 48;
// From the step: the layout, which an offline render takes two of Ardour's 1024-frame blocks
// after the count came (made by then as the blocks ended), 150 ms of settling and 15 of
// crossfade, with the room a layout of 30 bands took when it joined four bands a block.
constexpr size_t kLaneHeard = 48 * (120 + 171 + 150 + 15) + 2 * 1024;
// A render equals a static render where they differ by this much or less.
constexpr double kLaneAgreeDb = -60.0;

// A session that Ardour plays live: its engine thread runs the transport in real time on the
// dummy backend, the plug-in's editor is never opened, and Ardour's main thread makes no call into
// the plug-in while the transport rolls (ardour-live.lua); a second track records what the
// plug-in's track puts out. While it rolls, a Bands lane steps (as in the export above), or the
// user chooses a preset of theirs whose oversampling factor differs from the one playing. The
// recording equals the headless host's static render of the old setting before the change and of
// the new one once it could be heard, aligned by where the recording's drums line up with the
// old setting's.
struct CLiveCase {
    const char* name;
    int fromBands;
    int toBands; // a lane when it differs from fromBands
    int fromOversampling;
    int toOversampling; // a preset chosen when it differs from fromOversampling
    bool linearPhase;
};

const CLiveCase kLiveCases[] = {
    {"Bands3To30At8X", 3, 30, 4, 4, false},
    {"Bands30To3At2XLinearPhase", 30, 3, 2, 2, true},
    {"Preset1XTo4X", 10, 10, 1, 3, false},
    {"Preset1XTo4XLinearPhase", 10, 10, 1, 3, true},
};
// The session: the noise head, then drums to a second past the change at 2.2 s.
constexpr double kLiveSeconds = 3.2;
constexpr size_t kLiveChange = 105600;
// How far the recording may sit from the session's time, either way: Ardour places a take by the
// latencies of the path it came through (here 16 frames early, and with the linear-phase filters
// on their 584 frames earlier still).
constexpr long kLiveMaxLag = 4096;
// From the change: what the export's lane takes, and four of Ardour's blocks for the plug-in's
// thread, which here runs beside an engine that does not wait for it.
constexpr size_t kLiveHeard = kLaneHeard + 4 * 1024;
constexpr const char* kLivePreset = "Live Factor";

double bandsNorm(int bands)
{
    return double(bands - 3) / 27.0;
}

// The full path of a program found in PATH, or empty.
std::string findProgram(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string list = path != nullptr ? path : "";
    for (size_t start = 0; start <= list.size();) {
        size_t end = list.find(':', start);
        if (end == std::string::npos)
            end = list.size();
        const std::string candidate = list.substr(start, end - start) + "/" + name;
        if (end > start && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return std::string();
}

// A command's exit status, with what it wrote (standard output and error) in log.
int runCommand(const std::string& command, const std::string& log)
{
    const int raw = std::system((command + " > '" + log + "' 2>&1 < /dev/null").c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// How Ardour's runs are judged: its engine plays its cycles on while the rest of it waits, so its
// threads' time is no progress (the render's is seen in the file it writes).
zel::test::CProgressLimits ardourLimits()
{
    zel::test::CProgressLimits limits;
    limits.idleThreads = {"audioengine", "RT-"};
    return limits;
}

// Whether an Ardour run hung (made no progress, and was ended) or died of a crash.
bool ardourFault(const CWatchedRun& run)
{
    return run.hung() || run.status == 128 + SIGABRT || run.status == 128 + SIGSEGV;
}

// How a run ended, for the test's log.
std::string howItEnded(const CWatchedRun& run)
{
    char figures[96];
    std::snprintf(figures, sizeof figures, " after %.1f s (%.1f s of CPU time)", run.wallSeconds, run.cpuSeconds);
    if (run.stalled)
        return std::string("hung (no progress)") + figures + ", its threads then:\n" + run.threads;
    if (run.overBudget)
        return std::string("spun past its CPU time") + figures + ", its threads then:\n" + run.threads;
    return "died (status " + std::to_string(run.status) + ")" + figures;
}

constexpr char kBase64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64(const std::vector<uint8_t>& bytes)
{
    const char* digits = kBase64Digits;
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const uint32_t n = uint32_t(bytes[i]) << 16 | (i + 1 < bytes.size() ? uint32_t(bytes[i + 1]) << 8 : 0) |
                           (i + 2 < bytes.size() ? uint32_t(bytes[i + 2]) : 0);
        out += digits[(n >> 18) & 63];
        out += digits[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? digits[(n >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? digits[n & 63] : '=';
    }
    return out;
}

// A component state in the layout of a VST3 preset file, as Ardour keeps a plug-in's state in
// a session: the header with the class id, the state as the component chunk, the chunk list.
std::vector<uint8_t> presetFile(const TUID cid, const std::vector<uint8_t>& state)
{
    std::vector<uint8_t> out;
    auto text = [&](const char* t) { out.insert(out.end(), t, t + std::strlen(t)); };
    auto integer = [&](uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out.push_back(uint8_t(value >> (8 * i)));
    };
    text("VST3");
    integer(1, 4);
    char hex[3];
    for (int i = 0; i < 16; ++i) {
        std::snprintf(hex, sizeof hex, "%02X", uint8_t(cid[i]));
        text(hex);
    }
    const uint64_t stateAt = out.size() + 8;
    integer(stateAt + state.size(), 8);
    out.insert(out.end(), state.begin(), state.end());
    text("List");
    integer(1, 4);
    text("Comp");
    integer(stateAt, 8);
    integer(state.size(), 8);
    return out;
}

// The bytes of base64 text; characters outside the alphabet (line breaks) are skipped.
std::vector<uint8_t> fromBase64(const std::string& text)
{
    std::vector<uint8_t> out;
    uint32_t bits = 0;
    int count = 0;
    for (const char c : text) {
        const char* digit = std::strchr(kBase64Digits, c);
        if (c == 0 || digit == nullptr)
            continue;
        bits = bits << 6 | uint32_t(digit - kBase64Digits);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(uint8_t(bits >> count));
        }
    }
    return out;
}

// The component state a preset file holds (as presetFile lays it out, and Ardour too), or nothing.
std::vector<uint8_t> componentStateOf(const std::vector<uint8_t>& file)
{
    auto integer = [&](size_t at, int bytes) {
        uint64_t value = 0;
        for (int i = 0; i < bytes && at + size_t(i) < file.size(); ++i)
            value |= uint64_t(file[at + size_t(i)]) << (8 * i);
        return value;
    };
    constexpr size_t kListOffsetAt = 40;
    const uint64_t list = integer(kListOffsetAt, 8);
    if (file.size() < 48 || list + 8 > file.size() || std::memcmp(file.data() + list, "List", 4) != 0)
        return {};
    const uint64_t count = integer(size_t(list) + 4, 4);
    for (uint64_t i = 0; i < count; ++i) {
        const size_t entry = size_t(list) + 8 + size_t(i) * 20;
        if (entry + 20 > file.size())
            return {};
        const uint64_t at = integer(entry + 4, 8);
        const uint64_t size = integer(entry + 12, 8);
        if (std::memcmp(file.data() + entry, "Comp", 4) == 0 && at + size <= file.size())
            return std::vector<uint8_t>(file.begin() + long(at), file.begin() + long(at + size));
    }
    return {};
}

// The energy of a and of the difference b - a over frames frames, a from aFrom and b from bFrom;
// the sums end early, the difference's then short of its whole, once it has passed `limit`.
std::pair<double, double> differenceSums(const CWavFile::CChannels& a, size_t aFrom, const CWavFile::CChannels& b,
                                         size_t bFrom, size_t frames,
                                         double limit = std::numeric_limits<double>::infinity())
{
    double signal = 0.0, difference = 0.0;
    for (size_t c = 0; c < std::min(a.size(), b.size()) && difference <= limit; ++c)
        for (size_t f = 0; f < frames && f + aFrom < a[c].size() && f + bFrom < b[c].size(); ++f) {
            const double d = double(b[c][f + bFrom]) - a[c][f + aFrom];
            signal += double(a[c][f + aFrom]) * a[c][f + aFrom];
            difference += d * d;
            if (difference > limit)
                break;
        }
    return {signal, difference};
}

// The difference between two renders over frames frames, a from aFrom and b from bFrom, against
// the energy of a, in dB.
double differenceDb(const CWavFile::CChannels& a, size_t aFrom, const CWavFile::CChannels& b, size_t bFrom,
                    size_t frames)
{
    const auto [signal, difference] = differenceSums(a, aFrom, b, bFrom, frames);
    // Renders that agree to the last bit are shown at -300 dB.
    return signal > 0 ? std::max(10.0 * std::log10(difference / signal), -300.0) : 0.0;
}

// Where b, from bFrom + lag, lines up best with a from aFrom over frames frames, lag from -maxLag
// to maxLag (both renders long enough for every lag): the first lag of the least difference and
// that difference, each lag's as differenceDb gives it. A sum of squares only grows as it adds,
// so a lag whose sum has passed a good lag's, by far more than the rounding of the dB figures,
// is no better and is left there; the good lag is the best over the first few milliseconds.
std::pair<long, double> bestLagWhole(const CWavFile::CChannels& a, size_t aFrom, const CWavFile::CChannels& b,
                                     size_t bFrom, size_t frames, long maxLag)
{
    constexpr size_t kGuessFrames = 480;
    long guess = -maxLag;
    double guessSum = std::numeric_limits<double>::infinity();
    for (long lag = -maxLag; lag <= maxLag; ++lag) {
        double sum = 0.0;
        for (size_t f = 0; f < std::min(frames, kGuessFrames) && sum < guessSum; ++f) {
            const double d = double(b[0][size_t(long(bFrom + f) + lag)]) - a[0][aFrom + f];
            sum += d * d;
        }
        if (sum < guessSum)
            guess = lag, guessSum = sum;
    }
    const auto [signal, guessDifference] = differenceSums(a, aFrom, b, size_t(long(bFrom) + guess), frames);
    // Below -300 dB every lag is shown alike; without a signal, at 0 dB.
    const double limit = signal > 0 ? std::max(guessDifference, signal * 1e-30) * (1.0 + 1e-6)
                                    : std::numeric_limits<double>::infinity();
    std::pair<long, double> best{0, 0.0};
    bool first = true;
    for (long lag = -maxLag; lag <= maxLag; ++lag) {
        const size_t at = size_t(long(bFrom) + lag);
        if (differenceSums(a, aFrom, b, at, frames, limit).second > limit)
            continue;
        const double db = differenceDb(a, aFrom, b, at, frames);
        if (first || db < best.second)
            best = {lag, db};
        first = false;
    }
    return best;
}

// The RMS level of both channels of a render over frames frames from `from`, in dB.
double rmsDb(const CWavFile::CChannels& render, size_t from, size_t frames)
{
    double sum = 0.0;
    size_t count = 0;
    for (const std::vector<float>& side : render)
        for (size_t f = from; f < from + frames && f < side.size(); ++f, ++count)
            sum += double(side[f]) * side[f];
    return count > 0 && sum > 0.0 ? 10.0 * std::log10(sum / double(count)) : -300.0;
}

// The highest sample of a render, in dBFS: tells a silent render from a wrong one.
double peakDbfs(const CWavFile::CChannels& render)
{
    float peak = 0.0f;
    for (const auto& channel : render)
        for (float sample : channel)
            peak = std::max(peak, std::fabs(sample));
    return peak > 0.0f ? 20.0 * std::log10(double(peak)) : -std::numeric_limits<double>::infinity();
}

// Where b lines up best with a, from maxLag frames early to maxLag late, and how close it then
// is: the figures that tell a late render from a wrong one.
std::pair<long, double> bestLag(const CWavFile::CChannels& a, const CWavFile::CChannels& b, long maxLag)
{
    std::pair<long, double> best{0, differenceDb(a, 0, b, 0, a[0].size())};
    for (long lag = -maxLag; lag <= maxLag; ++lag) {
        const size_t frames = a[0].size() - size_t(std::labs(lag));
        const double db = lag >= 0 ? differenceDb(a, 0, b, size_t(lag), frames) : differenceDb(a, size_t(-lag), b, 0, frames);
        if (db < best.second)
            best = {lag, db};
    }
    return best;
}

class ArdourExport : public ::testing::TestWithParam<CExportCase> {
protected:
    static void SetUpTestSuite()
    {
        lua = findProgram("ardour7-lua");
        exporter = findProgram("ardour7-export");
        if (exporter.empty() || lua.empty() || access(kArdourScanner, X_OK) != 0)
            return;
        // The plug-in's settings (the linear-phase setting among them) and Ardour's own, made
        // here and read by every host below.
        folder = new CScratchFolder;
        std::filesystem::create_directories(folder->file("config"));
        std::filesystem::create_directories(folder->file("home"));
        std::filesystem::create_directories(folder->file("vst3"));
        std::filesystem::create_directory_symlink(ZEL_PRODUCT_BUNDLE, folder->file("vst3/Dravenholt.vst3"));
        const char* old = std::getenv("XDG_CONFIG_HOME");
        hadConfigHome = old != nullptr;
        oldConfigHome = hadConfigHome ? old : "";
        setenv("XDG_CONFIG_HOME", folder->file("config").c_str(), 1);
        lua = withoutUnusedData(lua);
        exporter = withoutUnusedData(exporter);
        bundle = new zel::CVstBundle;
        std::string error;
        ASSERT_TRUE(bundle->open(ZEL_EDITOR_HOOKS_BUNDLE, error)) << error;
        // Ardour lists a VST3 plug-in once its scanner has indexed it (it scans at start only
        // when told to); the index goes to the private home's cache.
        ASSERT_EQ(runCommand(ardourEnvironment() + "LD_LIBRARY_PATH='" + kArdourLibraries + "' '" + kArdourScanner +
                                 "' -q '" + folder->file("vst3/Dravenholt.vst3") + "'",
                             folder->file("scan.log")),
                  0)
            << zel::test::readFileBytes(folder->file("scan.log"));
    }

    static void TearDownTestSuite()
    {
        delete bundle;
        bundle = nullptr;
        if (folder != nullptr) {
            if (hadConfigHome)
                setenv("XDG_CONFIG_HOME", oldConfigHome.c_str(), 1);
            else
                unsetenv("XDG_CONFIG_HOME");
        }
        delete folder;
        folder = nullptr;
    }

    void SetUp() override
    {
        if (exporter.empty() || lua.empty())
            GTEST_SKIP() << "ardour7-export or ardour7-lua is missing: install Debian's package ardour";
        if (access(kArdourScanner, X_OK) != 0)
            GTEST_SKIP() << kArdourScanner << " is missing: install Debian's package ardour";
        ASSERT_NE(editorHooks, nullptr);
    }

    // Debian's wrapper of one of Ardour's programs, as a copy that gives it Ardour's shared data but
    // for what no session here uses and each program spends most of its CPU time here on: the MIDI
    // patch-name files (some 450, loaded on a thread of its own for the instruments of MIDI
    // tracks) and the list of tags for other makers' plug-ins (some 4,800, the plug-in here not
    // among them, sorted in one by one as it starts). The wrapper itself where it names no data
    // folder.
    static std::string withoutUnusedData(const std::string& wrapper)
    {
        const std::string text = zel::test::readFileBytes(wrapper);
        const std::regex dataPath("ARDOUR_DATA_PATH=([^ \t\n;]+)");
        std::smatch found;
        if (!std::regex_search(text, found, dataPath) || !std::filesystem::is_directory(found[1].str()))
            return wrapper;
        const std::filesystem::path data = folder->file("ardour-data");
        if (!std::filesystem::exists(data))
            linkDataWithout(found[1].str(), data, {"patchfiles", "plugin_metadata/plugin_tags"});
        std::filesystem::create_directories(folder->file("bin"));
        // The export wrapper runs the program named as it is called.
        const std::string copy = folder->file("bin/" + std::filesystem::path(wrapper).filename().string());
        zel::test::writeFileBytes(copy, std::regex_replace(text, dataPath, "ARDOUR_DATA_PATH='" + data.string() + "'"));
        std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
        return copy;
    }

    // The folder `to` linking to everything in `from` but the paths left out (relative to from).
    static void linkDataWithout(const std::filesystem::path& from, const std::filesystem::path& to,
                                const std::vector<std::string>& leftOut, const std::string& under = std::string())
    {
        std::filesystem::create_directories(to);
        for (const auto& entry : std::filesystem::directory_iterator(from)) {
            const std::string path = under + entry.path().filename().string();
            if (std::find(leftOut.begin(), leftOut.end(), path) != leftOut.end())
                continue;
            const bool holdsLeftOut = std::any_of(leftOut.begin(), leftOut.end(), [&](const std::string& left) {
                return left.compare(0, path.size() + 1, path + "/") == 0;
            });
            if (holdsLeftOut)
                linkDataWithout(entry.path(), to / entry.path().filename(), leftOut, path + "/");
            else
                std::filesystem::create_symlink(entry.path(), to / entry.path().filename());
        }
    }

    // The private home, settings and plug-in path of every host run here.
    static std::string ardourEnvironment()
    {
        return "HOME='" + folder->file("home") + "' XDG_CONFIG_HOME='" + folder->file("config") + "' VST3_PATH='" +
               folder->file("vst3") + "' ";
    }

    // The state of the case, made as a user makes it in the editor, and the latency the
    // settings call for; the linear-phase setting is stored for every instance to come.
    static void makeState(const CExportCase& c, std::vector<uint8_t>& state, uint32& latency, TUID cid)
    {
        zel::CHostApplication host;
        zel::CVstEffect effect;
        std::string error;
        ASSERT_TRUE(effect.create(*bundle, bundle->findAudioEffect()->cid, host, error)) << error;
        std::memcpy(cid, bundle->findAudioEffect()->cid, sizeof(TUID));
        ASSERT_EQ(effect.setBusArrangements({SpeakerArr::kStereo}, {SpeakerArr::kStereo}), kResultOk);
        ASSERT_TRUE(effect.start(kRate, 1024, false, false, error)) << error;
        FUnknown* instance = effect.getComponent();
        ASSERT_TRUE(editorHooks->setSetting(instance, kLinearPhase, c.linearPhase ? 1.0 : 0.0));
        ASSERT_TRUE(editorHooks->setSetting(instance, kOversampling, double(c.oversampling)));
        IEditController* controller = effect.getController();
        for (const auto& p : effect.getParameters()) {
            if (c.m3With30Bands && p.title == "Mode")
                controller->setParamNormalized(p.id, 2.0 / 5.0);
            if (c.m3With30Bands && p.title == "Bands")
                controller->setParamNormalized(p.id, 1.0);
            if (c.bands > 0 && p.title == "Bands")
                controller->setParamNormalized(p.id, bandsNorm(c.bands));
        }
        if (c.bypass) {
            const auto* program = effect.findProgramParameter();
            ASSERT_NE(program, nullptr);
            int32 punchy = -1;
            for (int32 i = 0; i <= program->stepCount; ++i)
                if (effect.valueText(program->id, double(i) / program->stepCount) == "Punchy Drums")
                    punchy = i;
            ASSERT_GE(punchy, 0) << "no program Punchy Drums";
            ASSERT_TRUE(editorHooks->activateFactoryPreset(instance, punchy));
            for (const auto& p : effect.getParameters())
                if (p.title == "Bypass")
                    controller->setParamNormalized(p.id, 1.0);
        }
        // A main-thread call: the main loop applies the settings and stores the linear-phase
        // setting where the other processes find it.
        controller->getParamNormalized(0);
        latency = effect.getLatencySamples();
        ASSERT_EQ(effect.getState(state), kResultOk);
    }

    // vsthost's render of the input with the state, and the latency it was told.
    static void renderByHeadlessHost(const std::string& options, const std::string& output, CWavFile::CChannels& out,
                                     uint32& latency)
    {
        const zel::test::CVstHostRun run = zel::test::runVstHost(
            ZEL_VSTHOST, *folder,
            "'" ZEL_PRODUCT_BUNDLE "' '" + folder->file("input.wav") + "' --load-state '" + folder->file("state.bin") +
                "' -o '" + output + "' " + options,
            folder->file("config"));
        ASSERT_EQ(run.status, 0) << run.output;
        std::smatch found;
        ASSERT_TRUE(std::regex_search(run.output, found, std::regex("\\nlatency ([0-9]+) samples \\("))) << run.output;
        latency = uint32(std::stoul(found[1]));
        double rate = 0;
        std::string error;
        ASSERT_TRUE(CWavFile::read(output, out, rate, error)) << error;
    }

    // The session of a case made with ardour7-lua in dir: the input files of the folder played
    // through the plug-in with the preset's state, and the lane's points when given.
    static void makeSession(const std::string& dir, const std::string& name, const std::vector<uint8_t>& preset,
                            size_t frames, const std::string& lane = std::string())
    {
        zel::test::writeFileBytes(folder->file("state.b64"), base64(preset));
        const std::string makeCommand = ardourEnvironment() + "'" + lua +
                                        "' '" ZEL_ARDOUR_SESSION_SCRIPT "' '" + dir + "' '" + name + "' " +
                                        std::to_string(frames) + " '" + folder->file("input-L.wav") + "' '" +
                                        folder->file("input-R.wav") + "' '" + folder->file("state.b64") + "'" +
                                        sessionOptions + (lane.empty() ? "" : " " + lane);
        // ardour7-lua now and then dies of SIGSEGV as it closes a session (as the exporter, with or
        // without the plug-in): told and tried again.
        for (int attempt = 1;; ++attempt) {
            std::filesystem::remove_all(dir);
            const CWatchedRun run = zel::test::runWatched(makeCommand, folder->file("lua.log"), {dir}, ardourLimits());
            const std::string log = zel::test::readFileBytes(folder->file("lua.log"));
            if (run.status == 0)
                return;
            ASSERT_TRUE(attempt < kExportAttempts && ardourFault(run)) << howItEnded(run) << "\n" << log;
            std::printf("ardour7-lua %s on attempt %d of %d:\n%s\n", howItEnded(run).c_str(), attempt,
                        kExportAttempts, log.c_str());
        }
    }

    // Ardour's render: the session made with ardour7-lua, rendered with ardour7-export.
    // judge tells how far a render is from what it should be, in dB, and whether it is the right
    // render at another time.
    static void renderByArdour(const std::string& name, const std::vector<uint8_t>& preset, size_t frames,
                               const std::function<std::pair<double, bool>(const CWavFile::CChannels&)>& judge,
                               CWavFile::CChannels& out, const std::string& lane = std::string())
    {
        const std::string dir = folder->file("session-" + name);
        renderByArdour(dir, name, [&] { ArdourExport::makeSession(dir, name, preset, frames, lane); }, frames, judge,
                       out);
    }

    // Ardour's render of the session named name in dir, which makeSession makes (again for each
    // attempt that needs a session made afresh); made tells that an earlier render left it there
    // whole, to be exported again as it is.
    static void renderByArdour(const std::string& dir, const std::string& name, const std::function<void()>& makeSession,
                               size_t frames,
                               const std::function<std::pair<double, bool>(const CWavFile::CChannels&)>& judge,
                               CWavFile::CChannels& out, bool made = false)
    {
        if (!made)
            makeSession();
        ASSERT_FALSE(HasFatalFailure());
        const std::string output = folder->file("ardour-" + name + ".wav");
        const std::string exportCommand = ardourEnvironment() + exportPrefix + "'" + exporter + "' -b float -o '" +
                                          output + "' '" + dir + "' '" + name + "'";
        // Ardour 7.3's exporter spoils a run now and then, more often on a loaded machine, with or
        // without a plug-in in the session: it frees a pointer twice as its render ends (in
        // ExportHandler::FileSpec's destructor, on its engine thread) and dies of SIGABRT or
        // SIGSEGV; or, as it starts the render, its main thread waits for its butler, which waits
        // for a lock no thread gives back (none of them in the plug-in), and it hangs: it uses no
        // CPU time and writes nothing from then on, and is ended. Once in some fifteen runs of the plug-in's session (not yet in eleven
        // without the plug-in) it also reported done the right render 16 frames early (equal to
        // the others to the bit once shifted back), as if aligned by a latency of 16 frames the
        // state does not have, where the same session rendered on time right before and after.
        // The 16 frames are Ardour's: traced at the plug-in's entry points over 71 runs of one
        // session (latency 0), Ardour asked the latency twice in each, before the render and after
        // it, and heard 0 both times; it was asked for no latency restart; the drums went into the
        // plug-in at the session's sample 48000 and came out at the same sample in every run.
        // What moved was Ardour's own pre-roll: its render began with a cycle split at the
        // session's start, 768 frames before it and 256 from it in 69 runs, 752 and 272 in two.
        // Under load it also reported done, with status 0, having written a render of silence
        // (peaking at -inf dBFS, where every render of the drums peaks near full scale, the
        // bypassed ones too), or no render at all.
        // On a heavily loaded machine it also hung or died after it had reported its render done
        // (as it closed its session, after "Butler drops pool trash"), on every attempt of a case:
        // that render is complete and is judged as any other; one that falls short of the session
        // is not.
        // Each such run is told and tried again; a render that is wrong in itself, or late, silent
        // or missing every time, fails the test.
        // A run that hung, died or wrote nothing of use may leave its session and its output half
        // written: the next attempt renders a session made afresh, and reads only a file it wrote
        // itself.
        for (int attempt = 1; attempt <= exportAttempts; ++attempt) {
            std::filesystem::remove(output);
            zel::test::CProgressLimits limits = ardourLimits();
            limits.share = exportShare;
            limits.shareUntil = exportShareUntil;
            const CWatchedRun run = zel::test::runWatched(exportCommand, folder->file("export.log"), {output}, limits);
            const int status = run.status;
            const std::string log = zel::test::readFileBytes(folder->file("export.log"));
            std::printf("ardour7-export ran %.1f s (%.1f s of CPU time) on attempt %d of %d\n", run.wallSeconds,
                        run.cpuSeconds, attempt, exportAttempts);
            const bool last = attempt == exportAttempts;
            const bool faulted = ardourFault(run);
            const bool done = log.find("* Done.") != std::string::npos;
            if (faulted && !done) {
                std::printf("ardour7-export %s on attempt %d of %d:\n%s\n", howItEnded(run).c_str(), attempt,
                            exportAttempts, log.c_str());
                ASSERT_FALSE(last) << "ardour7-export failed on every attempt";
                makeSession();
                ASSERT_FALSE(HasFatalFailure());
                continue;
            }
            if (faulted) {
                std::printf("ardour7-export %s after its render was done on attempt %d of %d: the render is read\n",
                            howItEnded(run).c_str(), attempt, exportAttempts);
            } else {
                ASSERT_EQ(status, 0) << log;
            }
            double rate = 0;
            std::string error;
            std::string spoilt;
            if (!CWavFile::read(output, out, rate, error))
                spoilt = "wrote no render (" + error + ")";
            else if (out.empty() || out[0].empty())
                spoilt = "wrote an empty render";
            else if (peakDbfs(out) <= kSilentDbfs)
                spoilt = "rendered silence (its render peaks at " + std::to_string(peakDbfs(out)) + " dBFS)";
            else if (faulted && (out.size() != 2 || out[0].size() != frames))
                spoilt = "left its render short (" + std::to_string(out[0].size()) + " frames)";
            if (!spoilt.empty()) {
                std::printf("ardour7-export reported done but %s on attempt %d of %d:\n%s\n", spoilt.c_str(), attempt,
                            exportAttempts, log.c_str());
                ASSERT_FALSE(last) << "ardour7-export " << spoilt << " on every attempt:\n" << log;
                makeSession();
                ASSERT_FALSE(HasFatalFailure());
                continue;
            }
            EXPECT_EQ(rate, sessionRate);
            ASSERT_EQ(out.size(), 2u);
            ASSERT_EQ(out[0].size(), frames);
            // Only a render that is the right one at another time is tried again: Ardour's alignment
            // slipped. A render that is wrong in itself fails at once.
            const auto [db, misaligned] = judge(out);
            if (db < kAgreeDb || !misaligned || last)
                return;
            std::printf("ardour7-export rendered the right render at another time (%.1f dB as aligned) on attempt "
                        "%d of %d: rendered again\n",
                        db, attempt, exportAttempts);
        }
    }

    // The generated drum signal of that many seconds after the noise head, and each of its
    // channels as a file of its own for the session.
    static void makeInput(double seconds, CWavFile::CChannels& input, double rate = kRate)
    {
        const zel::test::CVstHostRun run = zel::test::runVstHost(
            ZEL_VSTHOST, *folder,
            "'" ZEL_PRODUCT_BUNDLE "' --seconds " + std::to_string(seconds) + " --rate " + std::to_string(int(rate)) +
                " -o '" + folder->file("first.wav") + "'",
            folder->file("config"));
        ASSERT_EQ(run.status, 0) << run.output;
        double read = 0;
        std::string error;
        ASSERT_TRUE(CWavFile::read(folder->file("drum-test-signal.wav"), input, read, error)) << error;
        ASSERT_EQ(read, rate);
        ASSERT_EQ(input.size(), 2u);
        zel::test::prependNoiseHead(input, kNoiseHead, kNoiseHeadPeak);
        ASSERT_TRUE(CWavFile::write(folder->file("input.wav"), input, rate, error)) << error;
        ASSERT_TRUE(CWavFile::write(folder->file("input-L.wav"), {input[0]}, rate, error)) << error;
        ASSERT_TRUE(CWavFile::write(folder->file("input-R.wav"), {input[1]}, rate, error)) << error;
    }

    // A change's two settings as states (of the same latency), the input, and the headless host's
    // static render of each setting.
    struct CChangeRenders {
        std::vector<uint8_t> states[2];
        uint32 latency = 0;
        TUID cid = {};
        size_t frames = 0;
        CWavFile::CChannels alone[2];
        CWavFile::CChannels input;
    };
    void renderBothSettings(const CExportCase (&settings)[2], double seconds, const std::string& hostOptions,
                            const std::string& prefix, CChangeRenders& out)
    {
        uint32 latencies[2] = {};
        for (int i = 0; i < 2; ++i) {
            makeState(settings[i], out.states[i], latencies[i], out.cid);
            ASSERT_FALSE(HasFatalFailure());
        }
        out.latency = latencies[0];
        EXPECT_EQ(latencies[1], out.latency) << "the latency of the two settings";
        CWavFile::CChannels& input = out.input;
        makeInput(seconds, input);
        ASSERT_FALSE(HasFatalFailure());
        out.frames = input[0].size();
        for (int i = 0; i < 2; ++i) {
            zel::test::writeFileBytes(folder->file("state.bin"), std::string(out.states[i].begin(), out.states[i].end()));
            uint32 told = 0;
            renderByHeadlessHost(hostOptions, folder->file(prefix + (i == 0 ? "from" : "to") + ".wav"), out.alone[i],
                                 told);
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_EQ(told, out.latency);
        }
    }

    // A Bands lane as ardour-session.lua draws it: the old count to a ramp's length before `at`,
    // the new one from there.
    static std::string bandsLane(int fromBands, int toBands, size_t at)
    {
        return "Bands 0=" + std::to_string(bandsNorm(fromBands)) + " " + std::to_string(at - kLaneRamp) + "=" +
               std::to_string(bandsNorm(fromBands)) + " " + std::to_string(at) + "=" + std::to_string(bandsNorm(toBands));
    }

    // A Bands lane rendered by Ardour against the imitated exporter's static renders of the
    // lane's two counts, each aligned by the latency the settings call for.
    void checkLane(const CLaneCase& c)
    {
        const CExportCase settings[2] = {{c.name, c.oversampling, c.linearPhase, false, false, c.fromBands},
                                         {c.name, c.oversampling, c.linearPhase, false, false, c.toBands}};
        CChangeRenders r;
        renderBothSettings(settings, kLaneSeconds, "--export-host", "lane-", r);
        ASSERT_FALSE(HasFatalFailure());
        const uint32 latency = r.latency;
        const size_t frames = r.frames;
        const CWavFile::CChannels(&alone)[2] = r.alone;
        ASSERT_GT(frames, kLaneStep + kLaneHeard + 24000);
        // Before the step, from the end of the noise head; after it, from once the new count is
        // heard to the end.
        const size_t beforeFrames = kLaneStep - kLaneRamp - kNoiseHead;
        const size_t after = kLaneStep + kLaneHeard;
        const size_t afterFrames = frames - latency - after;
        auto before = [&](const CWavFile::CChannels& render, int i) {
            return differenceDb(alone[i], latency + kNoiseHead, render, kNoiseHead, beforeFrames);
        };
        auto afterStep = [&](const CWavFile::CChannels& render, int i) {
            return differenceDb(alone[i], latency + after, render, after, afterFrames);
        };
        auto judge = [&](const CWavFile::CChannels& render) {
            const double db = std::max(before(render, 0), afterStep(render, 1));
            if (db <= kLaneAgreeDb)
                return std::pair<double, bool>{db, false};
            CWavFile::CChannels aligned(2);
            for (size_t ch = 0; ch < 2; ++ch)
                aligned[ch].assign(alone[0][ch].begin() + long(latency), alone[0][ch].begin() + long(kLaneStep));
            const auto [lag, lagDb] = bestLag(aligned, render, 64);
            return std::pair<double, bool>{db, lag != 0 && lagDb < kAgreeDb};
        };
        CWavFile::CChannels ardour;
        renderByArdour(c.name, presetFile(r.cid, r.states[0]), frames, judge, ardour,
                       bandsLane(c.fromBands, c.toBands, kLaneStep));
        ASSERT_FALSE(HasFatalFailure());

        const double beforeDb = before(ardour, 0);
        const double afterDb = afterStep(ardour, 1);
        const double afterOldDb = afterStep(ardour, 0);
        // Where the render stops playing the old count and starts playing the new one, in 20 ms
        // windows of the drums after the step: the first one near the new count's render.
        double heardAt = -1.0;
        for (size_t at = kLaneStep; at + 960 <= frames - latency && heardAt < 0; at += 960)
            if (differenceDb(alone[1], latency + at, ardour, at, 960) <= kLaneAgreeDb)
                heardAt = double(at) / kRate;
        std::printf("%s: Ardour against the old count's render before the step %.1f dB; after it, against the new "
                    "count's %.1f dB and the old count's %.1f dB; the new count first heard %s (latency %u)\n",
                    c.name, beforeDb, afterDb, afterOldDb,
                    heardAt < 0 ? "never" : ("at " + std::to_string(heardAt) + " s").c_str(), latency);
        EXPECT_LE(beforeDb, kLaneAgreeDb) << "before the step Ardour renders otherwise than the old count";
        EXPECT_LE(afterDb, kLaneAgreeDb) << "from " << double(after) / kRate
                                         << " s Ardour renders otherwise than the new count (" << afterOldDb
                                         << " dB against the old count); its render peaks at " << peakDbfs(ardour)
                                         << " dBFS";
        if (afterDb > kLaneAgreeDb) {
            CWavFile::CChannels tail(2);
            for (size_t ch = 0; ch < 2; ++ch)
                tail[ch].assign(alone[1][ch].begin() + long(latency + after), alone[1][ch].end());
            CWavFile::CChannels ardourTail(2);
            for (size_t ch = 0; ch < 2; ++ch)
                ardourTail[ch].assign(ardour[ch].begin() + long(after), ardour[ch].end());
            const auto [lag, db] = bestLag(tail, ardourTail, 1200);
            ADD_FAILURE() << "after the step Ardour's render lines up best " << lag
                          << " frames late against the new count's, at " << db << " dB";
        }
    }

    // A render db from the headless host's reference (latency frames ahead of it), as an
    // export's judge tells it: and whether it is the reference at another time.
    static std::pair<double, bool> judgedAgainst(const CWavFile::CChannels& reference, uint32 latency,
                                                 const CWavFile::CChannels& render, double db)
    {
        if (db < kAgreeDb)
            return {db, false};
        CWavFile::CChannels aligned(2);
        for (size_t ch = 0; ch < 2; ++ch)
            aligned[ch].assign(reference[ch].begin() + long(latency), reference[ch].end());
        const auto [lag, lagDb] = bestLag(aligned, render, 64);
        return {db, lag != 0 && lagDb < kAgreeDb};
    }

    // The case rendered by Ardour, by the imitated exporter and all offline, the renders
    // compared as the test's opening says.
    void checkRender(const CExportCase& c)
    {
        std::vector<uint8_t> state;
        uint32 latency = 0;
        TUID cid = {};
        makeState(c, state, latency, cid);
        ASSERT_FALSE(HasFatalFailure());
        if (c.linearPhase) {
            EXPECT_GT(latency, 0u) << "the linear-phase filters' latency";
        }
        zel::test::writeFileBytes(folder->file("state.bin"), std::string(state.begin(), state.end()));
        CWavFile::CChannels input;
        makeInput(kSeconds, input);
        ASSERT_FALSE(HasFatalFailure());
        const size_t frames = input[0].size();

        CWavFile::CChannels offline, imitated, ardour;
        uint32 offlineLatency = 0, imitatedLatency = 0;
        renderByHeadlessHost("--offline --no-run-loop --block 1024", folder->file("offline.wav"), offline,
                             offlineLatency);
        renderByHeadlessHost("--export-host", folder->file("export-host.wav"), imitated, imitatedLatency);
        ASSERT_FALSE(HasFatalFailure());
        // Each render aligned by the latency the settings call for, as Ardour aligns it by the
        // latency it is told: the headless renders from that many frames on, Ardour's from the start;
        // compared from the end of the noise head, where the drums begin.
        const size_t compared = frames - latency - kNoiseHead;
        auto judge = [&](const CWavFile::CChannels& render) {
            double db = differenceDb(imitated, latency + kNoiseHead, render, kNoiseHead, compared);
            if (c.bypass)
                db = std::max(db, differenceDb(input, 0, render, 0, frames));
            return judgedAgainst(imitated, latency, render, db);
        };
        renderByArdour(c.name, presetFile(cid, state), frames, judge, ardour);
        ASSERT_FALSE(HasFatalFailure());

        EXPECT_EQ(offlineLatency, latency);
        EXPECT_EQ(imitatedLatency, latency) << "the latency the imitated exporter was told";
        const double imitatedDb = differenceDb(offline, latency + kNoiseHead, imitated, latency + kNoiseHead, compared);
        const double ardourDb = differenceDb(imitated, latency + kNoiseHead, ardour, kNoiseHead, compared);
        std::printf("%s: the imitated exporter against the offline render %.1f dB, Ardour against the imitated "
                    "exporter %.1f dB (latency %u)\n",
                    c.name, imitatedDb, ardourDb, latency);
        EXPECT_LT(imitatedDb, kAgreeDb) << "the imitated exporter renders otherwise than an all-offline render";
        if (c.bypass) {
            const double dryDb = differenceDb(input, 0, ardour, 0, frames);
            std::printf("%s: Ardour against the dry input %.1f dB\n", c.name, dryDb);
            EXPECT_LT(dryDb, kAgreeDb) << "bypassed, Ardour's render is the dry input at its time";
            if (dryDb >= kAgreeDb) {
                const auto [lag, db] = bestLag(input, ardour, 1200);
                ADD_FAILURE() << "Ardour's bypassed render is " << lag << " frames late against the dry input (" << db
                              << " dB there)";
            }
        }
        EXPECT_LT(ardourDb, kAgreeDb) << "Ardour renders otherwise than the imitated exporter; its render peaks at "
                                      << peakDbfs(ardour) << " dBFS, the imitated exporter's at " << peakDbfs(imitated);
        if (ardourDb >= kAgreeDb) {
            CWavFile::CChannels aligned(2);
            for (size_t ch = 0; ch < 2; ++ch)
                aligned[ch].assign(imitated[ch].begin() + long(latency), imitated[ch].end());
            const auto [lag, db] = bestLag(aligned, ardour, 1200);
            ADD_FAILURE() << "Ardour's render lines up best " << lag
                          << " frames late against the imitated exporter's, at " << db << " dB";
        }
    }

    static inline CScratchFolder* folder = nullptr;
    static inline zel::CVstBundle* bundle = nullptr;
    static inline std::string lua;
    static inline std::string exporter;
    // The attempts an export gets.
    static inline int exportAttempts = kExportAttempts;
    // Put before the exporter's command (a core to run on).
    static inline std::string exportPrefix;
    // The share of real time the exporter gets, until when (CProgressLimits).
    static inline double exportShare = 1.0;
    static inline std::chrono::steady_clock::time_point exportShareUntil{};
    // The sessions' rate, and ardour-session.lua's options (another rate, a number of instances).
    static inline double sessionRate = kRate;
    static inline std::string sessionOptions;
    static inline bool hadConfigHome = false;
    static inline std::string oldConfigHome;
};

TEST_P(ArdourExport, RendersAsTheHeadlessHostOnTime)
{
    checkRender(GetParam());
}

// A Bands lane drawn in the session: the count Ardour automates while it exports, with no call on
// its main thread in the whole render, is heard as the headless host's static render of each
// count, on time: 3 to 30 and 30 to 3 at 8X, and at 2X with linear phase.
class ArdourExportLane : public ArdourExport {};

TEST_F(ArdourExportLane, ABandsLaneIsHeardAsEachCountsStaticRenderOnTime)
{
    for (const CLaneCase& c : kLaneCases) {
        SCOPED_TRACE(c.name);
        checkLane(c);
    }
}

// One session with a Bands lane exported by Ardour three times is the same render, sample for
// sample, since what the blocks ask for is made where they alone decide, whichever of the
// plug-in's threads turns first, and the anti-denormal noise of each frame is the same whatever
// was made in the process before, however many silent blocks Ardour ran while it prepared the
// export, and wherever it cut its blocks (CDenormNoise): 3 to 30 bands at 8X; at 1X; and eight
// instances in series at 44.1 kHz, each with the lane, whose exports differed now and then by
// -115 dB in samples all over the render (a layout made by the plug-in's thread as Ardour set up
// the next instance moved the noise's seeds), and under load, 1 in 6, by -162 dB from the first
// sample on (keyed by the host block's number, the noise followed the count of Ardour's silent
// blocks before it). Now and then Ardour cuts its blocks 16 frames later against the sound than
// it does otherwise (its pre-roll split 752 and 272 frames at the session's start, not 768 and
// 256); its points still come at their frames, and the new band layout, which started at the edge
// of the block after the step's, started 16 frames elsewhere: such an export differed from the
// others by -71 to -138 dB. The layout now starts a fixed time after the count came, at a frame
// of the sound. A render that is the first one at another time is Ardour's alignment slipping (see
// renderByArdour), and is rendered again. Ardour's slip puts a render early, never late: a render
// that is the first one late says that the first was the slipped one, and it becomes the first in
// its place.
struct CAgainCase {
    CLaneCase lane;
    double rate;
    int instances;
};

const CAgainCase kAgainCases[] = {
    {kLaneCases[0], kRate, 1},
    {{"Bands3To30At1X", 1, false, 3, 30}, kRate, 1},
    {{"EightInstancesBands3To30At1XAt44k", 1, false, 3, 30}, 44100, 8},
};

class ArdourExportAgain : public ArdourExport {
protected:
    void TearDown() override
    {
        sessionRate = kRate;
        sessionOptions.clear();
    }
    void exportAgain(const CAgainCase& again);
};

TEST_F(ArdourExportAgain, ABandsLaneExportedThreeTimesIsTheSameRender)
{
    for (const CAgainCase& c : kAgainCases) {
        SCOPED_TRACE(c.lane.name);
        exportAgain(c);
    }
}

void ArdourExportAgain::exportAgain(const CAgainCase& again)
{
    constexpr int kSameExports = 3;
    constexpr int kMostExports = kSameExports + 2;
    const CLaneCase& c = again.lane;
    const double rate = again.rate;
    sessionRate = rate;
    sessionOptions = " rate=" + std::to_string(int(rate)) + " instances=" + std::to_string(again.instances);
    const CExportCase setting{c.name, c.oversampling, c.linearPhase, false, false, c.fromBands};
    std::vector<uint8_t> state;
    uint32 latency = 0;
    TUID cid = {};
    makeState(setting, state, latency, cid);
    ASSERT_FALSE(HasFatalFailure());
    CWavFile::CChannels input;
    makeInput(kLaneSeconds, input, rate);
    ASSERT_FALSE(HasFatalFailure());
    const size_t frames = input[0].size();
    // The renders that differ from each other, the first export's first, and how many exports made each.
    std::vector<std::pair<CWavFile::CChannels, int>> renders;
    // The first frame at which two renders differ (frames where they are the same) and by how much at most.
    auto compare = [frames](const CWavFile::CChannels& a, const CWavFile::CChannels& b) {
        size_t from = frames;
        double largest = 0.0;
        for (size_t ch = 0; ch < 2; ++ch)
            for (size_t i = 0; i < frames; ++i) {
                const double d = std::fabs(double(a[ch][i]) - double(b[ch][i]));
                if (d != 0.0)
                    from = std::min(from, i);
                largest = std::max(largest, d);
            }
        return std::pair<size_t, double>{from, largest};
    };
    // One session, made once and exported again as it is, as a user exports a session twice
    // (Ardour's export leaves it as it was); an export that hung, died or wrote nothing of use
    // may have left it half written, and it is then made afresh (renderByArdour).
    const std::string name = std::string(c.name) + "Again";
    const std::string dir = folder->file("session-" + name);
    const std::vector<uint8_t> preset = presetFile(cid, state);
    const std::string lane = bandsLane(c.fromBands, c.toBands, kLaneStep);
    auto make = [&] { makeSession(dir, name, preset, frames, lane); };
    int firstsSlipped = 0;
    for (int run = 0;; ++run) {
        ASSERT_LT(run, kMostExports) << kSameExports << " exports were not made in " << kMostExports << " runs";
        SCOPED_TRACE("export " + std::to_string(run + 1));
        long firstEarlyBy = 0;
        auto judge = [&](const CWavFile::CChannels& render) {
            firstEarlyBy = 0;
            if (renders.empty())
                return std::pair<double, bool>{-300.0, false};
            const CWavFile::CChannels& first = renders.front().first;
            const double db = differenceDb(first, 0, render, 0, frames);
            if (db < kAgreeDb)
                return std::pair<double, bool>{db, false};
            const auto [lag, lagDb] = bestLag(first, render, 64);
            if (lag > 0 && lagDb < kAgreeDb) {
                firstEarlyBy = lag;
                return std::pair<double, bool>{db, false};
            }
            return std::pair<double, bool>{db, lag != 0 && lagDb < kAgreeDb};
        };
        CWavFile::CChannels render;
        renderByArdour(dir, name, make, frames, judge, render, run > 0);
        ASSERT_FALSE(HasFatalFailure());
        if (firstEarlyBy > 0) {
            std::printf("the first export was the right render %ld frames early: this one is the first\n",
                        firstEarlyBy);
            ASSERT_LT(++firstsSlipped, 3) << "every first export came early";
            renders.clear();
            run = 0;
        }
        if (renders.empty()) {
            renders.push_back({std::move(render), 1});
            continue;
        }
        const CWavFile::CChannels& first = renders.front().first;
        const auto [from, largest] = compare(render, first);
        const double db = differenceDb(first, 0, render, 0, frames);
        const std::string where =
            from == frames ? "the same" : "differs from " + std::to_string(double(from) / rate) + " s";
        std::printf("export %d against the first: %s, by up to %.3g (%.1f dB)\n", run + 1, where.c_str(), largest, db);
        ASSERT_EQ(from, frames) << "the export differs from the first from " << double(from) / rate
                                << " s on, by up to " << largest;
        if (++renders.front().second == kSameExports)
            break;
    }
}

// Ardour's exporter now and then reports done having written no file, or a file of silence (under
// load a render of Bypass4XLinearPhase peaked at -inf dBFS): its own failure, as its hangs and
// aborts are, told and tried again on a session made afresh; and it dies or hangs after it has
// reported a complete render done, which is read. Here a stand-in for the exporter fails so on
// its first two runs (silence, then nothing) and runs Ardour's own after them, dying of SIGABRT
// once that is done, with the attempts Ardour gets in every case: the case renders as it does
// without them.
class ArdourExportRetry : public ArdourExport {};

TEST_F(ArdourExportRetry, ARenderArdourLeftSilentOrEmptyIsRenderedAgainAndADoneOneRead)
{
    const std::string runs = folder->file("flaky-export.runs");
    const std::string silence = folder->file("silence.wav");
    const std::string script = folder->file("flaky-export.sh");
    std::string error;
    ASSERT_TRUE(CWavFile::write(silence, CWavFile::CChannels(2, std::vector<float>(size_t(3 * kRate))), kRate, error))
        << error;
    zel::test::writeFileBytes(script, "#!/bin/sh\n"
                                      "runs=$(cat '" + runs + "' 2>/dev/null || echo 0)\n"
                                      "runs=$((runs + 1))\n"
                                      "echo $runs > '" + runs + "'\n"
                                      "out=\n"
                                      "prev=\n"
                                      "for a in \"$@\"; do [ \"$prev\" = -o ] && out=$a; prev=$a; done\n"
                                      "case $runs in\n"
                                      "1) cp '" + silence + "' \"$out\"; exit 0 ;;\n"
                                      "2) exit 0 ;;\n"
                                      "esac\n"
                                      "'" + exporter + "' \"$@\" && kill -ABRT $$\n"
                                      "exit $?\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    // Ardour's own exporter again however the case ends.
    struct CExporterScope {
        explicit CExporterScope(const std::string& stand) : saved(exporter)
        {
            exporter = stand;
            exportAttempts = kExportAttempts + 2;
        }
        ~CExporterScope()
        {
            exporter = saved;
            exportAttempts = kExportAttempts;
        }
        std::string saved;
    };
    {
        const CExporterScope scope(script);
        checkRender(kExportCases[0]);
    }
    // Ardour itself may have hung or died on a run or two.
    EXPECT_GE(std::atoi(zel::test::readFileBytes(runs).c_str()), 3) << "the exporter's runs";
}

// Ardour's exporter on one core of which it gets a seventeenth, as beside sixteen busy loops
// there on a machine whose every core is taken: its render takes many times as long as on an idle
// core (a wall-clock limit of 30 s judged it hung on every attempt), and is no hang: it renders the
// case as on an idle machine. Its process group is stopped and continued in turn (CProgressLimits):
// the watch sees the long stretch of slow progress that busy loops on its core make, while no
// core is taken from whatever else runs on the machine (a CI run's other tests and builds). It
// gets its small share for 90 s from the case's start, longer than a whole stretch without
// progress after which a run has hung, and at full speed after that.
class ArdourExportUnderLoad : public ArdourExport {};

constexpr time_t kLoadSeconds = 90;
constexpr int kLoadLoops = 16;

TEST_F(ArdourExportUnderLoad, AnExportGivenASeventeenthOfItsCoreIsSlowNotHung)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    int core = -1;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &allowed))
            core = c;
    ASSERT_GE(core, 0);
    // The exporter's core and share for as long as the case runs, however it ends.
    struct CLoad {
        explicit CLoad(int core)
        {
            exportPrefix = "taskset -c " + std::to_string(core) + " ";
            exportShare = 1.0 / (kLoadLoops + 1);
            exportShareUntil = std::chrono::steady_clock::now() + std::chrono::seconds(kLoadSeconds);
        }
        ~CLoad()
        {
            exportPrefix.clear();
            exportShare = 1.0;
        }
    };
    const CLoad load(core);
    // The case whose render takes the most CPU time: 8X, linear phase.
    checkRender(kExportCases[7]);
}

// A preset loaded as a user's script loads one (ARDOUR.LuaAPI.new_plugin with a preset's name):
// preset files of the user's whose states bring a factory program and values of their own, and a
// factory program. Ardour holds a lock of its own while it loads a preset file and takes it again
// in the plug-in's calls back (restartComponent): a call back made inside the load, or inside the
// value read it makes when told of the program list, hangs it (it waits on itself, using no CPU
// time, and is ended). The load
// ends, Ardour's controls hold the preset's values, and Ardour shows the preset the user chose:
// told of the program list, it names the preset after the program the program parameter then
// reads, so a user's preset made from a program must not read as that program.
class ArdourPresetLoad : public ArdourExport {
protected:
    // What ardour-preset.lua reported, a line each, and what Ardour printed as it ran it.
    struct CPresetRun {
        std::string report;
        std::string log;
    };

    // ardour-preset.lua run for a session made in dir with the given arguments (the session's name
    // and what follows it); a run Ardour ended by a fault of its own is made again. prepare makes
    // what the script finds in dir (by default nothing). What the script reports is read from its
    // report file, never from the output it shares with Ardour, which prints lines of its own
    // there, not each with its newline.
    static void runPresetScript(const std::string& dir, const std::string& arguments, CPresetRun& out,
                                const std::function<void()>& prepare = {})
    {
        const std::string report = folder->file("preset.report");
        const std::string command = ardourEnvironment() + "'" + lua + "' '" ZEL_ARDOUR_PRESET_SCRIPT "' '" + report +
                                    "' '" + dir + "' " + arguments;
        for (int attempt = 1;; ++attempt) {
            std::filesystem::remove_all(dir);
            std::filesystem::remove(report);
            if (prepare) {
                prepare();
                ASSERT_FALSE(HasFatalFailure());
            }
            const CWatchedRun run = zel::test::runWatched(command, folder->file("preset.log"), {dir}, ardourLimits());
            out.log = zel::test::readFileBytes(folder->file("preset.log"));
            // Each line after a newline, the first too: a line is found between two.
            out.report = "\n" + (std::filesystem::exists(report) ? zel::test::readFileBytes(report) : std::string());
            ASSERT_FALSE(run.hung()) << "ardour7-lua " << howItEnded(run) << " loading the preset:\n" << out.log;
            // Ardour now and then dies as it closes a session: what the script reported before counts.
            if (run.status == 0 || out.report.find("\nloaded\n") != std::string::npos)
                return;
            ASSERT_TRUE(attempt < kExportAttempts && ardourFault(run)) << out.log;
        }
    }

    // What a state brings, as the plug-in holds it (each value normalised) and as Ardour's controls
    // show it (the plain value of its single precision copy), by host name.
    struct CValues {
        std::vector<std::pair<std::string, double>> norms;
        std::vector<std::pair<std::string, double>> controls;

        double norm(const std::string& title) const
        {
            for (const auto& [name, value] : norms)
                if (name == title)
                    return value;
            return -1.0;
        }
    };

    // The values of the parameters Ardour shows (those the host may automate, the program's
    // aside) as an instance holds them.
    static void valuesOf(zel::CVstEffect& effect, CValues& values)
    {
        IEditController* controller = effect.getController();
        for (const auto& p : effect.getParameters()) {
            if ((p.flags & ParameterInfo::kCanAutomate) == 0 || (p.flags & ParameterInfo::kIsProgramChange) != 0)
                continue;
            const double norm = controller->getParamNormalized(p.id);
            values.norms.emplace_back(p.title, norm);
            values.controls.emplace_back(p.title, controller->normalizedParamToPlain(p.id, double(float(norm))));
        }
    }

    // The values a state brings into a fresh instance.
    static void stateValues(const std::vector<uint8_t>& state, CValues& values)
    {
        zel::CHostApplication host;
        zel::CVstEffect effect;
        std::string error;
        ASSERT_TRUE(effect.create(*bundle, bundle->findAudioEffect()->cid, host, error)) << error;
        ASSERT_TRUE(effect.start(kRate, 1024, false, false, error)) << error;
        ASSERT_EQ(effect.setState(state), kResultOk);
        valuesOf(effect, values);
    }

    // A factory program chosen from the host's list in a fresh instance: its values and state.
    static void programValues(const std::string& name, CValues& values, std::vector<uint8_t>& state)
    {
        zel::CHostApplication host;
        zel::CVstEffect effect;
        std::string error;
        ASSERT_TRUE(effect.create(*bundle, bundle->findAudioEffect()->cid, host, error)) << error;
        ASSERT_TRUE(effect.start(kRate, 1024, false, false, error)) << error;
        const auto* program = effect.findProgramParameter();
        ASSERT_NE(program, nullptr);
        bool found = false;
        for (int32 p = 0; p <= program->stepCount && !found; ++p)
            if (effect.valueText(program->id, double(p) / program->stepCount) == name) {
                effect.getController()->setParamNormalized(program->id, double(p) / program->stepCount);
                found = true;
            }
        ASSERT_TRUE(found) << "no program " << name;
        valuesOf(effect, values);
        ASSERT_EQ(effect.getState(state), kResultOk);
    }

    // The plug-in's state in a session's file as Ardour saved it, or nothing.
    static std::vector<uint8_t> savedState(const std::string& session)
    {
        std::smatch chunk;
        const std::string text = zel::test::readFileBytes(session);
        if (!std::regex_search(text, chunk, std::regex("<chunk>([^<]*)</chunk>")))
            return std::vector<uint8_t>();
        return componentStateOf(fromBase64(chunk[1].str()));
    }
};

TEST_F(ArdourPresetLoad, APresetLoadsWithItsValuesWithoutHangingTheHost)
{
    struct CUserPreset {
        const char* name;
        const char* program; // the factory program it was made from
        std::vector<std::pair<const char*, double>> values; // host name, normalised value
    };
    const CUserPreset userPresets[] = {
        {"My Soft Hats", "Softened Attacks", {{"FXHi", 0.9}}},
        {"Bypassed Drums", "Punchy Drums", {{"Bypass", 1.0}}},
    };
    const std::string presets = folder->file("home/.vst3/presets/Kelvorn/Dravenholt");
    std::filesystem::create_directories(presets);
    for (const CUserPreset& u : userPresets) {
        std::vector<uint8_t> state;
        TUID cid = {};
        zel::CHostApplication host;
        zel::CVstEffect effect;
        std::string error;
        ASSERT_TRUE(effect.create(*bundle, bundle->findAudioEffect()->cid, host, error)) << error;
        std::memcpy(cid, bundle->findAudioEffect()->cid, sizeof(TUID));
        ASSERT_TRUE(effect.start(kRate, 1024, false, false, error)) << error;
        const auto* program = effect.findProgramParameter();
        ASSERT_NE(program, nullptr);
        bool found = false;
        for (int32 i = 0; i <= program->stepCount; ++i)
            if (effect.valueText(program->id, double(i) / program->stepCount) == u.program) {
                effect.getController()->setParamNormalized(program->id, double(i) / program->stepCount);
                found = true;
            }
        ASSERT_TRUE(found) << "no program " << u.program;
        for (const auto& [title, value] : u.values) {
            found = false;
            for (const auto& p : effect.getParameters())
                if (p.title == title) {
                    effect.getController()->setParamNormalized(p.id, value);
                    found = true;
                }
            ASSERT_TRUE(found) << "no parameter " << title;
        }
        ASSERT_EQ(effect.getState(state), kResultOk);
        const std::vector<uint8_t> file = presetFile(cid, state);
        zel::test::writeFileBytes(presets + "/" + u.name + ".vstpreset", std::string(file.begin(), file.end()));
    }

    struct Case {
        const char* preset;
        std::vector<std::pair<const char*, const char*>> values; // Ardour's values afterwards
    };
    const Case cases[] = {
        {"My Soft Hats", {{"FXHi", "0.900000"}, {"Bypass", "0.000000"}}},
        {"Bypassed Drums", {{"Bypass", "1.000000"}}},
        {"Tight Drums", {{"Bypass", "0.000000"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preset);
        CPresetRun run;
        ASSERT_NO_FATAL_FAILURE(
            runPresetScript(folder->file("preset-session"), "preset '" + std::string(c.preset) + "'", run));
        std::smatch shown;
        ASSERT_TRUE(std::regex_search(run.report, shown, std::regex("\npreset: ([^\n]*)\n"))) << run.log;
        EXPECT_EQ(shown[1].str(), c.preset) << "the preset Ardour shows";
        for (const auto& [label, value] : c.values) {
            std::smatch read;
            const std::regex line(std::string("\nparameter: ") + label + " = ([-0-9.]+)\n");
            ASSERT_TRUE(std::regex_search(run.report, read, line)) << run.log;
            EXPECT_EQ(read[1].str(), value) << "Ardour's " << label;
        }
    }
}

// A factory program the user chooses in Ardour's preset list for a plug-in whose editor was never
// opened: Ardour sets the program parameter under a lock of its own and reads nothing back, and
// with no editor it turns no run loop. Its controls, and the session it saves, hold the program's
// values from its next calls into the plug-in on (its reads of the controls), not the values
// from before.
TEST_F(ArdourPresetLoad, AProgramChosenFromThePresetListReachesTheControls)
{
    constexpr const char* kProgram = "Transient Residue";
    // The program's values as Ardour's controls show them (plain values, from Ardour's single
    // precision copy), by label, and how many differ from a fresh instance's.
    std::vector<std::pair<std::string, double>> expected;
    int differing = 0;
    {
        zel::CHostApplication host;
        zel::CVstEffect effect;
        std::string error;
        ASSERT_TRUE(effect.create(*bundle, bundle->findAudioEffect()->cid, host, error)) << error;
        ASSERT_TRUE(effect.start(kRate, 1024, false, false, error)) << error;
        IEditController* controller = effect.getController();
        // Ardour shows the parameters the host may automate, the program's aside.
        auto shown = [](const zel::CVstEffect::CParameter& p) {
            return (p.flags & ParameterInfo::kCanAutomate) != 0 && (p.flags & ParameterInfo::kIsProgramChange) == 0;
        };
        std::vector<double> fresh;
        for (const auto& p : effect.getParameters())
            if (shown(p))
                fresh.push_back(controller->getParamNormalized(p.id));
        const auto* program = effect.findProgramParameter();
        ASSERT_NE(program, nullptr);
        bool found = false;
        for (int32 i = 0; i <= program->stepCount && !found; ++i)
            if (effect.valueText(program->id, double(i) / program->stepCount) == kProgram) {
                controller->setParamNormalized(program->id, double(i) / program->stepCount);
                found = true;
            }
        ASSERT_TRUE(found) << "no program " << kProgram;
        size_t index = 0;
        for (const auto& p : effect.getParameters()) {
            if (!shown(p))
                continue;
            const double norm = controller->getParamNormalized(p.id);
            differing += norm != fresh[index++] ? 1 : 0;
            expected.emplace_back(p.title, controller->normalizedParamToPlain(p.id, double(float(norm))));
        }
    }
    ASSERT_GE(differing, 3) << "the program changes too little to show anything";

    const std::string dir = folder->file("chosen-session");
    CPresetRun run;
    ASSERT_NO_FATAL_FAILURE(runPresetScript(dir, "chosen '" + std::string(kProgram) + "' chosen", run));
    ASSERT_NE(run.report.find("\nsaved\n"), std::string::npos) << run.log;
    std::smatch shown;
    ASSERT_TRUE(std::regex_search(run.report, shown, std::regex("\npreset: ([^\n]*)\n"))) << run.log;
    EXPECT_EQ(shown[1].str(), kProgram) << "the preset Ardour shows";
    const std::string saved = zel::test::readFileBytes(dir + "/chosen.ardour");
    for (const auto& [label, value] : expected) {
        SCOPED_TRACE(label);
        std::smatch read;
        ASSERT_TRUE(std::regex_search(run.report, read, std::regex("\nparameter: " + label + " = ([-0-9.]+)\n")))
            << run.log;
        EXPECT_NEAR(std::stod(read[1].str()), value, 1e-5) << "Ardour's control";
        ASSERT_TRUE(std::regex_search(saved, read,
                                      std::regex("<Controllable name=\"" + label +
                                                 "\" [^>]*value=\"([-0-9.e]+)\" parameter=\"[0-9]+\"")))
            << "no control " << label << " in the saved session";
        EXPECT_NEAR(std::stod(read[1].str()), value, 1e-5) << "the saved session's control";
    }
}

// The user moves FX Hi and Bands through Ardour's controls and then picks a factory program from
// Ardour's preset list, the editor never opened, two programs in turn, with the transport stopped
// and rolling. Ardour keeps each control the user moved to set once more on the plug-in's
// controller at its next read of that control, and when told that values changed it reads every
// value back and sends each that differs from its own copy to the plug-in as a new point. Every
// pick is the program: Ardour's controls, the plug-in's state saved after the pick, and the export
// of the session saved after the last pick, against the program's own render.
TEST_F(ArdourPresetLoad, AProgramPickedAfterTheUserMovedControlsIsTheProgram)
{
    constexpr const char* kPrograms[2] = {"Transient Residue", "Tight Drums"};
    constexpr int kPicks = 8;
    constexpr const char* kName = "picks";
    // A fresh instance's state at 1X without linear phase (stored for every instance to come),
    // and each program's.
    std::vector<uint8_t> fresh;
    uint32 latency = 0;
    TUID cid = {};
    ASSERT_NO_FATAL_FAILURE(makeState({"Fresh", 1, false, false, false}, fresh, latency, cid));
    std::vector<uint8_t> states[2];
    CValues programs[2];
    for (int i = 0; i < 2; ++i) {
        ASSERT_NO_FATAL_FAILURE(programValues(kPrograms[i], programs[i], states[i]));
        // Far enough from what the user sets that a pick that keeps it shows.
        EXPECT_GT(std::fabs(programs[i].norm("FXHi") - 0.123), 0.1) << kPrograms[i];
        EXPECT_GT(std::fabs(programs[i].norm("Bands") - 0.5), 0.05) << kPrograms[i];
    }

    // The last program's own render.
    CWavFile::CChannels input;
    makeInput(kSeconds, input);
    ASSERT_FALSE(HasFatalFailure());
    const size_t frames = input[0].size();
    const CValues& last = programs[(kPicks - 1) % 2];
    zel::test::writeFileBytes(folder->file("state.bin"),
                              std::string(states[(kPicks - 1) % 2].begin(), states[(kPicks - 1) % 2].end()));
    CWavFile::CChannels own;
    ASSERT_NO_FATAL_FAILURE(renderByHeadlessHost("--export-host", folder->file("program.wav"), own, latency));
    ASSERT_LT(latency + kNoiseHead, frames);

    // The session made with a fresh plug-in, the picks made in it, and its export.
    const std::string dir = folder->file("session-" + std::string(kName));
    const std::string arguments = std::string("'") + kName + "' '" + kPrograms[0] + "' touched '" + kPrograms[1] +
                                  "' " + std::to_string(kPicks);
    CPresetRun run;
    auto makePicked = [&] {
        runPresetScript(dir, arguments, run, [&] { makeSession(dir, kName, presetFile(cid, fresh), frames); });
    };
    const size_t compared = frames - latency - kNoiseHead;
    auto judge = [&](const CWavFile::CChannels& render) {
        return judgedAgainst(own, latency, render,
                             differenceDb(own, latency + kNoiseHead, render, kNoiseHead, compared));
    };
    CWavFile::CChannels ardour;
    ASSERT_NO_FATAL_FAILURE(renderByArdour(dir, kName, makePicked, frames, judge, ardour));
    ASSERT_NE(run.report.find("\nsaved\n"), std::string::npos) << run.log;

    // Each pick in Ardour's controls and in the plug-in's state saved after it.
    auto near = [](double a, double b) { return std::fabs(a - b) <= 1e-5; };
    int keptInControls = 0;
    int keptInPlugin = 0;
    for (int pick = 0; pick < kPicks; ++pick) {
        const CValues& program = programs[pick % 2];
        SCOPED_TRACE(std::string("pick ") + std::to_string(pick) + ", " + kPrograms[pick % 2]);
        std::smatch block;
        ASSERT_TRUE(std::regex_search(run.report, block,
                                      std::regex("\npick: " + std::to_string(pick) + " [^\n]*\n((parameter: [^\n]*\n)*)")))
            << run.log;
        const std::string shown = block[1].str();
        bool controlsRight = true;
        for (const auto& [label, value] : program.controls) {
            std::smatch read;
            ASSERT_TRUE(std::regex_search(shown, read, std::regex("parameter: " + label + " = ([-0-9.]+)\n"))) << shown;
            controlsRight = controlsRight && near(std::stod(read[1].str()), value);
            EXPECT_NEAR(std::stod(read[1].str()), value, 1e-5) << "Ardour's control " << label;
        }
        CValues plugin;
        const std::vector<uint8_t> state = savedState(dir + "/pick" + std::to_string(pick) + ".ardour");
        ASSERT_FALSE(state.empty()) << "no plug-in state in the snapshot after pick " << pick;
        ASSERT_NO_FATAL_FAILURE(stateValues(state, plugin));
        EXPECT_NEAR(plugin.norm("FXHi"), program.norm("FXHi"), 1e-6) << "the plug-in's FX Hi";
        EXPECT_NEAR(plugin.norm("Bands"), program.norm("Bands"), 1e-6) << "the plug-in's Bands";
        keptInControls += controlsRight ? 0 : 1;
        const bool keptMove =
            !near(plugin.norm("FXHi"), program.norm("FXHi")) || !near(plugin.norm("Bands"), program.norm("Bands"));
        keptInPlugin += keptMove ? 1 : 0;
        std::printf("pick %d (%s): the plug-in's FX Hi %.6f, Bands %.6f (the program's %.6f, %.6f)\n", pick,
                    kPrograms[pick % 2], plugin.norm("FXHi"), plugin.norm("Bands"), program.norm("FXHi"),
                    program.norm("Bands"));
    }
    CValues saved;
    const std::vector<uint8_t> state = savedState(dir + "/" + kName + ".ardour");
    ASSERT_FALSE(state.empty()) << "no plug-in state in the saved session";
    ASSERT_NO_FATAL_FAILURE(stateValues(state, saved));
    const double exportDb = differenceDb(own, latency + kNoiseHead, ardour, kNoiseHead, compared);
    std::printf("%d of %d picks keep a moved value in Ardour's controls, %d in the plug-in; the saved session's "
                "plug-in FX Hi %.6f, Bands %.6f (the program's %.6f, %.6f); its export against the program's own "
                "render %.1f dB (latency %u)\n",
                keptInControls, kPicks, keptInPlugin, saved.norm("FXHi"), saved.norm("Bands"), last.norm("FXHi"),
                last.norm("Bands"), exportDb, latency);
    EXPECT_NEAR(saved.norm("FXHi"), last.norm("FXHi"), 1e-6) << "the saved session's plug-in FX Hi";
    EXPECT_NEAR(saved.norm("Bands"), last.norm("Bands"), 1e-6) << "the saved session's plug-in Bands";
    EXPECT_LT(exportDb, kAgreeDb) << "the export renders otherwise than the program";
}

// A factory program the user picks from Ardour's preset list is the program whatever Ardour calls
// into the plug-in next, the editor never opened and the transport rolling: a read of a control
// (FX Hi), a save, a control set (OutGain, to a quarter of its range), or none for a while; the call
// comes a second after the pick, and the session is saved at once after it. In a session made with
// a fresh plug-in Transient Residue is picked; a second Ardour process opens the session saved then
// and picks Tight Drums and then, right after that save, Transient Residue. Ardour marks each
// control as set when it opens a session, and sets its copy of a marked control on the controller
// at its next read of that control; told that values changed, it reads them back and queues what
// changed for the next block, which brings the pick that follows too when it comes soon enough.
// What the plug-in plays and saves after each pick is the program (with the value set), and a
// moment after the last pick so is what Ardour shows at its second read and saves of its controls.
TEST_F(ArdourPresetLoad, AProgramPickedIsTheProgramWhateverArdourCallsNext)
{
    constexpr const char* kPrograms[2] = {"Transient Residue", "Tight Drums"};
    constexpr const char* kName = "next";
    constexpr double kOutGainSet = 0.25;
    std::vector<uint8_t> fresh;
    uint32 latency = 0;
    TUID cid = {};
    ASSERT_NO_FATAL_FAILURE(makeState({"Fresh", 1, false, false, false}, fresh, latency, cid));
    CValues programs[2];
    std::vector<uint8_t> states[2];
    for (int i = 0; i < 2; ++i)
        ASSERT_NO_FATAL_FAILURE(programValues(kPrograms[i], programs[i], states[i]));
    // The value set as Ardour's control shows it.
    double outGainShown = 0.0;
    {
        zel::CHostApplication host;
        zel::CVstEffect effect;
        std::string error;
        ASSERT_TRUE(effect.create(*bundle, bundle->findAudioEffect()->cid, host, error)) << error;
        for (const auto& p : effect.getParameters())
            if (p.title == "OutGain")
                outGainShown = effect.getController()->normalizedParamToPlain(p.id, double(float(kOutGainSet)));
    }
    CWavFile::CChannels input;
    makeInput(kSeconds, input);
    ASSERT_FALSE(HasFatalFailure());
    const size_t frames = input[0].size();

    // How far a value may lie from the program's: Ardour sets its single precision copy of a value
    // once it has the program's, and shows plain values of those copies.
    constexpr double kStateWithin = 1e-6;
    constexpr double kShownWithin = 1e-5;
    int wrong = 0;
    // The picks of one process in dir's session, of the programs in order.
    auto checkPicks = [&](const std::string& dir, const std::string& call, const CPresetRun& run,
                          const std::vector<int>& order, const char* process) {
        auto expectedOf = [&](int program) {
            CValues expected = programs[program];
            for (auto* list : {&expected.norms, &expected.controls})
                for (auto& [title, value] : *list)
                    if (call == "set" && title == "OutGain")
                        value = list == &expected.norms ? double(float(kOutGainSet)) : outGainShown;
            return expected;
        };
        // The plug-in's state in a snapshot against a program's; the values off it counted.
        auto checkState = [&](const std::string& snapshot, int program) {
            SCOPED_TRACE(std::string(process) + ", the snapshot " + snapshot + " after " + kPrograms[program]);
            const CValues expected = expectedOf(program);
            const std::vector<uint8_t> state = savedState(dir + "/" + snapshot + ".ardour");
            ASSERT_FALSE(state.empty()) << "no plug-in state in the snapshot " << snapshot;
            CValues plugin;
            ASSERT_NO_FATAL_FAILURE(stateValues(state, plugin));
            int off = 0;
            for (const auto& [title, value] : expected.norms) {
                EXPECT_NEAR(plugin.norm(title), value, kStateWithin) << "the plug-in's " << title;
                off += std::fabs(plugin.norm(title) - value) <= kStateWithin ? 0 : 1;
            }
            wrong += off > 0 ? 1 : 0;
            std::printf("%s, %s then %s: the plug-in's state in %s: FX Hi %.6f, Bands %.6f, OutGain %.6f (the "
                        "program's %.6f, %.6f, %.6f), %d values off\n",
                        process, kPrograms[program], call.c_str(), snapshot.c_str(), plugin.norm("FXHi"),
                        plugin.norm("Bands"), plugin.norm("OutGain"), expected.norm("FXHi"), expected.norm("Bands"),
                        expected.norm("OutGain"), off);
        };
        for (size_t pick = 0; pick < order.size(); ++pick) {
            checkState("pick" + std::to_string(pick), order[pick]);
            if (call == "save")
                checkState("next" + std::to_string(pick), order[pick]);
        }
        const int last = order.back();
        checkState("shown", last);
        // Ardour's controls at its second read, and as it saved them then.
        SCOPED_TRACE(std::string(process) + ", Ardour's controls after " + kPrograms[last]);
        std::smatch block;
        ASSERT_TRUE(std::regex_search(run.report, block, std::regex("\nshown\n((parameter: [^\n]*\n)*)"))) << run.log;
        const std::string shown = block[1].str();
        const std::string saved = zel::test::readFileBytes(dir + "/shown.ardour");
        int off = 0;
        for (const auto& [title, value] : expectedOf(last).controls) {
            std::smatch read;
            ASSERT_TRUE(std::regex_search(shown, read, std::regex("parameter: " + title + " = ([-0-9.]+)\n"))) << shown;
            EXPECT_NEAR(std::stod(read[1].str()), value, kShownWithin) << "Ardour's control " << title;
            off += std::fabs(std::stod(read[1].str()) - value) <= kShownWithin ? 0 : 1;
            ASSERT_TRUE(std::regex_search(saved, read,
                                          std::regex("<Controllable name=\"" + title +
                                                     "\" [^>]*value=\"([-0-9.e]+)\" parameter=\"[0-9]+\"")))
                << "no control " << title << " in the snapshot shown";
            EXPECT_NEAR(std::stod(read[1].str()), value, kShownWithin) << "the saved control " << title;
            off += std::fabs(std::stod(read[1].str()) - value) <= kShownWithin ? 0 : 1;
        }
        std::printf("%s, %s then %s: %d of Ardour's controls off the program, shown and saved\n", process,
                    kPrograms[last], call.c_str(), off);
    };
    // The session with a fresh plug-in, made once: each call's first process opens a copy of it
    // as it was made. Ardour keeps a session's audio under the name of its folder, so every copy
    // goes to the one folder.
    const std::string dir = folder->file("next");
    const std::string made = dir + "-made";
    ASSERT_NO_FATAL_FAILURE(makeSession(dir, kName, presetFile(cid, fresh), frames));
    std::filesystem::remove_all(made);
    std::filesystem::copy(dir, made, std::filesystem::copy_options::recursive);
    for (const std::string call : {"read", "save", "set", "idle"}) {
        SCOPED_TRACE("then " + call);
        const std::string firstSaved = dir + "-first";
        CPresetRun run;
        ASSERT_NO_FATAL_FAILURE(
            runPresetScript(dir, std::string("'") + kName + "' '" + kPrograms[0] + "' next " + call, run, [&] {
                std::filesystem::copy(made, dir, std::filesystem::copy_options::recursive);
            }));
        ASSERT_NE(run.report.find("\nsaved\n"), std::string::npos) << run.log;
        ASSERT_NO_FATAL_FAILURE(checkPicks(dir, call, run, {0}, "a fresh session"));
        std::filesystem::remove_all(firstSaved);
        std::filesystem::copy(dir, firstSaved, std::filesystem::copy_options::recursive);
        auto openFirstSaved = [&] {
            std::filesystem::copy(firstSaved, dir, std::filesystem::copy_options::recursive);
            // Only the second process's snapshots are read.
            for (const char* snapshot : {"next0", "pick0", "shown"})
                std::filesystem::remove(dir + "/" + snapshot + ".ardour");
        };
        ASSERT_NO_FATAL_FAILURE(runPresetScript(
            dir, std::string("'") + kName + "' '" + kPrograms[1] + "' next " + call + " '" + kPrograms[0] + "'", run,
            openFirstSaved));
        ASSERT_NE(run.report.find("\nsaved\n"), std::string::npos) << run.log;
        ASSERT_NO_FATAL_FAILURE(checkPicks(dir, call, run, {1, 0}, "a second process"));
    }
    std::printf("%d of the plug-in's states off the program\n", wrong);
}

// A session played live, as the table above kLiveCases says; the figures of each case printed.
class ArdourLiveSession : public ArdourExport {
protected:
    // The session played by ardour-live.lua until the input's end, recording; with the preset
    // chosen at kLiveChange. The recording in out, and in changed where the transport was before
    // and after the preset's load (the step's frame both for a lane).
    void playLive(const CLiveCase& c, const std::vector<uint8_t>& preset, size_t frames, const std::string& lane,
                  CWavFile::CChannels& out, std::pair<size_t, size_t>& changed)
    {
        const std::string dir = folder->file(std::string("live-") + c.name);
        const bool choose = c.toOversampling != c.fromOversampling;
        std::string pinned;
        for (size_t i = 0; i < busyCores.size(); ++i)
            pinned += (i == 0 ? "taskset -c " : ",") + std::to_string(busyCores[i]);
        if (!pinned.empty())
            pinned += " ";
        const std::string command = ardourEnvironment() + pinned + "'" + lua + "' '" ZEL_ARDOUR_LIVE_SCRIPT "' '" + dir + "' '" +
                                    c.name + "' " + std::to_string(frames + 2048) +
                                    (choose ? " '" + std::string(kLivePreset) + "' " + std::to_string(kLiveChange) : "");
        changed = {kLiveChange, kLiveChange};
        for (int attempt = 1;; ++attempt) {
            makeSession(dir, c.name, preset, frames, lane);
            ASSERT_FALSE(HasFatalFailure());
            CWatchedRun run;
            {
                const CBusyCores busy(busyCores);
                run = zel::test::runWatched(command, folder->file("live.log"), {dir}, ardourLimits());
            }
            const std::string log = zel::test::readFileBytes(folder->file("live.log"));
            std::printf("ardour7-lua played %.1f s (%.1f s of CPU time) on attempt %d of %d\n", run.wallSeconds,
                        run.cpuSeconds, attempt, kExportAttempts);
            std::string spoilt;
            // Ardour now and then dies as it closes a session: what it recorded before counts.
            if (run.hung() || (run.status != 0 && log.find("\nplayed\n") == std::string::npos))
                spoilt = howItEnded(run);
            std::smatch found;
            out.assign(2, std::vector<float>());
            std::string::const_iterator from = log.begin();
            for (size_t ch = 0; ch < 2 && spoilt.empty(); ++ch) {
                if (!std::regex_search(from, log.end(), found, std::regex("\ncapture: ([^\n]*)\n"))) {
                    spoilt = "named no recording";
                    break;
                }
                from = found[0].second - 1;
                CWavFile::CChannels side;
                double rate = 0;
                std::string error;
                if (!CWavFile::read(found[1].str(), side, rate, error))
                    spoilt = "wrote no recording (" + error + ")";
                else if (side.size() != 1 || side[0].size() < frames)
                    spoilt = "recorded " + std::to_string(side.empty() ? 0 : side[0].size()) + " frames";
                else
                    out[ch] = side[0];
            }
            if (spoilt.empty() && choose) {
                if (std::regex_search(log, found, std::regex("\npreset: ([0-9]+) ([0-9]+)\n")))
                    changed = {size_t(std::stoul(found[1])), size_t(std::stoul(found[2]))};
                else
                    spoilt = "chose no preset";
            }
            if (spoilt.empty() && peakDbfs(out) <= kSilentDbfs)
                spoilt = "recorded silence";
            if (spoilt.empty())
                return;
            ASSERT_TRUE(attempt < kExportAttempts && (ardourFault(run) || run.status == 0))
                << "ardour7-lua " << spoilt << ":\n" << log;
            std::printf("ardour7-lua %s on attempt %d of %d:\n%s\n", spoilt.c_str(), attempt, kExportAttempts,
                        log.c_str());
        }
    }

    // What a preset's load played, from the load on: the longest stretch that plays neither
    // setting, and the most any 5 ms is louder than the louder of the two alone, both of what
    // the plug-in played (Ardour's dry input and what follows it left out, as the fields below
    // say); and how long Ardour played its input dry.
    struct CLoadFigures {
        bool measured = false;
        double neitherMs = 0.0;
        double overDb = -300.0;
        double dryMs = 0.0;
    };

    // The cores Ardour's runs take, each with a busy loop on it while Ardour runs, as on a
    // machine whose every core is taken (empty: all cores, no loops). The loops run only while
    // Ardour does: the renders and checks around its runs have nothing to share the cores with.
    static inline std::vector<int> busyCores;

    struct CBusyCores {
        explicit CBusyCores(const std::vector<int>& list)
        {
            for (const int core : list)
                loops.emplace_back([this, core] {
                    cpu_set_t one;
                    CPU_ZERO(&one);
                    CPU_SET(core, &one);
                    sched_setaffinity(0, sizeof one, &one);
                    while (!done.load(std::memory_order_relaxed)) {
                    }
                });
        }
        ~CBusyCores()
        {
            done = true;
            for (std::thread& t : loops)
                t.join();
        }
        CBusyCores(const CBusyCores&) = delete;
        CBusyCores& operator=(const CBusyCores&) = delete;
        std::atomic<bool> done{false};
        std::vector<std::thread> loops;
    };

    // Where the recording is Ardour's own: while the state call, and the calls Ardour makes
    // after it, hold the plug-in, Ardour's engine runs no block of it and its track passes the
    // input on, so the recording is the session's input to the bit there (and, since that input
    // bypassed the plug-in's latency, that many frames earlier than what the plug-in plays).
    // Those frames of the recording, found over [from, to) of the session's time at the
    // recording's lag; empty where there are none.
    static std::vector<bool> ardoursDryInput(const CWavFile::CChannels& live, const CWavFile::CChannels& input,
                                             long lag, uint32 latency, size_t from, size_t to)
    {
        std::vector<bool> dry(live[0].size(), false);
        auto equalFrom = [&](size_t recorded, long inputLag, size_t frames) {
            for (size_t i = recorded; i < recorded + frames; ++i) {
                const long at = long(i) - inputLag;
                if (i >= live[0].size() || at < 0 || size_t(at) >= input[0].size() || live[0][i] != input[0][size_t(at)] ||
                    live[1][i] != input[1][size_t(at)])
                    return false;
            }
            return true;
        };
        // 64 equal samples of the drums and their noise head tell a stretch: the plug-in never
        // passes one on so.
        constexpr size_t kTell = 64;
        const long dryLag = lag - long(latency);
        for (size_t at = from; at + kTell <= to; ++at) {
            const size_t recorded = size_t(long(at) + lag);
            if (equalFrom(recorded, dryLag, kTell)) {
                size_t i = recorded;
                while (equalFrom(i, dryLag, 1))
                    dry[i++] = true;
                at = size_t(long(i) - lag);
            }
        }
        return dry;
    }

    // The case's figures printed; a preset's load's in `figures` when given, where the machine is
    // busy: there the plug-in is judged on what it played, and the new setting from where it is
    // first heard on (when the plug-in's thread makes it on a busy machine is the machine's).
    void checkLive(const CLiveCase& c, CLoadFigures* figures = nullptr)
    {
        const CExportCase settings[2] = {{c.name, c.fromOversampling, c.linearPhase, false, false, c.fromBands},
                                         {c.name, c.toOversampling, c.linearPhase, false, false, c.toBands}};
        CChangeRenders r;
        renderBothSettings(settings, kLiveSeconds - double(kNoiseHead) / kRate, "", "live-", r);
        ASSERT_FALSE(HasFatalFailure());
        const uint32 latency = r.latency;
        const size_t frames = r.frames;
        const CWavFile::CChannels(&alone)[2] = r.alone;
        ASSERT_GT(frames, kLiveChange + kLiveHeard + 9600);

        const std::string lane = c.toBands != c.fromBands ? bandsLane(c.fromBands, c.toBands, kLiveChange) : "";
        if (c.toOversampling != c.fromOversampling) {
            const std::string presets = folder->file("home/.vst3/presets/Kelvorn/Dravenholt");
            std::filesystem::create_directories(presets);
            const std::vector<uint8_t> file = presetFile(r.cid, r.states[1]);
            zel::test::writeFileBytes(presets + "/" + kLivePreset + ".vstpreset", std::string(file.begin(), file.end()));
        }
        CWavFile::CChannels live;
        std::pair<size_t, size_t> changed;
        // Where the recording lines up with the old setting's render, over 0.4 s of the drums
        // before the change: recording frame = session frame + lag.
        const size_t alignFrom = kNoiseHead + 4800;
        const size_t alignFrames = 19200;
        ASSERT_GE(alignFrom, size_t(kLiveMaxLag));
        std::pair<long, double> aligned;
        // A roll whose recording lines up with that render nowhere, a second after the start and
        // a second before any change, is played again: Ardour's engine then fed the track, or
        // wrote the take, otherwise than the session says (seen once in many rolls, beside
        // Ardour's runs with busy loops on each core). What each stretch lined up with is shown.
        // On a busy machine, so is a roll that never plays the new setting before its end: the
        // script's thread may load the preset late (0.7 s late seen at a load of 50), and the
        // plug-in's thread, on the cores Ardour shares with the busy loops, may make the new
        // setting later than the roll lasts; meanwhile the old setting plays, which is judged.
        for (int roll = 1;; ++roll) {
            playLive(c, presetFile(r.cid, r.states[0]), frames, lane, live, changed);
            ASSERT_FALSE(HasFatalFailure());
            ASSERT_GE(live[0].size(), alignFrom + kLiveMaxLag + alignFrames);
            aligned = bestLagWhole(alone[0], latency + alignFrom, live, alignFrom, alignFrames, kLiveMaxLag);
            bool newHeard = figures == nullptr;
            const size_t rollEnd = std::min(frames - latency, live[0].size() - size_t(std::max(aligned.first, 0L)));
            for (size_t at = changed.first; at + 960 <= rollEnd && !newHeard; at += 960)
                newHeard = differenceDb(alone[1], latency + at, live, size_t(long(at) + aligned.first), 960) <= kLaneAgreeDb;
            if (aligned.second <= kLaneAgreeDb && !newHeard && roll < kExportAttempts) {
                std::printf("%s: roll %d of %d never plays the new setting (the preset loaded at %.3f s), played again\n",
                            c.name, roll, kExportAttempts, double(changed.first) / kRate);
                continue;
            }
            if (aligned.second <= kLaneAgreeDb || roll == kExportAttempts)
                break;
            std::printf("%s: roll %d of %d lines up with the old setting's render nowhere (%.1f dB at %ld frames); "
                        "the best lag of each 0.1 s before the change:\n",
                        c.name, roll, kExportAttempts, aligned.second, aligned.first);
            for (size_t at = kNoiseHead; at + 4800 <= changed.first; at += 4800) {
                const std::pair<long, double> part = bestLagWhole(alone[0], latency + at, live, at, 4800, kLiveMaxLag);
                std::printf("  %.1f s: %ld frames, %.1f dB\n", double(at) / kRate, part.first, part.second);
            }
            std::printf("Ardour's log:\n%s\n", zel::test::readFileBytes(folder->file("live.log")).c_str());
        }
        const long lag = aligned.first;
        const double lagDb = aligned.second;
        auto recorded = [&](size_t session) { return size_t(long(session) + lag); };
        // A lane's ramp, and the blocks in which the plug-in may have taken the preset, are neither
        // setting.
        const size_t beforeEnd = c.toBands != c.fromBands ? kLiveChange - kLaneRamp : changed.first;
        const size_t end = std::min(frames - latency, live[0].size() - size_t(std::max(lag, 0L)));
        const double beforeDb =
            differenceDb(alone[0], latency + kNoiseHead, live, recorded(kNoiseHead), beforeEnd - kNoiseHead);
        // Ardour's dry input from the load on, and the windows it touches.
        constexpr size_t kWindow = 240;
        const std::vector<bool> dry = ardoursDryInput(live, r.input, lag, latency, beforeEnd, end);
        auto dryIn = [&](size_t at, size_t n) {
            for (size_t i = recorded(at); i < recorded(at) + n && i < dry.size(); ++i)
                if (dry[i])
                    return true;
            return false;
        };
        size_t dryFrames = 0;
        for (const bool d : dry)
            dryFrames += d ? 1 : 0;
        // Where the new setting is first heard, and the difference from there on, of what the
        // plug-in played: Ardour's dry input is left out, and so is what follows it until the
        // plug-in plays a setting again (it heard none of the input Ardour played on, and starts
        // again clean from the input after it).
        double heardAt = -1.0;
        size_t heardFrom = end;
        for (size_t at = beforeEnd; at + 960 <= end && heardAt < 0; at += 960)
            if (!dryIn(at, 960) && differenceDb(alone[1], latency + at, live, recorded(at), 960) <= kLaneAgreeDb) {
                heardAt = double(at) / kRate;
                heardFrom = at;
            }
        const size_t after = figures != nullptr ? std::max(heardFrom, changed.second) : changed.second + kLiveHeard;
        auto playedDb = [&](const CWavFile::CChannels& render, size_t from) {
            double signal = 0.0, difference = 0.0;
            bool since = false;
            for (size_t at = from; at + kWindow <= end; at += kWindow) {
                if (dryIn(at, kWindow)) {
                    since = true;
                    continue;
                }
                const auto [s, d] = differenceSums(render, latency + at, live, recorded(at), kWindow);
                since = since && (differenceDb(alone[0], latency + at, live, recorded(at), kWindow) > kLaneAgreeDb &&
                                  differenceDb(alone[1], latency + at, live, recorded(at), kWindow) > kLaneAgreeDb);
                if (!since) {
                    signal += s;
                    difference += d;
                }
            }
            return signal > 0 ? std::max(10.0 * std::log10(difference / signal), -300.0) : 0.0;
        };
        const double afterDb = playedDb(alone[1], after);
        const double afterOldDb = playedDb(alone[0], after);
        std::printf("%s: the recording %ld frames from the session's time (%.1f dB there); against the old setting's "
                    "render before the change %.1f dB; from %.3f s against the new setting's %.1f dB and the old "
                    "setting's %.1f dB; changed from %.3f to %.3f s, the new setting first heard %s; Ardour played "
                    "its input dry for %.1f ms\n",
                    c.name, lag, lagDb, beforeDb, double(after) / kRate, afterDb, afterOldDb,
                    double(changed.first) / kRate, double(changed.second) / kRate,
                    heardAt < 0 ? "never" : ("at " + std::to_string(heardAt) + " s").c_str(), double(dryFrames) / 48.0);
        // From a preset's load on: the longest stretch that plays neither setting, and the most
        // any 5 ms is louder than the louder of the two alone, of what the plug-in played. Ardour
        // runs no block of the plug-in while the preset's state call lasts and plays its input
        // dry (on a busy machine the call may outlast a block); from the input after that the
        // plug-in starts again clean, and plays neither setting until it has settled on that
        // input: what it plays there is judged by its level alone.
        if (c.toOversampling != c.fromOversampling) {
            double overDb = -300.0, overAt = 0.0, longestAt = 0.0, afterDryMs = 0.0;
            size_t neither = 0, longest = 0, sinceDry = 0;
            bool afterDry = false;
            for (size_t at = changed.first; at + kWindow <= end && at < after + 4800; at += kWindow) {
                if (dryIn(at, kWindow)) {
                    afterDry = true;
                    sinceDry = 0;
                    neither = 0;
                    continue;
                }
                const bool isOld = differenceDb(alone[0], latency + at, live, recorded(at), kWindow) <= kLaneAgreeDb;
                const bool isNew = differenceDb(alone[1], latency + at, live, recorded(at), kWindow) <= kLaneAgreeDb;
                const double over = rmsDb(live, recorded(at), kWindow) -
                                    std::max(rmsDb(alone[0], latency + at, kWindow), rmsDb(alone[1], latency + at, kWindow));
                if (over > overDb)
                    overDb = over, overAt = double(at) / kRate;
                if (isOld || isNew) {
                    afterDry = false;
                    neither = 0;
                    continue;
                }
                if (afterDry) {
                    sinceDry += kWindow;
                    afterDryMs = std::max(afterDryMs, double(sinceDry) / 48.0);
                    continue;
                }
                neither += kWindow;
                if (neither > longest)
                    longest = neither, longestAt = double(at + kWindow - neither) / kRate;
            }
            std::printf("%s: from the load on, the plug-in played neither setting for %.0f ms from %.3f s at the "
                        "longest (%.0f ms after Ardour's dry input, starting again); %+.2f dB over the louder setting "
                        "alone at %.3f s\n",
                        c.name, double(longest) / 48.0, longestAt, afterDryMs, overDb, overAt);
            if (figures != nullptr)
                *figures = CLoadFigures{true, double(longest) / 48.0, overDb, double(dryFrames) / 48.0};
        }
        EXPECT_LE(lagDb, kLaneAgreeDb) << "the recording lines up with the old setting's render nowhere";
        EXPECT_LE(beforeDb, kLaneAgreeDb) << "before the change the recording is otherwise than the old setting";
        EXPECT_GE(heardAt, 0.0) << "the new setting is never heard";
        EXPECT_LE(afterDb, kLaneAgreeDb) << "from " << double(after) / kRate
                                         << " s the recording is otherwise than the new setting (" << afterOldDb
                                         << " dB against the old one)";
    }
};

TEST_F(ArdourLiveSession, AChangeWhileRollingIsHeardAsTheNewSettingsStaticRender)
{
    for (const CLiveCase& c : kLiveCases) {
        SCOPED_TRACE(c.name);
        checkLive(c);
    }
}

// The preset's load of the table above, 1X to 8X with linear phase, with Ardour on two cores of
// the machine and a busy loop on each of them, as on a machine whose every core is taken: Ardour
// runs no block of the plug-in while its preset load lasts (the state call and the calls after
// it) and plays the input dry meanwhile, and the plug-in's thread makes the new factor's memory
// late. The plug-in is judged on what it played, Ardour's dry input told apart (the session's
// input to the bit): the old setting plays until the new one takes over whole, nothing but the
// crossfade (15 ms, and a 5 ms window either side) plays neither setting, and nothing is more
// than 0.5 dB louder than the louder of the two; after input Ardour played dry the plug-in
// starts again clean, and is held to the level alone until it plays a setting again. Before the
// host's calls left that memory to the plug-in's thread, 3 of 5 rolls here played neither
// setting for 100 to 125 ms from the load on, up to +7.2 dB over the louder; and after input
// Ardour played dry, the plug-in played on from a history that input no longer continued: up to
// +9.6 dB over the louder for some 100 ms.
TEST_F(ArdourLiveSession, APresetWithAnotherFactorLoadedOnABusyMachinePlaysTheOldSettingUntilTheNewTakesOverWhole)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    std::vector<int> cores;
    for (int c = CPU_SETSIZE - 1; c >= 0 && cores.size() < 2; --c)
        if (CPU_ISSET(c, &allowed))
            cores.push_back(c);
    ASSERT_FALSE(cores.empty());
    // Cleared however the case ends.
    struct CPinned {
        explicit CPinned(const std::vector<int>& list) { busyCores = list; }
        ~CPinned() { busyCores.clear(); }
    } const pinned(cores);
    // Where the load lands in Ardour's cycle decides whether a late call costs it a block:
    // three rolls, the worst of them judged.
    const CLiveCase c = {"Preset1XTo8XLinearPhaseBusy", 10, 10, 1, 4, true};
    CLoadFigures worst{true, 0.0, -300.0, 0.0};
    for (int roll = 0; roll < 3; ++roll) {
        CLoadFigures figures;
        checkLive(c, &figures);
        ASSERT_TRUE(figures.measured);
        worst.neitherMs = std::max(worst.neitherMs, figures.neitherMs);
        worst.overDb = std::max(worst.overDb, figures.overDb);
        worst.dryMs = std::max(worst.dryMs, figures.dryMs);
    }
    std::printf("of three rolls: Ardour played its input dry for %.1f ms at the most\n", worst.dryMs);
    EXPECT_LE(worst.neitherMs, 25.0) << "neither setting plays for longer than the crossfade";
    EXPECT_LE(worst.overDb, 0.5) << "louder than both settings alone";
}

INSTANTIATE_TEST_SUITE_P(FactorsAndPhases, ArdourExport, ::testing::ValuesIn(kExportCases),
                         [](const ::testing::TestParamInfo<CExportCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace

