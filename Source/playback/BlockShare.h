#pragma once

#include <algorithm>

namespace qm
{
// How much of something one block of n samples may take: an allowance for any block plus a share per
// sample, up to a ceiling, so that the worst block costs in proportion to its length (and to its
// real-time budget).
struct BlockShare
{
    int allowance;
    int perSample;
    int ceiling;

    constexpr int of (int n) const noexcept
    {
        return (int) std::min<long long> (ceiling, allowance + (long long) perSample * std::max (n, 0));
    }
};
} // namespace qm
