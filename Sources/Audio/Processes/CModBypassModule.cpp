#include "Audio/Processes/CModBypassModule.h"

#include "Audio/CAudioBlockPool.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioProcessTerminalBase.h"

namespace zel {

namespace {

double* channelData(CAudioChannel* const* entry) noexcept
{
    return entry != nullptr && *entry != nullptr ? (*entry)->data : nullptr;
}

} // namespace

void CModBypassModule::registerParams()
{
    for (int32_t i = 0; i < paramCount; ++i)
        bindParam(i, params[i]);
}

void CModBypassModule::init()
{
    noise.setKey(placementKey());
}

bool CModBypassModule::isGroupSoloed(const CAudioParamStorage* block, int32_t g) noexcept
{
    if (block == nullptr || !block->isFormatValid() || g < 0 || g >= block->getGroupCount()
        || block->getElementCount(g) < 1)
        return false;
    const double* values = block->getValues(g);
    return values != nullptr && values[0] >= 0.5;
}

bool CModBypassModule::isAnyGroupSoloed(const CAudioParamStorage* block) noexcept
{
    if (block == nullptr || !block->isFormatValid())
        return false;
    for (int32_t g = 0; g < block->getGroupCount(); ++g)
        if (isGroupSoloed(block, g))
            return true;
    return false;
}

void CModBypassModule::update()
{
    if (isFullUpdate)
        terminal->findInputChannels(&altChannel, &inputs[0], 1, kAltPort);

    const double* enable = findValues(params[paramEnable].block());
    if (enable == nullptr) {
        isMainPassed = true;
    } else {
        isMainPassed = *enable < 0.5;
        if (*enable >= 0.5 && altChannel == nullptr) {
            isSilenced = true;
            return;
        }
    }

    const CAudioParamStorage* solo = params[paramGroupSolo].block();
    const bool anySolo = isAnyGroupSoloed(solo);
    const bool ownSolo = groupIndex <= uint32_t(INT32_MAX) && isGroupSoloed(solo, int32_t(groupIndex));
    isSilenced = anySolo && !ownSolo;
    if (isSilenced)
        isMainPassed = false;
}

void CModBypassModule::process()
{
    if (inputCount < 1)
        return; // a whole-terminal module of an input without channels has nothing to write
    double* pass = nullptr;
    if (isMainPassed)
        pass = inputData(0);
    else if (!isSilenced)
        pass = channelData(altChannel);
    if (pass != nullptr) {
        addSharedBlockRef(pass);
        outputs[0].data = pass;
        return;
    }
    // Silence; also when the alternative is asked for but there is none to pass (an enable
    // value that is not a number, or an entry without a block this time).
    double* out = blockPool->allocRun(int32_t(frameCount * sizeof(double)));
    // Outside an instance the draws run on from the last run's.
    if (int64_t at = 0; soundFrame(at))
        noise.seek(0, at);
    noise.fill(out, int32_t(frameCount));
    outputs[0].data = out;
}

} // namespace zel
