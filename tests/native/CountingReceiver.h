#pragma once

#include <map>
#include <utility>

// A receiver of MIDI that counts what sounds per channel and note, as a host's instrument would: a
// note-off ends one note-on, controller 123 ends every note of its channel. Takes any message with
// `status` and `data1`.
struct CountingReceiver
{
    std::map<std::pair<int, int>, int> sounding;
    long received = 0;

    template <typename Message>
    void take (const Message& m)
    {
        ++received;
        const int ch = m.status & 0x0F;
        if ((m.status & 0xF0) == 0x90)
            ++sounding[{ ch, m.data1 }];
        else if ((m.status & 0xF0) == 0x80 && sounding[{ ch, m.data1 }] > 0)
            --sounding[{ ch, m.data1 }];
        else if ((m.status & 0xF0) == 0xB0 && m.data1 == 123)
            for (auto& [key, count] : sounding)
                if (key.first == ch)
                    count = 0;
    }

    int stillSounding() const
    {
        int count = 0;
        for (const auto& [key, n] : sounding)
            count += n;
        return count;
    }
};
