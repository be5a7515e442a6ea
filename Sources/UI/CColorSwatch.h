#pragma once

#include <cstdint>

#include "Core/CObject.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"

namespace zel {

// A numbered list of palette colour names: controls that show one of several groups in its own
// colour ask it for the name of their index and look that name up in the palette.
class CColorSwatch : public CObject {
public:
    CError* initChilds() override;

    // The name stored under index; null when there is none.
    const CString* findColorName(int32_t index) const;
    const CTreeMap<int32_t, CString>& getColors() const noexcept { return colors; }

private:
    CTreeMap<int32_t, CString> colors;
};

} // namespace zel
