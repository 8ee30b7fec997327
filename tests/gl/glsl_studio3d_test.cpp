// Volume and studio shading: the identities that keep a flat or unshaded picture unchanged, the
// tube's coverage and lighting on its centre line, and the cap on the drop shadow.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "GlslProbe.h"

namespace {

using noxtest::GlslProbe;
using noxtest::Vec4;

class GlslStudio3D : public GlslProbe {
protected:
    // An 8 x 8 mask field: a ramp across x in every channel, so every gradient is non-zero.
    void RampField() {
        std::vector<float> f;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                float v = x / 7.0f, w = y / 7.0f;
                f.insert(f.end(), {v, 0.5f * v + 0.3f * w, v * v, 0.8f * w});
            }
        SetTexture("maskField", 1, 8, 8, f);
        SetUniform("fieldTexel", {1.0f / 8, 1.0f / 8});
    }
    void FlatField(Vec4 v) {
        SetFlatTexture("maskField", 1, v);
        SetUniform("fieldTexel", {1.0f / 8, 1.0f / 8});
    }
    static std::vector<Vec4> Spots() {
        std::vector<Vec4> p;
        for (int i = 0; i < 8; ++i) p.push_back({0.1f + 0.11f * i, 0.2f + 0.07f * i, 0, 0});
        return p;
    }
};

TEST_F(GlslStudio3D, VolumeShadingLeavesFlatAndUnshadedPicturesAlone) {
    ASSERT_TRUE(Build(R"(
vec4 probe( vec4 A, vec4 B )
{
	vec3 col = vec3( 0.7, 0.4, 0.2 );
	if( B.y > 0.5 ) return vol3DPM( vec4( col * 0.5, 0.5 ), A.xy, B.x );
	return vec4( vol3D( col, A.xy, B.x ), 0.0 );
}
)"));
    const Vec4 col{0.7f, 0.4f, 0.2f, 0};
    struct Row {
        const char* what;
        bool ramp;
        Vec4 flat;
        float amt;
        float tol;  // 0: bit for bit
    } rows[] = {
        {"amount 0.001 returns col untouched", true, {}, 0.001f, 0},
        {"a flat field keeps col", false, {1, 1, 1, 0.5f}, 1.0f, 2e-6f},
        {"outside the person", false, {0, 0.03f, 0.9f, 0.5f}, 1.0f, 0},
    };
    for (const Row& r : rows) {
        if (r.ramp)
            RampField();
        else
            FlatField(r.flat);
        auto got = Run(Spots(), std::vector<Vec4>(8, Vec4{r.amt, 0, 0, 0}));
        ASSERT_EQ(got.size(), 8u);
        for (const Vec4& v : got)
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(v[c], col[c], r.tol) << r.what;
    }
    // On a real relief the shading does change the colour, and never the alpha.
    RampField();
    auto shaded = Run(Spots(), std::vector<Vec4>(8, Vec4{1, 0, 0, 0}));
    auto pm = Run(Spots(), std::vector<Vec4>(8, Vec4{1, 1, 0, 0}));
    float change = 0;
    for (std::size_t i = 0; i < shaded.size(); ++i) {
        change = std::max(change, std::fabs(shaded[i][0] - col[0]));
        EXPECT_EQ(pm[i][3], 0.5f);
    }
    EXPECT_GT(change, 0.01f);
}

TEST_F(GlslStudio3D, StudioShadingWithAllWeightsZeroReturnsItsInput) {
    RampField();
    SetFlatTexture("physField", 5, {0.3f, -0.2f, 0, 0});
    SetFlatTexture("inputTexture", 0, {0.2f, 0.2f, 0.2f, 1});
    ASSERT_TRUE(Build("vec4 probe( vec4 A, vec4 B ) { return make3DPM( B, A.xy, 0.0, 0.0, 0.0 ); }\n"));
    const std::vector<Vec4> fx = {{0.2f, 0.3f, 0.1f, 0.5f}, {1, 1, 1, 1},       {0.3f, 0, 0.6f, 0.6f},
                                  {0, 0, 0, 0},             {5e-5f, 0, 0, 5e-5f}, {0.01f, 0.02f, 0, 0.9f},
                                  {0.5f, 0.25f, 0, 0.5f},   {0, 0, 0, 1}};
    auto got = Run(Spots(), fx);
    ASSERT_EQ(got.size(), fx.size());
    for (std::size_t i = 0; i < fx.size(); ++i) {
        // Straight colour and back: exact up to rounding; below alpha 1e-4 the colour is dropped.
        Vec4 want = fx[i][3] > 1e-4f ? fx[i] : Vec4{0, 0, 0, fx[i][3]};
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(got[i][c], want[c], 1e-6f) << "fx " << i << " channel " << c;
    }
}

TEST_F(GlslStudio3D, TubeCoversItsCentreLineAndNothingBeyondItsHalfWidth) {
    // width 0.5: half-width 0.12; inset 0.35: centre level 0.57. Lumpiness 0, so the band is exact.
    ASSERT_TRUE(Build(R"(
vec4 probe( vec4 A, vec4 B )
{
	return rimTube3( A.xy, B.x, vec3( 0.1, 0.2, 0.3 ), vec3( 0.8, 0.6, 0.4 ), vec3( 1.0 ), 0.9, 0.35, 0.0 );
}
)"));
    const float cb = 0.57f, hw = 0.12f;
    // The centre line of a flat field: the normal faces the viewer, so the light's z sets it all.
    const float lz = 0.7f / std::sqrt(0.16f + 0.36f + 0.49f);
    const float sp = std::pow(lz, 20.0f + 60.0f * 0.9f);
    Vec4 centre;
    for (int c = 0; c < 3; ++c) {
        const float c0[3] = {0.1f, 0.2f, 0.3f}, c1[3] = {0.8f, 0.6f, 0.4f};
        centre[c] = (c0[c] + (c1[c] - c0[c]) * lz) * (0.45f + 0.7f * lz) + sp * (0.4f + 0.9f);
    }
    centre[3] = 1;
    struct Row {
        float b, width;
        Vec4 want;
        const char* what;
    } rows[] = {
        {cb, 0.0f, {0, 0, 0, 0}, "width 0"},
        {cb, 0.5f, centre, "on the centre line"},
        {cb + hw, 0.5f, {0, 0, 0, 0}, "at the half-width"},
        {cb - hw - 0.01f, 0.5f, {0, 0, 0, 0}, "beyond the half-width"},
    };
    for (const Row& r : rows) {
        FlatField({r.b, r.b, r.b, 0});
        auto got = Run(Spots(), std::vector<Vec4>(8, Vec4{r.width, 0, 0, 0}));
        ASSERT_EQ(got.size(), 8u);
        for (const Vec4& v : got)
            for (int c = 0; c < 4; ++c) EXPECT_NEAR(v[c], r.want[c], 2e-5f) << r.what << " channel " << c;
    }
}

TEST_F(GlslStudio3D, DropShadowNeverExceeds90Percent) {
    // Transparent effect output over a fully covered large-blur channel: the shadow is at its
    // strongest (0.55 + 0.35) and the coverage clamps at 0.9.
    FlatField({1, 1, 1, 0});
    ASSERT_TRUE(Build("vec4 probe( vec4 A, vec4 B ) { return make3DPM( vec4( 0.0 ), A.xy, 0.0, 0.0, B.x ); }\n"));
    for (float shadow : {0.5f, 1.0f, 3.0f}) {
        auto got = Run(Spots(), std::vector<Vec4>(8, Vec4{shadow, 0, 0, 0}));
        ASSERT_EQ(got.size(), 8u);
        for (const Vec4& v : got) {
            EXPECT_NEAR(v[3], std::min(0.9f * shadow, 0.9f), 1e-5f) << "shadow " << shadow;
            EXPECT_EQ(v[0], 0.0f) << "the shadow is black";
        }
    }
}

}  // namespace
