#pragma once

#include <atomic>

#include "Audio/ParamFilters/CAudioParamFilter.h"
#include "Core/CArray.h"
#include "Core/CPtrArray.h"
#include "Core/CString.h"

namespace zel {

// Maps each rounded source value to one of the definition's "remap-to" texts, read in the
// destination's units by its first converter; values outside the list take the first text.
class CAudioParamFilterRemapStr : public CAudioParamFilter {
public:
    // Elements converted per write, so that a long record needs no allocation.
    static constexpr int32_t kChunk = 256;

    CError* init(CObject* definition, CAudioParamCollector* collector, const CPtrArray<CString>& sourceNames,
                 const CPtrArray<CString>& destinationNames) override;
    int32_t getRequiredSrcCount() const override { return 1; }
    int32_t getRequiredDstCount() const override { return 1; }
    // Writes the elements the record wrote, at the same positions of the same group.
    void transfer(CAudioParamFilterEntry* sources, CAudioParamFilterEntry* destinations,
                  const CAudioParamUpdate& record, const CAudioParamUpdateContext& context) override;

    // A lookup in the texts' values, which the first transfer works out.
    bool canFollowHostPoints() const noexcept override { return true; }
    void queueHostPoint(CAudioParam* source, const CAudioParamUpdate& record) noexcept override;

    const CPtrArray<CString>& getRemapTexts() const noexcept { return remapTexts; }

private:
    CPtrArray<CString> remapTexts;
    // The texts read in the destination's units, one for each, made on the writer's thread by the
    // first transfer (reading a text may take memory) and read by the audio thread once published.
    CArray<double> remapValues;
    std::atomic<bool> remapValuesMade{false};
};

} // namespace zel
