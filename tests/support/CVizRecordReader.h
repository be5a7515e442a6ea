#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Audio/CAudioVizCollector.h"
#include "Audio/CAudioVizData.h"
#include "Audio/CAudioVizDataMeter.h"
#include "Core/CByteArray.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "Core/CWriteSeqBuffer.h"
#include "Other/MessageValues.h"
#include "support/CObjectTestKit.h"

namespace zel::test {

// One meter record as a client receives it.
struct CMeterRecord {
    std::string key;
    uint32_t channel = 0;
    uint32_t group = 0;
    uint32_t band = 0;
    double time = 0.0;
    double level = 0.0;
    double peak = 0.0;
    // The export slot the record came through, -1 for the instance's own.
    int32_t slot = -1;
};

// Takes every record a collector queued, through the "viz-data" payload the editors read, and
// keeps the meter records in the order they were queued, key by key.
inline std::vector<CMeterRecord> takeMeterRecords(CAudioVizCollector* viz, double rate = 30.0)
{
    std::vector<CMeterRecord> out;
    CWriteSeqBuffer buffer;
    EXPECT_EQ(viz->writeVizData(&buffer, rate), nullptr);
    CByteArray bytes;
    buffer.copyTo(bytes);
    CMemoryReader reader(bytes.getData(), bytes.getSize());
    double time = 0.0;
    EXPECT_EQ(msg::readF64(&reader, time), nullptr);
    for (;;) {
        uint32_t n = 0;
        EXPECT_EQ(msg::readU32(&reader, n), nullptr);
        if (n == 0)
            break;
        CString key;
        EXPECT_EQ(reader.readString(key), nullptr);
        for (uint32_t i = 0; i < n; ++i) {
            CAudioVizData* record = nullptr;
            CError* error = CAudioVizData::create(&reader, record);
            EXPECT_EQ(error, nullptr);
            if (error != nullptr) {
                releaseError(error);
                return out;
            }
            if (auto* meter = dynamic_cast<CAudioVizDataMeter*>(record))
                out.push_back({utf8(key), meter->channel, meter->group, meter->band, meter->time, meter->level,
                               meter->peak, meter->slot});
            delete record;
        }
    }
    return out;
}

} // namespace zel::test
