/*
 * Tests the registry messages between the audio side and its editors, largely byte by byte.
 * CInterfaceKit holds the audio side with its registries and the open editors; a client call runs
 * there at once and leaves the answers in a queue for that client. A test then either pops the raw
 * frames or calls pump() to let the editor read them and inform its CRegistrySubscriber; a frame
 * popped raw no longer reaches the subscriber. Requests in the other direction are caught by
 * CRecordedEditor, which has a recorder in place of the audio side.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "Audio/CParamInterfaceRegistryListener.h"
#include "Core/CMemoryReader.h"
#include "InterfaceTestKit.h"
#include "support/CRecordingConsole.h"
#include "support/CSystemCallCounter.h"
#include "support/ErrorLines.h"

namespace zel {
namespace {

using test::CBytes;
using test::CInterfaceKit;

// A registry subscriber that writes down what reaches it.
class CRegistrySubscriber : public CParamInterfaceRegistryListener {
public:
    // Recorded by the subscribing call itself, without waiting for an answer, and also for a name
    // that has no registry.
    void onRegistryListening() override { entries.push_back("listening"); }
    void onRegistryUpdate(bool factoryList, const CString& registryId, const CPtrArray<CString>& names,
                          int32_t currentIndex) override
    {
        // Gives lines such as "programs tvti 0 tvti:One tvti:Two"; the first word tells program
        // lists from factory lists.
        std::string line = std::string(factoryList ? "factory " : "programs ") + test::utf8(registryId) + " "
                         + std::to_string(currentIndex);
        for (const CString* name : names)
            line += " " + test::utf8(*name);
        entries.push_back(line);
    }
    CError* onPresetData(uint32_t requestTag, const CAudioPreset& preset) override
    {
        entries.push_back("preset " + std::to_string(requestTag) + " " + test::utf8(preset.getName()));
        return nullptr;
    }
    CError* onBankData(uint32_t requestTag, const CAudioPresetBank& bank) override
    {
        entries.push_back("bank " + std::to_string(requestTag) + " " + test::utf8(bank.getName()) + " "
                          + std::to_string(bank.getPresetCount()));
        return nullptr;
    }
    std::vector<std::string> entries;
};

// Expected bytes of a program list for one listener id: kind 0, the registry id tvti, the current
// index, the count, then the names. A current of -1 would be written as 0xFFFFFFFF.
std::vector<uint8_t> programList(uint32_t id, int32_t current, const std::vector<std::string>& names)
{
    CBytes b;
    b.text("update-registry").u32(id).u32(0).text("tvti").u32(uint32_t(current)).u32(uint32_t(names.size()));
    for (const std::string& n : names)
        b.text(n);
    return b.bytes;
}

// Every message queued for a client whose event name is the one asked for, oldest first.
std::vector<std::vector<uint8_t>> takeFrames(CInterfaceKit& kit, int32_t clientId, const std::string& event)
{
    // The name is encoded just as in a frame, so the comparison works on raw bytes. Frames of
    // other events are taken from the queue and dropped, so a second call for another event would
    // not find them.
    const std::vector<uint8_t> prefix = CBytes().text(event).bytes;
    std::vector<std::vector<uint8_t>> out;
    for (std::vector<uint8_t> raw = kit.popRaw(clientId); !raw.empty(); raw = kit.popRaw(clientId)) {
        // The size test must come first: std::equal with three iterators reads prefix.size() bytes
        // from raw without checking its end.
        if (raw.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), raw.begin()))
            out.push_back(raw);
    }
    return out;
}

TEST(RegistryMessages, TheMasterSendsItsProgramsThenItsFactoryPresetsAnotherRegistryOnlyPrograms)
{
    CInterfaceKit kit;
    CAudioParamRegistry* master = kit.addRegistry("param-registry", true, {"One", "Two", "Three"});
    CAudioParamRegistry* io = kit.addRegistry("param-registry-io", false);
    auto& e = kit.openEditor();
    // Empties the queue of what opening the editor produced, so the next frame popped answers the
    // subscription.
    kit.takeNames(0);

    CRegistrySubscriber subscriber;
    int32_t id = 0;
    e.client->addRegistryListener(master->getFullName(), &subscriber, id);
    EXPECT_EQ(id, 1);
    EXPECT_EQ(kit.popRaw(0), programList(1, 0, {"tvti:One", "tvti:Two", "tvti:Three"})) << "kind 0 first";
    // The factory list has no current entry, hence 0xFFFFFFFF, which the editor reads back as -1.
    EXPECT_EQ(kit.popRaw(0), CBytes()
                                 .text("update-registry").u32(1).u32(1).text("tvti").u32(0xFFFFFFFF).u32(3)
                                 .text("tvti:One").text("tvti:Two").text("tvti:Three").bytes)
        << "then kind 1";
    EXPECT_TRUE(kit.popRaw(0).empty());

    int32_t ioId = 0;
    e.client->addRegistryListener(io->getFullName(), &subscriber, ioId);
    EXPECT_EQ(ioId, 2);
    EXPECT_EQ(kit.popRaw(0), CBytes().text("update-registry").u32(2).u32(0).text("io").u32(0xFFFFFFFF).u32(0).bytes);
    EXPECT_TRUE(kit.popRaw(0).empty()) << "no factory list for a registry that is not the master";

    int32_t noneId = 0;
    e.client->addRegistryListener("no-such-registry", &subscriber, noneId);
    EXPECT_TRUE(kit.popRaw(0).empty()) << "a name without registry gets no answer";

    // The same lists, read by the editor.
    e.client->addRegistryListener(master->getFullName(), &subscriber, id);
    kit.pump();
    // Four subscriptions give four listening entries but a single pair of lists: the frames for
    // the earlier ones were popped raw and never reached the editor.
    EXPECT_EQ(subscriber.entries, (std::vector<std::string>{
                                      "listening", "listening", "listening", "listening",
                                      "programs tvti 0 tvti:One tvti:Two tvti:Three",
                                      "factory tvti -1 tvti:One tvti:Two tvti:Three",
                                  }));
    e.client->removeRegistryListener(id);
}

// Requests with ids that have no registry fail on the audio side; the frames are written here.
TEST(RegistryMessages, RequestsWithoutARegistryFailWithTheId)
{
    CInterfaceKit kit;
    kit.addRegistry("param-registry", true, {"One"});
    auto& e = kit.openEditor();
    int32_t noneId = 0;
    CRegistrySubscriber subscriber;
    e.client->addRegistryListener("nothing", &subscriber, noneId);
    // The client hands out an id even though the name has no registry, so id 1 is known to the
    // audio side with a null registry while 99 was never announced. That gives the two different
    // messages below.
    ASSERT_EQ(noneId, 1);
    kit.takeNames(0);

    const std::vector<uint8_t> preset = CBytes().emptyPreset("tvti:Mine").bytes;
    struct Case {
        const char* what;
        std::vector<uint8_t> payload; // after the id
    };
    // The payloads carry the fields that follow the id, so a failure can be put down to the id.
    const Case cases[] = {
        {"set-current-program", CBytes().u32(0).bytes},
        {"rename-preset", CBytes().u32(0).text("X").bytes},
        {"activate-factory-preset", CBytes().u32(0).bytes},
        {"activate-preset", CBytes().u32(0xFFFFFFFF).raw(preset).bytes},
        {"request-preset", CBytes().u32(7).u32(1).u32(0).u32(0).bytes},
        {"request-bank", CBytes().u32(8).u32(1).bytes},
        {"set-default-preset", preset},
        {"activate-default-preset", {}},
        {"exchange-shadow-preset", {}},
        {"update-shadow-preset", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> lines = kit.runOnBase(CBytes().text(c.what).u32(1).raw(c.payload).bytes);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], "Param registry object '1' is NULL.");
        EXPECT_EQ(lines[1].rfind("Sources/Audio/CParamInterfaceBase( ", 0), 0u) << lines[1];
        lines = kit.runOnBase(CBytes().text(c.what).u32(99).raw(c.payload).bytes);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], "No param registry object '99' found.");
    }
    EXPECT_TRUE(kit.popRaw(0).empty()) << "failed requests send nothing";

    // A frame that ends before its id.
    EXPECT_FALSE(kit.runOnBase(CBytes().text("set-current-program").bytes).empty());
}

TEST(RegistryMessages, ProgramChangesAndRenamesReachEverySubscribedEditor)
{
    CInterfaceKit kit;
    CAudioParamRegistry* master = kit.addRegistry("param-registry", true, {"One", "Two", "Three"});
    auto& a = kit.openEditor();
    auto& b = kit.openEditor();
    CRegistrySubscriber subA;
    CRegistrySubscriber subB;
    int32_t idA = 0;
    int32_t idB = 0;
    a.client->addRegistryListener(master->getFullName(), &subA, idA);
    b.client->addRegistryListener(master->getFullName(), &subB, idB);
    // Ids carry the client in the upper 16 bits: client 1 with its first subscription gives 1 *
    // 65536 + 1 = 65537, while client 0 starts at 1. So ids of different editors do not collide on
    // the audio side.
    EXPECT_EQ(idB, 65537);
    kit.takeNames(0);
    kit.takeNames(1);

    // The change is made inside the call, no pump() needed. Both editors are told, the one that
    // asked included, and each frame bears the id its receiver subscribed with.
    a.client->sendSetCurrentProgram(idA, 2);
    EXPECT_EQ(master->getCurrentProgram(), 2);
    const std::vector<std::string> names = {"tvti:One", "tvti:Two", "tvti:Three"};
    EXPECT_EQ(takeFrames(kit, 0, "update-registry"), (std::vector<std::vector<uint8_t>>{programList(1, 2, names)}));
    EXPECT_EQ(takeFrames(kit, 1, "update-registry"),
              (std::vector<std::vector<uint8_t>>{programList(65537, 2, names)}));

    b.client->sendRenamePreset(idB, 0, "First");
    // The new name was sent without a prefix; the registry puts tvti: in front. The current
    // program stays 2, since renaming does not select.
    const std::vector<std::string> renamed = {"tvti:First", "tvti:Two", "tvti:Three"};
    EXPECT_EQ(takeFrames(kit, 0, "update-registry"), (std::vector<std::vector<uint8_t>>{programList(1, 2, renamed)}));
    EXPECT_EQ(takeFrames(kit, 1, "update-registry"),
              (std::vector<std::vector<uint8_t>>{programList(65537, 2, renamed)}));

    // After unsubscribing an editor hears nothing more; the other still does.
    a.client->removeRegistryListener(idA);
    b.client->sendSetCurrentProgram(idB, 0);
    EXPECT_TRUE(takeFrames(kit, 0, "update-registry").empty());
    EXPECT_EQ(takeFrames(kit, 1, "update-registry").size(), 1u);
    EXPECT_EQ(master->getCurrentProgram(), 0);

    // Out of range: nothing changes and nobody is told.
    b.client->sendSetCurrentProgram(idB, 3);
    // 0xFFFFFFFF is -1 as a signed index, so this covers the low end as 3, one past the last
    // program, covers the high end.
    b.client->sendSetCurrentProgram(idB, 0xFFFFFFFF);
    EXPECT_EQ(master->getCurrentProgram(), 0);
    EXPECT_TRUE(takeFrames(kit, 1, "update-registry").empty());
}

TEST(RegistryMessages, PresetAndBankRequestsAreAnsweredToTheRequesterWithTheirTags)
{
    test::CRecordingConsole console;
    CInterfaceKit kit;
    CAudioParamRegistry* master = kit.addRegistry("param-registry", true, {"One", "Two"});
    CAudioParamRegistry* io = kit.addRegistry("param-registry-io", false);
    auto& a = kit.openEditor();
    auto& b = kit.openEditor();
    CRegistrySubscriber sub;
    int32_t id = 0;
    int32_t ioId = 0;
    b.client->addRegistryListener(master->getFullName(), &sub, id);
    b.client->addRegistryListener(io->getFullName(), &sub, ioId);
    (void)a;
    kit.takeNames(0);
    kit.takeNames(1);

    // The arguments after the id are the tag, factory or current programs, the index and a last
    // value that stays 0 here. Factory preset 1 is tvti:Two. In the answer the number after the
    // tag is 1 for a preset and 0 for a bank.
    b.client->sendRequestPreset(id, 7, true, 1, 0);
    const std::vector<uint8_t> preset7 =
        CBytes().text("registry-data").u32(65537).u32(7).u32(1).emptyPreset("tvti:Two").bytes;
    EXPECT_EQ(kit.popRaw(1), preset7);
    EXPECT_TRUE(kit.popRaw(0).empty()) << "only the requester is answered";

    b.client->sendRequestBank(id, 8, true);
    EXPECT_EQ(kit.popRaw(1), CBytes()
                                 .text("registry-data").u32(65537).u32(8).u32(0)
                                 .text("Factory ROM").u32(2).emptyPreset("tvti:One").emptyPreset("tvti:Two").bytes);

    // The current program, captured afresh.
    b.client->sendRequestPreset(id, 9, false, -1, 0);
    EXPECT_EQ(kit.popRaw(1), CBytes().text("registry-data").u32(65537).u32(9).u32(1).emptyPreset("tvti:One").bytes);

    // What cannot be written is printed and the header still goes out.
    b.client->sendRequestPreset(id, 10, true, 5, 0);
    // With two presets index 5 does not exist, and the frame ends right after the 1.
    EXPECT_EQ(kit.popRaw(1), CBytes().text("registry-data").u32(65537).u32(10).u32(1).bytes);
    b.client->sendRequestBank(ioId, 11, false);
    // 65538 is the second subscription of client 1: 65536 + 2.
    EXPECT_EQ(kit.popRaw(1), CBytes().text("registry-data").u32(65538).u32(11).u32(0).bytes);
    auto printed = [&](const std::string& text) {
        for (const std::string& line : console.lines())
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    };
    EXPECT_TRUE(printed("Invalid preset index 5 specified."));
    EXPECT_TRUE(printed("Acquiring bank in a non-master registry is an error."));

    // Through the editor: each answer reaches the subscriber with its tag; the short ones fail
    // in the editor's read.
    b.client->sendRequestPreset(id, 7, true, 1, 0);
    b.client->sendRequestBank(id, 8, true);
    // Sent last, so the two good answers are read before the one that fails; the failed read adds
    // no entry and is seen on the console alone.
    b.client->sendRequestPreset(id, 10, true, 5, 0);
    kit.pump();
    EXPECT_EQ(sub.entries, (std::vector<std::string>{"listening", "listening", "preset 7 tvti:Two",
                                                      "bank 8 Factory ROM 2"}));
    EXPECT_TRUE(printed("Premature end of memory resource while reading"));
}

TEST(RegistryMessages, ActivatingAPresetTakesOnlyOneOfThisRegistry)
{
    CInterfaceKit kit;
    CAudioParamRegistry* master = kit.addRegistry("param-registry", true, {"One", "Two"});
    auto& e = kit.openEditor();
    CRegistrySubscriber sub;
    int32_t id = 0;
    e.client->addRegistryListener(master->getFullName(), &sub, id);
    kit.takeNames(0);

    CAudioPreset foreign;
    // The part before the colon must be the registry id tvti; with another one the call returns
    // false and no list is sent.
    foreign.setName("other:Preset");
    EXPECT_FALSE(e.client->sendActivatePreset(id, foreign, -1));
    EXPECT_TRUE(takeFrames(kit, 0, "update-registry").empty());

    CAudioPreset mine;
    mine.setName("tvti:Mine");
    // -1 stands for the current program, here 0, so slot 0 takes the new preset and slot 1 is left
    // alone.
    EXPECT_TRUE(e.client->sendActivatePreset(id, mine, -1));
    EXPECT_EQ(takeFrames(kit, 0, "update-registry"),
              (std::vector<std::vector<uint8_t>>{programList(1, 0, {"tvti:Mine", "tvti:Two"})}));

    // Loads factory preset 1, tvti:Two, into the current slot 0. Both slots then bear the same
    // name, and the current index does not move.
    e.client->sendActivateFactoryPreset(id, 1);
    EXPECT_EQ(takeFrames(kit, 0, "update-registry"),
              (std::vector<std::vector<uint8_t>>{programList(1, 0, {"tvti:Two", "tvti:Two"})}));
}

TEST(RegistryMessages, ADeinitialisedBaseNoLongerSendsRegistryChanges)
{
    CInterfaceKit kit;
    CAudioParamRegistry* master = kit.addRegistry("param-registry", true, {"One", "Two"});
    auto& e = kit.openEditor();
    CRegistrySubscriber sub;
    int32_t id = 0;
    e.client->addRegistryListener(master->getFullName(), &sub, id);
    kit.takeNames(0);
    // After deinit() the registry itself still works: the program changes to 1, but no list is
    // queued although the editor never unsubscribed.
    kit.base->deinit();
    master->setCurrentProgram(1, nullptr);
    EXPECT_EQ(master->getCurrentProgram(), 1);
    EXPECT_TRUE(takeFrames(kit, 0, "update-registry").empty());
}

// The host changes programs with its audio blocks while editors subscribe, unsubscribe,
// change programs and ask for presets on the main thread. Run under ThreadSanitizer in the
// sanitizer build.
TEST(RegistryMessages, ProgramChangesOnTheAudioThreadWhileEditorsSubscribeAndRequest)
{
    CInterfaceKit kit;
    CAudioParamRegistry* master = kit.addRegistry("param-registry", true, {"One", "Two", "Three"});
    auto& a = kit.openEditor();
    auto& b = kit.openEditor();
    CRegistrySubscriber steady;
    int32_t steadyId = 0;
    // steady stays subscribed for the whole run and is the one whose entries are judged; passing
    // keeps the set of subscribers changing while the audio thread runs.
    b.client->addRegistryListener(master->getFullName(), &steady, steadyId);
    std::thread audio([&] {
        for (int32_t i = 0; i < 600; ++i)
            master->setCurrentProgram(i % 3, nullptr);
    });
    CRegistrySubscriber passing;
    int32_t passingId = 0;
    for (int32_t round = 0; round < 200; ++round) {
        if (passingId != 0)
            a.client->removeRegistryListener(passingId);
        a.client->addRegistryListener(master->getFullName(), &passing, passingId);
        b.client->sendSetCurrentProgram(steadyId, uint32_t(round % 3));
        b.client->sendRequestPreset(steadyId, uint32_t(round), false, -1, 0);
        master->runPendingProgramChange(); // the registry's main-loop timer
        kit.pump();
    }
    // Order matters: after the join no new change can come, the next call carries out one still
    // pending, and pump() delivers its list. With any of them left out the last entry could lag
    // behind getCurrentProgram().
    audio.join();
    master->runPendingProgramChange();
    kit.pump();
    a.client->removeRegistryListener(passingId);
    // Lists are made under the registry's mutex with the change they announce: the last one
    // that arrived shows where the registry stands.
    std::string last;
    for (const std::string& entry : steady.entries)
        if (entry.rfind("programs ", 0) == 0)
            last = entry;
    // Which program wins depends on thread timing, so the list is compared with the registry's own
    // state and not with a fixed number.
    EXPECT_EQ(last, "programs tvti " + std::to_string(master->getCurrentProgram()) + " tvti:One tvti:Two tvti:Three");
    // One answer per round: no request may be lost or doubled by the changes going on beside it.
    EXPECT_EQ(std::count_if(steady.entries.begin(), steady.entries.end(),
                            [](const std::string& e) { return e.rfind("preset ", 0) == 0; }),
              200);
}

// A program change on the audio thread with editors subscribed: the audio thread neither builds
// nor sends the program lists (no system allocation, no mutex); they leave once the main thread
// has made the change.
TEST(RegistryMessages, AProgramChangeOnTheAudioThreadReachesEditorsFromTheMainThread)
{
    CInterfaceKit kit;
    CAudioParamRegistry* master = kit.addRegistry("param-registry", true, {"One", "Two", "Three"});
    auto& a = kit.openEditor();
    auto& b = kit.openEditor();
    CRegistrySubscriber subA;
    CRegistrySubscriber subB;
    int32_t idA = 0;
    int32_t idB = 0;
    a.client->addRegistryListener(master->getFullName(), &subA, idA);
    b.client->addRegistryListener(master->getFullName(), &subB, idB);
    kit.takeNames(0);
    kit.takeNames(1);
    const int host = 0;
    std::thread audio([&] {
        // Opened inside the thread, so starting the thread is not counted. The counts are taken
        // before the expectations, whose own work could allocate or lock.
        test::CSystemCallScope scope;
        master->setCurrentProgram(2, &host);
        const test::CSystemCallCounts counts = scope.take();
        // Where calls cannot be counted the numbers mean nothing, so this check is skipped and the
        // checks of the frames remain.
        if (test::systemCallCounterAvailable()) {
            EXPECT_EQ(counts.allocations, 0);
            EXPECT_EQ(counts.mutexLocks, 0);
        }
    });
    audio.join();
    // After the join the change has been requested, so empty queues mean that it was held back,
    // not that the thread was slow.
    EXPECT_TRUE(kit.takeNames(0).empty());
    EXPECT_TRUE(kit.takeNames(1).empty());

    // Carries out the held change on this thread, which is where the lists get queued.
    master->runPendingProgramChange();
    EXPECT_EQ(master->getCurrentProgram(), 2);
    const std::vector<std::string> names = {"tvti:One", "tvti:Two", "tvti:Three"};
    EXPECT_EQ(takeFrames(kit, 0, "update-registry"), (std::vector<std::vector<uint8_t>>{programList(1, 2, names)}));
    EXPECT_EQ(takeFrames(kit, 1, "update-registry"),
              (std::vector<std::vector<uint8_t>>{programList(65537, 2, names)}));
}

// An editor whose client sends into a recorder instead of an audio side.
struct CRecordedEditor {
    // The connector must exist before the client, whose attribute ^conn refers to it. Client id 0
    // makes the first subscription id 1. Whatever the client sends while being created is cleared,
    // so sent begins with the test's own frames.
    CRecordedEditor()
    {
        root->initRoot(new CObjectContext);
        recorder = test::makeChild<test::CRecordingClientConnector>(root, "itest:recording-connector", "conn", {});
        recorder->setClientId(0);
        client = test::makeChild<CAudioInterfaceClient>(root, "itest:client", "client", {{"client-connector", "^conn"}});
        recorder->sent.clear();
    }
    ~CRecordedEditor() { root->destroy(); }
    CObject* root = new CObject;
    test::CRecordingClientConnector* recorder = nullptr;
    CAudioInterfaceClient* client = nullptr;
};

// Client-to-base frames of the registry requests, against bytes written out by hand.
TEST(InterfaceFrames, RegistryRequestsAreWrittenFieldByField)
{
    CInterfaceKit kit;
    CRecordedEditor editor;
    ASSERT_NE(editor.client, nullptr);
    CAudioInterfaceClient* client = editor.client;

    CRegistrySubscriber sub;
    int32_t id = 0;
    client->addRegistryListener("plugin.param-registry", &sub, id);
    // Nobody answers here, so the id must come from the client itself.
    ASSERT_EQ(id, 1);
    CAudioPreset preset;
    preset.setName("tvti:P");
    client->sendRenamePreset(id, 2, "Name");
    client->sendActivateFactoryPreset(id, 3);
    client->sendActivatePreset(id, preset, -1);
    client->sendSetDefaultPreset(id, preset);
    client->sendActivateDefaultPreset(id);
    client->sendExchangeShadowPreset(id);
    client->sendUpdateShadowPreset(id);
    client->removeRegistryListener(id);
    const std::vector<std::vector<uint8_t>> expected = {
        CBytes().text("listen-registry").text("plugin.param-registry").u32(1).bytes,
        CBytes().text("rename-preset").u32(1).u32(2).text("Name").bytes,
        CBytes().text("activate-factory-preset").u32(1).u32(3).bytes,
        CBytes().text("activate-preset").u32(1).u32(0xFFFFFFFF).emptyPreset("tvti:P").bytes,
        CBytes().text("set-default-preset").u32(1).emptyPreset("tvti:P").bytes,
        CBytes().text("activate-default-preset").u32(1).bytes,
        CBytes().text("exchange-shadow-preset").u32(1).bytes,
        CBytes().text("update-shadow-preset").u32(1).bytes,
        CBytes().text("unlisten-registry").u32(1).bytes,
    };
    // Comparing the whole list also checks the order and that no extra frame was sent.
    EXPECT_EQ(editor.recorder->sent, expected);
    EXPECT_EQ(sub.entries, (std::vector<std::string>{"listening"}));
}

TEST(InterfaceFrames, DeinitUnsubscribesParametersThenRegistriesInIdOrder)
{
    CInterfaceKit kit;
    CRecordedEditor editor;
    CAudioInterfaceClient* client = editor.client;
    ASSERT_NE(client, nullptr);
    // The registry subscription is made first, yet dropped last.
    CRegistrySubscriber sub;
    int32_t registryId = 0;
    client->addRegistryListener("plugin.param-registry", &sub, registryId);
    // Parameters and registries are numbered apart: both begin at 1, so an id means nothing
    // without its event name.
    EXPECT_EQ(client->addParamListener("a", nullptr), 1);
    EXPECT_EQ(client->addParamListener("b", nullptr), 2);
    EXPECT_EQ(registryId, 1);
    // Drops the three subscribing frames, so what is compared below comes from destroy() alone.
    editor.recorder->sent.clear();
    client->destroy();
    EXPECT_EQ(editor.recorder->sent, (std::vector<std::vector<uint8_t>>{
                                         CBytes().text("unlisten-param").u32(1).bytes,
                                         CBytes().text("unlisten-param").u32(2).bytes,
                                         CBytes().text("unlisten-registry").u32(1).bytes,
                                     }));
}

} // namespace
} // namespace zel
