#include "Other/CMessageBuilder.h"

#include "Core/CError.h"
#include "Other/CDataBlock.h"
#include "Other/MessageValues.h"

namespace zel {

CMessageBuilder::CMessageBuilder(const char* eventName)
{
    check(buffer.writeString(CString(eventName)));
}

void CMessageBuilder::check(CError* error)
{
    if (error == nullptr)
        return;
    printErrors(error);
    releaseError(error);
}

void CMessageBuilder::u32(uint32_t value)
{
    check(msg::writeU32(&buffer, value));
}

void CMessageBuilder::i32(int32_t value)
{
    check(msg::writeI32(&buffer, value));
}

void CMessageBuilder::f64(double value)
{
    check(msg::writeF64(&buffer, value));
}

void CMessageBuilder::text(const CString& value)
{
    check(buffer.writeString(value));
}

void CMessageBuilder::takeBlock(CDataBlock& block)
{
    buffer.copyTo(block);
}

} // namespace zel
