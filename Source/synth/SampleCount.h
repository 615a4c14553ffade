#pragma once

#include <algorithm>
#include <cstdint>

namespace qm::detail
{
// The one rounding rule for turning seconds into samples: the single-precision
// product with the sample rate, truncated, and never less than one sample.
inline std::int32_t sampleCount (float seconds, float sampleRate) noexcept
{
    return std::max<std::int32_t> (1, static_cast<std::int32_t> (seconds * sampleRate));
}
} // namespace qm::detail
