// The per-frame arithmetic behind the analysis fields: field size, framework step, the inertia
// pre-pass decision, the smoothing and decay rates, the mask mode and the parameter defaults.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>

#include "framework/FrameMath.h"
#include "framework/passes/AnalysisFields.h"

TEST(FieldsMath, FieldSizeFromThePluginViewport) {
    struct Case {
        unsigned w, h;
        int fieldH;
    };
    const Case cases[] = {
        {1920, 1080, 270}, {4000, 100, 16},   {0, 0, 480},   {16384, 16384, 480},
        {1080, 1920, 853}, {320, 11, 17},     // 16.5 rounds away from zero
        {100, 0, 16},      {0, 100, 48000},   // a zero side counts as 1
    };
    for (const Case& c : cases) {
        int w = 0, h = 0;
        zirod::FieldSize(c.w, c.h, &w, &h);
        EXPECT_EQ(w, 480) << c.w << "x" << c.h;
        EXPECT_EQ(h, c.fieldH) << c.w << "x" << c.h;
    }
}

TEST(FieldsMath, FrameworkStepFollowsTheHostClockWithinLimits) {
    struct Case {
        double last, now;
        float step;
    };
    const Case cases[] = {
        {-1.0, 5.0, 1.0f / 60.0f},       // no previous frame
        {3.0, 3.0, 1.0f / 60.0f},        // host clock standing still
        {3.0, 2.0, 1.0f / 60.0f},        // going back
        {3.0, 3.001, 1.0f / 240.0f},     // 1 ms apart
        {3.0, 3.5, 1.0f / 15.0f},        // 0.5 s
        {3.0, 5.0, 1.0f / 15.0f},        // a pause of 2 s
        {3.0, 3.02, 0.02f},
        {0.0, 1.0 / 30.0, static_cast<float>(1.0 / 30.0)},
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(zirod::StepDt(c.last, c.now), c.step) << c.last << " -> " << c.now;
}

TEST(FieldsMath, InertiaPrePassOnlyAboveFourMillionPixels) {
    struct Case {
        int w, h;
        bool generic, wanted;
    };
    const Case cases[] = {
        {2000, 2000, true, false}, {2001, 2000, true, true}, {2001, 2000, false, false}, {3840, 2160, true, true}};
    for (const Case& c : cases) {
        // "Full" (1): the render size is the viewport.
        zirod::FrameSizes s = zirod::ComputeFrameSizes(0, 0, c.w, c.h, 1.0f, c.w, c.h, c.generic);
        EXPECT_EQ(s.inertiaPreWanted, c.wanted) << c.w << "x" << c.h << " generic " << c.generic;
    }
}

TEST(FieldsMath, SmoothingAndDecayRates) {
    // Mask smoothing: 1 - (0.9 ES)^(60 dt), and none at all for ES <= 0.001.
    EXPECT_NEAR(zirod::MaskSmoothingAmin(0.8f, 1.0f / 60.0f), 0.28, 1e-6);
    EXPECT_NEAR(zirod::MaskSmoothingAmin(0.8f, 1.0f / 15.0f), 1.0 - std::pow(0.72, 4.0), 1e-6);  // ~0.73
    EXPECT_NEAR(zirod::MaskSmoothingAmin(1.0f, 1.0f / 60.0f), 0.1, 1e-6);
    EXPECT_EQ(zirod::MaskSmoothingAmin(0.001f, 1.0f / 60.0f), 1.0);
    EXPECT_EQ(zirod::MaskSmoothingAmin(-0.5f, 1.0f / 60.0f), 1.0);
    // Stabilisation uses the same rate whenever it runs; with ES 0 (reveal only) it copies.
    EXPECT_NEAR(zirod::StabiliseAmin(0.8f, 1.0f / 60.0f), 0.28, 1e-6);
    EXPECT_EQ(zirod::StabiliseAmin(0.0f, 1.0f / 60.0f), 1.0);
    EXPECT_EQ(zirod::StabiliseAmin(-1.0f, 1.0f / 60.0f), 1.0);  // no undefined power of a negative base
    // Trail decay: per frame at 60 fps, squared at 30, never 1.
    EXPECT_NEAR(zirod::DecayFactor(0.92f, 1.0f / 60.0f), 0.92, 1e-6);
    EXPECT_NEAR(zirod::DecayFactor(0.92f, 1.0f / 30.0f), 0.92 * 0.92, 1e-6);
    EXPECT_NEAR(zirod::DecayFactor(1.0f, 1.0f / 60.0f), 0.999, 1e-9);
    EXPECT_EQ(zirod::DecayFactor(0.0f, 1.0f / 60.0f), 0.0);
    EXPECT_EQ(zirod::DecayFactor(-0.3f, 1.0f / 60.0f), 0.0);
}

TEST(FieldsMath, MaskModeFromScopeAndMaskSource) {
    struct Case {
        float scope, source, mode;
    };
    const Case cases[] = {{0, 0, 2}, {0, 1, 2}, {0.49f, 1, 2}, {0.5f, 0, 0}, {1, 0, 0}, {1, 1, 1}};
    for (const Case& c : cases) {
        zirod::FieldParams p;
        p.scope = c.scope;
        p.maskSource = c.source;
        EXPECT_EQ(zirod::MaskModeValue(p), c.mode) << c.scope << " " << c.source;
    }
}

namespace {
struct MapSource : zirod::ParamSource {
    std::map<std::string, float> values;
    bool ReadParam(const char* name, float* value) const override {
        auto it = values.find(name);
        if (it == values.end()) return false;
        *value = it->second;
        return true;
    }
};
}  // namespace

TEST(FieldsMath, FieldParamsTakeValuesByNameAndDefaultsWhenAbsent) {
    MapSource none;
    zirod::FieldParams d = zirod::ReadFieldParams(none);
    EXPECT_EQ(d.scope, 1.0f);
    EXPECT_EQ(d.maskSource, 0.0f);
    EXPECT_EQ(d.lumaKey, 0.12f);
    EXPECT_EQ(d.edgeSmooth, 0.8f);
    EXPECT_EQ(d.motionSens, 0.6f);
    EXPECT_EQ(d.motionDecay, 0.92f);
    EXPECT_EQ(d.motionMode, 0.0f);  // no framework motion parameters: no reveal
    EXPECT_EQ(d.motion, 1.0f);
    EXPECT_EQ(d.inertia, 1.0f);

    MapSource all;
    all.values = {{"Scope", 0},       {"Mask_Source", 1}, {"Luma_Key", 0.3f}, {"Edge_Smooth", 0.1f},
                  {"Motion_Sens", 0.2f}, {"Motion_Decay", 0.5f}, {"Motion_Mode", 1}, {"Motion", 0.4f},
                  {"Inertia", 2}};
    zirod::FieldParams v = zirod::ReadFieldParams(all);
    EXPECT_EQ(v.scope, 0.0f);
    EXPECT_EQ(v.maskSource, 1.0f);
    EXPECT_EQ(v.lumaKey, 0.3f);
    EXPECT_EQ(v.edgeSmooth, 0.1f);
    EXPECT_EQ(v.motionSens, 0.2f);
    EXPECT_EQ(v.motionDecay, 0.5f);
    EXPECT_EQ(v.motionMode, 1.0f);
    EXPECT_EQ(v.motion, 0.4f);
    EXPECT_EQ(v.inertia, 2.0f);
}
