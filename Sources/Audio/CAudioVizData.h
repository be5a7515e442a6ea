#pragma once

#include <cstdint>

#include "Core/CCheckedObject.h"

namespace zel {

class CError;
class CInputStream;
class COutputStream;

// One measurement on its way from the audio thread to the editors. Made from the pools on the
// audio thread; the holder of the only reference destroys it, and where export slots share a
// record between readers refCount counts them.
//
// Body (what write produces and read consumes, little-endian, no gaps): u32 channel, u32 group,
// u32 band, f64 time, i32 slot, then the subclass fields. In messages a record travels as a
// typed frame: u32 type, u32 body size, body.
class CAudioVizData : public CCheckedObject {
public:
    static constexpr uint32_t typeMeter = 0;
    static constexpr uint32_t typeInfo = 1;
    // A copy of a record whose type has no class of its own.
    static constexpr uint32_t typeBare = 2;
    static constexpr uint32_t typeSpectrum = 3;
    static constexpr uint32_t typeScope = 4;
    // Not tied to one channel.
    static constexpr uint32_t noChannel = 0xFFFFFFFF;
    // The slot of a record of the instance itself.
    static constexpr int32_t localSlot = -1;

    CAudioVizData() noexcept = default;
    explicit CAudioVizData(uint32_t recordType) noexcept : type(recordType) {}
    CAudioVizData(const CAudioVizData&) = delete;
    CAudioVizData& operator=(const CAudioVizData&) = delete;
    virtual ~CAudioVizData();

    // Every subclass writes and reads the base fields first, then its own.
    virtual CError* write(COutputStream* stream) const;
    virtual CError* read(CInputStream* stream);

    // Reads one typed frame. On success holder owns the new record, or nothing for a type
    // without a class (its body is skipped by its size); what it held before is destroyed.
    // On failure holder keeps what it had.
    static CError* create(CInputStream* stream, CAudioVizData*& holder);
    // A record of a type that has a class, empty, refCount 1.
    static CAudioVizData* makeOfType(uint32_t recordType);
    // A copy of the same class, refCount 1, no link; unknown types give a bare record.
    static CAudioVizData* clone(const CAudioVizData* source);
    // Writes the typed frame (the body goes through a scratch buffer to learn its size).
    static CError* writeFrame(COutputStream* stream, const CAudioVizData* record);

    uint32_t type = typeBare;
    uint32_t channel = 0;
    uint32_t group = 0;
    uint32_t band = 0;
    double time = 0.0;
    int32_t slot = localSlot;
    int32_t refCount = 1;
    // Chains records that are about to be destroyed.
    CAudioVizData* next = nullptr;

protected:
    void copyBaseFrom(const CAudioVizData& source) noexcept;
};

} // namespace zel
