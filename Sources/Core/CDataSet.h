#pragma once

#include <cstdint>

#include "Core/CCheckedObject.h"

namespace zel {

class CByteArray;
class CError;
class CInputStream;
class COutputStream;
class CString;

// Base of objects that serialise themselves to and from a stream (image sets, fonts).
class CDataSet : public CCheckedObject {
public:
    virtual ~CDataSet();

    // The set's four-character type code.
    virtual uint32_t getType() = 0;
    virtual CError* read(CInputStream* stream) = 0;
    virtual CError* write(COutputStream* stream) = 0;

    // Reads the set from the resource of that name (embedded, or an absolute file path).
    CError* loadResource(const CString& name);
    CError* loadData(const CByteArray& data);
    // Writes the set to the file; the old file is replaced only once the new one is complete,
    // and only a regular file (or none) is: a folder, a device or a pipe there is refused.
    CError* saveFile(const CString& path);
    // On failure the array is left as it was.
    CError* saveData(CByteArray& data);
};

} // namespace zel
