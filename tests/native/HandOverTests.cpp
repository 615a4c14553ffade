#include "util/HandOver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace
{
// Counts how its objects end, and on which thread.
struct Counted
{
    explicit Counted (int v, std::vector<int>* freedOn = nullptr) : value (v), freed (freedOn) {}
    ~Counted()
    {
        if (freed != nullptr)
            freed->push_back (value);
    }

    int value;
    std::vector<int>* freed;
};

// A lock that records how it is used and that a test can hold, as another thread would.
struct WatchedLock
{
    using ScopedLockType = juce::GenericScopedLock<WatchedLock>;
    using ScopedTryLockType = juce::GenericScopedTryLock<WatchedLock>;

    void enter() const noexcept { ++enters; held = true; }
    bool tryEnter() const noexcept
    {
        ++tryEnters;
        if (held)
            return false;
        held = true;
        return true;
    }
    void exit() const noexcept { held = false; }

    static inline int enters = 0;
    static inline int tryEnters = 0;
    static inline bool held = false;
};

int takeValue (qm::HandOver<Counted>& handOver)
{
    int taken = -1;
    handOver.take ([&] (Counted& c) { taken = c.value; });
    return taken;
}
} // namespace

// Offers and takes in turn: a block takes the last object offered before it, once, and nothing more
// until the next offer.
TEST (HandOver, EachBlockTakesTheLastOfferOnce)
{
    struct Step
    {
        std::vector<int> offers; // made before the block
        int taken;               // what the block takes, -1 for nothing
    };
    const Step steps[] { { {}, -1 }, { { 1 }, 1 }, { {}, -1 }, { { 2 }, 2 }, { { 3, 4 }, 4 }, { {}, -1 }, { { 5, 6, 7 }, 7 } };

    qm::HandOver<Counted> handOver;
    int block = 0;
    for (const auto& step : steps)
    {
        SCOPED_TRACE (testing::Message() << "block " << block++);
        for (int value : step.offers)
            handOver.offer (std::make_unique<Counted> (value));
        EXPECT_EQ (takeValue (handOver), step.taken);
    }
}

// What the audio thread took may be changed in place; the changed object is what the next offer frees.
TEST (HandOver, ATakenObjectIsFreedByTheNextOfferAfterTheLockIsLeft)
{
    std::vector<int> freed;
    qm::HandOver<Counted> handOver;
    handOver.offer (std::make_unique<Counted> (1, &freed));
    handOver.take ([] (Counted& c) { c.value = 10; });
    EXPECT_TRUE (freed.empty());

    handOver.offer (std::make_unique<Counted> (2, &freed));
    handOver.offer (std::make_unique<Counted> (3, &freed)); // 2 is dropped untaken
    EXPECT_EQ (freed, (std::vector<int> { 10, 2 }));
}

// The audio thread only ever tries the lock: while the message thread holds it, a take returns at once
// and takes nothing, and the object waits for the next block.
TEST (HandOver, TheAudioThreadNeverWaitsForTheLock)
{
    WatchedLock::enters = WatchedLock::tryEnters = 0;
    qm::HandOver<Counted, WatchedLock> handOver;
    handOver.offer (std::make_unique<Counted> (7));
    ASSERT_EQ (WatchedLock::enters, 1);

    int taken = -1;
    WatchedLock::held = true;
    EXPECT_FALSE (handOver.take ([&] (Counted& c) { taken = c.value; }));
    EXPECT_EQ (taken, -1);

    WatchedLock::held = false;
    EXPECT_TRUE (handOver.take ([&] (Counted& c) { taken = c.value; }));
    EXPECT_EQ (taken, 7);
    EXPECT_FALSE (WatchedLock::held);
    EXPECT_EQ (WatchedLock::enters, 1);
    EXPECT_EQ (WatchedLock::tryEnters, 2);
}

// A message thread offering as fast as it can beside an audio thread taking in a loop, until the audio
// thread has taken many: every take sees a whole object, values only grow, and no object is ever freed
// on the audio thread.
TEST (HandOver, NothingIsFreedOnTheAudioThreadUnderLoad)
{
    static thread_local bool onAudioThread = false;
    static std::atomic<int> freedOnAudioThread { 0 };
    struct Tracked
    {
        explicit Tracked (int v) : value (v) {}
        ~Tracked() { freedOnAudioThread += onAudioThread ? 1 : 0; }
        int value;
    };

    freedOnAudioThread = 0;
    qm::HandOver<Tracked> handOver;
    constexpr int offers = 20000, manyTakes = 200;
    std::atomic<bool> done { false };
    std::atomic<int> takes { 0 };
    int last = -1;
    bool inOrder = true;

    std::thread audio ([&]
    {
        onAudioThread = true;
        while (! done.load())
            if (handOver.take ([&] (Tracked& t) { inOrder = inOrder && t.value > last; last = t.value; }))
                ++takes;
    });
    for (int i = 0; i < offers || takes.load() < manyTakes; ++i)
        handOver.offer (std::make_unique<Tracked> (i));
    done = true;
    audio.join();

    EXPECT_TRUE (inOrder);
    EXPECT_GE (takes.load(), manyTakes);
    EXPECT_EQ (freedOnAudioThread.load(), 0);
}
