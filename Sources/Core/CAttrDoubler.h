#pragma once

#include <cstdint>

#include "Core/CObject.h"
#include "Core/CPtrArray.h"
#include "Core/CString.h"

namespace zel {

// Copies its own "value" attribute into the attribute named by "attr" of every object that
// "target" names (object paths separated by blanks, resolved from the doubler), whenever
// "value" changes. "target" and "attr" are read once, by init.
class CAttrDoubler : public CObject {
public:
    CError* init() override;
    // Sets the attribute on each target still alive, in the order written; the first error
    // ends the loop.
    virtual CError* apply();

    static void declareAttributes(CClassDescriptor* descriptor);

    // A target as found at initialisation. It is looked up again by path at every copy and
    // used only if it is still the same object, so a target destroyed before the doubler is
    // skipped instead of being written through a stale pointer.
    struct CTargetRecord {
        CString path;     // "/" or "shared::" followed by the target's full name
        uint32_t objectId;
    };

    int32_t getTargetCount() const noexcept { return targets.getCount(); }
    // The target i if it still exists, else null.
    CObject* findTarget(int32_t i) const;

private:
    CError* attrValue(CAttrValue* value);

    CPtrArray<CTargetRecord> targets;
    CString attributeName;
    // Set while apply runs: a target whose attribute leads back to this doubler's "value"
    // (the doubler itself, or another doubler aimed at it) would otherwise recurse without end.
    bool applying = false;
};

} // namespace zel
