// The wrapper main around an effect: the generic inertia displacement of fxUV, the studio relief
// (guarded like any output) and the motion reveal, each switched by its define and driven by its
// parameters.
#include <algorithm>
#include <string>
#include <vector>

#include "GlslProbe.h"

namespace {

using noxtest::GlslProbe;
using noxtest::Vec4;

constexpr int kPoints = 8;

class GlslWrapper : public GlslProbe {
protected:
    std::vector<Vec4> Points() { return std::vector<Vec4>(kPoints, Vec4{0, 0, 0, 0}); }
};

TEST_F(GlslWrapper, InertiaDisplacesTheEffectCoordinate) {
    ASSERT_TRUE(Build("vec4 probe( vec4 A, vec4 B ) { return vec4( fxUV, fxUV0 ); }\n", {true, false, false, false, false}));
    // smoothstep(0.0015, 0.005, 0.003), the partial movement of a displacement of length 0.003.
    const float t = (0.003f - 0.0015f) / 0.0035f, partial = t * t * (3 - 2 * t);
    struct Row {
        float inertia;
        float dx, dy;      // spring displacement in physField.ba (uv)
        float pre;         // fxInertiaPre; the pre-filtered displacement is then read from inertiaField
        float mx, my;      // maxUV
        float sx, sy;      // expected shift of fxUV in texture units
        const char* what;
    } rows[] = {
        {0, 0.1f, 0, 0, 1, 1, 0, 0, "Inertia 0 leaves fxUV alone"},
        {1, 0.001f, 0, 0, 1, 1, 0, 0, "below 0.0015 nothing moves"},
        {1, 0.1f, 0, 0, 1, 1, -0.02f, 0, "capped at 0.02"},
        {2, 0, -0.1f, 0, 0.5f, 0.75f, 0, 0.03f, "scaled by Inertia and maxUV"},
        {1, 0.003f, 0, 0, 1, 1, -0.003f * partial, 0, "eased in between"},
        {1, 0.1f, 0, 1, 1, 1, -0.02f, 0, "pre-filtered field"},
    };
    for (const Row& r : rows) {
        SetParam("Inertia", r.inertia);
        SetUniform("fxInertiaPre", {r.pre});
        SetUniform("maxUV", {r.mx, r.my});
        if (r.pre > 0.5f) {
            SetFlatTexture("physField", 5, {0, 0, 0, 0});
            SetFlatTexture("inertiaField", 15, {r.dx, r.dy, 0, 0});
        } else {
            SetFlatTexture("physField", 5, {0, 0, r.dx, r.dy});
            SetFlatTexture("inertiaField", 15, {0, 0, 0, 0});
        }
        auto got = Run(Points());
        ASSERT_EQ(got.size(), std::size_t(kPoints));
        for (int i = 0; i < kPoints; ++i) {
            const float ux = (i + 0.5f) / kPoints * r.mx, uy = 0.5f * r.my;
            EXPECT_NEAR(got[i][0], ux + r.sx, 1e-6f) << r.what;
            EXPECT_NEAR(got[i][1], uy + r.sy, 1e-6f) << r.what;
            EXPECT_NEAR(got[i][2], ux, 1e-7f) << r.what << " (fxUV0 stays put)";
            EXPECT_NEAR(got[i][3], uy, 1e-7f) << r.what << " (fxUV0 stays put)";
        }
    }
}

TEST_F(GlslWrapper, StudioReliefIsMake3DOfTheEffectOutput) {
    // A small mask field with a bump, so the relief, the tube and the shadow all take part.
    std::vector<float> field;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            float b = (x >= 2 && x <= 5 && y >= 2 && y <= 5) ? 1.0f : (x >= 1 && x <= 6 && y >= 1 && y <= 6) ? 0.5f : 0.0f;
            field.insert(field.end(), {b, b, b, 0.3f * b});
        }
    SetTexture("maskField", 1, 8, 8, field);
    SetUniform("fieldTexel", {1.0f / 8, 1.0f / 8});
    SetFlatTexture("physField", 5, {0.05f, 0, 0, 0});
    SetFlatTexture("inputTexture", 0, {0.2f, 0.3f, 0.1f, 0.6f});
    const char* effect = "vec4 probe( vec4 A, vec4 B ) { return vec4( 0.3, 0.2, 0.1, 0.7 ); }\n";
    const char* direct =
        "vec4 probe( vec4 A, vec4 B ) { return make3DPM( vec4( 0.3, 0.2, 0.1, 0.7 ), i_uv / maxUV, 0.9 * Studio_3D, "
        "0.6 * Studio_3D, 0.7 * Studio_3D ); }\n";
    for (float studio : {0.0f, 0.0009f, 0.5f, 1.0f}) {
        SetParam("Studio_3D", studio);
        ASSERT_TRUE(Build(effect, {false, false, true, false, false}));
        auto wrapped = Run(Points());
        ASSERT_TRUE(Build(direct, {false, false, false, false, false}));
        auto want = Run(Points());
        ASSERT_EQ(wrapped.size(), want.size());
        for (int i = 0; i < kPoints; ++i) {
            // The wrapper guards the studio result like any output: clamped, rgb at most alpha.
            Vec4 guarded = want[i];
            for (float& v : guarded) v = std::min(std::max(v, 0.0f), 1.0f);
            for (int c = 0; c < 3; ++c) guarded[c] = std::min(guarded[c], guarded[3]);
            for (int c = 0; c < 4; ++c) {
                if (studio > 0.001f)
                    EXPECT_NEAR(wrapped[i][c], guarded[c], 1e-6f) << "Studio_3D " << studio << " point " << i;
                else
                    EXPECT_FLOAT_EQ(wrapped[i][c], (Vec4{0.3f, 0.2f, 0.1f, 0.7f})[c]) << "Studio_3D " << studio;
            }
        }
    }
}

TEST_F(GlslWrapper, MotionRevealShowsTheEffectWhereThingsMove) {
    AddParameter("Motion_Mode", 0);
    AddParameter("Motion", 1);
    SetFlatTexture("inputTexture", 0, {0.1f, 0.2f, 0.3f, 0.5f});
    ASSERT_TRUE(Build("vec4 probe( vec4 A, vec4 B ) { return vec4( 1.0 ); }\n", {false, true, false, false, false}));
    const Vec4 src{0.1f, 0.2f, 0.3f, 0.5f}, fx{1, 1, 1, 1};
    struct Row {
        float mode, motion, reveal, effectWeight;
    } rows[] = {
        {0, 1, 0, 1},         // "No Motion": the effect everywhere
        {1, 1, 0, 0},         // still: the untouched source
        {1, 1, 1, 1},         // moving: the effect
        {1, 0.5f, 0, 0.5f},   // half the reveal
        {1, 0.0005f, 0, 1},   // Motion off
        {1, 1, 0.26f, 0.5f},  // halfway up the 0.02..0.5 ramp
    };
    for (const Row& r : rows) {
        SetParam("Motion_Mode", r.mode);
        SetParam("Motion", r.motion);
        SetFlatTexture("revealField", 6, {r.reveal, 0, 0, 1});
        auto got = Run(Points());
        ASSERT_EQ(got.size(), std::size_t(kPoints));
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(got[3][c], src[c] + (fx[c] - src[c]) * r.effectWeight, 1e-5f)
                << "mode " << r.mode << " motion " << r.motion << " reveal " << r.reveal;
    }
}

}  // namespace
