#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

// Reading numbers and truth values out of parsed JSON from the page or from saved state.
// Numbers are read wide and brought into range before they are narrowed, so an out-of-range value is
// clamped and never wraps. A fraction is truncated toward zero. Null, a missing value, text, arrays and
// objects read as 0 or false.
namespace qm::json
{
inline std::int64_t toInt64 (const juce::var& v) noexcept
{
    if (v.isInt())
        return static_cast<int> (v);
    if (v.isInt64())
        return static_cast<juce::int64> (v);
    if (v.isBool())
        return static_cast<bool> (v) ? 1 : 0;
    if (v.isDouble())
    {
        const double d = static_cast<double> (v);
        if (std::isnan (d))
            return 0;
        if (d >= 9223372036854775807.0)
            return std::numeric_limits<std::int64_t>::max();
        if (d <= -9223372036854775808.0)
            return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t> (d);
    }
    return 0;
}

inline std::int32_t toInt32 (const juce::var& v) noexcept
{
    return static_cast<std::int32_t> (std::clamp<std::int64_t> (toInt64 (v),
                                                                std::numeric_limits<std::int32_t>::min(),
                                                                std::numeric_limits<std::int32_t>::max()));
}

// A JSON number as a double; false when the value is no number (null, text, objects, arrays, bools).
inline bool asNumber (const juce::var& v, double& out) noexcept
{
    if (v.isInt() || v.isInt64() || v.isDouble())
    {
        out = static_cast<double> (v);
        return ! std::isnan (out);
    }
    return false;
}

inline double toDouble (const juce::var& v) noexcept
{
    if (v.isBool())
        return static_cast<bool> (v) ? 1.0 : 0.0;
    double d = 0.0;
    return asNumber (v, d) ? d : 0.0;
}

inline bool isTrue (const juce::var& v) noexcept
{
    if (v.isBool())
        return static_cast<bool> (v);
    double d = 0.0;
    return asNumber (v, d) && d != 0.0;
}
} // namespace qm::json
