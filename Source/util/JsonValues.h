#pragma once

#include <juce_core/juce_core.h>
#include <simdjson.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

// Reading numbers and truth values out of parsed JSON from the page or from saved state, either as
// framework variants or straight from the reader's elements (JsonReader.h); both read alike.
// Numbers are read wide and brought into range before they are narrowed, so an out-of-range value is
// clamped and never wraps. A fraction is truncated toward zero. Null, a missing value, text, arrays and
// objects read as 0 or false.
namespace qm::json
{
inline std::int64_t saturatedInt64 (double d) noexcept
{
    if (std::isnan (d))
        return 0;
    if (d >= 9223372036854775807.0)
        return std::numeric_limits<std::int64_t>::max();
    if (d <= -9223372036854775808.0)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t> (d);
}

inline std::int32_t clampedInt32 (std::int64_t n) noexcept
{
    return static_cast<std::int32_t> (std::clamp<std::int64_t> (n, std::numeric_limits<std::int32_t>::min(),
                                                                std::numeric_limits<std::int32_t>::max()));
}

inline std::int64_t toInt64 (const juce::var& v) noexcept
{
    if (v.isInt())
        return static_cast<int> (v);
    if (v.isInt64())
        return static_cast<juce::int64> (v);
    if (v.isBool())
        return static_cast<bool> (v) ? 1 : 0;
    if (v.isDouble())
        return saturatedInt64 (static_cast<double> (v));
    return 0;
}

inline std::int32_t toInt32 (const juce::var& v) noexcept
{
    return clampedInt32 (toInt64 (v));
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

//==============================================================================
// The same readings of a reader's element; a missing element (no such key) reads as null.
using Element = std::optional<simdjson::dom::element>;

inline std::int64_t toInt64 (const Element& v) noexcept
{
    using Type = simdjson::dom::element_type;
    if (! v)
        return 0;
    switch (v->type())
    {
        case Type::INT64: return v->get_int64().value_unsafe();
        case Type::UINT64: return std::numeric_limits<std::int64_t>::max(); // only values above the int64 range
        case Type::DOUBLE: return saturatedInt64 (v->get_double().value_unsafe());
        case Type::BOOL: return v->get_bool().value_unsafe() ? 1 : 0;
        default: return 0;
    }
}

inline std::int32_t toInt32 (const Element& v) noexcept
{
    return clampedInt32 (toInt64 (v));
}

inline bool asNumber (const Element& v, double& out) noexcept
{
    if (! v || ! v->is_number())
        return false;
    out = v->get_double().value_unsafe();
    return true;
}

inline double toDouble (const Element& v) noexcept
{
    if (v && v->is_bool())
        return v->get_bool().value_unsafe() ? 1.0 : 0.0;
    double d = 0.0;
    return asNumber (v, d) ? d : 0.0;
}

inline bool isTrue (const Element& v) noexcept
{
    if (v && v->is_bool())
        return v->get_bool().value_unsafe();
    double d = 0.0;
    return asNumber (v, d) && d != 0.0;
}
} // namespace qm::json
