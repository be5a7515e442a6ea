/*
 * Builds parameter registries under a small plugin tree and checks how they gather parameters,
 * switch programs, and capture and restore presets and banks. The tests for the most part make a
 * registry, change values through the parameters, call the registry, and then read back values,
 * names, undo history and notifications. Parameters, collector, undo and the local data store are
 * shared by the registries of one test, so a step often relies on what an earlier one left behind.
 * A stored preset or list has to be saved before the registry that reads it is created. The last
 * test needs no registry: it checks which routing entries a preset may hold when mid/side or
 * sidechain is not allowed.
 */
#include "Audio/CAudioParamRegistry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamDef.h"
#include "Audio/CAudioParamLock.h"
#include "Audio/CAudioParamUndo.h"
#include "Audio/CAudioParamUndoData.h"
#include "Audio/CAudioParamUpdateContext.h"
#include "Audio/CAudioPresetBank.h"
#include "Audio/ParamModelTestKit.h"
#include "Audio/ParamTestBytes.h"
#include "Audio/ParamTestKit.h"
#include "Core/Application/CAppGlobals.h"
#include "Core/CAppData.h"
#include "Core/CByteArray.h"
#include "Core/CMemoryReader.h"
#include "Core/CUpdateListener.h"
#include "support/CAppStoresScope.h"
#include "support/CConverterTestKit.h"
#include "support/CObjectTestKit.h"
#include "support/CProductSharedTree.h"
#include "support/CRecordingOutputStream.h"
#include "support/CSystemCallCounter.h"
#include "Platform/CMainLoop.h"

namespace zel::test {
namespace {

// Makes infoOf public, because storeSelectorList is a free function and calls it on the fixture
// from outside.
class RegistryTest : public ParamModelTest {
public:
    using ParamModelTest::infoOf;
};

// --- initialisation, naming and membership -------------------------------------------------

TEST_F(RegistryTest, RemapTextsAndTheirErrors)
{
    // Parsing stops at the first faulty item and keeps the pairs read before it: "a=b nothing"
    // still yields one pair, "a=b=c" yields none. The message quotes the whole text, not just the
    // faulty item.
    struct Case {
        const char* text;
        // Pairs the registry must hold afterwards, also when the text was reported as faulty.
        size_t pairs;
        // First error line expected, or empty when the text is accepted.
        const char* message;
    } cases[] = {
        {"plugin=audio", 1, ""},
        {"a=b  c=d", 2, ""},
        {"a=b nothing", 1, "Invalid remapping string 'a=b nothing' defined."},
        {"a=b=c", 0, "Invalid remapping string 'a=b=c' defined."},
        {"=b", 0, "Invalid remapping string '=b' defined."},
    };
    // Gives each registry its own name, r0 to r4, since none of them is destroyed within the loop.
    // The name is also looked for in the error's object path.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string> error;
        const std::string name = "r" + std::to_string(n++);
        auto* reg = makeObject<CAudioParamRegistry>(plugin, "audio:param-registry", name.c_str(),
                                                    {{"hierarchy", "plugin.x"}, {"def-name-remap", c.text},
                                                     {"param-collector", "^param-collector"}},
                                                    &error);
        // A faulty remap text is reported but does not stop the registry from being created.
        ASSERT_NE(reg, nullptr);
        EXPECT_EQ(error.empty() ? "" : error[0], c.message);
        if (!error.empty()) {
            // The message is followed by a second line that gives the source position and the path
            // of the object, so at least two lines are needed before error[1] is read.
            ASSERT_GE(error.size(), 2u);
            EXPECT_EQ(error[1].rfind("Sources/Audio/CAudioParamRegistry( ", 0), 0u) << error[1];
            EXPECT_NE(error[1].find(") // plugin." + name), std::string::npos) << error[1];
        }
        EXPECT_EQ(size_t(reg->getRemaps().getCount()), c.pairs);
    }
    // The collector is left out here, and creation must report that.
    std::vector<std::string> error;
    makeObject<CAudioParamRegistry>(plugin, "audio:param-registry", "nocollector", {{"hierarchy", "x"}}, &error);
    EXPECT_FALSE(error.empty());
}

TEST_F(RegistryTest, WithoutABankThereIsOneDefaultProgram)
{
    // The bank path leads to no file. The registry must still offer one program, so that index 0
    // stays valid.
    CAudioParamRegistry* reg = makeMaster("/nonexistent/bank.cbf");
    EXPECT_EQ(reg->getProgramCount(), 1);
    EXPECT_EQ(utf8(reg->getProgramName(0)), "tvti:Default");
    // An index outside the programs gives an empty name on both sides of the range, here -1 and 1
    // with a single program.
    EXPECT_EQ(utf8(reg->getProgramName(-1)), "");
    EXPECT_EQ(utf8(reg->getProgramName(1)), "");
    CPtrArray<CString> list;
    // Starts at a value that neither call may leave, so the test sees that the argument is
    // written: -1 for the first list, 0 for the second.
    int32_t current = 7;
    reg->getProgramList(true, list, current);
    EXPECT_EQ(current, -1);
    reg->getProgramList(false, list, current);
    ASSERT_EQ(list.getCount(), 1);
    EXPECT_EQ(current, 0);
    EXPECT_FALSE(reg->isDefaultPresetLoaded());
    // The initial program had no entries: the parameters sit at their defaults.
    EXPECT_EQ(value("mode"), 1.0);
    EXPECT_EQ(value("size"), 50.0);

    CString prefix;
    CString rest;
    // Only the first colon separates, so "a:b:c" gives "a" and "b:c". Without a colon the prefix
    // is empty and the whole text is the rest.
    CAudioParamRegistry::splitPresetName("a:b:c", prefix, rest);
    EXPECT_EQ(utf8(prefix) + "|" + utf8(rest), "a|b:c");
    CAudioParamRegistry::splitPresetName("plain", prefix, rest);
    EXPECT_EQ(utf8(prefix) + "|" + utf8(rest), "|plain");
}

// Creates three registries one after another on the same bank file: with no stored default preset,
// with a good one and with a truncated one. The stored data is read at creation, so it is saved
// before the registry that should see it.
TEST_F(RegistryTest, BankAndStoredDefaultPreset)
{
    const std::string file = threePresetBank();
    {
        CAudioParamRegistry* reg = makeMaster(file);
        EXPECT_EQ(reg->getProgramCount(), 3);
        EXPECT_EQ(utf8(reg->getProgramName(2)), "tvti:Three");
        EXPECT_EQ(utf8(reg->getFactoryBank()->getName()), "Factory ROM");
        EXPECT_EQ(utf8(reg->getSessionBank()->getName()), "Session Bank");
        // Program 0 is both the live and the reset values of a new instance.
        EXPECT_EQ(value("gain"), 1.0);
        // The reset values are read directly, because the live value alone would not show that
        // program 0 also became what a reset returns to.
        EXPECT_EQ(CAudioParam::readValue(param("gain")->getResetValues(), 0, 0, 0), 1.0);
        EXPECT_EQ(presetName(), "One");
        // Destroyed before the next registry over the same hierarchy is made, so that two masters
        // do not hold the same parameters.
        reg->destroy();
    }
    // A stored default preset becomes program 0; a damaged one is ignored as a whole.
    const std::string stored = presetWith("tvti:Mine", {{"gain", 7}});
    CAppGlobals::getAppDataLocal()->saveData("default-preset", CByteArray(stored.data(), int32_t(stored.size())), 1,
                                             CAudioPreset::containerId);
    {
        auto* reg = makeObject<CAudioParamRegistry>(
            plugin, "audio:param-registry", "second",
            {{"hierarchy", "plugin.modMain"}, {"id", "tvti"}, {"is-master", "true"}, {"file", file},
             {"param-collector", "^param-collector"}});
        EXPECT_TRUE(reg->isDefaultPresetLoaded());
        EXPECT_EQ(utf8(reg->getProgramName(0)), "tvti:Mine");
        EXPECT_EQ(reg->getSessionBank()->getPreset(0)->getEntryCount(), 2);
        reg->destroy();
    }
    // Three bytes short, so the preset cannot be read to its end. The registry then falls back to
    // the bank's own program 0, "tvti:One", rather than a partly read preset.
    const std::string cut = stored.substr(0, stored.size() - 3);
    CAppGlobals::getAppDataLocal()->saveData("default-preset", CByteArray(cut.data(), int32_t(cut.size())), 1,
                                             CAudioPreset::containerId);
    auto* reg = makeObject<CAudioParamRegistry>(plugin, "audio:param-registry", "third",
                                                {{"hierarchy", "plugin.modMain"}, {"id", "tvti"}, {"is-master", "true"},
                                                 {"file", file}, {"param-collector", "^param-collector"}});
    EXPECT_FALSE(reg->isDefaultPresetLoaded());
    EXPECT_EQ(utf8(reg->getProgramName(0)), "tvti:One");
}

// Only an embedded bank is shared between registries: a bank file on disk may change between
// two instances, so each registry reads it, and what one holds stays its own.
TEST_F(RegistryTest, ABankFileOnDiskIsReadByEachRegistry)
{
    const std::string file = threePresetBank();
    CAudioParamRegistry* first = makeMaster(file);
    ASSERT_EQ(first->getProgramCount(), 3);
    // The new bank must land on the path the first registry was read from. Otherwise the second
    // registry would open a different file and the test would show nothing about sharing.
    ASSERT_EQ(bankFile({presetWith("tvti:Only", {{"gain", 4}})}), file);
    auto* second = makeObject<CAudioParamRegistry>(plugin, "audio:param-registry", "second",
                                                   {{"hierarchy", "plugin.modMain"}, {"id", "tvti"},
                                                    {"is-master", "true"}, {"file", file},
                                                    {"param-collector", "^param-collector"}});
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second->getFactoryBank(), first->getFactoryBank());
    EXPECT_EQ(second->getProgramCount(), 1);
    EXPECT_EQ(utf8(second->getProgramName(0)), "tvti:Only");
    // The first registry still has its three programs although the file now holds one: it does not
    // go back to the file after creation.
    EXPECT_EQ(first->getProgramCount(), 3);
    EXPECT_EQ(utf8(first->getFactoryBank()->getPreset(2)->getName()), "tvti:Three");
    second->destroy();
}

TEST_F(RegistryTest, ParametersAreOfferedOnceBoundAndByHierarchy)
{
    // Made without binding, so that the counts can be seen at 0 before bindParams and filled after
    // it.
    auto* master = makeMaster("", false);
    auto* io = makeObject<CAudioParamRegistry>(plugin, "audio:param-registry", "param-registry-io",
                                               {{"hierarchy", "plugin.modMain.io-params"}, {"id", "QZIO"},
                                                {"param-collector", "^param-collector"}});
    // The hierarchy has the same length as "plugin.modMain" and differs only in its last letter,
    // so it must match none of the parameters.
    auto* other = makeObject<CAudioParamRegistry>(plugin, "audio:param-registry", "other",
                                                  {{"hierarchy", "plugin.modMaix"}, {"id", "OTHR"},
                                                   {"param-collector", "^param-collector"}});
    EXPECT_EQ(master->getParamCount(), 0);
    collector->bindParams();
    // With "instance-name", which the initial program resets.
    EXPECT_EQ(master->getParamCount(), 8);
    EXPECT_EQ(io->getParamCount(), 2);
    EXPECT_EQ(other->getParamCount(), 0);
    // Later parameters are offered at creation; the prefix alone is no member.
    collector->findParam("plugin.modMain.late");
    // Of the two new parameters only "plugin.modMain.late" lies below the hierarchy, so the count
    // goes from 8 to 9 and not to 10.
    collector->findParam("plugin.modMain");
    EXPECT_EQ(master->getParamCount(), 9);
    // Binding again must not offer a parameter a second time, so the count stays at 9.
    collector->bindParams();
    EXPECT_EQ(master->getParamCount(), 9);
    EXPECT_EQ(collector->findRegistry("plugin.param-registry-io"), io);
    EXPECT_EQ(collector->findRegistry("plugin.nothing"), nullptr);
    io->destroy();
    // A destroyed registry must leave the collector, or the lookup would return a dangling
    // pointer.
    EXPECT_EQ(collector->findRegistry("plugin.param-registry-io"), nullptr);

    // The io registry captures its group-names relative to its own hierarchy.
    CAudioPreset preset;
    // The names of the entries are relative to the master's hierarchy. "io-params.routing" is
    // among them, so a parameter below the nested hierarchy belongs to the master as well.
    master->acquireEntries(preset, CAudioParamRegistry::kAll);
    EXPECT_NE(preset.findEntry("io-params.routing"), nullptr);
    EXPECT_NE(preset.findEntry("size"), nullptr);      // persistent parameters are captured
    EXPECT_EQ(preset.findEntry("meter"), nullptr);     // neither storable nor persistent
    EXPECT_EQ(preset.findEntry("instance-name"), nullptr); // no definition
}

// --- programs ---------------------------------------------------------------------------

TEST_F(RegistryTest, ProgramSwitchRestoresValuesAndHistory)
{
    CAudioParamRegistry* reg = makeMaster(threePresetBank());
    CRegistryLog log(reg);
    // Only the address matters: it identifies the caller in the notifications, and the value is
    // not read.
    const int sender = 0;

    // An edit in program 0 with its own undo entry.
    auto* record = new CAudioParamUndoData;
    // Handed over with submit below; the test does not delete it afterwards.
    record->name = "Gain change";
    // Sets a starting value without an undo record. The update to 9 that follows carries the
    // record, so the history holds exactly one entry.
    param("gain")->setValue(0, nullptr, nullptr, 0);
    param("gain")->applyUpdate(floatRecord(0, 0, {9}, true), nullptr, CAudioParamUpdateContext{record, nullptr, 0});
    undo->submit(record);
    set("size", 77);
    EXPECT_EQ(history(), (std::vector<std::string>{"Gain change"}));

    // Selecting the program that is already current is no change and must not notify the
    // listeners.
    reg->setCurrentProgram(0, &sender);
    EXPECT_TRUE(log.senders.empty());
    reg->setCurrentProgram(1, &sender);
    EXPECT_EQ(reg->getCurrentProgram(), 1);
    EXPECT_EQ(value("gain"), 2.0);
    EXPECT_EQ(value("size"), 77.0); // persistent: kept across programs
    EXPECT_EQ(presetName(), "Two");
    EXPECT_TRUE(history().empty());
    ASSERT_FALSE(log.senders.empty());
    EXPECT_EQ(log.senders.back(), &sender);

    set("gain", 5);
    reg->setCurrentProgram(0, &sender);
    // 9 is the edited value, not the 1 that the bank stores for program 0: the live values were
    // taken into the session when the program was left.
    EXPECT_EQ(value("gain"), 9.0);
    EXPECT_EQ(presetName(), "One");
    EXPECT_EQ(history(), (std::vector<std::string>{"Gain change"}));
    reg->setCurrentProgram(1, &sender);
    EXPECT_EQ(value("gain"), 5.0);
    // With three programs, 3 and -1 are both out of range. They are ignored and program 1 stays
    // current.
    reg->setCurrentProgram(3, &sender);
    reg->setCurrentProgram(-1, &sender);
    EXPECT_EQ(reg->getCurrentProgram(), 1);
}

// The host's program parameter changes on its audio thread: there the registry only records the
// request, without system allocation or mutex; the main loop makes the newest request, and the
// listeners hear of it from the main thread.
TEST_F(RegistryTest, AProgramChangeAskedOnTheAudioThreadIsMadeOnTheMainThread)
{
    CAudioParamRegistry* reg = makeMaster(threePresetBank());
    CRegistryLog log(reg);
    const int sender = 0;
    const double before = value("gain");
    std::thread audio([&] {
        // The scope covers just the two requests. The counts are taken before the checks, since
        // test macros may allocate themselves.
        test::CSystemCallScope scope;
        reg->setCurrentProgram(2, nullptr);
        reg->setCurrentProgram(1, &sender);
        const test::CSystemCallCounts counts = scope.take();
        if (test::systemCallCounterAvailable()) {
            EXPECT_EQ(counts.allocations, 0);
            EXPECT_EQ(counts.frees, 0);
            EXPECT_EQ(counts.mutexLocks, 0);
        }
        // The request is only recorded, so even the asking thread still reads the old program.
        EXPECT_EQ(reg->getCurrentProgram(), 0);
    });
    // Joined before the main loop is pumped, so the checks that follow see the recorded request
    // and cannot race with it.
    audio.join();
    EXPECT_TRUE(reg->hasPendingProgramChange());
    EXPECT_EQ(reg->getCurrentProgram(), 0);
    EXPECT_EQ(value("gain"), before);
    EXPECT_TRUE(log.senders.empty());

    // The registry's main-loop timer serves it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The timer runs only while the loop is pumped. The deadline of ten seconds turns a request
    // that is never served into failed checks instead of a hang.
    while (reg->hasPendingProgramChange() && std::chrono::steady_clock::now() < deadline) {
        CMainLoop::getMain()->pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Programs 2 and 1 were asked for in that order and only the newest counts, so the result is 1
    // with gain 2.
    EXPECT_EQ(reg->getCurrentProgram(), 1);
    EXPECT_EQ(value("gain"), 2.0);
    EXPECT_EQ(presetName(), "Two");
    ASSERT_FALSE(log.senders.empty());
    EXPECT_EQ(log.senders.back(), &sender);

    // A change made on the main thread comes after what the audio thread asked for before it;
    // a state saved meanwhile holds the program the host chose.
    log.senders.clear();
    // The request for program 2 is still pending when the main thread asks for program 0. It is
    // made first, so the sender is reported exactly once, then the null sender of the second
    // change comes last and program 0 is current.
    std::thread([&] { reg->setCurrentProgram(2, &sender); }).join();
    reg->setCurrentProgram(0, nullptr);
    EXPECT_EQ(std::count(log.senders.begin(), log.senders.end(), &sender), 1);
    EXPECT_EQ(log.senders.back(), nullptr);
    EXPECT_EQ(reg->getCurrentProgram(), 0);
    std::thread([&] { reg->setCurrentProgram(2, &sender); }).join();
    CRecordingOutputStream state;
    // Index -1 stands for the current program. The pending change to program 2 is made before the
    // capture, with no pumping of the loop, so the state is named "tvti:Three".
    ASSERT_EQ(takeErrorMessage(reg->acquirePreset(false, -1, CAudioParamRegistry::kAll, &state)), "");
    EXPECT_EQ(reg->getCurrentProgram(), 2);
    CAudioPreset saved;
    CMemoryReader reader(state.bytes.data(), int32_t(state.bytes.size()));
    ASSERT_EQ(takeErrorMessage(saved.read(&reader)), "");
    EXPECT_EQ(utf8(saved.getName()), "tvti:Three");
    EXPECT_FALSE(reg->hasPendingProgramChange());
}

// Renaming the current program also updates the name parameter and adds an undo entry, while
// renaming another program changes only that program's name. In the other direction, writing the
// name parameter renames the current program.
TEST_F(RegistryTest, RenamingAndTheNameParameter)
{
    CAudioParamRegistry* reg = makeMaster(threePresetBank());
    CRegistryLog log(reg);
    reg->renamePreset(0, "Loud", nullptr);
    EXPECT_EQ(utf8(reg->getProgramName(0)), "tvti:Loud");
    EXPECT_EQ(presetName(), "Loud");
    EXPECT_EQ(history(), (std::vector<std::string>{"Program name change"}));
    log.senders.clear();
    reg->renamePreset(2, "Soft", nullptr);
    EXPECT_EQ(utf8(reg->getProgramName(2)), "tvti:Soft");
    // Program 2 is not current, so there is one notification and the name parameter keeps showing
    // program 0.
    EXPECT_EQ(log.senders.size(), 1u);
    EXPECT_EQ(presetName(), "Loud");
    // An editor writing the name parameter renames the current program.
    param("preset-name")->setStringValue(0, 0, "Edited", nullptr, nullptr, kNone);
    EXPECT_EQ(utf8(reg->getProgramName(0)), "tvti:Edited");
    // Only group 0 of the parameter names the program; text written to group 1 leaves the name
    // alone.
    param("preset-name")->setStringValue(1, 0, "Other group", nullptr, nullptr, kNone);
    EXPECT_EQ(utf8(reg->getProgramName(0)), "tvti:Edited");
}

TEST_F(RegistryTest, BankActivationReplacesOverlappingPrograms)
{
    // Program i has gain 10 + i, and the bank activated over it has gain -i at position i. A value
    // therefore tells which bank it came from: 15 is P5, -1 is B1.
    std::vector<std::string> nine;
    for (int i = 0; i < 9; ++i)
        nine.push_back(presetWith("tvti:P" + std::to_string(i), {{"gain", double(10 + i)}}));
    CAudioParamRegistry* reg = makeMaster(bankFile(nine));
    CAudioPresetBank three;
    for (int i = 0; i < 3; ++i) {
        const std::string s = presetWith("tvti:B" + std::to_string(i), {{"gain", double(-i)}});
        CMemoryReader reader(s.data(), int32_t(s.size()));
        ASSERT_EQ(takeErrorMessage(three.addPreset()->read(&reader)), "");
    }
    const std::string bankStream = streamOf(three);

    // Program 5 lies outside the three positions that are replaced, so its live value of 15 must
    // survive the activation.
    reg->setCurrentProgram(5, nullptr);
    CRegistryLog log(reg);
    CMemoryReader reader(bankStream.data(), int32_t(bankStream.size()));
    ASSERT_EQ(takeErrorMessage(reg->activateBank(&reader, true)), "");
    // One notification for the whole bank, with the registry itself as the sender.
    EXPECT_EQ(log.senders, (std::vector<const void*>{reg}));
    EXPECT_EQ(utf8(reg->getProgramName(2)), "tvti:B2");
    EXPECT_EQ(utf8(reg->getProgramName(3)), "tvti:P3");
    EXPECT_EQ(value("gain"), 15.0);

    // Now the current program is one of those replaced. Its edited values and its undo history
    // must both go, because the history belongs to the values that were overwritten.
    reg->setCurrentProgram(1, nullptr);
    set("gain", 4);
    auto* record = new CAudioParamUndoData;
    record->name = "Edit";
    param("gain")->applyUpdate(floatRecord(0, 0, {3}, true), nullptr, CAudioParamUpdateContext{record, nullptr, 0});
    undo->submit(record);
    EXPECT_EQ(history().size(), 1u);
    // The first reader has been read to its end, so the second activation needs a new one on the
    // same bytes.
    CMemoryReader again(bankStream.data(), int32_t(bankStream.size()));
    ASSERT_EQ(takeErrorMessage(reg->activateBank(&again, true)), "");
    EXPECT_TRUE(history().empty());
    EXPECT_EQ(value("gain"), -1.0);
    EXPECT_EQ(presetName(), "B1");

    // A bank of another registry changes nothing.
    CAudioPresetBank foreign;
    // The prefix before the colon is compared with the registry's id. "QZIO" does not match
    // "tvti", so the bank is refused and program 0 keeps its name.
    foreign.addPreset()->setName("QZIO:x");
    const std::string foreignStream = streamOf(foreign);
    CMemoryReader bad(foreignStream.data(), int32_t(foreignStream.size()));
    EXPECT_EQ(takeErrorMessage(reg->activateBank(&bad, true)), "Incompatible bank.");
    EXPECT_EQ(utf8(reg->getProgramName(0)), "tvti:B0");
}

// One exchange swaps the live state with the shadow, so two exchanges lead back to the start.
// Values, preset name and history have to move together.
TEST_F(RegistryTest, ShadowPresetExchangesValuesNameAndHistory)
{
    CAudioParamRegistry* reg = makeMaster(threePresetBank());
    set("gain", 11);
    reg->updateShadowPreset(); // state A
    set("gain", 22);
    reg->renamePreset(0, "B", nullptr); // state B, with a history entry
    EXPECT_EQ(history().size(), 1u);
    reg->exchangeShadowPreset();
    EXPECT_EQ(value("gain"), 11.0);
    // The shadow was taken before the rename, so it still carries the old name and an empty
    // history.
    EXPECT_EQ(presetName(), "One");
    EXPECT_TRUE(history().empty());
    reg->exchangeShadowPreset();
    EXPECT_EQ(value("gain"), 22.0);
    EXPECT_EQ(presetName(), "B");
    EXPECT_EQ(history().size(), 1u);
}

// Each A/B state undoes only what was done on it: B made from A, at the first switch or by the
// copy, starts with nothing to undo or redo; its own edits stay its own across switches, and A
// gets its history back.
TEST_F(RegistryTest, EachABStateUndoesOnlyItsOwnEdits)
{
    using Names = std::vector<std::string>;
    CAudioParamRegistry* reg = makeMaster(threePresetBank());
    set("gain", 0);
    editWithUndo("gain", 9, "A edit");
    // In the first pass B comes into being at the exchange; in the second, A is copied over the B
    // that the first pass left behind, with its edit undone. The copy must drop that undone edit
    // too, or B could redo it.
    for (const bool copy : {false, true}) {
        SCOPED_TRACE(copy ? "A copied to B" : "B made at the first switch");
        if (copy)
            reg->updateShadowPreset();
        EXPECT_EQ(history(), Names{"A edit"}) << "the copy leaves A's history";
        reg->exchangeShadowPreset(); // to B
        EXPECT_EQ(value("gain"), 9.0);
        EXPECT_EQ(allHistory(), Names{});
        // With an empty history, going to position 0 has nothing to take back, so the gain must
        // stay at 9.
        undo->setHistoryPos(0, true);
        EXPECT_EQ(value("gain"), 9.0) << "undo on B took back an edit made on A";
        editWithUndo("gain", 4, "B edit");
        EXPECT_EQ(history(), Names{"B edit"});
        reg->exchangeShadowPreset(); // to A
        EXPECT_EQ(value("gain"), 9.0);
        EXPECT_EQ(history(), Names{"A edit"});
        reg->exchangeShadowPreset(); // to B
        EXPECT_EQ(value("gain"), 4.0);
        EXPECT_EQ(history(), Names{"B edit"});
        // Takes back the edit from 9 to 4 that was made on B. A still holds its own entry, as the
        // next exchange shows.
        undo->setHistoryPos(0, true);
        EXPECT_EQ(value("gain"), 9.0);
        reg->exchangeShadowPreset(); // to A
        EXPECT_EQ(history(), Names{"A edit"});
    }
    // A's history must still work after two rounds of exchanges: its one edit goes back from 9 to
    // 0.
    undo->setHistoryPos(0, true);
    EXPECT_EQ(value("gain"), 0.0);
}

// Setting the default preset only stores it for later. Activating it changes the values, and this
// is one undo step that covers the parameters it reset as well as those it set.
TEST_F(RegistryTest, DefaultPresetAndMasterReset)
{
    CAudioParamRegistry* reg = makeMaster(threePresetBank());
    set("gain", 30);
    set("mode", 4);
    const std::string def = presetWith("tvti:Default set", {{"gain", -6}});
    CMemoryReader reader(def.data(), int32_t(def.size()));
    reg->setDefaultPreset(&reader);
    EXPECT_EQ(value("gain"), 30.0);
    EXPECT_EQ(utf8(reg->getProgramName(0)), "tvti:One");
    EXPECT_TRUE(history().empty());

    reg->activateDefaultPreset();
    EXPECT_EQ(value("gain"), -6.0);
    EXPECT_EQ(value("mode"), 1.0); // not in the default preset: its reset values, program 0's
    EXPECT_EQ(history(), (std::vector<std::string>{"Master reset"}));
    // One step back restores both parameters: gain from -6 to 30 and mode from 1 to 4.
    undo->setHistoryPos(0, true);
    EXPECT_EQ(value("gain"), 30.0);
    EXPECT_EQ(value("mode"), 4.0);
}

// --- presets and state ---------------------------------------------------------------------

TEST_F(RegistryTest, StateRoundTripIsByteIdentical)
{
    CAudioParamRegistry* reg = makeMaster(threePresetBank());
    set("gain", 12.5);
    set("mode", 3);
    set("size", 60);
    CRecordingOutputStream out;
    ASSERT_EQ(takeErrorMessage(reg->acquirePreset(false, -1, CAudioParamRegistry::kAll, &out)), "");
    // Wraps the raw preset in the container, so that the restore goes through readCompressedData
    // and not straight from the captured bytes.
    const std::string state = containerOf(out.bytes, CAudioPreset::containerId);

    set("gain", -3);
    set("mode", 0);
    set("size", 1);
    CMemoryReader container(state.data(), int32_t(state.size()));
    CByteArray payload;
    ASSERT_EQ(takeErrorMessage(container.readCompressedData(payload, CAudioPreset::containerId)), "");
    CMemoryReader reader(payload.getData(), payload.getSize());
    // The second argument includes the persistent parameters, which is why size returns to 60. The
    // activation further down passes false and leaves size at 2.
    ASSERT_EQ(takeErrorMessage(reg->activatePreset(&reader, true, CAudioParamRegistry::kAll)), "");
    EXPECT_EQ(value("gain"), 12.5);
    EXPECT_EQ(value("mode"), 3.0);
    EXPECT_EQ(value("size"), 60.0);
    EXPECT_EQ(history(), (std::vector<std::string>{"Master preset activate"}));
    CRecordingOutputStream second;
    ASSERT_EQ(takeErrorMessage(reg->acquirePreset(false, -1, CAudioParamRegistry::kAll, &second)), "");
    EXPECT_EQ(second.bytes, out.bytes);

    // Without persistent parameters the persistent one keeps its value.
    set("size", 2);
    ASSERT_EQ(takeErrorMessage(activate(reg, out.bytes, false, CAudioParamRegistry::kAll)), "");
    EXPECT_EQ(value("size"), 2.0);
}

// The persistent value belongs to no single program, so a captured bank repeats the live one in
// every program. Whichever program is chosen after loading then brings the same value.
TEST_F(RegistryTest, BankCaptureCarriesPersistentValuesIntoEveryProgram)
{
    CAudioParamRegistry* reg = makeMaster(threePresetBank());
    set("size", 77);
    set("gain", 6);
    CRecordingOutputStream out;
    ASSERT_EQ(takeErrorMessage(reg->acquireBank(false, &out)), "");
    CAudioPresetBank bank;
    CMemoryReader reader(out.bytes.data(), int32_t(out.bytes.size()));
    ASSERT_EQ(takeErrorMessage(bank.read(&reader)), "");
    ASSERT_EQ(bank.getPresetCount(), 3);
    // Program 0 is current, so its entry holds the live value 77 and serves as the pattern for the
    // other two.
    const CByteArray* current = bank.getPreset(0)->findEntry("size");
    ASSERT_NE(current, nullptr);
    for (int i = 1; i < 3; ++i) {
        const CByteArray* other = bank.getPreset(i)->findEntry("size");
        ASSERT_NE(other, nullptr) << i;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(other->getData()), size_t(other->getSize())),
                  std::string(reinterpret_cast<const char*>(current->getData()), size_t(current->getSize())));
        // Storable values stay as each program stored them.
        EXPECT_NE(bank.getPreset(i)->findEntry("gain"), nullptr);
    }
    // The factory bank is untouched.
    CRecordingOutputStream factory;
    // True selects the factory bank. It has no entry for size, so the capture above worked on data
    // of its own and did not write into the factory presets.
    ASSERT_EQ(takeErrorMessage(reg->acquireBank(true, &factory)), "");
    CAudioPresetBank rom;
    CMemoryReader romReader(factory.bytes.data(), int32_t(factory.bytes.size()));
    ASSERT_EQ(takeErrorMessage(rom.read(&romReader)), "");
    EXPECT_EQ(rom.getPreset(1)->findEntry("size"), nullptr);
}

TEST_F(RegistryTest, PresetErrors)
{
    CAudioParamRegistry* reg = makeMaster(threePresetBank());
    CRecordingOutputStream out;
    // Index -1 stands for the current program only when the first argument is false, so here it is
    // an error. Index 3 is one past the last of three presets.
    EXPECT_EQ(takeErrorMessage(reg->acquirePreset(true, -1, CAudioParamRegistry::kAll, &out)),
              "Invalid preset index -1 specified.");
    EXPECT_EQ(takeErrorMessage(reg->acquirePreset(false, 3, CAudioParamRegistry::kAll, &out)),
              "Invalid preset index 3 specified.");
    EXPECT_EQ(takeErrorMessage(reg->acquirePreset(true, 2, CAudioParamRegistry::kAll, &out)), "");

    set("gain", 8);
    // The prefix is checked before any entry is applied, so gain stays at 8.
    EXPECT_EQ(takeErrorMessage(activate(reg, presetWith("QZIO:x", {{"gain", 1}}), false, CAudioParamRegistry::kAll)),
              "Incompatible preset.");
    const std::string good = presetWith("tvti:x", {{"gain", 1}});
    std::vector<std::string> lines = takeErrorLines(activate(reg, good.substr(0, good.size() - 2), false,
                                                             CAudioParamRegistry::kAll));
    ASSERT_GE(lines.size(), 2u);
    // The last error line ends with the object path, which tells which registry refused the
    // preset.
    EXPECT_NE(lines.back().find(") // plugin.param-registry"), std::string::npos) << lines.back();
    EXPECT_EQ(value("gain"), 8.0);
    // A refused preset must not leave an undo step behind either.
    EXPECT_TRUE(history().empty());

    // Made without "is-master", so it has no bank of its own to capture.
    auto* io = makeObject<CAudioParamRegistry>(plugin, "audio:param-registry", "param-registry-io",
                                               {{"hierarchy", "plugin.modMain.io-params"}, {"id", "QZIO"},
                                                {"param-collector", "^param-collector"}});
    EXPECT_EQ(takeErrorMessage(io->acquireBank(false, &out)), "Acquiring bank in a non-master registry is an error.");
}

TEST_F(RegistryTest, GroupPresetUndoNamesUseTheGroupLabel)
{
    auto* io = makeObject<CAudioParamRegistry>(
        plugin, "audio:param-registry", "param-registry-io",
        {{"hierarchy", "plugin.modMain.io-params"}, {"id", "QZIO"}, {"param-collector", "^param-collector"},
         {"param-undo", "^undo"}, {"preset-naming", "Routing preset"}, {"def-name-remap", "plugin=defs"},
         {"group-names-param", "plugin.modMain.io-params.group-names"}});
    CAudioParam* routing = param("io-params.routing");
    // Definitions are looked up through the remap "plugin=defs" and are set before bindParams, so
    // the registry sees them when it is offered the parameters.
    ASSERT_TRUE(routing->findDefinition(io->getRemaps(), nullptr, kNone));
    ASSERT_TRUE(param("io-params.group-names")->findDefinition(io->getRemaps(), nullptr, kNone));
    collector->bindParams();

    CAudioPreset preset;
    preset.setName("QZIO:Stereo");
    {
        // A separate kit builds the entry, so that preparing the preset does not touch the
        // parameters under test. The entry is saved from group 0 and applied to group 2, which
        // then reads 6.
        CParamTestKit kit;
        CAudioParam* p = kit.collector->findParam("x");
        p->setInfo(&infoOf("io-params.routing"), nullptr, kNone);
        p->setValue(0, nullptr, nullptr, 6);
        p->save(*preset.findOrInsertEntry("routing"), nullptr, 0);
    }
    ASSERT_EQ(takeErrorMessage(activate(io, streamOf(preset), false, 2)), "");
    EXPECT_EQ(CAudioParam::readValue(routing->getValues(), 2, 0, 0), 6.0);
    // The name is put together from the "preset-naming" text, the action and the label of the
    // group, which is C for group 2.
    EXPECT_EQ(history(), (std::vector<std::string>{"Routing preset activate (C)"}));

    // The capture of one group skips parameters without that group.
    CAudioPreset captured;
    io->acquireEntries(captured, 2);
    // The registry has no name parameter, so only its id and the colon are written.
    EXPECT_EQ(utf8(captured.getName()), "QZIO:");
    EXPECT_NE(captured.findEntry("routing"), nullptr);
    // The same preset is filled again: routing has no group 5, and the entry from the previous
    // capture must be gone, so a capture replaces the old entries and does not add to them.
    io->acquireEntries(captured, 5);
    EXPECT_EQ(captured.findEntry("routing"), nullptr);
}

TEST_F(RegistryTest, AFailingEntryStopsButWhatWasAppliedReachesTheAudioThread)
{
    CAudioParamRegistry* reg = makeMaster();
    kitDeliver();
    CAudioPreset preset;
    preset.setName("tvti:Broken");
    CParamTestKit kit;
    CAudioParam* gain = kit.collector->findParam("g");
    gain->setInfo(&infoOf("gain"), nullptr, kNone);
    gain->setValue(0, nullptr, nullptr, 5);
    gain->save(*preset.findOrInsertEntry("gain"), nullptr, -1);
    // "mode" sorts after "gain": its block is cut short.
    CByteArray broken;
    gain->save(broken, nullptr, -1);
    // Four bytes short, so reading this entry fails after the entry for gain has been applied.
    preset.findOrInsertEntry("mode")->assign(broken.getData(), broken.getSize() - 4);

    CError* e = reg->applyEntries(preset.getEntries(), false, false, kNone, CAudioParamRegistry::kAll,
                                  CAudioParamRegistry::kAll, false);
    std::vector<std::string> lines = takeErrorLines(e);
    ASSERT_FALSE(lines.empty());
    // There is no rollback: gain keeps its new value of 5 although the call returned an error.
    EXPECT_EQ(value("gain"), 5.0);
    // The test owns the list it takes. It frees the contents with destroyChangeList and then the
    // list itself.
    CAudioParamChangeList* list = collector->takePendingUpdates();
    ASSERT_NE(list, nullptr);
    bool gainQueued = false;
    for (const CAudioParamQueuedUpdate* q = list->head; q != nullptr; q = q->next)
        gainQueued = gainQueued || q->param == param("gain");
    // The applied value must be queued although the call failed, or the audio thread would go on
    // with the old gain while the parameter shows 5.
    EXPECT_TRUE(gainQueued);
    CAudioParamCollector::destroyChangeList(list);
    delete list;
}

// Stores the list of four presets an enumerated registry reads: preset i sets "routing" to
// i + 1.
void storeSelectorList(RegistryTest& t)
{
    // Values run from 1 to 4 while preset indices run from 0 to 3, so an expected value of routing
    // is the chosen index plus one.
    CAudioPresetBank list;
    for (int i = 0; i < 4; ++i) {
        CAudioPreset* p = list.addPreset();
        p->setName(("QZSEL:" + std::to_string(i)).c_str());
        CParamTestKit kit;
        CAudioParam* r = kit.collector->findParam("r");
        r->setInfo(&t.infoOf("io-params.routing"), nullptr, kNone);
        r->setValue(0, nullptr, nullptr, 1 + i);
        r->save(*p->findOrInsertEntry("routing"), nullptr, 0);
    }
    std::string item = le32(4) + streamOf(list);
    // Saved under the name that the registries give as "store-name". It has to be there before
    // they are created, since they read the list at creation.
    CAppGlobals::getAppDataLocal()->saveData("sel-list", CByteArray(item.data(), int32_t(item.size())), 1,
                                             CAudioPresetBank::listContainerId);
}

// An enumerated registry applies the preset its selector chooses to the selector's group.
TEST_F(RegistryTest, SelectorChoosesPresetsOfItsList)
{
    storeSelectorList(*this);
    auto* sel = makeObject<CAudioParamRegistry>(
        plugin, "audio:param-registry", "sel-registry",
        {{"hierarchy", "plugin.modMain.io-params"}, {"id", "QZSEL"}, {"is-enumerated", "true"},
         {"store-name", "sel-list"}, {"param-collector", "^param-collector"}, {"def-name-remap", "plugin=defs"}});
    ASSERT_NE(sel->getSelectorList(), nullptr);
    EXPECT_EQ(sel->getSelectorList()->getPresetCount(), 4);
    auto* io = makeObject<CAudioParamRegistry>(plugin, "audio:param-registry", "param-registry-io",
                                               {{"hierarchy", "plugin.modMain.io-params"}, {"id", "QZIO"},
                                                {"param-collector", "^param-collector"}});
    CAudioParam* routing = param("io-params.routing");
    ASSERT_TRUE(routing->findDefinition(sel->getRemaps(), nullptr, kNone));
    collector->bindParams();
    // The enumerated registry claimed the parameter; the other one was not offered it.
    EXPECT_EQ(sel->getParamCount(), 1);
    EXPECT_EQ(io->getParamCount(), 0);

    // The selector's defaults select preset 0 for every group: its value becomes the
    // element default.
    CAudioParam* selector = param("selector");
    // Setting the definition links the selector to its registry and applies the default selection
    // at once, which is why routing reads 1 right after it.
    selector->setInfo(&infoOf("selector"), nullptr, kNone);
    ASSERT_EQ(selector->getLinkedRegistry(), sel);
    EXPECT_EQ(CAudioParam::readValue(routing->getValues(), 0, 0, 0), 1.0);
    // The choice is rounded: 2.5 becomes 3, and preset 3 sets routing to 4. Only group 1 was
    // written, so group 0 keeps its 1.
    selector->setValue(1, nullptr, nullptr, 2.5);
    EXPECT_EQ(CAudioParam::readValue(routing->getValues(), 1, 0, 0), 4.0);
    EXPECT_EQ(CAudioParam::readValue(routing->getValues(), 0, 0, 0), 1.0);
    selector->setValue(1, nullptr, nullptr, 1);
    EXPECT_EQ(CAudioParam::readValue(routing->getValues(), 1, 0, 0), 2.0);
    // -0.5 rounds to -1: no preset, the group is reset (emptied, reading the defaults).
    selector->setValue(1, nullptr, nullptr, -0.5);
    EXPECT_EQ(routing->getValues().getElementCount(1), 0);
    // The list ends at index 3, so 4 chooses no preset and resets the group just as a negative
    // index does.
    selector->setValue(1, nullptr, nullptr, 4);
    EXPECT_EQ(routing->getValues().getElementCount(1), 0);
}

// In element mode each element of the selector chooses the preset of the same element.
TEST_F(RegistryTest, ElementSelectorChoosesPresetsPerElement)
{
    storeSelectorList(*this);
    auto* reg = makeObject<CAudioParamRegistry>(
        plugin, "audio:param-registry", "element-registry",
        {{"hierarchy", "plugin.modMain.io-params"}, {"id", "QZSEL"}, {"is-enumerated", "true"},
         {"is-element-enum", "true"}, {"store-name", "sel-list"}, {"param-collector", "^param-collector"},
         {"def-name-remap", "plugin=defs"}});
    CAudioParam* routing = param("io-params.routing");
    ASSERT_TRUE(routing->findDefinition(reg->getRemaps(), nullptr, kNone));
    collector->bindParams();
    CAudioParam* selector = param("element-selector");
    selector->setInfo(&infoOf("element-selector"), nullptr, kNone);
    ASSERT_EQ(selector->getLinkedRegistry(), reg);

    // Elements 1 to 3; element 0 is filled with its default (preset 0) in the same record.
    selector->applyUpdate(floatRecord(1, 1, {3, 1, 2.5}), nullptr, kNone);
    // Element by element: the default choice 0 gives 1, choice 3 gives 4, choice 1 gives 2, and
    // 2.5 rounds to 3 and gives 4.
    EXPECT_EQ(groupValues(routing->getValues(), 1), (std::vector<double>{1, 4, 2, 4}));
    // Only element 2 is written, and -1 chooses no preset for it. It goes from 2 back to the
    // element default of 1.
    selector->applyUpdate(floatRecord(1, 2, {-1}), nullptr, kNone);
    EXPECT_EQ(CAudioParam::readValue(routing->getValues(), 1, 2, 0), 1.0); // reset to the element default
    // A truncating record without elements resets the whole group.
    selector->applyUpdate(floatRecord(1, 0, {}, true), nullptr, kNone);
    EXPECT_EQ(routing->getValues().getElementCount(1), 0);
}

// An editor's change of a member renames the preset of a registry that follows its name.
TEST_F(RegistryTest, EditorChangesMarkThePresetAsUser)
{
    auto* io = makeObject<CAudioParamRegistry>(
        plugin, "audio:param-registry", "param-registry-io",
        {{"hierarchy", "plugin.modMain"}, {"id", "QZIO"}, {"param-collector", "^param-collector"},
         {"param-undo", "^undo"}, {"preset-name-param", "plugin.modMain.preset-name"}, {"def-name-remap", "plugin=defs"}});
    // The definitions tell which parameters are storable, and so whether a change counts as an
    // edit of the preset. They are set before binding.
    for (const char* n : {"gain", "meter", "preset-name"})
        ASSERT_TRUE(param(n)->findDefinition(io->getRemaps(), nullptr, kNone));
    collector->bindParams();
    // Starts group 2 with a name other than "User", so that the rename can be seen.
    param("preset-name")->setStringValue(2, 0, "Mine", nullptr, nullptr, kNone);

    CNotificationLog log(collector, param("preset-name"));
    param("meter")->markPresetsModified(nullptr, 2, nullptr); // not storable: no change
    EXPECT_TRUE(log.entries.empty());
    auto* record = new CAudioParamUndoData;
    record->name = "Gain change";
    {
        CAudioParam* gain = param("gain");
        // The lock on gain is held during the call and passed along with it. The block ends before
        // the name is checked, so the two locks are not held at once.
        CAudioParamLock lock;
        lock.acquire(gain, nullptr);
        gain->markPresetsModified(&lock, 2, record);
    }
    ASSERT_EQ(log.entries.size(), 1u);
    // The notification names the parameter that was edited as its sender, not the name parameter
    // itself.
    EXPECT_EQ(log.entries[0].sender, param("gain"));
    {
        CAudioParam* name = param("preset-name");
        CAudioParamLock lock;
        lock.acquire(name, nullptr);
        EXPECT_EQ(utf8(name->getStringValue(2, 0)), "User");
    }
    // The name already reads "User", so nothing is written and the log stays at one entry.
    param("gain")->markPresetsModified(nullptr, 2, nullptr); // already "User"
    EXPECT_EQ(log.entries.size(), 1u);
    // The rename went into the record of the edit that caused it, so the history shows one step
    // and not two.
    undo->submit(record);
    EXPECT_EQ(history(), (std::vector<std::string>{"Gain change"}));

    // Once the registry is gone the parameter no longer knows it.
    io->destroy();
    // Sets another name first: with "User" still in place the next call would do nothing even if
    // the registry were still linked. The log is cleared afterwards, because this write may add an
    // entry of its own.
    param("preset-name")->setStringValue(2, 0, "Again", nullptr, nullptr, kNone);
    log.entries.clear();
    param("gain")->markPresetsModified(nullptr, 2, nullptr);
    EXPECT_TRUE(log.entries.empty());
}

// Checks each key with nothing allowed, with only mid/side allowed and with only sidechain
// allowed. A value that leaves the routing as it is passes in every case; one that uses a feature
// passes only where that feature is allowed.
TEST(PresetIOParams, RoutingCompatibility)
{
    CParamTestKit kit;
    auto entryOf = [&kit](const std::vector<double>& values) {
        CAudioParam* p = kit.collector->findParam("p");
        // The same parameter serves every case. The truncating record drops elements left from a
        // longer one, so {0, 2} after {0, 1, 2, 3} is saved with two elements and not four.
        p->applyUpdate(floatRecord(CAudioParamUpdate::allGroups, 0, values, true), nullptr, CAudioParamUpdateContext{});
        CByteArray out;
        p->save(out, nullptr, -1);
        return out;
    };
    // For "sidechain" the plain routing is each element holding its own index: {0, 1, 2, 3}
    // passes, while {0, 2} has 2 at element 1 and needs the sidechain. For the mute the limit lies
    // at one half: 0.4 counts as off, 0.5 as on.
    struct Case {
        const char* key;
        std::vector<double> values;
        bool plain;        // neither allowed
        bool midSide;      // mid/side allowed only
        bool sidechain;    // sidechain allowed only
    } cases[] = {
        {"other", {1}, true, true, true},
        {"ms-pairs", {0, 0}, true, true, true},
        {"ms-pairs", {0, 1}, false, true, false},
        {"sidechain", {0, 1, 2, 3}, true, true, true},
        {"sidechain", {0, 2}, false, false, true},
        {"sidechain-mute", {0, 0.4}, true, true, true},
        {"sidechain-mute", {0, 0.5}, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        CAudioPreset preset;
        *preset.findOrInsertEntry(c.key) = entryOf(c.values);
        EXPECT_EQ(CAudioPreset::checkIOParams(preset.getEntries(), false, false), c.plain);
        EXPECT_EQ(CAudioPreset::checkIOParams(preset.getEntries(), true, false), c.midSide);
        EXPECT_EQ(CAudioPreset::checkIOParams(preset.getEntries(), false, true), c.sidechain);
    }
    CAudioPreset damaged;
    // A single byte cannot be read as a parameter. Such an entry does not make the preset
    // incompatible, even with neither feature allowed.
    damaged.findOrInsertEntry("ms-pairs")->assign("x", 1);
    EXPECT_TRUE(CAudioPreset::checkIOParams(damaged.getEntries(), false, false));
}

} // namespace
} // namespace zel::test
