#include "SongPlayer.h"

namespace qm
{

namespace
{
bool endsBefore (const SongPlayer::Active& a, double end) noexcept { return a.end < end; }
bool endsAfter (double end, const SongPlayer::Active& a) noexcept { return end < a.end; }
} // namespace

SongPlayer::SongPlayer()
{
    active.reserve (maxSounding);
}

void SongPlayer::endOne (int ch, int note) noexcept
{
    const double end = soundingEnd[ch - 1][note];
    auto it = std::lower_bound (active.begin() + (std::ptrdiff_t) head, active.end(), end, endsBefore);

    for (; it != active.end() && it->end == end; ++it)
        if (it->ch == ch && it->note == note)
        {
            it->ch = 0;
            ++dead;
            break;
        }

    markSilent (ch, note);
}

void SongPlayer::insert (const Active& entry) noexcept
{
    if (active.size() == active.capacity())
        compact();

    const auto at = std::upper_bound (active.begin() + (std::ptrdiff_t) head, active.end(), entry.end, endsAfter);
    active.insert (at, entry);
    sounding[entry.ch - 1][entry.note] = true;
    soundingEnd[entry.ch - 1][entry.note] = entry.end;
}

void SongPlayer::compact() noexcept
{
    if (head > 0)
        active.erase (active.begin(), active.begin() + (std::ptrdiff_t) head);

    if (dead > 0)
        active.erase (std::remove_if (active.begin(), active.end(), [] (const Active& a) { return a.ch == 0; }),
                      active.end());

    head = 0;
    dead = 0;
}

} // namespace qm
