#pragma once

#include "Core/CObject.h"
#include "Core/CString.h"

namespace zel {

class CAppData;

// Keeps a parameter of the process definition it stands in equal to an item of an application
// data store shared by every instance in the process; the collector makes the binding when the
// process is set up.
class CAudioParamSharedStorage : public CObject {
public:
    // Reads "param", "data-name" and "storage-type" ("local", "group" or "global"), all required.
    CError* init() override;

    const CString& getParamName() const noexcept { return paramName; }
    const CString& getDataName() const noexcept { return dataName; }
    // Null only when the start-up made no stores.
    CAppData* getStore() const noexcept { return store; }

private:
    CString paramName;
    CString dataName;
    CAppData* store = nullptr;
};

} // namespace zel
