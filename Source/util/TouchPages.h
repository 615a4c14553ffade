#pragma once

#include <cstddef>

namespace qm
{
// Writes one byte of every page of [data, data + bytes) back as it was. The system hands a process a
// page on its first write, and after the process forks (a host starting a helper program, the
// framework asking a desktop setting) it copies each page again on the next write: a page fault each
// time, some microseconds, far more on a virtual machine. Storage that the audio thread fills during
// a block is touched this way before playback starts, so that a dense first block does not pay for
// every page it reaches. The contents stay as they are; nothing else may use the storage meanwhile.
inline void touchPages (void* data, std::size_t bytes) noexcept
{
    // Pages are at least this long; a shorter step only touches some pages twice.
    constexpr std::size_t pageBytes = 4096;

    auto* const bytesOf = static_cast<volatile unsigned char*> (data);
    for (std::size_t at = 0; at < bytes; at += pageBytes)
        bytesOf[at] = bytesOf[at];
    if (bytes > 0)
        bytesOf[bytes - 1] = bytesOf[bytes - 1];
}
} // namespace qm
