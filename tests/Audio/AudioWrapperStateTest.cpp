// An instance's state through the host's stream, over the product's embedded data: restored in
// a second instance, saved byte for byte alike, and damaged states refused with nothing changed.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioExtParamList.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioParamUndo.h"
#include "Audio/CAudioPreset.h"
#include "Audio/CAudioPresetBank.h"
#include "Core/CByteArray.h"
#include "Core/CMemoryReader.h"
#include "support/CAppStoresScope.h"
#include "support/CObjectTestKit.h"
#include "support/CRecordingOutputStream.h"
#include "support/CTestAudioWrapper.h"
#include "support/SeededMutation.h"

namespace zel {
namespace {

using test::CTestAudioWrapperPtr;

class AudioWrapperStateTest : public test::AudioWrapperTest {
protected:
    std::string save(CAudioWrapper& w)
    {
        test::CRecordingOutputStream out;
        EXPECT_EQ(test::takeErrorMessage(w.saveState(&out)), "");
        return out.bytes;
    }
    std::string load(CAudioWrapper& w, const std::string& state)
    {
        CMemoryReader in(state.data(), int32_t(state.size()));
        return test::takeErrorMessage(w.loadState(&in));
    }
    // The value of every host parameter.
    std::vector<double> hostValues(CAudioWrapper& w)
    {
        std::vector<double> out;
        const CArray<CAudioExtParam*>& list = w.extParamList->getParams();
        for (int32_t i = 0; i < list.getCount(); ++i)
            out.push_back(
                CAudioParam::readValue(list[i]->getParam()->getValues(), list[i]->getGroup(), list[i]->getElementIndex(), 0));
        return out;
    }
    void setHostValues(CAudioWrapper& w, double base)
    {
        const CArray<CAudioExtParam*>& list = w.extParamList->getParams();
        for (int32_t i = 0; i < list.getCount(); ++i)
            list[i]->setNormValue(std::fmod(base + 0.137 * i, 1.0));
    }
    static std::string rewrap(const std::string& payload, uint32_t id)
    {
        test::CRecordingOutputStream out;
        EXPECT_EQ(test::takeErrorMessage(out.writeCompressedData(CByteArray(payload.data(), int32_t(payload.size())), id)),
                  "");
        return out.bytes;
    }
    static std::string payloadOf(const std::string& state)
    {
        CMemoryReader in(state.data(), int32_t(state.size()));
        CByteArray payload;
        EXPECT_EQ(test::takeErrorMessage(in.readCompressedData(payload, CAudioPreset::containerId)), "");
        return std::string(reinterpret_cast<const char*>(payload.getData()), size_t(payload.getSize()));
    }

    test::CAppStoresScope stores;
};

TEST_F(AudioWrapperStateTest, StateRestoresEveryParameterInASecondInstance)
{
    CTestAudioWrapperPtr a = makeInstance();
    CTestAudioWrapperPtr b = makeInstance();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    setHostValues(*a, 0.61);
    const std::string state = save(*a);
    // Saving again without a change gives the same bytes.
    EXPECT_EQ(save(*a), state);
    ASSERT_GT(state.size(), 12u);
    EXPECT_EQ(std::memcmp(state.data(), "aprs", 4), 0);

    ASSERT_NE(hostValues(*b), hostValues(*a));
    EXPECT_EQ(load(*b, state), "");
    EXPECT_EQ(hostValues(*b), hostValues(*a));
    // Every stored parameter, host-visible or not, is what the first instance saved.
    EXPECT_EQ(save(*b), state);
}

// A state the host loads is where the user's undo starts: neither the load nor an edit made
// before it is left to undo, so the undo button a host's project load leaves is never lit for a
// step that takes back values the project does not hold.
TEST_F(AudioWrapperStateTest, AStateLoadLeavesNothingToUndo)
{
    CTestAudioWrapperPtr w = makeInstance();
    ASSERT_NE(w, nullptr);
    auto* undo = dynamic_cast<CAudioParamUndo*>(w->root->findObject(CString("plugin.interface-base")));
    ASSERT_NE(undo, nullptr);
    auto entries = [&] {
        CPtrArray<CString> names;
        int32_t position = 0;
        undo->getHistory(names, position);
        return std::make_pair(names.getCount() - 1, position);
    };
    const std::string own = save(*w);
    for (int cycle = 0; cycle < 3; ++cycle) {
        SCOPED_TRACE(cycle);
        EXPECT_EQ(load(*w, own), "");
        EXPECT_EQ(entries(), std::make_pair(0, 0)) << "a load of the state the instance has made an entry";
    }
    CTestAudioWrapperPtr other = makeInstance();
    ASSERT_NE(other, nullptr);
    setHostValues(*other, 0.61);
    const std::string changed = save(*other);
    EXPECT_EQ(load(*w, changed), "");
    EXPECT_EQ(entries(), std::make_pair(0, 0)) << "the load left a step to undo";
    EXPECT_EQ(hostValues(*w), hostValues(*other));
    undo->setHistoryPos(0, true);
    EXPECT_EQ(hostValues(*w), hostValues(*other)) << "undo after the load changed the loaded values";
}

// A state saved in a renamed program comes back in that program, with the new name: the other
// programs keep their own names, and the host finds the program where it left it.
TEST_F(AudioWrapperStateTest, ARenamedProgramKeepsItsPlace)
{
    CTestAudioWrapperPtr a = makeInstance();
    ASSERT_NE(a, nullptr);
    CAudioParamRegistry* saved = a->paramRegistry;
    ASSERT_GT(saved->getProgramCount(), 4);
    const std::string firstName = test::utf8(saved->getProgramName(0));
    const std::string fourthName = test::utf8(saved->getProgramName(4));
    struct Case {
        int32_t program;
        const char* rename; // null: the program keeps its name
    };
    const Case cases[] = {{3, "Kick Room"}, {3, nullptr}, {0, "Kick Room"}, {2, "Default"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.program) + (c.rename != nullptr ? c.rename : ""));
        CTestAudioWrapperPtr from = makeInstance();
        CAudioParamRegistry* source = from->paramRegistry;
        source->setCurrentProgram(c.program, nullptr);
        if (c.rename != nullptr)
            source->renamePreset(c.program, CString(c.rename), nullptr);
        const std::string name = test::utf8(source->getProgramName(c.program));
        const std::vector<double> before = hostValues(*from);
        const std::string state = save(*from);

        CTestAudioWrapperPtr b = makeInstance();
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(load(*b, state), "");
        CAudioParamRegistry* restored = b->paramRegistry;
        EXPECT_EQ(restored->getCurrentProgram(), c.program);
        EXPECT_EQ(hostValues(*b), before) << "the host's program parameter among them";
        EXPECT_EQ(test::utf8(restored->getProgramName(c.program)), name);
        if (c.program != 0) {
            EXPECT_EQ(test::utf8(restored->getProgramName(0)), firstName);
        }
        EXPECT_EQ(test::utf8(restored->getProgramName(4)), fourthName);
        EXPECT_EQ(save(*b), state);
    }
}

TEST_F(AudioWrapperStateTest, DamagedStatesAreRefusedWithNothingChanged)
{
    CTestAudioWrapperPtr w = makeInstance();
    ASSERT_NE(w, nullptr);
    setHostValues(*w, 0.33);
    const std::string state = save(*w);
    setHostValues(*w, 0.71);
    const std::string current = save(*w);
    const std::vector<double> before = hostValues(*w);

    // A bank where a state belongs.
    CByteArray bank;
    ASSERT_EQ(test::takeErrorMessage(w->getChunk(bank, false, false)), "");
    EXPECT_EQ(std::memcmp(bank.getData(), "abnk", 4), 0);
    EXPECT_NE(load(*w, std::string(reinterpret_cast<const char*>(bank.getData()), size_t(bank.getSize()))), "");
    // Cut anywhere.
    for (size_t cut : {size_t(0), size_t(4), size_t(12), state.size() / 3, state.size() - 1})
        EXPECT_NE(load(*w, state.substr(0, cut)), "") << cut;
    // A stated size above the cap, with a matching check word.
    std::string huge = state;
    const uint32_t size = 64u * 1024 * 1024 + 1;
    std::memcpy(&huge[4], &size, 4);
    const uint32_t check = uint32_t(adler32(1, reinterpret_cast<const Bytef*>(&huge[4]), 4));
    std::memcpy(&huge[8], &check, 4);
    EXPECT_NE(load(*w, huge), "");
    // A preset of another registry in a whole container.
    const std::string payload = payloadOf(state);
    {
        CAudioPreset foreign;
        CMemoryReader reader(payload.data(), int32_t(payload.size()));
        ASSERT_EQ(test::takeErrorMessage(foreign.read(&reader)), "");
        foreign.setName(CString("QZIO:Routing"));
        test::CRecordingOutputStream out;
        ASSERT_EQ(test::takeErrorMessage(foreign.write(&out)), "");
        EXPECT_NE(load(*w, rewrap(out.bytes, CAudioPreset::containerId)), "");
    }
    EXPECT_EQ(hostValues(*w), before);
    EXPECT_EQ(save(*w), current);

    // Seeded mutations: of the container's bytes, and of the preset inside a container made
    // whole again. A refused state changes nothing; whatever loads is a state the checks
    // cannot tell from a real one.
    std::mt19937 random(1213);
    int32_t refused = 0;
    for (int32_t round = 0; round < 3000; ++round) {
        const bool inner = round % 2 == 1;
        std::string damaged = inner ? payload : state;
        test::mutateBytes(damaged, random, 3);
        if (inner)
            damaged = rewrap(damaged, CAudioPreset::containerId);
        if (load(*w, damaged).empty()) {
            ASSERT_EQ(load(*w, current), "");
            continue;
        }
        ++refused;
        ASSERT_EQ(save(*w), current) << round;
    }
    EXPECT_GT(refused, 1500);
    EXPECT_EQ(hostValues(*w), before);
}

TEST_F(AudioWrapperStateTest, PresetAndBankChunks)
{
    CTestAudioWrapperPtr w = makeInstance();
    ASSERT_NE(w, nullptr);
    setHostValues(*w, 0.2);
    const std::vector<double> saved = hostValues(*w);
    CByteArray preset, withHeader, bank;
    ASSERT_EQ(test::takeErrorMessage(w->getChunk(preset, true, false)), "");
    ASSERT_EQ(test::takeErrorMessage(w->getChunk(withHeader, true, true)), "");
    ASSERT_EQ(test::takeErrorMessage(w->getChunk(bank, false, false)), "");
    ASSERT_EQ(withHeader.getSize(), preset.getSize() + 16);
    EXPECT_EQ(std::memcmp(withHeader.getData() + 16, preset.getData(), size_t(preset.getSize())), 0);

    setHostValues(*w, 0.9);
    EXPECT_EQ(test::takeErrorMessage(w->setChunk(withHeader.getData(), withHeader.getSize(), true, true)), "");
    EXPECT_EQ(hostValues(*w), saved);
    setHostValues(*w, 0.9);
    EXPECT_EQ(test::takeErrorMessage(w->setChunk(preset.getData(), preset.getSize(), true, false)), "");
    EXPECT_EQ(hostValues(*w), saved);

    // The wrong kind, or a header with nothing after it, is refused and changes nothing.
    setHostValues(*w, 0.9);
    const std::vector<double> later = hostValues(*w);
    EXPECT_NE(test::takeErrorMessage(w->setChunk(bank.getData(), bank.getSize(), true, false)), "");
    EXPECT_NE(test::takeErrorMessage(w->setChunk(preset.getData(), preset.getSize(), false, false)), "");
    EXPECT_NE(test::takeErrorMessage(w->setChunk(withHeader.getData(), 16, true, true)), "");
    EXPECT_EQ(hostValues(*w), later);
    EXPECT_EQ(test::takeErrorMessage(w->setChunk(bank.getData(), bank.getSize(), false, false)), "");
}

} // namespace
} // namespace zel
