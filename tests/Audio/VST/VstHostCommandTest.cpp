// The vsthost command as a user runs it, on the inputs that are easy to get wrong: an empty file,
// a file too short to time, a file with more channels than the effect takes, a file of samples that
// are no numbers, a rate the effect refuses, a program named in another case or not at all. Each
// gives its exit status and says why.
#include <gtest/gtest.h>

#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "support/CScratchFolder.h"
#include "support/CVstHostCommand.h"
#include "vsthost/CWavFile.h"

namespace {

using zel::CWavFile;
using zel::test::CScratchFolder;

// vsthost with a private home, so the plug-in's settings stay in the scratch folder.
zel::test::CVstHostRun runHost(const CScratchFolder& folder, const std::string& arguments)
{
    return zel::test::runVstHost(ZEL_VSTHOST, folder, arguments);
}

// A square wave; samples "nan": every sample NaN, "some": a NaN and an infinity among them,
// "loud": peaks 2.13 dB above full scale.
std::string writeWav(const CScratchFolder& folder, const std::string& name, size_t channels, size_t frames,
                     const std::string& samples = "")
{
    CWavFile::CChannels audio(channels, std::vector<float>(frames, 0.0f));
    for (auto& channel : audio)
        for (size_t f = 0; f < frames; ++f)
            channel[f] = samples == "nan"    ? std::numeric_limits<float>::quiet_NaN()
                         : samples == "loud" ? ((f % 100) < 50 ? 1.2780f : -1.2780f)
                                             : (f % 100) < 50 ? 0.25f : -0.25f;
    if (samples == "some") {
        audio[1][10] = std::numeric_limits<float>::quiet_NaN();
        audio[0][20] = std::numeric_limits<float>::infinity();
    }
    std::string error;
    const std::string path = folder.file(name);
    EXPECT_TRUE(CWavFile::write(path, audio, 48000, error)) << error;
    return path;
}

struct CEdgeCase {
    const char* name;
    size_t channels;
    size_t frames; // 0 with no channels: no input file, a generated signal
    const char* bundle;
    const char* options;
    int status;
    const char* says;    // a pattern the output must hold
    const char* neverSays; // one it must not
    const char* samples = ""; // see writeWav
};

class VstHostCommand : public ::testing::TestWithParam<CEdgeCase> {};

TEST_P(VstHostCommand, AnswersWithItsStatusAndReason)
{
    const CEdgeCase& edge = GetParam();
    CScratchFolder folder;
    std::string arguments = std::string("'") + edge.bundle + "' ";
    if (edge.channels > 0)
        arguments += "'" + writeWav(folder, "in.wav", edge.channels, edge.frames, edge.samples) + "' ";
    else
        arguments += "-o '" + folder.file("out.wav") + "' ";
    // "{folder}" in the options stands for the scratch folder.
    std::string options = edge.options;
    for (size_t at; (at = options.find("{folder}")) != std::string::npos;)
        options.replace(at, 8, folder.path);
    arguments += options;
    const zel::test::CVstHostRun run = runHost(folder, arguments);
    EXPECT_EQ(run.status, edge.status) << run.output;
    EXPECT_TRUE(std::regex_search(run.output, std::regex(edge.says))) << run.output;
    if (edge.neverSays[0] != 0) {
        EXPECT_FALSE(std::regex_search(run.output, std::regex(edge.neverSays))) << run.output;
    }
}

INSTANTIATE_TEST_SUITE_P(
    EdgeInputs, VstHostCommand,
    ::testing::Values(
        CEdgeCase{"EmptyFile", 2, 0, ZEL_TEST_EFFECT_BUNDLE, "", 1, "in\\.wav holds no audio \\(0 frames\\)",
                  "dBFS|speed"},
        CEdgeCase{"OneSample", 2, 1, ZEL_TEST_EFFECT_BUNDLE, "", 0,
                  "output +peak.*\\n(.|\\n)*speed +not measured: under 1\\.0 s of audio", "% of one core|inf"},
        CEdgeCase{"OnlyNonFiniteSamples", 2, 4800, ZEL_TEST_EFFECT_BUNDLE, "", 1,
                  "in\\.wav holds no audio: all 9600 samples are non-finite \\(NaN or infinite\\)", "dBFS|speed|in-processed",
                  "nan"},
        CEdgeCase{"SomeNonFiniteSamples", 2, 4800, ZEL_TEST_EFFECT_BUNDLE, "", 0,
                  "warning: .*in\\.wav holds 2 non-finite samples \\(NaN or infinite\\) of 9600, the first in frame 10 "
                  "of channel 2; they go to the effect as they are(.|\\n)*output +[0-9]+ non-finite samples",
                  "", "some"},
        // The test effect plays at unity gain: the output peaks where the input does.
        CEdgeCase{"OutputAboveFullScale", 2, 4800, ZEL_TEST_EFFECT_BUNDLE, "", 0,
                  "warning the output peaks 2\\.2 dB above full scale: lower the Output gain by at least 2\\.2 dB ",
                  "peaks 2\\.1 dB", "loud"},
        CEdgeCase{"MonoFile", 1, 4800, ZEL_TEST_EFFECT_BUNDLE, "", 0, "in\\.wav, 1 channel, 48000 Hz", "1 channels"},
        CEdgeCase{"StateFromAFolder", 0, 0, ZEL_PRODUCT_BUNDLE, "--seconds 1 --load-state '{folder}'", 1,
                  "cannot read .*: it is a folder", "terminate|dBFS"},
        CEdgeCase{"StateFromADevice", 0, 0, ZEL_PRODUCT_BUNDLE, "--seconds 1 --load-state /dev/zero", 1,
                  "cannot read /dev/zero: it is not a regular file", "dBFS"},
        CEdgeCase{"OutputInAFolderThatIsNotThere", 0, 0, ZEL_TEST_EFFECT_BUNDLE, "--seconds 0.1 -o '{folder}/nodir/x.wav'", 1,
                  "cannot write .*/nodir/x\\.wav: No such file or directory", "drum-test-signal|dBFS"},
        CEdgeCase{"SixChannels", 6, 4800, ZEL_TEST_EFFECT_BUNDLE, "", 0,
                  "6 channels(.|\\n)*channels 1 and 2 are processed, channels 3 to 6 are left out", ""},
        CEdgeCase{"RefusedRate", 0, 0, ZEL_PRODUCT_BUNDLE, "--rate 1000 --seconds 1", 2,
                  "--rate takes a sample rate from 8000 to 1536000 Hz, not \"1000\"", "input   generated|usage:"},
        CEdgeCase{"BadSeconds", 0, 0, ZEL_PRODUCT_BUNDLE, "--seconds -1", 2,
                  "--seconds takes a number of seconds above 0 and up to 3600, not \"-1\"", "input   generated"},
        CEdgeCase{"EmptyProgram", 0, 0, ZEL_PRODUCT_BUNDLE, "--program ''", 2,
                  "--program takes a program's number or name, not an empty text", "input   generated"},
        CEdgeCase{"ListWritesNothing", 0, 0, ZEL_PRODUCT_BUNDLE, "--list", 0, "param +999 Program", "input   generated"},
        CEdgeCase{"ProgramInAnotherCase", 0, 0, ZEL_PRODUCT_BUNDLE, "--seconds 1 --program 'tight DRUMS'", 0,
                  "program 1: Tight Drums", ""},
        CEdgeCase{"ProgramByNumber", 0, 0, ZEL_PRODUCT_BUNDLE, "--seconds 1 --program 1", 0,
                  "program 1: Tight Drums", ""},
        CEdgeCase{"ExportHostWithoutAState", 0, 0, ZEL_PRODUCT_BUNDLE, "--seconds 1 --export-host", 2,
                  "--export-host renders a saved state: give it with --load-state FILE", "dBFS|usage:"},
        CEdgeCase{"UnknownProgram", 0, 0, ZEL_PRODUCT_BUNDLE, "--seconds 1 --program 'No Such'", 1,
                  "no program No Such; the programs are:\\n +0 +Default\\n +1 +Tight Drums\\n", ""}),
    [](const ::testing::TestParamInfo<CEdgeCase>& info) { return std::string(info.param.name); });

// --export-host makes the calls a desktop host's command-line exporter makes, as its trace at
// the plug-in's entry points shows: processing set up for real time, no bus activated, activation
// and processing switched on before the latency is read, silent real-time blocks while its
// transport stands; all of that again, then the state once; the blocks on a thread of the
// exporter's own: silence while it prepares (the first two real time, the rest offline), the cut
// cycle before the input, then the input in cycles that begin 256 frames after the render's
// start; at the end processing off, the instance switched off and on, the latency read once more.
// Recorded by the test bundle's effect at each entry point, over renders of a few lengths.
TEST(VstHostExportHost, MakesTheCallsOfTheExporter)
{
    struct CRender {
        size_t frames;
        const char* blocks; // the offline process lines after the two real-time ones
    };
    // 48 silent, one of 768 frames up to the cycle the input starts in, then 256 frames and
    // cycles of 1024.
    const CRender renders[] = {
        {1024, "process offline on another thread x51\n"},
        {2048, "process offline on another thread x52\n"},
        {5000, "process offline on another thread x55\n"},
    };
    for (const CRender& render : renders) {
        SCOPED_TRACE(render.frames);
        CScratchFolder folder;
        const zel::test::CVstHostRun saved = runHost(
            folder, "'" ZEL_TEST_EFFECT_BUNDLE "' --seconds 0.1 -o '" + folder.file("first.wav") + "' --save-state '" +
                        folder.file("state.bin") + "'");
        ASSERT_EQ(saved.status, 0) << saved.output;
        const std::string input = writeWav(folder, "in.wav", 2, render.frames);
        const zel::test::CVstHostRun run = zel::test::runVstHost(
            ZEL_VSTHOST, folder,
            "'" ZEL_TEST_EFFECT_BUNDLE "' '" + input + "' --export-host --load-state '" + folder.file("state.bin") +
                "' -o '" + folder.file("out.wav") + "'",
            std::string(), "ZEL_TEST_CALL_TRACE='" + folder.file("trace.txt") + "'");
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(zel::test::readFileBytes(folder.file("trace.txt")),
                  std::string("setupProcessing realtime 1024\n"
                              "setActive 1\n"
                              "setProcessing 1\n"
                              "getLatencySamples\n"
                              "process realtime on another thread x24\n"
                              "setProcessing 0\n"
                              "setActive 0\n"
                              "setupProcessing realtime 1024\n"
                              "setActive 1\n"
                              "setProcessing 1\n"
                              "getLatencySamples\n"
                              "setState\n"
                              "process realtime on another thread x2\n") +
                      render.blocks +
                      "setProcessing 0\n"
                      "setActive 0\n"
                      "setActive 1\n"
                      "getLatencySamples\n"
                      "setActive 0\n");
    }
}

} // namespace
