// The preview synthesizer's building blocks on their own: the state-variable filter, the send
// high-pass, the exponential segment, the oscillator's phase, the compressor and the look-ahead
// limiter.

#include "synth/ExpSegment.h"
#include "synth/SynthDynamics.h"
#include "synth/SynthFilter.h"
#include "synth/SynthOscillator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;

// A fixed, varied input: two tones, a step and silence.
std::vector<float> testSignal (int n, float rate)
{
    std::vector<float> x (std::size_t (n), 0.0f);
    for (int i = 0; i < n; ++i)
    {
        const double t = double (i) / rate;
        // The signal's level is chosen by position in four quarters: for n = 2000, samples 0 to
        // 999 are at 1.6, 1000 to 1499 are at 0.05, and 1500 to 1999 are silent. This gives each
        // unit an overdriven stretch, a quiet tail and a decay into silence.
        const double loud = i < n / 2 ? 1.6 : i < 3 * n / 4 ? 0.05 : 0.0;
        // The two sines' weights add up to 1, so the signal's peak is at most the level factor: up
        // to 1.6 in the loud half.
        x[std::size_t (i)] = float (loud * (0.7 * std::sin (2 * pi * 110 * t) + 0.3 * std::sin (2 * pi * 1234 * t)));
    }
    return x;
}

TEST (StateVariableFilter, FollowsTheTrapezoidalFormulaWithItsCutoffClamped)
{
    struct Case
    {
        float cutoffHz, damping, rate, runsAtHz;
    };
    // The last field is the cutoff the filter should really run at. Cutoffs are held to at least
    // 20 Hz and at most 0.45 of the rate: 28000 at 44100 becomes 19845, and 3700 at 8000 becomes
    // 3600. Damping, even 10, is used as given.
    const Case cases[] = {
        { 1000, 1.0f, 48000, 1000 },      { 28000, 0.5f, 44100, 19845 }, { 5, 1.4f, 48000, 20 },
        { 19.99f, 1.0f, 8000, 20 },       { 3600, 0.8928571f, 8000, 3600 }, { 3700, 10.0f, 8000, 3600 },
    };
    for (const auto& c : cases)
    {
        qm::detail::StateVariableFilter filter;
        filter.setCutoff (c.cutoffHz, c.damping, c.rate);

        // The reference is computed in float, step for step in the same order, because ASSERT_EQ
        // below demands bit-exact agreement with the filter.
        const float g = std::tan (3.14159265f * c.runsAtHz / c.rate);
        const float a1 = 1.0f / (1.0f + g * (g + c.damping)), a2 = g * a1, a3 = g * a2;
        float ic1 = 0, ic2 = 0;
        for (const float x : testSignal (2000, c.rate))
        {
            const float d = x - ic2;
            const float bp = a1 * ic1 + a2 * d;
            const float lp = ic2 + a2 * ic1 + a3 * d;
            // Each integrator's state moves to twice its new output minus its old state, which is
            // the trapezoidal update.
            ic1 = 2 * bp - ic1;
            ic2 = 2 * lp - ic2;
            const auto out = filter.process (x);
            ASSERT_EQ (out.lowPass, lp) << c.cutoffHz << " Hz at " << c.rate;
            ASSERT_EQ (out.bandPass, bp) << c.cutoffHz << " Hz at " << c.rate;
            // The high-pass output is what remains of the input after the damped band-pass and the
            // low-pass are taken away.
            ASSERT_EQ (out.highPass, x - c.damping * bp - lp) << c.cutoffHz << " Hz at " << c.rate;
        }
    }
}

TEST (StateVariableFilter, ANewCutoffKeepsWhatTheIntegratorsHold)
{
    qm::detail::StateVariableFilter moved, fresh;
    moved.setCutoff (500, 1, 48000);
    for (int i = 0; i < 10; ++i)
        moved.process (1.0f);
    moved.setCutoff (2000, 1, 48000);
    fresh.setCutoff (2000, 1, 48000);
    // A fresh filter fed 0 gives 0. The moved filter still holds the charge from ten samples of 1,
    // so any difference shows that setCutoff did not clear the integrators.
    EXPECT_NE (moved.process (0.0f).lowPass, fresh.process (0.0f).lowPass);
}

TEST (OnePoleHighPass, FollowsItsFormulaAndLetsNoSteadyLevelThrough)
{
    for (const float rate : { 8000.0f, 48000.0f })
    {
        qm::detail::OnePoleHighPass filter;
        filter.prepare (300, rate);
        // The reference high-pass is y[n] = c·(y[n-1] + x[n] - x[n-1]), where c =
        // exp(-2π·300/rate), which is about 0.9615 at 48000.
        const float c = std::exp (-2.0f * 3.14159265f * 300.0f / rate);
        float y = 0, previous = 0;
        for (const float x : testSignal (4000, rate))
        {
            y = c * (y + x - previous);
            previous = x;
            ASSERT_EQ (filter.process (x), y) << rate;
        }
        // Preparing again is expected to start the filter over, so only the step to 0.5 is
        // measured.
        filter.prepare (300, rate);
        // The variable starts at 1 so that the check fails unless the loop actually ran. After a
        // second, a step decays by c to the power of the rate, which is far below 1e-6.
        float out = 1;
        for (int i = 0; i < int (rate); ++i)
            out = filter.process (0.5f);
        EXPECT_LT (std::abs (out), 1e-6f) << "a steady level dies away at " << rate;
    }
}

TEST (ExpSegment, ReachesItsTargetInTheGivenStepsAndThenHolds)
{
    struct Case
    {
        float from, to;
        std::int32_t samples;
    };
    // The cases cover a rise, a fall, a single-step move, a long move and a flat move from 1700 to
    // 1700.
    const Case cases[] = { { 0.0001f, 1.0f, 48 }, { 1.0f, 0.0001f, 480 }, { 0.5f, 0.0002f, 1 }, { 190, 44, 6720 }, { 1700, 1700, 480 } };
    for (const auto& c : cases)
    {
        qm::detail::ExpSegment s { c.from };
        s.moveTo (c.to, c.samples);
        EXPECT_EQ (s.left, c.samples);
        for (int i = 0; i < c.samples; ++i)
        {
            ASSERT_GT (s.left, 0);
            s.step();
        }
        EXPECT_EQ (s.left, 0);
        // The tolerance is 0.2% of the target, because the level is reached by repeated
        // multiplication, and float error builds up over as many as 6720 steps.
        EXPECT_NEAR (s.level, c.to, c.to * 2e-3f) << c.from << " to " << c.to;
        const float reached = s.level;
        s.step();
        EXPECT_EQ (s.level, reached) << "a finished segment holds its level";
    }
}

TEST (ExpSegment, AStageStartsFromNoLowerThanItsFloor)
{
    qm::detail::ExpSegment env { 0.0f };
    qm::detail::startStage (env, qm::detail::envFloor, 100);
    EXPECT_EQ (env.level, qm::detail::envStartMin);
    // The level is raised to envStartMin even though the target is envFloor. The multiplier is
    // therefore the hundredth root of their ratio.
    EXPECT_FLOAT_EQ (env.mul, std::pow (2.0f, 1.0f / 100.0f)) << "from 0.00005 to 0.0001 is one doubling";
}

TEST (OscillatorPhase, IncrementsAreClampedAndThePhaseWraps)
{
    struct Case
    {
        float hz, rate, dt;
    };
    // The increment is hz/rate, held between 0 and 0.49. At 3920/8000 the ratio is exactly that
    // ceiling, and -30 Hz gives 0.
    const Case cases[] = { { 440, 48000, 440.0f / 48000 }, { -30, 48000, 0 }, { 30000, 48000, 0.49f }, { 3920, 8000, 0.49f } };
    for (const auto& c : cases)
        EXPECT_EQ (qm::detail::phaseIncrement (c.hz, c.rate), c.dt) << c.hz << " Hz at " << c.rate;

    float phase = 0.75f;
    qm::detail::advancePhase (phase, 0.25f);
    // 0.75 + 0.25 reaches exactly 1 and wraps to 0.
    EXPECT_EQ (phase, 0.0f);
    phase = 0.9f;
    // The sample is taken at the phase before it advances: 4·|0.9-0.5|-1 = 0.6. The phase then
    // moves on to 1.1 and wraps to 0.1.
    EXPECT_EQ (qm::detail::oscStep (qm::Wave::Triangle, phase, 0.2f), 4.0f * std::abs (0.9f - 0.5f) - 1.0f);
    EXPECT_FLOAT_EQ (phase, 0.1f);
}

TEST (Compressor, FollowsItsFormulaAboveAndBelowTheThreshold)
{
    // Threshold 0.125, ratio 3:1, make-up 1.4; envelope 10 ms up, 200 ms down.
    for (const float rate : { 8000.0f, 44100.0f, 96000.0f })
    {
        qm::detail::Compressor compressor;
        compressor.prepare (rate);
        // The envelope follower rises with a coefficient for 10 ms and falls with one for 200 ms.
        // At 8000 Hz, up is exp(-1/80).
        const float up = std::exp (-1.0f / (0.01f * rate)), down = std::exp (-1.0f / (0.2f * rate));
        float env = 0;
        for (const float x : testSignal (int (rate), rate))
        {
            const float p = std::abs (x);
            const float c = p > env ? up : down;
            env = (1 - c) * p + c * env;
            // (8·env)^(-2/3) is (env/0.125)^(-2/3), which is 3:1 above the threshold. For example,
            // env = 1 gives 0.25, and with make-up the gain is 0.35.
            const float gain = (env > 0.125f ? std::pow (8.0f * env, -2.0f / 3.0f) : 1.0f) * 1.4f;
            // The right channel is half as loud and inverted, yet it is expected to get the same
            // gain as the left, which here is the louder channel.
            float l = x, r = -0.5f * x;
            compressor.process (l, r);
            ASSERT_EQ (l, x * gain) << rate;
            ASSERT_EQ (r, -0.5f * x * gain) << rate;
        }
    }
}

TEST (Compressor, ASteadyLevelAboveTheThresholdRisesAThirdAsFast)
{
    struct Case
    {
        float level, out;
    };
    // out = 0.125 x (level / 0.125)^(1/3) x 1.4
    const Case cases[] = { { 1.0f, 0.35f }, { 0.125f, 0.175f }, { 0.05f, 0.07f }, { 0.5f, 0.125f * std::cbrt (4.0f) * 1.4f } };
    for (const auto& c : cases)
    {
        qm::detail::Compressor compressor;
        compressor.prepare (48000);
        float l = 0, r = 0;
        // One second at 48000 lets the 10 ms attack settle fully onto the steady level.
        for (int i = 0; i < 48000; ++i)
        {
            l = r = c.level;
            compressor.process (l, r);
        }
        // Below the threshold only make-up applies: 0.05·1.4 = 0.07. At 0.5 the expected output is
        // about 0.278.
        EXPECT_NEAR (l, c.out, 1e-4f) << c.level;
    }
}

TEST (LookaheadLimiter, ItsWindowIsTwoMillisecondsWithinEightTo2048Samples)
{
    struct Case
    {
        float rate;
        std::int32_t window;
    };
    // The window is 2 ms truncated to whole samples, so 44100 gives 88. It is held between 8 and
    // 2048: 4000 Hz gives 8 rather than 8, and 2 MHz gives 2048 rather than 4000.
    const Case cases[] = { { 8000, 16 }, { 44100, 88 }, { 48000, 96 }, { 96000, 192 }, { 4000, 8 }, { 2000000, 2048 } };
    for (const auto& c : cases)
    {
        qm::detail::LookaheadLimiter limiter;
        EXPECT_FALSE (limiter.isPrepared());
        limiter.prepare (c.rate, 0.708f);
        EXPECT_TRUE (limiter.isPrepared());
        EXPECT_EQ (limiter.lookahead(), c.window) << c.rate;

        // A quiet impulse comes out untouched, exactly one window late.
        std::vector<float> out;
        // Twice the window shows both the silence before the delayed impulse and the silence after
        // it.
        for (int i = 0; i < 2 * c.window; ++i)
        {
            float l = i == 0 ? 0.5f : 0.0f, r = i == 0 ? -0.25f : 0.0f;
            limiter.process (l, r);
            out.push_back (l);
            if (i == c.window)
                EXPECT_EQ (r, -0.25f) << c.rate;
        }
        for (int i = 0; i < 2 * c.window; ++i)
            ASSERT_EQ (out[std::size_t (i)], i == c.window ? 0.5f : 0.0f) << "sample " << i << " at " << c.rate;
    }
}
} // namespace
