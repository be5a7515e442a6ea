#pragma once

#include <cstdint>

#include "Core/CString.h"
#include "Core/CWriteSeqBuffer.h"

namespace zel {

class CDataBlock;
class CError;

// Builds one interface message: the event name, then the payload's fields. Writes go to memory;
// one that fails anyway is printed to the console and the message is still sent, as every
// sender of the interface does.
class CMessageBuilder {
public:
    explicit CMessageBuilder(const char* eventName);
    CMessageBuilder(const CMessageBuilder&) = delete;
    CMessageBuilder& operator=(const CMessageBuilder&) = delete;

    void u32(uint32_t value);
    void i32(int32_t value);
    void f64(double value);
    void text(const CString& value);
    // For nested data sets written by their own code.
    COutputStream* stream() noexcept { return &buffer; }
    // Prints and frees a write error; nothing for null.
    static void check(CError* error);
    // The finished message; the builder is empty afterwards.
    void takeBlock(CDataBlock& block);

private:
    CWriteSeqBuffer buffer;
};

} // namespace zel
