/*
 * Thins a host's queue of parameter changes into a caller's fixed array, keeping the queue's order
 * and passing over points that cannot be read.
 */
#include "Audio/VST/CVST3ParamQueueReader.h"

#include <algorithm>

namespace zel {

using namespace Steinberg;
using namespace Steinberg::Vst;

int32_t CVST3ParamQueueReader::read(IParamValueQueue* queue, int32_t frameCount, CPoint* points) noexcept
{
    if (queue == nullptr)
        return 0;
    const int32 n = queue->getPointCount();
    if (n <= 0)
        return 0;
    // With n = 100, m is 32: the loop takes 0, 3, 6 up to 93, then the last point, 99. With n up
    // to 32, each index is taken once.
    const int32 m = std::min<int32>(n, kMaxPoints);
    int32_t count = 0;
    auto take = [&](int32 index) {
        int32 offset = 0;
        ParamValue value = 0;
        if (queue->getPoint(index, offset, value) != kResultOk)
            return;
        points[count++] = {frameCount > 0 ? std::max<int32>(offset, 0) : 0, value};
    };
    // 64-bit product: n may be any count the host gives.
    for (int32 j = 0; j + 1 < m; ++j)
        take(static_cast<int32>(static_cast<int64_t>(j) * n / m));
    take(n - 1);
    return count;
}

} // namespace zel
