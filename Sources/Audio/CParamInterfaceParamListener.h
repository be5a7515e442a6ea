#pragma once

#include "Core/CCheckedObject.h"

namespace zel {

class CError;
class CInputStream;
struct CAudioParamUpdate;

// What an editor object implements to follow one parameter through the interface client.
class CParamInterfaceParamListener : public CCheckedObject {
public:
    virtual ~CParamInterfaceParamListener();
    // Reads the information part of "update-param-info": u32 0 (no information: drop what is
    // held) or not 0 followed by a parameter-information data set.
    virtual CError* readParamInfo(CInputStream* stream) = 0;
    // One update record of the parameter.
    virtual void onParamUpdate(const CAudioParamUpdate& update) = 0;
};

} // namespace zel
