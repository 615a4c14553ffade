#pragma once

#include "util/TouchPages.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace qm
{

// The song notes now sounding, at most one per channel and note, taken out in the order of their end
// ticks; notes with equal ends come out in the order they were added. A binary heap whose entries know
// their channel and note, with each channel and note's place in the heap kept beside it: taking the
// earliest note, ending a given note and adding one each cost O(log n), n at most 2,048, in storage
// reserved when the list is built, so nothing here allocates while the audio thread plays.
class SoundingNotes
{
public:
    struct Note
    {
        double end = 0.0;          // absolute tick at which the note ends
        std::int32_t ch = 0;       // 1..16
        std::int32_t note = 0;     // 0..127
        std::uint64_t order = 0;   // when it was added: breaks ties between equal ends
    };

    static constexpr std::size_t maxNotes = 16 * 128;

    SoundingNotes()
    {
        heap.reserve (maxNotes);
        forgetPlaces();
    }

    bool empty() const noexcept { return heap.empty(); }
    std::size_t size() const noexcept { return heap.size(); }
    std::size_t capacity() const noexcept { return heap.capacity(); }
    const Note* data() const noexcept { return heap.data(); }

    bool contains (int ch, int note) const noexcept { return placeOf (ch, note) >= 0; }

    // The note that ends first; the list must not be empty.
    const Note& earliest() const noexcept { return heap.front(); }

    Note takeEarliest() noexcept
    {
        const Note first = heap.front();
        removeAt (0);
        return first;
    }

    // Ends the channel's note if it sounds.
    void remove (int ch, int note) noexcept
    {
        const int at = placeOf (ch, note);
        if (at >= 0)
            removeAt ((std::size_t) at);
    }

    // Adds a note that does not sound yet (channel 1..16, note 0..127).
    void add (double end, int ch, int note) noexcept
    {
        heap.push_back ({ end, ch, note, ++added });
        placeOf (ch, note) = (std::int16_t) (heap.size() - 1);
        siftUp (heap.size() - 1);
    }

    // Before the audio thread plays: writes every page the list may write (see qm::touchPages), so
    // that a block meets none the system has still to map or copy. The notes stay as they are.
    void touchPages() noexcept
    {
        qm::touchPages (heap.data(), heap.capacity() * sizeof (Note));
        qm::touchPages (places, sizeof (places));
    }

    // Hands every note to `visit` in the order they would be taken out, and empties the list.
    template <typename Visit>
    void takeAll (Visit&& visit)
    {
        std::sort (heap.begin(), heap.end(), before);
        for (const auto& n : heap)
            visit (n);
        heap.clear();
        forgetPlaces();
    }

private:
    static bool before (const Note& a, const Note& b) noexcept
    {
        return a.end < b.end || (a.end == b.end && a.order < b.order);
    }

    std::int16_t& placeOf (int ch, int note) noexcept { return places[ch - 1][note]; }
    std::int16_t placeOf (int ch, int note) const noexcept { return places[ch - 1][note]; }

    void forgetPlaces() noexcept
    {
        for (auto& channel : places)
            for (auto& place : channel)
                place = -1;
    }

    void put (std::size_t at, const Note& n) noexcept
    {
        heap[at] = n;
        placeOf (n.ch, n.note) = (std::int16_t) at;
    }

    void removeAt (std::size_t at) noexcept
    {
        placeOf (heap[at].ch, heap[at].note) = -1;
        const Note last = heap.back();
        heap.pop_back();
        if (at == heap.size())
            return;

        put (at, last);
        if (at > 0 && before (last, heap[(at - 1) / 2]))
            siftUp (at);
        else
            siftDown (at);
    }

    void siftUp (std::size_t at) noexcept
    {
        const Note n = heap[at];
        while (at > 0)
        {
            const std::size_t parent = (at - 1) / 2;
            if (! before (n, heap[parent]))
                break;
            put (at, heap[parent]);
            at = parent;
        }
        put (at, n);
    }

    void siftDown (std::size_t at) noexcept
    {
        const Note n = heap[at];
        const std::size_t count = heap.size();
        for (;;)
        {
            std::size_t child = 2 * at + 1;
            if (child >= count)
                break;
            if (child + 1 < count && before (heap[child + 1], heap[child]))
                ++child;
            if (! before (heap[child], n))
                break;
            put (at, heap[child]);
            at = child;
        }
        put (at, n);
    }

    std::vector<Note> heap;
    std::int16_t places[16][128];   // each channel and note's index in the heap, -1 while silent
    std::uint64_t added = 0;
};

} // namespace qm
