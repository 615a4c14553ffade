#pragma once

#include <juce_core/juce_core.h>

#include <cmath>
#include <limits>

// Reading the arguments of a native function call: the page's values arrive as an array of
// variants; an argument beyond the end of the array counts as missing.
namespace nativeArgs
{
using Arguments = juce::Array<juce::var>;

inline bool has (const Arguments& args, int index) { return index < args.size(); }

inline bool toBool (const Arguments& args, int index, bool missing = false)
{
    return has (args, index) ? static_cast<bool> (args.getReference (index)) : missing;
}

inline double toDouble (const Arguments& args, int index, double missing = 0.0)
{
    return has (args, index) ? static_cast<double> (args.getReference (index)) : missing;
}

// The argument as a whole number, its fraction dropped. Values beyond the int range stay beyond
// every range a caller checks (they become the nearest int limit), never wrap into it.
inline int toInt (const Arguments& args, int index, int missing)
{
    if (! has (args, index))
        return missing;

    const auto& value = args.getReference (index);

    if (value.isInt() || value.isBool())
        return static_cast<int> (value);

    const double number = value.isInt64() ? (double) static_cast<juce::int64> (value) : static_cast<double> (value);

    if (std::isnan (number))
        return 0;

    constexpr double low = std::numeric_limits<int>::min(), high = std::numeric_limits<int>::max();
    return static_cast<int> (std::trunc (juce::jlimit (low, high, number)));
}

inline juce::String toText (const Arguments& args, int index)
{
    return has (args, index) ? args.getReference (index).toString() : juce::String();
}
} // namespace nativeArgs
