/*
 * Records each call of position, on or off, channel, note and velocity as an Emitted value, in
 * call order, so tests can compare them with lists built by on and off. operator<< prints a
 * mismatch readably, and take hands the list over and leaves the recorder empty.
 */
#pragma once

#include <ostream>
#include <vector>

// An emitter for tests: remembers every note handed to it, in order.
struct Emitted
{
    int pos = 0;
    bool on = false;
    int ch = 0;
    int note = 0;
    int vel = 0;

    bool operator== (const Emitted&) const = default;
};

inline std::ostream& operator<< (std::ostream& os, const Emitted& e)
{
    return os << "{" << e.pos << (e.on ? " on " : " off ") << e.ch << ":" << e.note << " v" << e.vel << "}";
}

struct NoteRecorder
{
    std::vector<Emitted> notes;

    void operator() (int pos, bool on, int ch, int note, int vel) { notes.push_back ({ pos, on, ch, note, vel }); }

    std::vector<Emitted> take() { auto out = std::move (notes); notes.clear(); return out; }
};

inline Emitted on (int pos, int ch, int note, int vel) { return { pos, true, ch, note, vel }; }
inline Emitted off (int pos, int ch, int note) { return { pos, false, ch, note, 0 }; }
