#pragma once

#include <cstdint>

#include "Core/CPosInputStream.h"

namespace zel {

class CString;

// Input stream over a named item: the embedded resource of exactly that name, or else a file,
// but only for an absolute path, so a product resource name never reaches the file system.
// Each operation forwards to the inner stream and adds this reader's location line to an error.
class CResourceReader : public CPosInputStream {
public:
    CResourceReader() noexcept = default;
    // Deletes the inner stream; a file reader closes its file.
    ~CResourceReader() override;
    CResourceReader(const CResourceReader&) = delete;
    CResourceReader& operator=(const CResourceReader&) = delete;

    // Replaces the inner stream. A name that is neither embedded nor an openable absolute path
    // fails with the file reader's open error; an unopened file reader is then the inner stream.
    CError* open(const CString& name);

    // The inner stream's pointer: an embedded resource's bytes at the current position (null at
    // its end), null for a file.
    const uint8_t* getDataPtr() override;
    CError* skip(int32_t count) override;
    CError* read(void* buffer, int32_t count) override;
    CError* read(void* buffer, uint32_t* count) override;
    CError* getPosition(int64_t* position) override;
    CError* setPosition(int64_t position) override;
    CError* getSize(int64_t* size) override;

    bool isOpen() const noexcept { return inner != nullptr; }

private:
    CError* notOpened(int32_t line) const;

    CPosInputStream* inner = nullptr; // owned
};

} // namespace zel
