#pragma once

#include <cstdint>

#include "Core/CAppDataListener.h"
#include "Core/CObject.h"
#include "Platform/CRecursiveMutex.h"

namespace zel {

class CAudioParam;

// Maps MIDI controller numbers to parameters for one instance. The map comes from the
// product's own application data item "ccmap", so every instance on the machine shares it;
// it is read once while the instance's tree is built and never written here.
class CAudioCCTable : public CObject, public CAppDataListener<CObject> {
public:
    static constexpr int32_t kEntryCount = 128;

    CAudioCCTable();
    ~CAudioCCTable() override;
    CAudioCCTable(const CAudioCCTable&) = delete;
    CAudioCCTable& operator=(const CAudioCCTable&) = delete;

    // Attaches to the item and loads it; damaged data is printed, never fails the instance.
    CError* initChilds() override;
    void deinit() override;

    // Rebuilds the table from the item; returns the first read error, keeping the entries
    // read before it.
    CError* load();

    // A later change of the item is deliberately not applied to a living instance.
    void onUpdate(const void* record) override;

    // Null for a number outside the table or without a parameter.
    CAudioParam* getEntry(int32_t controller);

private:
    CRecursiveMutex tableMutex;
    CAudioParam* table[kEntryCount];
};

} // namespace zel
