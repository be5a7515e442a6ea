#include "UI/CWindowSharedData.h"

#include "Core/Application/CAppGlobals.h"
#include "Other/CImageLayer.h"
#include "Platform/CMonotonicClock.h"
#include "UI/CImageDrawJob.h"
#include "UI/CLinearBitmap.h"

namespace zel {

CWindowSharedData::~CWindowSharedData()
{
    for (CImageDrawJob* chunk : imageDrawJobChunks)
        delete[] chunk;
}

CError* CWindowSharedData::initChilds()
{
    if (CError* e = CObject::initChilds())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    updateUITime();
    return nullptr;
}

double CWindowSharedData::getTimeSinceStart() noexcept
{
    const uint64_t now = CMonotonicClock::nanoseconds();
    const uint64_t start = CAppGlobals::getStartTime();
    return now > start ? double(now - start) * 1e-9 : 0.0;
}

CView* CWindowSharedData::findViewAtCursor(CObject*, uint8_t, uint8_t)
{
    return nullptr;
}

CError* CWindowSharedData::updateTopHover(CView*)
{
    return nullptr;
}

CImageDrawJob* CWindowSharedData::takeImageDrawJob()
{
    CImageDrawJob* job = nullptr;
    if (!freeImageDrawJobs.isEmpty()) {
        job = freeImageDrawJobs[freeImageDrawJobs.getCount() - 1];
        freeImageDrawJobs.setCount(freeImageDrawJobs.getCount() - 1);
    } else {
        if (lastChunkUsed == imageDrawJobChunk) {
            imageDrawJobChunks.add(new CImageDrawJob[imageDrawJobChunk]);
            lastChunkUsed = 0;
        }
        job = &imageDrawJobChunks[imageDrawJobChunks.getCount() - 1][lastChunkUsed++];
    }
    *job = CImageDrawJob{};
    usedImageDrawJobs.add(job);
    return job;
}

void CWindowSharedData::addPrepareJob(CImageDrawJob* job, CImageLayer* layer, const CColor* color,
                                      bool ignoreColorOpacity, double opacity, double scale)
{
    if (job == nullptr)
        return;
    job->layer = layer;
    job->scale = scale;
    job->source = CLayerPaintSource{};
    if (layer == nullptr || color == nullptr)
        return;
    CImageLayer* scaled = layer->getScaled(scale);
    if (scaled == nullptr)
        return;
    CLinearBitmap::prepareLayerSource(job->source, *scaled, *color, ignoreColorOpacity, opacity);
}

void CWindowSharedData::recycleImageDrawJobs()
{
    for (CImageDrawJob* job : usedImageDrawJobs)
        freeImageDrawJobs.add(job);
    usedImageDrawJobs.clear();
}

} // namespace zel
