#pragma once

namespace zel {

class CAudioFilterGenArray;
class CAudioProcessBase;

// The generator array a filter module's definition names in "gen-array".
class CFilterGenArrayLookup {
public:
    // The array, or null after the lookup's error (if any) and "The 'gen-array' '%s' not
    // found." went to the console.
    static CAudioFilterGenArray* find(const CAudioProcessBase* process);
};

} // namespace zel
