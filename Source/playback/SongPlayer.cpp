#include "SongPlayer.h"

namespace qm
{

SongPlayer::Caps SongPlayer::capsFor (int n) noexcept
{
    (void) n;
    return { maxStartsPerBlock, maxNotesSeenPerBlock, maxPassesPerBlock };
}

} // namespace qm
