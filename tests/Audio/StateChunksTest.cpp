// Saving and restoring an instance's state through the host's stream, preset and bank chunks,
// and the refusal of damaged states without any change.

#include <gtest/gtest.h>

#include <pluginterfaces/base/ibstream.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Audio/CAudioStateChunks.h"
#include "Audio/ParamModelTestKit.h"
#include "Audio/VST/CInputStreamVST.h"
#include "Audio/VST/COutputStreamVST.h"
#include "Core/Application/CAppGlobals.h"
#include "Core/CAppData.h"
#include "Core/CByteArray.h"
#include "support/SeededMutation.h"

namespace zel::test {
namespace {

// A host's memory stream that can be told to cut a transfer short.
class CHostStream : public Steinberg::IBStream {
public:
    explicit CHostStream(std::string content = {}) : bytes(std::move(content)) {}

    Steinberg::tresult PLUGIN_API read(void* buffer, Steinberg::int32 n, Steinberg::int32* done) override
    {
        Steinberg::int32 take = std::clamp<Steinberg::int32>(Steinberg::int32(bytes.size()) - pos, 0, n);
        if (shortBy > 0)
            take = std::max(0, take - shortBy);
        std::memcpy(buffer, bytes.data() + pos, size_t(take));
        pos += take;
        if (done)
            *done = take;
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API write(void* buffer, Steinberg::int32 n, Steinberg::int32* done) override
    {
        const Steinberg::int32 put = limit >= 0 ? std::min(n, limit - Steinberg::int32(bytes.size())) : n;
        bytes.append(static_cast<const char*>(buffer), size_t(std::max(put, 0)));
        if (done)
            *done = std::max(put, 0);
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API seek(Steinberg::int64, Steinberg::int32, Steinberg::int64*) override
    {
        return Steinberg::kResultFalse;
    }
    Steinberg::tresult PLUGIN_API tell(Steinberg::int64* p) override
    {
        if (p)
            *p = pos;
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID, void** obj) override
    {
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    std::string bytes;
    Steinberg::int32 pos = 0;
    Steinberg::int32 shortBy = 0; // every read delivers this many bytes fewer
    Steinberg::int32 limit = -1;  // the stream takes no more than this many bytes in all
};

class StateChunksTest : public ParamModelTest {
protected:
    std::string save(CAudioParamRegistry* reg)
    {
        CHostStream host;
        COutputStreamVST out(&host);
        EXPECT_EQ(takeErrorMessage(CAudioStateChunks::saveState(reg, &out)), "");
        return host.bytes;
    }
    std::string load(CAudioParamRegistry* reg, const std::string& state)
    {
        CHostStream host(state);
        CInputStreamVST in(&host);
        return takeErrorMessage(CAudioStateChunks::loadState(reg, &in));
    }
    std::vector<double> values() { return {value("gain"), value("mode"), value("size")}; }
};

TEST_F(StateChunksTest, StateRoundTripIsExactAndRepeatable)
{
    CAudioParamRegistry* reg = makeMaster(threePresetBank());
    set("gain", 12.5);
    set("mode", 3);
    set("size", 60);
    const std::string state = save(reg);
    EXPECT_EQ(save(reg), state);
    ASSERT_GT(state.size(), 12u);
    EXPECT_EQ(std::memcmp(state.data(), "aprs", 4), 0);

    set("gain", -3);
    set("mode", 0);
    set("size", 1);
    EXPECT_EQ(load(reg, state), "");
    EXPECT_EQ(values(), (std::vector<double>{12.5, 3, 60}));
    EXPECT_EQ(save(reg), state);
}

// A state the host loads is where the user's undo starts: what came before it is not undone,
// and an edit after it undoes to the loaded values. A refused state leaves the history as it
// was.
TEST_F(StateChunksTest, ALoadedStateLeavesNothingToUndo)
{
    using Names = std::vector<std::string>;
    CAudioParamRegistry* reg = makeMaster(threePresetBank());
    set("gain", 0);
    editWithUndo("gain", 9, "Gain change");
    const std::string state = save(reg);
    editWithUndo("gain", 3, "Gain change");
    ASSERT_EQ(history(), (Names{"Gain change", "Gain change"}));

    EXPECT_NE(load(reg, state.substr(0, state.size() / 2)), "");
    EXPECT_EQ(history(), (Names{"Gain change", "Gain change"})) << "a refused state changed the history";
    EXPECT_EQ(load(reg, state), "");
    EXPECT_EQ(value("gain"), 9.0);
    EXPECT_EQ(allHistory(), Names{});
    undo->setHistoryPos(0, true);
    EXPECT_EQ(value("gain"), 9.0);
    editWithUndo("gain", 5, "Gain change");
    undo->setHistoryPos(0, true);
    EXPECT_EQ(value("gain"), 9.0);
}

TEST_F(StateChunksTest, RefusedStatesChangeNothing)
{
    CAudioParamRegistry* reg = makeMaster(threePresetBank());
    set("gain", 7);
    const std::string state = save(reg);
    set("gain", 1);
    set("mode", 2);
    const std::vector<double> before = values();
    const std::vector<std::string> historyBefore = history();

    // A bank container in place of a state, a cut stream, a host that delivers less than asked.
    CByteArray bank;
    ASSERT_EQ(takeErrorMessage(CAudioStateChunks::getChunk(reg, bank, false, false)), "");
    EXPECT_NE(load(reg, std::string(reinterpret_cast<const char*>(bank.getData()), size_t(bank.getSize()))), "");
    for (size_t cut : {size_t(0), size_t(3), size_t(11), size_t(12), state.size() / 2, state.size() - 1})
        EXPECT_NE(load(reg, state.substr(0, cut)), "") << cut;
    {
        CHostStream host(state);
        host.shortBy = 1;
        CInputStreamVST in(&host);
        EXPECT_NE(takeErrorMessage(CAudioStateChunks::loadState(reg, &in)), "");
    }
    // A size above the cap, with a valid check word, is refused before inflating.
    std::string huge = state;
    const uint32_t size = 64u * 1024 * 1024 + 1;
    std::memcpy(&huge[4], &size, 4);
    const uint32_t check = uint32_t(adler32(1, reinterpret_cast<const Bytef*>(&huge[4]), 4));
    std::memcpy(&huge[8], &check, 4);
    EXPECT_NE(load(reg, huge), "");
    // A stated size smaller than the inflated data: the stream must end exactly there.
    std::string shorter = state;
    uint32_t stated;
    std::memcpy(&stated, &state[4], 4);
    stated -= 1;
    std::memcpy(&shorter[4], &stated, 4);
    const uint32_t check2 = uint32_t(adler32(1, reinterpret_cast<const Bytef*>(&shorter[4]), 4));
    std::memcpy(&shorter[8], &check2, 4);
    EXPECT_NE(load(reg, shorter), "");

    EXPECT_EQ(values(), before);
    EXPECT_EQ(history(), historyBefore);
}

TEST_F(StateChunksTest, SeededMutationsAreRefusedOrLoadTheSavedValues)
{
    CAudioParamRegistry* reg = makeMaster(threePresetBank());
    set("gain", 9);
    set("mode", 4);
    const std::string state = save(reg);
    set("gain", -2);
    set("mode", 1);
    const std::vector<double> before = values();

    std::mt19937 random(20261212);
    int32_t refused = 0;
    for (int32_t round = 0; round < 3000; ++round) {
        std::string damaged = state;
        test::mutateBytes(damaged, random, 4);
        if (load(reg, damaged).empty()) {
            // Only a mutation the checks cannot see (none but a no-op) may load, and then it
            // restores exactly what was saved.
            EXPECT_EQ(value("gain"), 9.0) << round;
            set("gain", -2);
            set("mode", 1);
        } else {
            ++refused;
            ASSERT_EQ(values(), before) << round;
        }
    }
    EXPECT_GT(refused, 2900);
}

// A container that is whole around a preset with one damaged entry: the entries before it in
// name order would load, so only a check of every entry up front keeps the state from being
// half applied.
TEST_F(StateChunksTest, DamagedEntryInAWholeContainerRefusesTheWholeState)
{
    CAudioParamRegistry* reg = makeMaster(threePresetBank());
    set("gain", 9);
    set("mode", 4);
    set("size", 60);
    const std::string state = save(reg);
    CByteArray payload;
    {
        CMemoryReader container(state.data(), int32_t(state.size()));
        ASSERT_EQ(takeErrorMessage(container.readCompressedData(payload, CAudioPreset::containerId)), "");
    }
    CAudioPreset saved;
    {
        CMemoryReader reader(payload.getData(), payload.getSize());
        ASSERT_EQ(takeErrorMessage(saved.read(&reader)), "");
    }
    set("gain", -2);
    set("mode", 1);
    set("size", 10);
    const std::vector<double> before = values();
    const std::vector<std::string> historyBefore = history();

    // "size" sorts after "gain" and "mode". Its entry ends with the storage of one float: a
    // 16-byte header (version, element size, type, group count), the element count, the value.
    struct Damage {
        const char* what;
        int32_t fromEnd; // where the damage starts, counted back from the entry's end
        std::string bytes; // written there; empty: the entry is cut at that point
    };
    const double nan = std::nan("");
    const double inf = HUGE_VAL;
    const Damage damages[] = {
        {"storage version", 28, std::string("\x09\x00\x00\x00", 4)},
        {"element size", 24, std::string("\x02\x00\x00\x00", 4)},
        {"data type", 20, std::string("\x01\x00\x00\x00", 4)},
        {"group count beyond the data", 16, std::string("\x40\x00\x00\x00", 4)},
        // Nine empty groups, every byte of them there: one more than a parameter can have.
        {"more groups than the parameter can have", 16, std::string("\x09\x00\x00\x00", 4) + std::string(36, '\0')},
        {"element count beyond the data", 12, std::string("\x02\x00\x00\x00", 4)},
        {"not a number", 8, std::string(reinterpret_cast<const char*>(&nan), 8)},
        {"infinite", 8, std::string(reinterpret_cast<const char*>(&inf), 8)},
        {"cut inside the value", 4, ""},
        {"cut before the storage", 28, ""},
    };
    for (const Damage& damage : damages) {
        CAudioPreset copy;
        copy.setName(saved.getName());
        copy.copyEntries(saved.getEntries());
        CByteArray* entry = copy.findOrInsertEntry(CString("size"));
        ASSERT_GE(entry->getSize(), damage.fromEnd);
        std::string bytes(reinterpret_cast<const char*>(entry->getData()), size_t(entry->getSize()));
        const size_t at = bytes.size() - size_t(damage.fromEnd);
        if (damage.bytes.empty())
            bytes.resize(at);
        else
            bytes.replace(at, damage.bytes.size(), damage.bytes);
        *entry = CByteArray(bytes.data(), int32_t(bytes.size()));
        EXPECT_NE(load(reg, containerOf(streamOf(copy), CAudioPreset::containerId)), "") << damage.what;
        EXPECT_EQ(values(), before) << damage.what;
        EXPECT_EQ(history(), historyBefore) << damage.what;
    }

    // The same entries undamaged load in full.
    EXPECT_EQ(load(reg, containerOf(streamOf(saved), CAudioPreset::containerId)), "");
    EXPECT_EQ(values(), (std::vector<double>{9, 4, 60}));
}

// The preset stream with the value of one float entry replaced: its data set ends with the
// single value.
std::string withValue(const std::string& presetStream, const char* key, double v)
{
    CAudioPreset preset;
    CMemoryReader reader(presetStream.data(), int32_t(presetStream.size()));
    EXPECT_EQ(takeErrorMessage(preset.read(&reader)), "");
    CByteArray* entry = preset.findOrInsertEntry(CString(key));
    EXPECT_GE(entry->getSize(), 8);
    std::memcpy(entry->getData() + entry->getSize() - 8, &v, 8);
    return streamOf(preset);
}

// No road stores a non-finite value: each of them leaves a state that saves and loads again,
// with the parameter's default where the value was not finite.
TEST_F(StateChunksTest, EveryValueRoadLeavesAStateThatLoads)
{
    const double nan = std::nan("");
    const std::string nanPreset = withValue(presetWith("tvti:Bad", {{"gain", 5}, {"mode", 2}}), "gain", nan);
    const std::string infPreset = withValue(presetWith("tvti:Bad", {{"gain", 5}, {"mode", 2}}), "gain", HUGE_VAL);
    struct Road {
        const char* what;
        std::function<void(CAudioParamRegistry*)> run;
    };
    const Road roads[] = {
        {"a write", [&](CAudioParamRegistry*) { set("gain", nan); }},
        {"preset activation",
         [&](CAudioParamRegistry* reg) { EXPECT_EQ(takeErrorMessage(activate(reg, nanPreset, false, CAudioParamRegistry::kAll)), ""); }},
        {"one group of a preset",
         [&](CAudioParamRegistry* reg) { EXPECT_EQ(takeErrorMessage(activate(reg, infPreset, false, 0)), ""); }},
        {"bank activation",
         [&](CAudioParamRegistry* reg) {
             CAudioPresetBank made;
             made.setName("Bank");
             for (const std::string* p : {&nanPreset, &infPreset}) {
                 CMemoryReader presetReader(p->data(), int32_t(p->size()));
                 EXPECT_EQ(takeErrorMessage(made.addPreset()->read(&presetReader)), "");
             }
             const std::string bank = streamOf(made);
             CMemoryReader reader(bank.data(), int32_t(bank.size()));
             EXPECT_EQ(takeErrorMessage(reg->activateBank(&reader, false)), "");
         }},
        {"default preset, then the master reset",
         [&](CAudioParamRegistry* reg) {
             CMemoryReader reader(nanPreset.data(), int32_t(nanPreset.size()));
             reg->setDefaultPreset(&reader);
             reg->activateDefaultPreset();
         }},
    };
    CAudioParamRegistry* reg = makeMaster(threePresetBank());
    for (const Road& road : roads) {
        SCOPED_TRACE(road.what);
        set("gain", 7);
        road.run(reg);
        EXPECT_TRUE(std::isfinite(value("gain")));
        const std::string state = save(reg);
        set("gain", 3);
        EXPECT_EQ(load(reg, state), "");
        EXPECT_TRUE(std::isfinite(value("gain")));
    }
}

// Each element of a text parameter is an item of its own: a reset past the element after the
// last adds none, and the state the host stores stays as it was.
TEST_F(StateChunksTest, AResetOfAFarTextElementReachesNeitherTheParameterNorTheState)
{
    CAudioParamRegistry* reg = makeMaster(threePresetBank());
    const std::string state = save(reg);
    const int32_t names = param("io-params.group-names")->getValues().getElementCount(0);
    struct Case {
        const char* param;
        int32_t element;
        int32_t count;
    };
    const Case resets[] = {
        {"preset-name", 2, 1},
        {"preset-name", int32_t(CAudioParamStorage::kMaxRecordReach) - 1, 1},
        {"io-params.group-names", names + 1, names},
        {"io-params.group-names", 100000, names},
    };
    for (const Case& c : resets) {
        param(c.param)->reset(0, c.element, nullptr, kNone, false);
        EXPECT_EQ(param(c.param)->getValues().getElementCount(0), c.count) << c.param << " " << c.element;
    }
    EXPECT_EQ(save(reg), state);
}

// The default preset an earlier session stored: program 0 and the reset values take the
// parameter's default in place of the value that is not finite.
TEST_F(StateChunksTest, AStoredDefaultPresetWithANonFiniteValueLeavesAStateThatLoads)
{
    const std::string stored = withValue(presetWith("tvti:Mine", {{"gain", 5}, {"mode", 2}}), "gain", std::nan(""));
    CAppGlobals::getAppDataLocal()->saveData(CString("default-preset"),
                                             CByteArray(stored.data(), int32_t(stored.size())), 0,
                                             CAudioPreset::containerId);
    CAudioParamRegistry* reg = makeMaster(threePresetBank());
    ASSERT_TRUE(reg->isDefaultPresetLoaded());
    EXPECT_EQ(value("gain"), 0.0);
    EXPECT_EQ(value("mode"), 2.0);
    const std::string state = save(reg);
    set("gain", 3);
    EXPECT_EQ(load(reg, state), "");
    EXPECT_EQ(value("gain"), 0.0);
    reg->activateDefaultPreset();
    EXPECT_EQ(value("gain"), 0.0);
}

TEST_F(StateChunksTest, ChunksWithAndWithoutHeader)
{
    CAudioParamRegistry* reg = makeMaster(threePresetBank());
    set("gain", 5);
    CByteArray preset, presetHeader, bank;
    ASSERT_EQ(takeErrorMessage(CAudioStateChunks::getChunk(reg, preset, true, false)), "");
    ASSERT_EQ(takeErrorMessage(CAudioStateChunks::getChunk(reg, presetHeader, true, true)), "");
    ASSERT_EQ(takeErrorMessage(CAudioStateChunks::getChunk(reg, bank, false, false)), "");
    ASSERT_EQ(presetHeader.getSize(), preset.getSize() + 16);
    EXPECT_EQ(std::memcmp(presetHeader.getData() + 16, preset.getData(), size_t(preset.getSize())), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(presetHeader.getData()), 16), std::string(16, '\0'));
    EXPECT_EQ(std::memcmp(bank.getData(), "abnk", 4), 0);

    set("gain", 0);
    EXPECT_EQ(takeErrorMessage(CAudioStateChunks::setChunk(reg, presetHeader.getData(), presetHeader.getSize(), true, true)), "");
    EXPECT_EQ(value("gain"), 5.0);
    set("gain", 0);
    EXPECT_EQ(takeErrorMessage(CAudioStateChunks::setChunk(reg, preset.getData(), preset.getSize(), true, false)), "");
    EXPECT_EQ(value("gain"), 5.0);

    // A header alone is an error now, not a silent success; the wrong kind is refused.
    set("gain", 0);
    for (int32_t count : {0, 16})
        EXPECT_NE(takeErrorMessage(CAudioStateChunks::setChunk(reg, presetHeader.getData(), count, true, true)), "");
    EXPECT_NE(takeErrorMessage(CAudioStateChunks::setChunk(reg, bank.getData(), bank.getSize(), true, false)), "");
    EXPECT_NE(takeErrorMessage(CAudioStateChunks::setChunk(reg, preset.getData(), preset.getSize(), false, false)), "");
    EXPECT_EQ(value("gain"), 0.0);
    EXPECT_EQ(takeErrorMessage(CAudioStateChunks::setChunk(reg, bank.getData(), bank.getSize(), false, false)), "");
}

TEST_F(StateChunksTest, HostStreamThatTakesLessFailsTheSave)
{
    CAudioParamRegistry* reg = makeMaster();
    CHostStream host;
    host.limit = 10;
    COutputStreamVST out(&host);
    EXPECT_EQ(takeErrorMessage(CAudioStateChunks::saveState(reg, &out)), "Host stream write error.");

    // The counted read reports what the host gave; a host claiming more than asked is refused.
    CHostStream source("abcdef");
    CInputStreamVST in(&source);
    char buffer[8] = {};
    uint32_t count = 8;
    EXPECT_EQ(takeErrorMessage(in.read(buffer, &count)), "");
    EXPECT_EQ(count, 6u);
    EXPECT_EQ(std::string(buffer, 6), "abcdef");
}

} // namespace
} // namespace zel::test
