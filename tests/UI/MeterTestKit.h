/*
 * Supplies the common ground of the meter tests: an owner that records its listeners' calls as
 * text, and a fixture that surrounds meters with the objects they depend on. SetUp registers the
 * control types, loads the templates and creates the group selector and the exchange under "ui".
 * From then on send writes records as a byte stream and passes it to the exchange, which brings
 * them to the listeners and through them to the owner's callbacks.
 */
#pragma once

#include <string>
#include <vector>

#include "Audio/CAudioVizDataMeter.h"
#include "Audio/CVizExchange.h"
#include "Core/CByteArray.h"
#include "Core/CMemoryReader.h"
#include "Core/CResourceMap.h"
#include "Core/CResourceRow.h"
#include "Core/CWriteSeqBuffer.h"
#include "Core/CXMLData.h"
#include "Other/MessageValues.h"
#include "UI/CIntervalTimer.h"
#include "UI/CLevelMeterListener.h"
#include "UI/CLevelMeterListenerOwner.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CValueList.h"
#include "UI/Controls/CLevelMeterSimple.h"
#include "UI/SectorTestKit.h"

namespace zel {
extern const CResourceRow meterXmlTable[];
} // namespace zel

namespace zel::test {

// A meter owner that writes down what its listeners tell it; "accept-single-band" and
// "accepts-other-groups" set the owner's fields.
class CTestMeterOwner : public CObject, public CLevelMeterListenerOwner {
public:
    using CObject::operator new;
    using CObject::operator delete;

    // The base call comes first, since the listeners are children and have to exist when initOwner
    // runs. Both fields are filled in before initOwner as well.
    CError* initChilds() override
    {
        if (CError* e = CObject::initChilds())
            return e;
        // A missing attribute becomes -1, because 0 would be a real band number.
        acceptedSingleBand = getAttrString("accept-single-band").isEmpty() ? -1 : getAttrInt("accept-single-band");
        acceptsOtherGroupsField = getAttrBool("accepts-other-groups");
        return initOwner(this);
    }
    CError* updateSummary() override
    {
        log.push_back("summary");
        return nullptr;
    }
    void onBandValues(int32_t index, int32_t band, double) override
    {
        log.push_back("band " + std::to_string(index) + " " + std::to_string(band));
    }
    void onChannelValues(int32_t index, int32_t channel, double) override
    {
        log.push_back("channel " + std::to_string(index) + " " + std::to_string(channel));
    }
    // The level is logged with the six decimals of std::to_string, so 0.5 reads "0.500000";
    // expected logs have to spell it that way.
    void onRawValues(int32_t index, int32_t channel, double, double level, double) override
    {
        log.push_back("raw " + std::to_string(index) + " " + std::to_string(channel) + " " + std::to_string(level));
    }
    // Hands over the entries and leaves the log empty, so two calls in a row give the entries once
    // and then nothing.
    std::vector<std::string> take()
    {
        std::vector<std::string> out;
        out.swap(log);
        return out;
    }
    std::vector<std::string> log;
};

// Signed, unlike the fields of CAudioVizDataMeter, so that a test can ask for a negative channel
// or band; send casts the values.
struct CMeterInput {
    int32_t channel = 0;
    int32_t group = 0;
    int32_t band = 0;
    double level = 0.0;
    double peak = 0.0;
};

// A window like the sector tests', with what meters need around it: the templates of
// MeterTemplates.xml on the root, "ui.groupsel" running on its fallback group, and the
// visualisation exchange "ui.viz-exchange" (no interface client: records are handed to it as
// the client would hand them).
class MeterTest : public SectorTest {
protected:
    void SetUp() override
    {
        SectorTest::SetUp();
        // Creators are registered once per process, while the resource table and the objects below
        // are set up again for each test.
        static const bool registered = [] {
            static const CCreatorTableRow table[] = {
                {"ui:interval-timer", &createObjectOf<CIntervalTimer>, &CIntervalTimer::declareAttributes},
                {"ui:level-meter-listener", &createObjectOf<CLevelMeterListener>,
                 &CLevelMeterListener::declareAttributes},
                {"ui:level-meter-simple", &createObjectOf<CLevelMeterSimple>, &CLevelMeterSimple::declareAttributes},
                {"ui:param-group-selector", &createObjectOf<CParamGroupSelector>,
                 &CParamGroupSelector::declareAttributes},
                {"ui:viz-exchange", &createObjectOf<CVizExchange>, &CVizExchange::declareAttributes},
                {"uitest:meter-owner", &createObjectOf<CTestMeterOwner>, &CObject::declareAttributes},
                {"", nullptr, nullptr},
            };
            registerCreatorTable(table);
            return true;
        }();
        (void)registered;
        CResourceMap::loadTable(meterXmlTable);
        ASSERT_EQ(takeErrorLines(loadXMLData(root, CString("MeterTemplates.xml"), false)), std::vector<std::string>{});
        CObject* ui = root->findObject(CString("ui"));
        selector = make<CParamGroupSelector>(ui, {"ui:param-group-selector", "groupsel", {{"group-index", "0"}}, {}});
        exchange = make<CVizExchange>(ui, {"ui:viz-exchange", "viz-exchange", {}, {}});
        // A fatal failure in SetUp keeps gtest from running the test body, so tests can use both
        // pointers without checking them.
        ASSERT_NE(selector, nullptr);
        ASSERT_NE(exchange, nullptr);
    }

    // Hands the exchange one delivery of meter records of a source, due at once.
    void send(const char* key, std::vector<CMeterInput> inputs, double time = 1.0)
    {
        // The stream holds the delivery time, the record count, the source key, one frame per
        // record and a closing 32-bit zero. The count has to match the frames written, so it is
        // taken from the same vector. The time goes in twice, once for the delivery and once in
        // each record.
        CWriteSeqBuffer buffer;
        ASSERT_EQ(msg::writeF64(&buffer, time), nullptr);
        ASSERT_EQ(msg::writeU32(&buffer, uint32_t(inputs.size())), nullptr);
        ASSERT_EQ(buffer.writeString(CString(key)), nullptr);
        for (const CMeterInput& in : inputs) {
            CAudioVizDataMeter record;
            record.channel = uint32_t(in.channel);
            record.group = uint32_t(in.group);
            record.band = uint32_t(in.band);
            record.time = time;
            record.level = in.level;
            record.peak = in.peak;
            ASSERT_EQ(CAudioVizData::writeFrame(&buffer, &record), nullptr);
        }
        ASSERT_EQ(msg::writeU32(&buffer, 0), nullptr);
        CByteArray bytes;
        buffer.copyTo(bytes);
        CMemoryReader reader(bytes.getData(), bytes.getSize());
        ASSERT_EQ(takeErrorLines(exchange->processVizData(&reader)), std::vector<std::string>{});
    }

    // Points into the object tree under "ui"; the fixture does not delete it.
    CParamGroupSelector* selector = nullptr;
    CVizExchange* exchange = nullptr;
    // Starts at 0 for each test, as gtest builds a new fixture object every time. It is separate
    // from the time argument of send, which goes into the records.
    double clock = 0.0;
};

} // namespace zel::test
