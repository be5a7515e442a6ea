#include "Audio/Processes/CModResampler.h"

#include <cmath>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioProcess.h"
#include "Audio/CAudioProcessDefBase.h"
#include "Audio/CAudioProcessTerminalBase.h"
#include "Audio/Processes/CModProcessSwitch.h"
#include "Audio/Processes/CProcessParamValue.h"
#include "Core/CError.h"

namespace zel {

namespace {

// Element 0 of group 0, whatever the process's own group and element: oversampling is one
// setting for the whole instance.
double firstValue(const CAudioParamStorage* values, double fallback) noexcept
{
    if (!CProcessParamValue::hasValues(values))
        return fallback;
    return CAudioParam::readValue(*values, 0, 0, 0);
}

} // namespace

CModResampler::CModResampler() noexcept
{
    isNumbered = 1;
}

void CModResampler::registerParams()
{
    regProcessParam(0, &modeParam, &modeChanged);
    regProcessParam(1, &hostModeParam, &hostModeChanged);
}

CError* CModResampler::init()
{
    if (def == nullptr)
        return nullptr;
    isUpsampler = def->getAttrBool("is-upsampler") ? 1 : 0;
    struct Lookup {
        CAudioProcessDefBase** out;
        const char* path;
    };
    const Lookup lookups[] = {
        {&stepDef, isUpsampler ? "shared::audio.modUpsamplerInterpolator" : "shared::audio.modDownsamplerDecimator"},
        {&steepUpDef, "shared::audio.modUpsamplerFilterSteep"},
        {&steepDownDef, "shared::audio.modDownsamplerFilterSteep"},
        {&softDef, "shared::audio.modResamplerFilterSoft"},
    };
    for (const Lookup& l : lookups) {
        CAudioProcessDefBase* found = nullptr;
        if (CError* e = def->findObjectChecked(found, l.path))
            return ZEL_ADD_ERROR(e, CString::emptyString, name);
        *l.out = found;
    }
    return nullptr;
}

int32_t CModResampler::chainLength(double mode, double hostMode) noexcept
{
    const int32_t a = CProcessParamValue::nearest(hostMode);
    const int32_t m = CProcessParamValue::nearest(mode);
    const int64_t n = m != 0 && a >= 0 ? 2 * (int64_t(m) - 1) : 2 * std::abs(int64_t(a));
    // Below 1X there is nothing to remove beyond every child.
    return n < 0 ? 0 : n > INT32_MAX ? INT32_MAX : int32_t(n);
}

int32_t CModResampler::wantedLength() const noexcept
{
    return chainLength(firstValue(modeParam, 1.0), firstValue(hostModeParam, 0.0));
}

void CModResampler::premakeChain(int32_t channels, double rate)
{
    resizeChain(chainLength(firstValue(mainThreadValues(modeParam, &modeChanged), 1.0),
                            firstValue(mainThreadValues(hostModeParam, &hostModeChanged), 0.0)));
    for (int32_t i = 0; i < children.getCount(); ++i) {
        CAudioProcessBase* child = children[i]->process;
        const double childRate = rate * std::ldexp(1.0, childRateShift(i));
        if (auto* processSwitch = dynamic_cast<CModProcessSwitch*>(child)) {
            processSwitch->premake();
            for (CAudioProcessBase* alternative : processSwitch->children)
                stockTerminal(alternative, channels, childRate);
        } else {
            stockTerminal(child, channels, childRate);
        }
    }
}

int32_t CModResampler::childRateShift(int32_t index) const noexcept
{
    // Upsampling, pair j (interpolator, then filter) raises the rate from 2^j to 2^(j+1) times
    // the base: its interpolator reads the lower rate, its filter the higher. Downsampling, the
    // pair nearest the far end comes first and both of its children read its higher rate.
    const int32_t pair = index / 2;
    if (isUpsampler)
        return pair + (index % 2);
    return children.getCount() / 2 - pair;
}

void CModResampler::stockTerminal(CAudioProcessBase* process, int32_t channels, double rate)
{
    auto* terminal = dynamic_cast<CAudioProcessTerminalBase*>(process);
    if (terminal == nullptr || channels <= 0)
        return;
    terminal->stockModules(channels);
    terminal->prepareFirstUpdate(rate);
}

void CModResampler::update()
{
    if (holdsChain != 0)
        return;
    const int32_t n = wantedLength();
    if (n != children.getCount() && sectionOwner != nullptr && sectionOwner->sectionHasRun != 0
        && !sectionOwner->isSectionTransitionRunning()) {
        sectionOwner->paramsChanged = 1;
        return;
    }
    const int32_t madeBefore = childCounter;
    const int32_t lengthBefore = children.getCount();
    resizeChain(n);
    childrenMadeByUpdates += childCounter - madeBefore;
    // The chain of a new section that settles unheard follows the factor in place: the section
    // settles again, or it would be heard as soon as its filters are in place, with the band
    // layouts and followers behind it just started at the new rate.
    if (children.getCount() != lengthBefore && sectionOwner != nullptr && sectionOwner->isSectionTransitionRunning())
        sectionOwner->noteSectionChangedInPlace();
}

void CModResampler::resizeChain(int32_t n)
{
    while (children.getCount() > n)
        removeChild(isUpsampler ? children.getCount() - 1 : 0);
    while (children.getCount() < n) {
        const int32_t c = children.getCount();
        bool made;
        if (isUpsampler) {
            made = insertChild(c, "modInterpInterp", stepDef, -1)
                   && insertChild(c + 1, "modFilter", c == 0 ? steepUpDef : softDef, -1);
        } else {
            made = insertChild(0, "modInterpDecim", stepDef, -1)
                   && insertChild(0, "modFilter", c == 0 ? steepDownDef : softDef, -1);
        }
        // A child that cannot be made would be asked for again and again.
        if (!made)
            break;
    }
}

} // namespace zel
