// The effect clock behind `time`, `deltaTime` and `frame`, in both variants.
#include <gtest/gtest.h>

#include "ffgl/ffglqs.h"

using ffglqs::EffectClock;

TEST(EffectClock, FirstFrameIsOne) {
    EffectClock c;
    c.Advance(true, 0.0, 0);
    EXPECT_EQ(c.frame, 1);
}

TEST(EffectClock, DemoClockFollowsHostTimeModulo4096) {
    EffectClock c;
    c.Advance(true, 4096.0 + 10.5, 0);
    EXPECT_FLOAT_EQ(c.time, 10.5f);
    EXPECT_FLOAT_EQ(c.deltaTime, 0.25f);  // the jump from 0 is capped
}

TEST(EffectClock, DemoClockDeltaRules) {
    struct {
        double from, to;
        float delta;
    } cases[] = {
        {4096.0 - 0.1, 4096.0 + 0.1, 0.0f},  // wraps: time falls back, no step
        {10.0, 12.0, 0.25f},                 // a jump forward is capped
        {10.0, 10.1, 0.1f},
        {10.0, 10.0, 0.0f},                  // host time not advancing
    };
    for (const auto& k : cases) {
        EffectClock c;
        c.Advance(true, k.from, 0);
        c.Advance(true, k.to, 0);
        EXPECT_NEAR(c.deltaTime, k.delta, 1e-4) << k.from << " -> " << k.to;
    }
}

TEST(EffectClock, DemoClockWithoutHostTimeStaysAtZero) {
    EffectClock c;
    for (int i = 0; i < 3; ++i) c.Advance(true, 0.0, 0);
    EXPECT_EQ(c.time, 0.0f);
    EXPECT_EQ(c.deltaTime, 0.0f);
    EXPECT_EQ(c.frame, 3);
}

TEST(EffectClock, DemoClockKeepsTheSignOfNegativeHostTime) {
    EffectClock c;
    c.Advance(true, -4097.0, 0);
    EXPECT_FLOAT_EQ(c.time, -1.0f);
    EXPECT_EQ(c.deltaTime, 0.0f);
}

TEST(EffectClock, WallClockCountsFromConstructionWithoutCap) {
    EffectClock c;
    c.startWall = 1'000'000'000'000LL;
    c.Advance(false, 999.0, c.startWall + 3'000'000'000LL);
    EXPECT_FLOAT_EQ(c.time, 3.0f);
    EXPECT_FLOAT_EQ(c.deltaTime, 3.0f);
    c.Advance(false, 999.0, c.startWall + 2'000'000'000LL);  // wall clock set back
    EXPECT_FLOAT_EQ(c.deltaTime, -1.0f);
}
