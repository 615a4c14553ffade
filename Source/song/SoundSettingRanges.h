#pragma once

#include <algorithm>

// The ranges of a part's built-in sound settings, as the song keeps them and the synthesizer plays them.
namespace qm
{
struct SettingRange
{
    float lowest;
    float highest;

    constexpr float clamp (float value) const noexcept { return std::clamp (value, lowest, highest); }
};

inline constexpr SettingRange levelRange { 0.0f, 2.0f };         // loudness
inline constexpr SettingRange brightnessRange { 0.25f, 4.0f };   // filter cutoff multiplier
inline constexpr SettingRange releaseScaleRange { 0.25f, 4.0f }; // release-time multiplier
} // namespace qm
