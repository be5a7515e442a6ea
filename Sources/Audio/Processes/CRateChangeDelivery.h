#pragma once

#include <cstdint>

namespace zel {

class CAudioProcessBase;

// Hands one channel's output block of a rate-changing process to every output link, one
// reference a link; with no link the block is released at once. `code` is the channel's code
// (output port 0, so its key).
void deliverRateChangeBlock(CAudioProcessBase* process, int32_t code, double* block, uint32_t frames) noexcept;

} // namespace zel
