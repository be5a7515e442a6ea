#include "Audio/CAudioEnv.h"
#include "Audio/CAudioInterfaceBase.h"
#include "Audio/CAudioLink.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioProcessBase.h"
#include "Audio/CAudioVizCollector.h"
#include "Audio/CAudioWrapper.h"
#include "Audio/CAudioWrapperSetup.h"

namespace zel {

double CAudioWrapper::getSampleRate()
{
    env->lock.lock();
    const double rate = env->sampleRate;
    env->lock.unlock();
    return rate;
}

void CAudioWrapper::setSampleRate(double rate)
{
    env->lock.lock();
    if (env->sampleRate == rate) {
        env->lock.unlock();
        return;
    }
    env->sampleRate = rate;
    env->lock.unlock();
    channelConfigChanged.store(true, std::memory_order_release);
    interfaceBase->sendSampleRate(-1);
}

void CAudioWrapper::applySampleRate()
{
    if (!channelConfigChanged.exchange(false, std::memory_order_acq_rel))
        return;
    interfaceBase->sendIOChannelCounts(-1);
    env->lock.lock();
    const double rate = env->sampleRate;
    const int32_t channels = inputChannelCount;
    env->lock.unlock();
    CAudioChannelDesc descs[CAudioPortFormat::kMaxSlots];
    const int32_t count = channels < CAudioPortFormat::kMaxSlots ? channels : CAudioPortFormat::kMaxSlots;
    for (int32_t ch = 0; ch < count; ++ch)
        descs[ch] = CAudioChannelDesc{ch, 0, 0};
    CAudioPortFormat::assign(inputLink, descs, count, rate);
}

void CAudioWrapper::setOffline(bool isOffline)
{
    if (offline.exchange(isOffline, std::memory_order_acq_rel) == isOffline)
        return;
    hostOfflineParam->setValue(0, getSender(), nullptr, isOffline ? 1.0 : 0.0);
    updateOversampling(isOffline);
}

void CAudioWrapper::updateOversampling(bool isOffline)
{
    // Offline levels come from application data; until they are read on the main thread the
    // real-time choice stands.
    const int32_t mode = isOffline ? oversamplingMode.load(std::memory_order_relaxed) : autoOversamplingRtMode - 1;
    if (oversamplingMode.exchange(mode, std::memory_order_acq_rel) != mode)
        hostOversamplingModeParam->setValue(0, getSender(), nullptr, double(mode));
}

void CAudioWrapper::setTempo(double) {}

void CAudioWrapper::setRecording(bool) {}

void CAudioWrapper::setTrackName(const CString&) {}

void CAudioWrapper::onLatencyChanged()
{
    latency.onLatencyChanged();
}

void CAudioWrapper::ackLatency()
{
    latency.ack();
}

void CAudioWrapper::startProcessing()
{
    env->lock.lock();
    if (env->active != 0) {
        env->lock.unlock();
        return;
    }
    env->active = 1;
    env->lock.unlock();
    runSilentSample();
}

void CAudioWrapper::stopProcessing()
{
    env->lock.lock();
    if (env->active == 0) {
        env->lock.unlock();
        return;
    }
    env->active = 0;
    env->lock.unlock();
    runSilentSample();
    modMain->reset();
    modOutput->reset();
    vizCollector->reset();
}

} // namespace zel
