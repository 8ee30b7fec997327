// Render scale and size, field size and the framework step: the per-frame arithmetic.
#include <gtest/gtest.h>

#include <cmath>

#include "framework/FrameMath.h"

using namespace zirod;

struct ScaleCase {
    float value;
    int w, h;
    float scale;
    int renderW, renderH;
};

class RenderScaleTable : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(RenderScaleTable, ScaleAndRenderSize) {
    const ScaleCase& c = GetParam();
    FrameSizes s = ComputeFrameSizes(0, 0, c.w, c.h, c.value, c.w, c.h, false);
    EXPECT_FLOAT_EQ(s.scale, c.scale);
    EXPECT_EQ(s.renderW, c.renderW);
    EXPECT_EQ(s.renderH, c.renderH);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RenderScaleTable,
    ::testing::Values(ScaleCase{0, 3840, 2160, 1.0f, 3840, 2160},        // Auto: t = 1 is not below 0.92
                      ScaleCase{0, 4096, 2160, 1.0f, 4096, 2160},        // Auto: t ~ 0.968, under 8 %
                      ScaleCase{0, 5120, 2880, 0.75f, 3840, 2160},       // Auto: t = 0.75
                      ScaleCase{0, 1920, 1080, 1.0f, 1920, 1080},
                      ScaleCase{0, 1, 1, 1.0f, 16, 16},                  // Auto needs w x h > 1
                      ScaleCase{0, 0, 0, 1.0f, 16, 16},
                      ScaleCase{1, 5120, 2880, 1.0f, 5120, 2880},        // Full
                      ScaleCase{2, 1000, 500, 0.75f, 750, 375},          // 75%
                      ScaleCase{2.6f, 1000, 500, 0.5f, 500, 250},        // 2.6 rounds to 3: 50%
                      ScaleCase{3, 20, 20, 0.5f, 16, 16},                // each side at least 16
                      ScaleCase{4, 1920, 1080, 1.0f, 1920, 1080},        // 4 or more is Auto
                      ScaleCase{-1, 1920, 1080, 1.0f, 1920, 1080}));

TEST(FrameMath, UnclampedRenderHeightKeepsTheValueBelowSixteen) {
    FrameSizes s = ComputeFrameSizes(0, 0, 20, 20, 3, 20, 20, false);
    EXPECT_EQ(s.unclampedRenderH, 10);
    EXPECT_EQ(s.renderH, 16);
}

TEST(FrameMath, InertiaPrePassWantedAboveFourMillionPixels) {
    EXPECT_TRUE(ComputeFrameSizes(0, 0, 2001, 2000, 1, 2001, 2000, true).inertiaPreWanted);
    EXPECT_FALSE(ComputeFrameSizes(0, 0, 2000, 2000, 1, 2000, 2000, true).inertiaPreWanted);
    EXPECT_FALSE(ComputeFrameSizes(0, 0, 2001, 2000, 1, 2001, 2000, false).inertiaPreWanted);
}

TEST(FrameMath, FieldSizeFollowsTheStoredViewport) {
    struct {
        unsigned w, h;
        int fieldH;
    } cases[] = {{1920, 1080, 270}, {4000, 100, 16}, {0, 0, 480}, {640, 360, 270}, {16384, 16384, 480},
                 {1000, 1001, 480} /* 480.48 */, {1000, 1002, 481} /* 480.96 */};
    for (const auto& c : cases) {
        int w = 0, h = 0;
        FieldSize(c.w, c.h, &w, &h);
        EXPECT_EQ(w, 480);
        EXPECT_EQ(h, c.fieldH) << c.w << "x" << c.h;
    }
}

TEST(FrameMath, StepDtFollowsTheHostClockWithinLimits) {
    EXPECT_FLOAT_EQ(StepDt(-1.0, 5.0), 1.0f / 60.0f);          // no previous step
    EXPECT_FLOAT_EQ(StepDt(5.0, 5.0), 1.0f / 60.0f);           // host clock paused
    EXPECT_FLOAT_EQ(StepDt(5.0, 4.0), 1.0f / 60.0f);           // host clock went back
    EXPECT_FLOAT_EQ(StepDt(5.0, 5.001), static_cast<float>(1.0 / 240.0));
    EXPECT_FLOAT_EQ(StepDt(5.0, 5.5), static_cast<float>(1.0 / 15.0));
    EXPECT_FLOAT_EQ(StepDt(5.0, 5.02), 0.02f);
    // A host time that is not a number never reaches the physics.
    EXPECT_FLOAT_EQ(StepDt(5.0, std::nan("")), 1.0f / 60.0f);
    EXPECT_FLOAT_EQ(StepDt(std::nan(""), 5.0), 1.0f / 60.0f);
}
